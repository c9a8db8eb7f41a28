// The engine driver's model check: what a serialised ONNX model must be before OpenCV sees it.
//
// OpenCV's ONNX importer trusts the file: it reads as many elements as a tensor's dimensions
// say, evaluates constant subgraphs while importing, and divides by or allocates with sizes
// taken from attributes. So the driver admits only what it knows to be safe, checked with ONNX's
// own library over the parsed model, and says why it refuses anything else.
#include "model_check.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <onnx/checker.h>
#include <onnx/defs/schema.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include "enginedriver.h"
#include "operator_rules.h"

namespace enginedriver
{
namespace
{

constexpr std::int64_t kChannels = 3;

// No tensor or value of more elements than this (2^31): far above the memory cap for any
// element type, and low enough that the byte counts below never overflow.
constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 31;

Refusal NotOnnx(std::string reason)
{
    return Refusal{kResultModelNotOnnx, std::move(reason)};
}

Refusal Contract(std::string reason)
{
    return Refusal{kResultModelContract, std::move(reason)};
}

// Bytes per element of the data types a stored tensor may have: those OpenCV's importer turns
// into its own matrices. 0 for any other (strings, complex, unknown values of the enumeration,
// which protobuf keeps and ONNX's checker lets through).
std::uint64_t ElementBytes(std::int32_t dataType)
{
    switch (dataType)
    {
    case onnx::TensorProto::UINT8:
    case onnx::TensorProto::INT8:
    case onnx::TensorProto::BOOL:
        return 1;
    case onnx::TensorProto::FLOAT16:
        return 2;
    case onnx::TensorProto::FLOAT:
    case onnx::TensorProto::INT32:
        return 4;
    case onnx::TensorProto::INT64:
    case onnx::TensorProto::DOUBLE:
        return 8;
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
    default:
        return static_cast<std::uint64_t>(tensor.int32_data_size());
    }
}

std::uint64_t AllTypedValues(const onnx::TensorProto& tensor)
{
    return static_cast<std::uint64_t>(tensor.float_data_size()) + static_cast<std::uint64_t>(tensor.int32_data_size()) +
           static_cast<std::uint64_t>(tensor.string_data_size()) +
           static_cast<std::uint64_t>(tensor.int64_data_size()) +
           static_cast<std::uint64_t>(tensor.double_data_size()) +
           static_cast<std::uint64_t>(tensor.uint64_data_size());
}

// The product of dims, or false when a dimension is negative or the product passes kMaxElements.
bool ElementCount(const google::protobuf::RepeatedField<std::int64_t>& dims, std::uint64_t& elements)
{
    elements = 1;
    for (const std::int64_t dim : dims)
    {
        if (dim < 0 || static_cast<std::uint64_t>(dim) > kMaxElements ||
            (dim != 0 && elements > kMaxElements / static_cast<std::uint64_t>(dim)))
        {
            return false;
        }
        elements *= static_cast<std::uint64_t>(dim);
    }
    return true;
}

// A stored tensor must be whole, dense and in the file: its data exactly as long as its type
// and dimensions say, in one field, and of a type the importer reads. Adds its bytes to total.
std::string TensorProblem(const onnx::TensorProto& tensor, std::uint64_t& total)
{
    if (tensor.data_location() != onnx::TensorProto::DEFAULT || tensor.external_data_size() != 0)
    {
        return "its data lies in another file (external data); the driver reads one self-contained file";
    }
    if (tensor.has_segment())
    {
        return "it is a segment of a larger tensor";
    }
    const std::uint64_t bytes = ElementBytes(tensor.data_type());
    if (bytes == 0)
    {
        return "data type " + std::to_string(tensor.data_type()) +
               ", not one of float, float16, double, int64, int32, int8, uint8, bool";
    }
    std::uint64_t elements = 0;
    if (!ElementCount(tensor.dims(), elements))
    {
        return "dimensions that are negative or hold more than 2^31 elements";
    }
    std::uint64_t held = 0;
    if (tensor.has_raw_data())
    {
        if (AllTypedValues(tensor) != 0)
        {
            return "data in both raw_data and a typed field";
        }
        held = tensor.raw_data().size();
    }
    else
    {
        if (AllTypedValues(tensor) != TypedValues(tensor))
        {
            return "data in a field that is not its type's";
        }
        held = TypedValues(tensor) * bytes;
    }
    if (held != elements * bytes)
    {
        return "dimensions that call for " + std::to_string(elements * bytes) + " bytes of data, and " +
               std::to_string(held) + " bytes stored";
    }
    total += elements * bytes;
    return {};
}

std::string TensorName(const onnx::TensorProto& tensor)
{
    return "'" + Printable(tensor.name()) + "'";
}

std::string NodeName(const onnx::NodeProto& node)
{
    return "node '" + Printable(node.name().empty() ? (node.output_size() > 0 ? node.output(0) : "") : node.name()) +
           "' (" + Printable(node.op_type()) + ")";
}

// Every tensor anywhere in a graph: its initializers, and every attribute of every node, in
// subgraphs too (their depth is bounded by protobuf's own nesting limit on parsing).
std::string GraphTensorsProblem(const onnx::GraphProto& graph, std::uint64_t& total)
{
    if (graph.sparse_initializer_size() != 0)
    {
        return "sparse initializer '" + Printable(graph.sparse_initializer(0).values().name()) +
               "': the driver takes dense tensors only";
    }
    for (const onnx::TensorProto& initializer : graph.initializer())
    {
        const std::string problem = TensorProblem(initializer, total);
        if (!problem.empty())
        {
            return "initializer " + TensorName(initializer) + ": " + problem;
        }
    }
    for (const onnx::NodeProto& node : graph.node())
    {
        for (const onnx::AttributeProto& attribute : node.attribute())
        {
            const std::string where = NodeName(node) + ", attribute " + Printable(attribute.name());
            if (attribute.has_sparse_tensor() || attribute.sparse_tensors_size() != 0)
            {
                return where + ": a sparse tensor; the driver takes dense tensors only";
            }
            std::string problem = attribute.has_t() ? TensorProblem(attribute.t(), total) : std::string();
            for (int i = 0; problem.empty() && i < attribute.tensors_size(); ++i)
            {
                problem = TensorProblem(attribute.tensors(i), total);
            }
            if (problem.empty() && attribute.has_g())
            {
                problem = GraphTensorsProblem(attribute.g(), total);
            }
            for (int i = 0; problem.empty() && i < attribute.graphs_size(); ++i)
            {
                problem = GraphTensorsProblem(attribute.graphs(i), total);
            }
            if (!problem.empty())
            {
                return where + ": " + problem;
            }
        }
    }
    return {};
}

// ONNX's experimental operators (Crop, ImageScaler, ...), long removed from the standard, are
// ones its checker cannot vouch for: it would skip them with a warning on standard error.
const onnx::NodeProto* ExperimentalNode(const onnx::GraphProto& graph)
{
    for (const onnx::NodeProto& node : graph.node())
    {
        if (onnx::checker::check_is_experimental_op(node.op_type()))
        {
            return &node;
        }
    }
    return nullptr;
}

Refusal VersionsProblem(const onnx::ModelProto& model, std::int64_t& opset)
{
    const std::string taken = "; the driver takes IR versions " + std::to_string(kMinIrVersion) + " to " +
                              std::to_string(kMaxIrVersion) + " and opsets " + std::to_string(kMinOpset) + " to " +
                              std::to_string(kMaxOpset) + " of the standard domain";
    if (model.ir_version() < kMinIrVersion || model.ir_version() > kMaxIrVersion)
    {
        return NotOnnx("IR version " + std::to_string(model.ir_version()) + taken);
    }
    opset = -1;
    for (const onnx::OperatorSetIdProto& import : model.opset_import())
    {
        if (!import.domain().empty() && import.domain() != "ai.onnx")
        {
            return NotOnnx("opset import of domain \"" + Printable(import.domain()) + "\"" + taken);
        }
        opset = import.version();
    }
    if (opset < kMinOpset || opset > kMaxOpset)
    {
        return NotOnnx(opset < 0 ? "no opset import" + taken : "opset " + std::to_string(opset) + taken);
    }
    if (model.functions_size() != 0)
    {
        return NotOnnx("model-local function '" + Printable(model.functions(0).name()) +
                       "': the driver runs graphs of standard operators only");
    }
    if (model.training_info_size() != 0)
    {
        return NotOnnx("training information: the driver runs inference graphs only");
    }
    return {};
}

// The declared graph input and output under the tensor contract: float32, rank 4, batch 1 or
// open, three channels, each height and width a size or open. A dimension declared 0 is a
// size, and no frame has it.
Refusal DeclaredProblem(const char* what, const onnx::ValueInfoProto& value)
{
    const std::string name = std::string(what) + " '" + Printable(value.name()) + "'";
    if (!value.type().has_tensor_type())
    {
        return Contract(name + " is not a tensor; the driver takes one float32 tensor 1x3xHxW in and one out");
    }
    const onnx::TypeProto::Tensor& type = value.type().tensor_type();
    if (type.elem_type() != onnx::TensorProto::FLOAT)
    {
        return Contract(name + " has element type " + std::to_string(type.elem_type()) +
                        "; the driver takes float32 (1) in and out");
    }
    if (!type.has_shape() || type.shape().dim_size() != 4)
    {
        return Contract(name + " is not of rank 4; the driver takes 1x3xHxW");
    }
    for (int axis = 0; axis < 4; ++axis)
    {
        const onnx::TensorShapeProto::Dimension& dim = type.shape().dim(axis);
        if (!dim.has_dim_value())
        {
            if (axis == 1)
            {
                return Contract(name + " leaves its channel count open; the driver takes 3 channels");
            }
            continue;
        }
        const std::int64_t size = dim.dim_value();
        if ((axis == 0 && size != 1) || (axis == 1 && size != kChannels) || size <= 0 || size > INT32_MAX)
        {
            static const char* const kAxes[] = {"batch", "channels", "height", "width"};
            return Contract(name + " declares its " + kAxes[axis] + " as " + std::to_string(size) +
                            "; the driver takes 1x3xHxW, H and W from 1 to 2^31-1 or open");
        }
    }
    return {};
}

void SetShape(onnx::ValueInfoProto& value, std::int64_t height, std::int64_t width)
{
    onnx::TensorShapeProto* pShape = value.mutable_type()->mutable_tensor_type()->mutable_shape();
    pShape->clear_dim();
    for (const std::int64_t size : {std::int64_t{1}, kChannels, height, width})
    {
        pShape->add_dim()->set_dim_value(size);
    }
}

// The bytes of a value whose type and shape shape inference found, or false where it did not
// find every dimension, or the value is empty or not a tensor. A value too large to count is
// given as kTooLarge, which no memory cap admits.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 62;

bool ValueBytes(const onnx::TypeProto& type, std::uint64_t& bytes)
{
    if (!type.has_tensor_type() || !type.tensor_type().has_shape())
    {
        return false;
    }
    std::uint64_t elements = 1;
    for (const onnx::TensorShapeProto::Dimension& dim : type.tensor_type().shape().dim())
    {
        if (!dim.has_dim_value() || dim.dim_value() <= 0)
        {
            return false;
        }
        const auto size = static_cast<std::uint64_t>(dim.dim_value());
        elements        = (size > kTooLarge || elements > kTooLarge / size) ? kTooLarge : elements * size;
    }
    const std::uint64_t size = ElementBytes(type.tensor_type().elem_type());
    bytes                    = elements > kTooLarge / 8 ? kTooLarge : elements * size;
    return size != 0;
}

std::string ShapeText(const onnx::TypeProto& type)
{
    std::string text;
    for (const onnx::TensorShapeProto::Dimension& dim : type.tensor_type().shape().dim())
    {
        text += (text.empty() ? "" : "x") + (dim.has_dim_value() ? std::to_string(dim.dim_value()) : std::string("?"));
    }
    return text.empty() ? "unknown" : text;
}

// The type and shape of every value, for the frame the caller will send: ONNX's shape inference
// (with data propagation, so that shapes computed from constants are known too) over the model
// with its input fixed to that frame's size. Every value must come out as a tensor of known,
// non-zero size, float32 wherever the engine computes it; their bytes are what one run needs.
Refusal InferValues(onnx::ModelProto& model, std::int64_t opset, NetworkPlan& plan)
{
    onnx::GraphProto& graph = *model.mutable_graph();
    try
    {
        const onnx::ShapeInferenceOptions options(/*check_type_val=*/true, /*strict_mode_val=*/1,
                                                  /*data_prop_val=*/true);
        onnx::shape_inference::InferShapes(model, onnx::OpSchemaRegistry::Instance(), options);
    }
    catch (const std::bad_alloc&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return NotOnnx("ONNX's shape inference fails at opset " + std::to_string(opset) + ": " +
                       Printable(e.what(), 400));
    }
    std::unordered_map<std::string, const onnx::TypeProto*> types;
    for (const onnx::ValueInfoProto& value : graph.value_info())
    {
        types.emplace(value.name(), &value.type());
    }
    for (const onnx::ValueInfoProto& value : graph.output())
    {
        types[value.name()] = &value.type();
    }
    std::uint64_t total = 0;
    for (const onnx::NodeProto& node : graph.node())
    {
        const std::string& name  = node.output(0);
        const auto         found = types.find(name);
        std::uint64_t      bytes = 0;
        if (found == types.end() || !ValueBytes(*found->second, bytes))
        {
            return NotOnnx(NodeName(node) + ": ONNX's shape inference cannot tell the size of its output '" +
                           Printable(name) + "' (" +
                           (found == types.end() ? std::string("unknown") : ShapeText(*found->second)) +
                           "); the driver runs networks whose every size is known for the frame");
        }
        if (node.op_type() != "Constant" && found->second->tensor_type().elem_type() != onnx::TensorProto::FLOAT)
        {
            return NotOnnx(NodeName(node) + ": output '" + Printable(name) + "' of element type " +
                           std::to_string(found->second->tensor_type().elem_type()) +
                           "; the engine computes in float32");
        }
        if (node.op_type() != "Constant")
        {
            total = std::min(kTooLarge, total + bytes); // a Constant's value is counted with the file's
        }
    }
    const onnx::TypeProto& output   = graph.output(0).type();
    std::uint64_t          outBytes = 0;
    if (!ValueBytes(output, outBytes))
    {
        return NotOnnx("ONNX's shape inference cannot tell the size of output '" + Printable(graph.output(0).name()) +
                       "' (" + ShapeText(output) + ")");
    }
    const auto& dims = output.tensor_type().shape().dim();
    if (dims.size() != 4 || dims[0].dim_value() != 1 || dims[1].dim_value() != kChannels ||
        dims[2].dim_value() > INT32_MAX || dims[3].dim_value() > INT32_MAX)
    {
        return Contract("the network gives " + ShapeText(output) + "; the driver takes 1x3xH'xW' out");
    }
    plan.outHeight  = dims[2].dim_value();
    plan.outWidth   = dims[3].dim_value();
    plan.valueBytes = total + static_cast<std::uint64_t>(plan.inHeight * plan.inWidth) * kChannels * sizeof(float);
    return {};
}

} // namespace

std::string Printable(const std::string& text, std::size_t maxShown)
{
    std::string shown;
    for (const char c : text.substr(0, maxShown))
    {
        shown += (std::isprint(static_cast<unsigned char>(c)) != 0) ? c : '?';
    }
    return text.size() > maxShown ? shown + "..." : shown;
}

Refusal CheckModel(const std::uint8_t* pData, std::size_t size, const ModelRequest& request, NetworkPlan& plan)
{
    plan = NetworkPlan{};
    onnx::ModelProto model;
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !model.ParseFromArray(pData, static_cast<int>(size)))
    {
        return NotOnnx("the file does not parse as an ONNX model (truncated, corrupted or another format)");
    }
    if (!model.has_graph())
    {
        return NotOnnx("the model has no graph");
    }
    std::int64_t  opset    = 0;
    const Refusal versions = VersionsProblem(model, opset);
    if (versions.result != 0)
    {
        return versions;
    }
    // Before ONNX's checker, which would look for another file's data beside the working folder,
    // warn of experimental operators on standard error, and take a sparse tensor as it is.
    const onnx::GraphProto& graph   = model.graph();
    const std::string       tensors = GraphTensorsProblem(graph, plan.storedBytes);
    if (!tensors.empty())
    {
        return NotOnnx(tensors);
    }
    if (const onnx::NodeProto* pNode = ExperimentalNode(graph))
    {
        return NotOnnx(NodeName(*pNode) + ": an experimental operator, not part of ONNX; the driver takes " +
                       OperatorList());
    }
    try
    {
        // Names, types, node order (every input defined before it is read, each value made
        // once), operators against their schemas at the model's opset.
        onnx::checker::check_model(model);
    }
    catch (const std::bad_alloc&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return NotOnnx("ONNX's checker refuses the model: " + Printable(e.what(), 400));
    }

