// The operators the engine driver hands to OpenCV, each with the checks of its attributes and inputs.
//
// A closed list: what image-to-image networks under the tensor contract are made of, and for
// each only the attributes and values that OpenCV 4.6's importer is known to read correctly.
// ONNX's checker has already matched every node against its schema at the model's opset (names
// and types of attributes, input counts); these rules add what the schema does not bound and
// the importer trusts: sizes it divides by or allocates with, modes it does not implement,
// inputs it can only take as constants.
#include "operator_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace enginedriver
{
namespace
{

using onnx::AttributeProto;

// Largest kernel, stride, dilation, padding or group: far beyond any real network, small
// enough that no product of them overflows in OpenCV's layers.
constexpr std::int64_t kMaxSize = std::int64_t{1} << 16;

// A check of one attribute's value: empty when it is admitted, else what is wrong.
using ValueCheck = std::string (*)(const AttributeProto&);

struct AttributeRule
{
    const char*                   name;
    AttributeProto::AttributeType type;
    ValueCheck                    check;
};

struct OperatorRule
{
    const char*                op;
    std::vector<AttributeRule> attributes;
    std::vector<int>           storedInputs; // positions that must be stored tensors when given
};

std::string IntsIn(const AttributeProto& attribute, std::int64_t low, std::int64_t high)
{
    const auto outside = [low, high](std::int64_t value) { return value < low || value > high; };
    if ((attribute.type() == AttributeProto::INT && outside(attribute.i())) ||
        std::any_of(attribute.ints().begin(), attribute.ints().end(), outside))
    {
        return "values from " + std::to_string(low) + " to " + std::to_string(high) + " only";
    }
    return {};
}

std::string Positive(const AttributeProto& attribute)
{
    return IntsIn(attribute, 1, kMaxSize);
}

std::string Padding(const AttributeProto& attribute)
{
    return IntsIn(attribute, 0, kMaxSize);
}

std::string Flag(const AttributeProto& attribute)
{
    return IntsIn(attribute, 0, 1);
}

std::string OnlyZero(const AttributeProto& attribute)
{
    return IntsIn(attribute, 0, 0);
}

std::string OnlyOne(const AttributeProto& attribute)
{
    return IntsIn(attribute, 1, 1);
}

std::string Axis(const AttributeProto& attribute)
{
    return IntsIn(attribute, -4, 3);
}

std::string Finite(const AttributeProto& attribute)
{
    const auto bad = [](float value) { return !std::isfinite(value); };
    if ((attribute.type() == AttributeProto::FLOAT && bad(attribute.f())) ||
        std::any_of(attribute.floats().begin(), attribute.floats().end(), bad))
    {
        return "finite values only";
    }
    return {};
}

std::string NonNegativeFinite(const AttributeProto& attribute)
{
    if (!Finite(attribute).empty() || attribute.f() < 0.0F)
    {
        return "a finite value of 0 or more only";
    }
    return {};
}

std::string Scales(const AttributeProto& attribute)
{
    const auto bad = [](float value) { return !std::isfinite(value) || value <= 0.0F || value > 1024.0F; };
    if (std::any_of(attribute.floats().begin(), attribute.floats().end(), bad))
    {
        return "scales above 0 and at most 1024 only";
    }
    return {};
}

std::string OneOf(const AttributeProto& attribute, std::initializer_list<const char*> allowed)
{
    if (std::any_of(allowed.begin(), allowed.end(), [&](const char* value) { return attribute.s() == value; }))
    {
        return {};
    }
    std::string text = "one of";
    for (const char* value : allowed)
    {
        text += std::string(" \"") + value + "\"";
    }
    return text + " only";
}

std::string AutoPad(const AttributeProto& attribute)
{
    return OneOf(attribute, {"NOTSET", "SAME_UPPER", "SAME_LOWER", "VALID"});
}

std::string ResizeMode(const AttributeProto& attribute)
{
    return OneOf(attribute, {"nearest", "linear"});
}

std::string UpsampleMode(const AttributeProto& attribute)
{
    return OneOf(attribute, {"nearest", "linear", "bilinear"});
}

std::string CoordinateMode(const AttributeProto& attribute)
{
    return OneOf(attribute, {"half_pixel", "pytorch_half_pixel", "align_corners", "asymmetric"});
}

std::string NearestMode(const AttributeProto& attribute)
{
    return OneOf(attribute, {"round_prefer_floor", "round_prefer_ceil", "floor", "ceil"});
}

std::string PadMode(const AttributeProto& attribute)
{
    return OneOf(attribute, {"constant", "reflect", "edge"});
}

std::string DepthToSpaceMode(const AttributeProto& attribute)
{
    return OneOf(attribute, {"DCR", "CRD"});
}

// A permutation of the four axes of an image tensor.
std::string Permutation(const AttributeProto& attribute)
{
    std::vector<std::int64_t> perm(attribute.ints().begin(), attribute.ints().end());
    std::sort(perm.begin(), perm.end());
    if (perm != std::vector<std::int64_t>{0, 1, 2, 3})
    {
        return "a permutation of 0, 1, 2, 3 only";
    }
    return {};
}

std::string AnyTensor(const AttributeProto& /*attribute*/)
{
    return {}; // its data is checked with every other tensor of the model
}

constexpr auto kInt    = AttributeProto::INT;
constexpr auto kInts   = AttributeProto::INTS;
constexpr auto kFloat  = AttributeProto::FLOAT;
constexpr auto kFloats = AttributeProto::FLOATS;
constexpr auto kString = AttributeProto::STRING;
constexpr auto kTensor = AttributeProto::TENSOR;

const std::vector<OperatorRule>& Rules()
{
    static const std::vector<OperatorRule> rules = {
        {"Conv",
         {{"auto_pad", kString, AutoPad},
          {"dilations", kInts, Positive},
          {"group", kInt, Positive},
          {"kernel_shape", kInts, Positive},
          {"pads", kInts, Padding},
          {"strides", kInts, Positive}},
         {1, 2}},
        {"ConvTranspose",
         {{"auto_pad", kString, AutoPad},
          {"dilations", kInts, Positive},
          {"group", kInt, Positive},
          {"kernel_shape", kInts, Positive},
          {"output_padding", kInts, Padding},
          {"output_shape", kInts, Positive},
          {"pads", kInts, Padding},
          {"strides", kInts, Positive}},
         {1, 2}},
        {"BatchNormalization",
         {{"epsilon", kFloat, NonNegativeFinite},
          {"momentum", kFloat, Finite},
          {"spatial", kInt, OnlyOne},
          {"training_mode", kInt, OnlyZero}},
         {1, 2, 3, 4}},
        {"InstanceNormalization", {{"epsilon", kFloat, NonNegativeFinite}}, {1, 2}},
        {"Relu", {}, {}},
        {"LeakyRelu", {{"alpha", kFloat, Finite}}, {}},
        {"PRelu", {}, {1}},
        {"Elu", {{"alpha", kFloat, Finite}}, {}},
        {"Sigmoid", {}, {}},
        {"HardSigmoid", {{"alpha", kFloat, Finite}, {"beta", kFloat, Finite}}, {}},
        {"HardSwish", {}, {}},
        {"Tanh", {}, {}},
        {"Clip", {{"min", kFloat, Finite}, {"max", kFloat, Finite}}, {}},
        {"Add", {}, {}},
        {"Sub", {}, {}},
        {"Mul", {}, {}},
        {"Div", {}, {}},
        {"MaxPool",
         {{"auto_pad", kString, AutoPad},
          {"ceil_mode", kInt, Flag},
          {"dilations", kInts, Positive},
          {"kernel_shape", kInts, Positive},
          {"pads", kInts, Padding},
          {"storage_order", kInt, OnlyZero},
          {"strides", kInts, Positive}},
         {}},
        {"AveragePool",
         {{"auto_pad", kString, AutoPad},
          {"ceil_mode", kInt, Flag},
          {"count_include_pad", kInt, Flag},
          {"kernel_shape", kInts, Positive},
          {"pads", kInts, Padding},
          {"strides", kInts, Positive}},
         {}},
        {"GlobalAveragePool", {}, {}},
        {"GlobalMaxPool", {}, {}},
        {"Resize",
         {{"coordinate_transformation_mode", kString, CoordinateMode},
          {"cubic_coeff_a", kFloat, Finite},
          {"exclude_outside", kInt, OnlyZero},
          {"mode", kString, ResizeMode},
          {"nearest_mode", kString, NearestMode}},
         {1, 2, 3}},
        {"Upsample", {{"mode", kString, UpsampleMode}, {"scales", kFloats, Scales}}, {1}},
        {"Concat", {{"axis", kInt, Axis}}, {}},
        {"DepthToSpace", {{"blocksize", kInt, Positive}, {"mode", kString, DepthToSpaceMode}}, {}},
        {"Pad", {{"mode", kString, PadMode}, {"pads", kInts, Padding}, {"value", kFloat, Finite}}, {1, 2}},
        {"Reshape", {{"allowzero", kInt, OnlyZero}}, {1}},
        {"Transpose", {{"perm", kInts, Permutation}}, {}},
        {"Identity", {}, {}},
        {"Constant", {{"value", kTensor, AnyTensor}}, {}},
    };
    return rules;
}

const OperatorRule* FindRule(const std::string& op)
{
    const std::vector<OperatorRule>& rules = Rules();
    const auto                       found =
        std::find_if(rules.begin(), rules.end(), [&op](const OperatorRule& rule) { return op == rule.op; });
    return found == rules.end() ? nullptr : &*found;
}

// A convolution's weights: OpenCV divides by their channel count and the group and sizes its
// kernel from them or from kernel_shape, without looking; 2-D weights of no dimension 0, a
// group that divides the output channels, a kernel_shape equal to theirs, a bias of one value
// per output channel.
std::string ConvolutionFits(const onnx::NodeProto& node, const StoredTensors& stored)
{
    if (node.input_size() < 2 || node.input(1).empty())
    {
        return "no weights";
    }
    const onnx::TensorProto& weights = *stored.at(node.input(1)); // stored: checked before
    const auto&              dims    = weights.dims();
    if (dims.size() != 4 ||
        !std::all_of(dims.begin(), dims.end(), [](std::int64_t dim) { return dim >= 1 && dim <= kMaxSize; }))
    {
        return "weights of 4 dimensions from 1 to 65536 only (2-D convolution)";
    }
    std::int64_t group = 1;
    for (const AttributeProto& attribute : node.attribute())
    {
        if (attribute.name() == "group")
        {
            group = attribute.i();
        }
        if (attribute.name() == "kernel_shape" &&
            !std::equal(attribute.ints().begin(), attribute.ints().end(), dims.begin() + 2, dims.end()))
        {
            return "a kernel_shape other than its weights' " + std::to_string(dims[2]) + "x" + std::to_string(dims[3]);
        }
        const std::string& name  = attribute.name();
        const int          count = attribute.ints_size();
        if (((name == "pads") && (count != 4)) ||
            ((name == "strides" || name == "dilations" || name == "kernel_shape" || name == "output_padding" ||
              name == "output_shape") &&
             (count != 2)))
        {
            return "attribute " + name + " with " + std::to_string(count) + " values; a 2-D convolution takes " +
                   (name == "pads" ? "4" : "2");
        }
    }
    const std::int64_t outChannels = node.op_type() == "Conv" ? dims[0] : dims[1] * group;
    if (node.op_type() == "Conv" && outChannels % group != 0)
    {
        return "a group of " + std::to_string(group) + " that does not divide its " + std::to_string(outChannels) +
               " output channels";
    }
    if (node.op_type() == "ConvTranspose" && dims[0] % group != 0)
    {
        return "a group of " + std::to_string(group) + " that does not divide its " + std::to_string(dims[0]) +
               " input channels";
    }
    if (node.input_size() >= 3 && !node.input(2).empty())
    {
        const onnx::TensorProto& bias = *stored.at(node.input(2));
        if (bias.dims_size() != 1 || bias.dims(0) != outChannels)
        {
            return "a bias that is not one value for each of its " + std::to_string(outChannels) + " output channels";
        }
    }
    return {};
}

// Pooling windows: one value per spatial axis of an image, two per axis for pads; OpenCV takes
// a short list for other axes and then computes other sizes than shape inference does.
std::string PoolingFits(const onnx::NodeProto& node)
{
    for (const AttributeProto& attribute : node.attribute())
    {
        const std::string& name  = attribute.name();
        const int          count = attribute.ints_size();
        if (((name == "pads") && (count != 4)) ||
            ((name == "strides" || name == "dilations" || name == "kernel_shape") && (count != 2)))
        {
            return "attribute " + name + " with " + std::to_string(count) + " values; 2-D pooling takes " +
                   (name == "pads" ? "4" : "2");
        }
    }
    return {};
}

// The values of a stored float or int64 tensor, whose data length has been checked already.
template <typename T>
std::vector<T> StoredValues(const onnx::TensorProto& tensor)
{
    std::vector<T> values;
    if (tensor.has_raw_data())
    {
        values.resize(tensor.raw_data().size() / sizeof(T));
        if (!values.empty())
        {
            std::memcpy(values.data(), tensor.raw_data().data(), values.size() * sizeof(T));
        }
    }
    else if constexpr (std::is_same_v<T, float>)
    {
        values.assign(tensor.float_data().begin(), tensor.float_data().end());
    }
    else
    {
        values.assign(tensor.int64_data().begin(), tensor.int64_data().end());
    }
    return values;
}

// The number of elements a stored tensor's dimensions give.
std::int64_t StoredElements(const onnx::TensorProto& tensor)
{
    std::int64_t elements = 1;
    for (const std::int64_t dim : tensor.dims())
    {
        elements *= dim; // checked with the tensor's data: no overflow
    }
    return elements;
}

// The stored scales, sizes, pads and shapes that size a resize, a padding or a reshape: one
// value per axis of an image tensor (two for pads), so that every value the network computes
// stays of rank 4; and in range, since libonnx's shape inference and OpenCV's layers turn them
// into sizes without looking at NaN, infinities or negatives.
std::string StoredSizesFit(const onnx::NodeProto& node, const StoredTensors& stored, std::int64_t opset)
{
    // An empty tensor stands for an absent input too (Resize's scales beside its sizes).
    const auto given = [&node, &stored](int position) {
        return position < node.input_size() && !node.input(position).empty() &&
               StoredElements(*stored.at(node.input(position))) != 0;
    };
    const std::string& op     = node.op_type();
    int                scales = -1;
    int                sizes  = -1;
    if (op == "Resize")
    {
        scales = opset >= 11 ? 2 : 1;
        sizes  = opset >= 11 ? 3 : -1;
    }
    else if (op == "Upsample")
    {
        scales = 1;
    }
    else if (op == "Pad" || op == "Reshape")
    {
        sizes = 1;
    }
    if (scales > 0 && given(scales))
    {
        const onnx::TensorProto& tensor = *stored.at(node.input(scales));
        if (tensor.data_type() != onnx::TensorProto::FLOAT || StoredElements(tensor) != 4)
        {
            return "scales that are not 4 float32 values, one per axis";
        }
        const std::vector<float> values = StoredValues<float>(tensor);
        if (std::any_of(values.begin(), values.end(),
                        [](float value) { return !std::isfinite(value) || value <= 0.0F || value > 1024.0F; }))
        {
            return "scales that are not all above 0 and at most 1024";
        }
    }
    if (sizes > 0 && given(sizes))
    {
        const onnx::TensorProto& tensor = *stored.at(node.input(sizes));
        const std::int64_t       count  = op == "Pad" ? 8 : 4;
        if (tensor.data_type() != onnx::TensorProto::INT64 || StoredElements(tensor) != count)
        {
            return "a " + std::string(op == "Pad" ? "pads" : (op == "Reshape" ? "shape" : "sizes")) +
                   " input that is not " + std::to_string(count) + " int64 values";
        }
        const std::vector<std::int64_t> values = StoredValues<std::int64_t>(tensor);
        const std::int64_t              low    = op == "Pad" ? 0 : (op == "Reshape" ? -1 : 1);
        if (std::any_of(values.begin(), values.end(),
                        [low](std::int64_t value) { return value < low || value > (std::int64_t{1} << 31); }))
        {
            return "a " + std::string(op == "Pad" ? "pads" : (op == "Reshape" ? "shape" : "sizes")) +
                   " input with values outside " + std::to_string(low) + " to 2^31";
        }
    }
    for (const AttributeProto& attribute : node.attribute())
    {
        if ((op == "Upsample" && attribute.name() == "scales" && attribute.floats_size() != 4) ||
            (op == "Pad" && attribute.name() == "pads" && attribute.ints_size() != 8))
        {
            return "attribute " + attribute.name() + " with other than one value per axis of an image tensor";
        }
    }
    return {};
}

// Every value the network computes is an image tensor of rank 4: the graph input is, and each
// operator on the list keeps the rank of its data input. So a node's data input must be a
// computed value, not a stored tensor of any rank: libonnx's shape inference and OpenCV's layers
// take the rank of a convolution's or a pooling's input on trust (ConvTranspose on a rank-2
// initializer crashes ONNX 1.12's shape inference). The binary operators and Concat may also
// take stored operands, of rank 4 at most (exactly 4 for Concat), beside a computed one.
std::string DataInputsFit(const onnx::NodeProto& node, const StoredTensors& stored)
{
    const std::string& op = node.op_type();
    if (op == "Constant")
    {
        return {};
    }
    const bool elementwise = op == "Add" || op == "Sub" || op == "Mul" || op == "Div";
    if (!elementwise && op != "Concat")
    {
        if (node.input_size() == 0 || stored.count(node.input(0)) != 0)
        {
            return "a constant as its data input; the driver runs operators on values computed from the frame";
        }
        return {};
    }
    bool computed = false;
    for (const std::string& input : node.input())
    {
        const auto found = stored.find(input);
        if (found == stored.end())
        {
            computed = true;
        }
        else if ((elementwise && found->second->dims_size() > 4) || (!elementwise && found->second->dims_size() != 4))
        {
            return "stored operand '" + input.substr(0, 64) + "' of rank " +
                   std::to_string(found->second->dims_size()) + "; it takes " +
                   (elementwise ? "rank 4 at most" : "rank 4");
        }
    }
    if (!computed)
    {
        return "only constants as inputs; the driver runs operators on values computed from the frame";
    }
    return {};
}

std::string TypeName(AttributeProto::AttributeType type)
{
    return AttributeProto::AttributeType_Name(type);
}

} // namespace

std::string CheckNode(const onnx::NodeProto& node, const StoredTensors& stored, std::int64_t opset)
{
    if (!node.domain().empty() && node.domain() != "ai.onnx")
    {
        return "an operator of domain \"" + node.domain() + "\"; the driver takes the standard domain only";
    }
    const OperatorRule* pRule = FindRule(node.op_type());
    if (pRule == nullptr)
    {
        return "an operator the driver does not hand to the engine; it takes " + OperatorList();
    }
    if (node.output_size() != 1)
    {
        return std::to_string(node.output_size()) + " outputs; the driver takes this operator with its one output only";
    }
    for (const AttributeProto& attribute : node.attribute())
    {
        const auto found = std::find_if(pRule->attributes.begin(), pRule->attributes.end(),
                                        [&](const AttributeRule& rule) { return attribute.name() == rule.name; });
        if (found == pRule->attributes.end())
        {
            return "attribute " + attribute.name() + ", which the driver does not take for this operator";
        }
        if (attribute.type() != found->type)
        {
            return "attribute " + attribute.name() + " of type " + TypeName(attribute.type()) + "; it takes " +
                   TypeName(found->type);
        }
        const std::string wrong = found->check(attribute);
        if (!wrong.empty())
        {
            return "attribute " + attribute.name() + ": " + wrong;
        }
    }
    for (const int position : pRule->storedInputs)
    {
        if (position < node.input_size() && !node.input(position).empty() && stored.count(node.input(position)) == 0)
        {
            return "input " + std::to_string(position) + " computed by the graph; OpenCV's importer takes it only as " +
                   "a constant (an initializer or a Constant node)";
        }
    }
    if (node.op_type() == "Clip" && std::any_of(node.input().begin() + 1, node.input().end(),
                                                [](const std::string& input) { return !input.empty(); }))
    {
        // OpenCV 4.6 reads Clip's bounds from the attributes of opsets 6 to 10 only, even stored.
        return "min or max given as an input, which OpenCV 4.6's importer does not read; export the model at "
               "opset 10 or lower, where they are attributes";
    }
    const std::string dataFirst = DataInputsFit(node, stored);
    if (!dataFirst.empty())
    {
        return dataFirst;
    }
    if (node.op_type() == "BatchNormalization" || node.op_type() == "InstanceNormalization")
    {
        // One value per channel each; their shape inference and OpenCV's layer assume it.
        for (int position = 1; position < node.input_size(); ++position)
        {
            if (stored.at(node.input(position))->dims_size() != 1)
            {
                return "input " + std::to_string(position) + " not of rank 1 (one value per channel)";
            }
        }
    }
    if (node.op_type() == "Resize")
    {
        // OpenCV 4.6 does not apply ONNX's defaults here: without mode it fails to import the
        // layer, and linear without coordinate_transformation_mode too.
        const auto has = [&node](const char* name) {
            return std::any_of(node.attribute().begin(), node.attribute().end(),
                               [name](const AttributeProto& attribute) { return attribute.name() == name; });
        };
        const auto linear = std::any_of(node.attribute().begin(), node.attribute().end(), [](const AttributeProto& a) {
            return a.name() == "mode" && a.s() == "linear";
        });
        if (!has("mode") || (linear && !has("coordinate_transformation_mode")))
        {
            return std::string(has("mode") ? "mode linear without coordinate_transformation_mode" : "no mode") +
                   ", which OpenCV 4.6's importer needs given; give mode and, for linear, "
                   "coordinate_transformation_mode (ONNX's defaults: nearest, half_pixel)";
        }
    }
    if (node.op_type() == "Conv" || node.op_type() == "ConvTranspose")
    {
        return ConvolutionFits(node, stored);
    }
    if (node.op_type() == "MaxPool" || node.op_type() == "AveragePool")
    {
        return PoolingFits(node);
    }
    if (node.op_type() == "Resize" || node.op_type() == "Upsample" || node.op_type() == "Pad" ||
        node.op_type() == "Reshape")
    {
        return StoredSizesFit(node, stored, opset);
    }
    return {};
}

const std::string& OperatorList()
{
    static const std::string list = [] {
        std::string text;
        for (const OperatorRule& rule : Rules())
        {
            text += (text.empty() ? "" : ", ") + std::string(rule.op);
        }
        return text;
    }();
    return list;
}

} // namespace enginedriver
