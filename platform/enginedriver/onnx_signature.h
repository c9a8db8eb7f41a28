// The graph inputs and outputs of a serialised ONNX model, read and checked without the engine.
#ifndef ENGINEDRIVER_ONNX_SIGNATURE_H
#define ENGINEDRIVER_ONNX_SIGNATURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace enginedriver
{

// One graph input or output. A dimension is its size, or -1 where the model leaves it open
// (a named or missing dimension).
struct TensorSignature
{
    std::string               name;
    std::int32_t              elementType = 0; // ONNX TensorProto.DataType; 1 is float32
    bool                      hasShape    = false;
    std::vector<std::int64_t> dims;
};

struct ModelSignature
{
    std::vector<TensorSignature> inputs; // graph inputs that are not initializers
    std::vector<TensorSignature> outputs;
};

// Parses a serialised ONNX ModelProto with ONNX's library and checks it with ONNX's checker.
// Returns false for anything that does not parse, has no graph or fails the checker, and for
// what OpenCV's importer would trip over that the checker lets through: a graph output made
// nowhere, a group, stride, dilation, kernel size or padding out of range (below 1, negative,
// over 65536), or an initializer whose data does not match its dimensions or lies in another
// file.
bool ReadModelSignature(const std::uint8_t* pData, std::size_t size, ModelSignature& signature);

} // namespace enginedriver

#endif // ENGINEDRIVER_ONNX_SIGNATURE_H
