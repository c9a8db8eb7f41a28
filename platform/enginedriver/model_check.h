// The engine driver's model check: what a serialised ONNX model must be before OpenCV sees it.
#ifndef ENGINEDRIVER_MODEL_CHECK_H
#define ENGINEDRIVER_MODEL_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace enginedriver
{

// The IR versions and standard-domain opsets the driver takes: those ONNX 1.12, whose checker
// and shape inference vouch for the model, knows and OpenCV 4.6's importer reads.
constexpr std::int64_t kMinIrVersion = 3;
constexpr std::int64_t kMaxIrVersion = 8;
constexpr std::int64_t kMinOpset     = 7;
constexpr std::int64_t kMaxOpset     = 17;

// What the model is checked against: the frame the caller will hand to Process.
struct ModelRequest
{
    std::int64_t frameHeight = 0;
    std::int64_t frameWidth  = 0;
};

// What a model that passed gives the engine and costs, all sizes known before it is loaded.
struct NetworkPlan
{
    std::int64_t  inHeight    = 0; // the network's input, 1x3xHxW: the frame's size where open
    std::int64_t  inWidth     = 0;
    std::int64_t  outHeight   = 0; // the network's output, 1x3xH'xW', from shape inference
    std::int64_t  outWidth    = 0;
    std::uint64_t storedBytes = 0; // every tensor stored in the file (weights, constants)
    std::uint64_t valueBytes  = 0; // every value one run computes, the graph input among them
};

// A model the driver will not hand to the engine: the driver's result code and a reason a
// user can act on (the node, the operator, what is wrong or missing).
struct Refusal
{
    int         result = 0; // 0: none; else kResultModelNotOnnx or kResultModelContract
    std::string reason;
};

// Parses the model with ONNX's library and admits it only if everything in it is known to be
// safe for OpenCV's importer: an IR version and opset from the ranges above, every tensor
// anywhere (initializers, constants, attributes) whole, dense and in the file, every node an
// operator of the driver's list with attributes it checks, ONNX's checker passed, and the type
// and shape of every value known from ONNX's shape inference for the requested frame. Fills
// plan on success; otherwise returns the refusal. Throws std::bad_alloc only.
Refusal CheckModel(const std::uint8_t* pData, std::size_t size, const ModelRequest& request, NetworkPlan& plan);

// A name or text from the file made safe to log: printable ASCII, at most maxShown bytes.
std::string Printable(const std::string& text, std::size_t maxShown = 64);

} // namespace enginedriver

#endif // ENGINEDRIVER_MODEL_CHECK_H
