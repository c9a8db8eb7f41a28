// The graph inputs and outputs of an ONNX model, parsed and checked with ONNX's own library.
//
// OpenCV's importer does not report the declared input shape or element type, and the driver
// has to tell a model outside its tensor contract from one it can run before the engine sees
// the file; so the model is parsed here with libonnx, validated with ONNX's checker, and held
// to the few limits of OpenCV's importer that the checker leaves alone.
#include "onnx_signature.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <onnx/checker.h>
#include <onnx/onnx_pb.h>

namespace enginedriver
{
namespace
{

// Bytes per element of the TensorProto.DataType values whose size is fixed; 0 for others.
std::uint64_t ElementBytes(std::int32_t dataType)
{
    switch (dataType)
    {
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::BOOL:
        return 1;
    case onnx::TensorProto::UINT16:
    case onnx::TensorProto::INT16:
    case onnx::TensorProto::FLOAT16:
    case onnx::TensorProto::BFLOAT16:
        return 2;
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::INT32:
    case onnx::TensorProto::UINT32:
        return 4;
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::DOUBLE:
    case onnx::TensorProto::UINT64:
    case onnx::TensorProto::COMPLEX64:
        return 8;
    case onnx::TensorProto::COMPLEX128:
        return 16;
    default:
        return 0;
    }
}

// The number of values the typed field of this data type holds (float_data for FLOAT, the
// 32-bit integer field for the small types, ...), as ONNX lays them out.
std::uint64_t TypedValues(const onnx::TensorProto& tensor)
{
    switch (tensor.data_type())
    {
    case onnx::TensorProto::FLOAT:
        return static_cast<std::uint64_t>(tensor.float_data_size());
    case onnx::TensorProto::DOUBLE:
        return static_cast<std::uint64_t>(tensor.double_data_size());
    case onnx::TensorProto::INT64:
        return static_cast<std::uint64_t>(tensor.int64_data_size());
    case onnx::TensorProto::UINT32:
    case onnx::TensorProto::UINT64:
        return static_cast<std::uint64_t>(tensor.uint64_data_size());
    default:
        return static_cast<std::uint64_t>(tensor.int32_data_size());
    }
}

// An initializer's data must be whole and in the file. ONNX's checker only asks that the data
// lies in the field its type belongs to; OpenCV's importer trusts the dimensions and reads that
// many elements, so data shorter (or longer) than the dimensions say is refused here, and so is
// data in another file, which an importer reading from memory has no folder to look in.
bool InitializerWhole(const onnx::TensorProto& tensor)
{
    constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 31;
    if (tensor.data_location() == onnx::TensorProto::EXTERNAL || tensor.external_data_size() != 0)
    {
        return false;
    }
    std::uint64_t elements = 1;
    for (const std::int64_t dim : tensor.dims())
    {
        if (dim < 0 || static_cast<std::uint64_t>(dim) > kMaxElements ||
            (dim != 0 && elements > kMaxElements / static_cast<std::uint64_t>(dim)))
        {
            return false;
        }
        elements *= static_cast<std::uint64_t>(dim);
    }
    const std::uint64_t bytes = ElementBytes(tensor.data_type());
    if (bytes == 0)
    {
        // Strings are left to the engine. Any other value is no data type at all (protobuf keeps
        // unknown values of an enumeration), which the checker lets through and the importer
        // reads raw data of as if it were one.
        return tensor.data_type() == onnx::TensorProto::STRING;
    }
    if (tensor.has_raw_data())
    {
        return tensor.raw_data().size() == elements * bytes;
    }
    return TypedValues(tensor) == elements;
}

// The integer attributes that OpenCV divides by or sizes buffers with, which neither ONNX's
// checker nor the importer bound: a group, stride, dilation or kernel size below 1 is a
// division by zero in the layer's constructor, a negative padding a negative size.
bool AttributeInRange(const onnx::AttributeProto& attribute)
{
    constexpr std::int64_t kMaxSize = std::int64_t{1} << 16;
    const std::string&     name     = attribute.name();
    std::int64_t           low      = 0;
    if (name == "group" || name == "strides" || name == "dilations" || name == "kernel_shape" || name == "stride" ||
        name == "dilation" || name == "kernel_size")
    {
        low = 1;
    }
    else if (name != "pads" && name != "pad" && name != "output_padding")
    {
        return true;
    }
    const auto inRange = [low](std::int64_t value) { return value >= low && value <= kMaxSize; };
    return (!attribute.has_i() || inRange(attribute.i())) &&
           std::all_of(attribute.ints().begin(), attribute.ints().end(), inRange);
}

// A convolution's weights, stored in the file: OpenCV's layer divides by their
// channel count and sizes its kernel from them or from kernel_shape, and neither ONNX's
// checker nor the importer looks: weights with a dimension of 0 are a division by zero, a
// kernel_shape other than theirs reads past them.
bool ConvolutionWeightsFit(const onnx::NodeProto&                                           node,
                           const std::unordered_map<std::string, const onnx::TensorProto*>& initializers)
{
    constexpr std::int64_t kMaxSize = std::int64_t{1} << 16;
    if ((node.op_type() != "Conv" && node.op_type() != "ConvTranspose") || node.input_size() < 2)
    {
        return true;
    }
    // Weights computed at run time (a graph input, another node's output) divided by zero in
    // the importer for a frame of the wrong shape; the driver runs only stored weights.
    const auto found = initializers.find(node.input(1));
    if (found == initializers.end())
    {
        return false;
    }
    const auto& dims = found->second->dims();
    if (dims.size() < 3 || dims.size() > 5 ||
        !std::all_of(dims.begin(), dims.end(), [](std::int64_t dim) { return dim >= 1 && dim <= kMaxSize; }))
    {
        return false;
    }
    // A stored bias is one value per output channel, never an empty tensor.
    if (node.input_size() >= 3 && !node.input(2).empty())
    {
        const auto bias = initializers.find(node.input(2));
        if (bias != initializers.end() &&
            (bias->second->dims_size() != 1 || bias->second->dims(0) < 1 || bias->second->dims(0) > kMaxSize))
        {
            return false;
        }
    }
    for (const onnx::AttributeProto& attribute : node.attribute())
    {
        if (attribute.name() == "kernel_shape" &&
            !std::equal(attribute.ints().begin(), attribute.ints().end(), dims.begin() + 2, dims.end()))
        {
            return false;
        }
    }
    return true;
}

// The per-axis attributes of a convolution or pooling have one value per spatial axis (pads
// two), as ONNX requires and only its shape inference checks. OpenCV's importer takes a short
// pads list for other axes, and its memory estimate then differs from what the first run
// allocates, so the memory cap would not hold.
bool AxisAttributesFit(const onnx::NodeProto&                                           node,
                       const std::unordered_map<std::string, const onnx::TensorProto*>& initializers)
{
    int axes = -1;
    if ((node.op_type() == "Conv" || node.op_type() == "ConvTranspose") && node.input_size() >= 2)
    {
        const auto found = initializers.find(node.input(1));
        if (found != initializers.end())
        {
            axes = found->second->dims_size() - 2;
        }
    }
    for (const onnx::AttributeProto& attribute : node.attribute())
    {
        if (axes < 0 && attribute.name() == "kernel_shape")
        {
            axes = attribute.ints_size();
        }
    }
    if (axes < 0)
    {
        return true;
    }
    for (const onnx::AttributeProto& attribute : node.attribute())
    {
        const std::string& name = attribute.name();
        if (((name == "pads") && (attribute.ints_size() != 2 * axes)) ||
            ((name == "strides" || name == "dilations" || name == "kernel_shape" || name == "output_padding") &&
             (attribute.ints_size() != axes)))
        {
            return false;
        }
    }
    return true;
}

// Every graph output is made by a node or is a graph input or initializer. ONNX's checker
// leaves that to the runtime; OpenCV's importer looks the name up without checking.
bool OutputsMade(const onnx::GraphProto& graph)
{
    std::unordered_set<std::string> defined;
    for (const onnx::ValueInfoProto& input : graph.input())
    {
        defined.insert(input.name());
    }
    for (const onnx::TensorProto& initializer : graph.initializer())
    {
        defined.insert(initializer.name());
    }
    for (const onnx::NodeProto& node : graph.node())
    {
        defined.insert(node.output().begin(), node.output().end());
    }
    return std::all_of(graph.output().begin(), graph.output().end(),
                       [&defined](const onnx::ValueInfoProto& output) { return defined.count(output.name()) != 0; });
}

// ONNX's experimental operators (Crop, ImageScaler, ...), long removed from the standard, are
// ones its checker cannot vouch for: it would skip them with a warning on standard error. A
// driver prints nothing, so a model that uses one is refused, in subgraphs too (their depth is
// bounded by protobuf's own nesting limit on parsing).
bool UsesExperimentalOperator(const onnx::GraphProto& graph)
{
    for (const onnx::NodeProto& node : graph.node())
    {
        if (onnx::checker::check_is_experimental_op(node.op_type()))
        {
            return true;
        }
        for (const onnx::AttributeProto& attribute : node.attribute())
        {
            if ((attribute.has_g() && UsesExperimentalOperator(attribute.g())) ||
                std::any_of(attribute.graphs().begin(), attribute.graphs().end(), UsesExperimentalOperator))
            {
                return true;
            }
        }
    }
    return false;
}

TensorSignature Signature(const onnx::ValueInfoProto& value)
{
    TensorSignature tensor;
    tensor.name = value.name();
    // Only a tensor type is read; sequences and maps stay element type 0.
    if (value.type().has_tensor_type())
    {
        const onnx::TypeProto::Tensor& type = value.type().tensor_type();
        tensor.elementType                  = type.elem_type();
        tensor.hasShape                     = type.has_shape();
        for (const onnx::TensorShapeProto::Dimension& dim : type.shape().dim())
        {
            tensor.dims.push_back(dim.has_dim_value() && dim.dim_value() > 0 ? dim.dim_value() : -1);
        }
    }
    return tensor;
}

} // namespace

bool ReadModelSignature(const std::uint8_t* pData, std::size_t size, ModelSignature& signature)
{
    signature = ModelSignature{};
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    {
        return false;
    }
    onnx::ModelProto model;
    if (!model.ParseFromArray(pData, static_cast<int>(size)) || !model.has_graph())
    {
        return false;
    }
    // Before the checker: it would look for another file's data beside the working folder, and
    // warn of experimental operators.
    const onnx::GraphProto& graph = model.graph();
    if (!std::all_of(graph.initializer().begin(), graph.initializer().end(), InitializerWhole) ||
        UsesExperimentalOperator(graph))
    {
        return false;
    }
    try
    {
        // Names, types, node order (every input defined before it is read, each value made
        // once), operators against their schemas, opset imports and the IR version.
        onnx::checker::check_model(model);
    }
    catch (const std::exception&)
    {
        return false;
    }
    if (!OutputsMade(graph))
    {
        return false;
    }
    std::unordered_map<std::string, const onnx::TensorProto*> initializers;
    for (const onnx::TensorProto& initializer : graph.initializer())
    {
        initializers.emplace(initializer.name(), &initializer);
    }
    for (const onnx::NodeProto& node : graph.node())
    {
        if (!std::all_of(node.attribute().begin(), node.attribute().end(), AttributeInRange) ||
            !ConvolutionWeightsFit(node, initializers) || !AxisAttributesFit(node, initializers))
        {
            return false;
        }
    }

    // Models of IR version 3 and older list their weights among the graph inputs too.
    for (const onnx::ValueInfoProto& input : graph.input())
    {
        if (initializers.count(input.name()) == 0)
        {
            signature.inputs.push_back(Signature(input));
        }
    }
    for (const onnx::ValueInfoProto& output : graph.output())
    {
        signature.outputs.push_back(Signature(output));
    }
    return true;
}

} // namespace enginedriver