    // ONNX's checker leaves a graph output made nowhere to the runtime; OpenCV's importer looks
    // its producer up without checking.
    std::unordered_set<std::string> made;
    for (const onnx::NodeProto& node : graph.node())
    {
        made.insert(node.output().begin(), node.output().end());
    }
    for (const onnx::ValueInfoProto& output : graph.output())
    {
        if (made.count(output.name()) == 0)
        {
            return NotOnnx("graph output '" + Printable(output.name()) + "' is made by no node");
        }
    }

    StoredTensors stored;
    for (const onnx::TensorProto& initializer : graph.initializer())
    {
        stored.emplace(initializer.name(), &initializer);
    }
    for (const onnx::NodeProto& node : graph.node())
    {
        if (node.op_type() == "Constant" && node.output_size() == 1 && node.attribute_size() == 1 &&
            node.attribute(0).has_t())
        {
            stored.emplace(node.output(0), &node.attribute(0).t());
        }
    }
    // Models of IR version 3 list their weights among the graph inputs too.
    std::vector<int> inputs;
    for (int i = 0; i < graph.input_size(); ++i)
    {
        if (stored.count(graph.input(i).name()) == 0)
        {
            inputs.push_back(i);
        }
    }
    if (inputs.size() != 1 || graph.output_size() != 1)
    {
        return Contract(std::to_string(inputs.size()) + " graph inputs and " + std::to_string(graph.output_size()) +
                        " outputs; the driver takes one float32 tensor 1x3xHxW in and one out");
    }
    onnx::ValueInfoProto& input = *model.mutable_graph()->mutable_input(inputs[0]);
    for (const Refusal& declared : {DeclaredProblem("input", input), DeclaredProblem("output", graph.output(0))})
    {
        if (declared.result != 0)
        {
            return declared;
        }
    }
    const auto& dims = input.type().tensor_type().shape().dim();
    plan.inHeight    = dims[2].has_dim_value() ? dims[2].dim_value() : request.frameHeight;
    plan.inWidth     = dims[3].has_dim_value() ? dims[3].dim_value() : request.frameWidth;
    // The input tensor stays under the same cap as a frame, so its sample counts fit an int.
    if (static_cast<std::uint64_t>(plan.inHeight) * static_cast<std::uint64_t>(plan.inWidth) * kChannels *
            sizeof(float) >
        kMaxBufferBytes)
    {
        return Contract("input '" + Printable(input.name()) + "' of " + std::to_string(plan.inHeight) + "x" +
                        std::to_string(plan.inWidth) + " is over the 2 GiB the driver takes for a tensor");
    }
    for (const onnx::NodeProto& node : graph.node())
    {
        const std::string problem = CheckNode(node, stored, opset);
        if (!problem.empty())
        {
            return NotOnnx(NodeName(node) + ": " + problem);
        }
    }

    SetShape(input, plan.inHeight, plan.inWidth);
    return InferValues(model, opset, plan);
}

} // namespace enginedriver
