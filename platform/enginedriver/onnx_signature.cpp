// A minimal protobuf reader for the few fields of an ONNX model that say what goes in and out.
//
// OpenCV's importer does not report the declared input shape or element type, and the driver
// has to tell a model outside its tensor contract from one it can run before the engine sees
// the file; so the handful of fields needed are read here from the wire format directly.
#include "onnx_signature.h"

#include <algorithm>
#include <unordered_set>

namespace enginedriver
{
namespace
{

// Field numbers of onnx.proto (ModelProto, GraphProto, ValueInfoProto, TypeProto, ...).
constexpr std::uint32_t kModelGraph        = 7;
constexpr std::uint32_t kGraphNode         = 1;
constexpr std::uint32_t kGraphInitializer  = 5;
constexpr std::uint32_t kGraphInput        = 11;
constexpr std::uint32_t kGraphOutput       = 12;
constexpr std::uint32_t kTensorName        = 8;
constexpr std::uint32_t kValueInfoName     = 1;
constexpr std::uint32_t kValueInfoType     = 2;
constexpr std::uint32_t kTypeTensor        = 1;
constexpr std::uint32_t kTensorElementType = 1;
constexpr std::uint32_t kTensorShape       = 2;
constexpr std::uint32_t kShapeDim          = 1;
constexpr std::uint32_t kDimValue          = 1;

enum WireType : std::uint32_t
{
    kVarint    = 0,
    kFixed64   = 1,
    kDelimited = 2,
    kFixed32   = 5,
};

// Nesting is bounded by the message types read here, and every length is checked against
// what is left, so no input can make the reader leave its buffer or recurse without end.
class Reader
{
public:
    Reader(const std::uint8_t* pBegin, std::size_t size) : p_(pBegin), end_(pBegin + size) {}

    bool AtEnd() const { return p_ == end_; }

    bool Varint(std::uint64_t& value)
    {
        value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7)
        {
            if (p_ == end_)
            {
                return false;
            }
            const std::uint8_t byte = *p_++;
            value |= static_cast<std::uint64_t>(byte & 0x7fu) << shift;
            if ((byte & 0x80u) == 0)
            {
                return true;
            }
        }
        return false;
    }

    // The next field's number and wire type; its value for a varint, its contents for a
    // delimited field.
    bool Next(std::uint32_t& field, std::uint32_t& wire, std::uint64_t& value, Reader& contents)
    {
        std::uint64_t key = 0;
        if (!Varint(key) || (key >> 3) == 0 || (key >> 3) > 0x1fffffffu)
        {
            return false;
        }
        field = static_cast<std::uint32_t>(key >> 3);
        wire  = static_cast<std::uint32_t>(key & 7u);
        value = 0;
        switch (wire)
        {
        case kVarint:
            return Varint(value);
        case kFixed64:
            return Skip(8);
        case kFixed32:
            return Skip(4);
        case kDelimited:
            if (!Varint(value) || value > static_cast<std::uint64_t>(end_ - p_))
            {
                return false;
            }
            contents = Reader(p_, static_cast<std::size_t>(value));
            p_ += value;
            return true;
        default:
            return false;  // groups (3, 4) are not used by ONNX; 6 and 7 do not exist
        }
    }

    std::string String() const { return std::string(p_, end_); }
    std::size_t Size() const { return static_cast<std::size_t>(end_ - p_); }

private:
    bool Skip(std::size_t n)
    {
        if (n > static_cast<std::size_t>(end_ - p_))
        {
            return false;
        }
        p_ += n;
        return true;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

bool ReadShape(Reader reader, std::vector<std::int64_t>& dims)
{
    std::uint32_t field = 0;
    std::uint32_t wire  = 0;
    std::uint64_t value = 0;
    Reader        contents(nullptr, 0);
    while (!reader.AtEnd())
    {
        if (!reader.Next(field, wire, value, contents))
        {
            return false;
        }
        if (field != kShapeDim || wire != kDelimited)
        {
            continue;
        }
        std::int64_t dim = -1;
        while (!contents.AtEnd())
        {
            std::uint32_t dimField = 0;
            std::uint32_t dimWire  = 0;
            std::uint64_t dimValue = 0;
            Reader        unused(nullptr, 0);
            if (!contents.Next(dimField, dimWire, dimValue, unused))
            {
                return false;
            }
            if (dimField == kDimValue && dimWire == kVarint)
            {
                dim = static_cast<std::int64_t>(dimValue);
            }
        }
        dims.push_back(dim <= 0 ? -1 : dim);
    }
    return true;
}

bool ReadValueInfo(Reader reader, TensorSignature& tensor)
{
    std::uint32_t field = 0;
    std::uint32_t wire  = 0;
    std::uint64_t value = 0;
    Reader        contents(nullptr, 0);
    while (!reader.AtEnd())
    {
        if (!reader.Next(field, wire, value, contents))
        {
            return false;
        }
        if (wire != kDelimited)
        {
            continue;
        }
        if (field == kValueInfoName)
        {
            tensor.name = contents.String();
        }
        else if (field == kValueInfoType)
        {
            // TypeProto: only a tensor type is read; sequences and maps stay element type 0.
            while (!contents.AtEnd())
            {
                Reader tensorType(nullptr, 0);
                if (!contents.Next(field, wire, value, tensorType))
                {
                    return false;
                }
                if (field != kTypeTensor || wire != kDelimited)
                {
                    continue;
                }
                while (!tensorType.AtEnd())
                {
                    Reader shape(nullptr, 0);
                    if (!tensorType.Next(field, wire, value, shape))
                    {
                        return false;
                    }
                    if (field == kTensorElementType && wire == kVarint)
                    {
                        tensor.elementType = static_cast<std::int32_t>(value);
                    }
                    else if (field == kTensorShape && wire == kDelimited)
                    {
                        tensor.hasShape = true;
                        if (!ReadShape(shape, tensor.dims))
                        {
                            return false;
                        }
                    }
                }
            }
        }
    }
    return true;
}

// Bytes per element of the TensorProto.DataType values whose size is fixed; 0 for others.
std::uint64_t ElementBytes(std::uint64_t dataType)
{
    switch (dataType)
    {
    case 2: case 3: case 9: return 1;            // uint8, int8, bool
    case 4: case 5: case 10: case 16: return 2;  // uint16, int16, float16, bfloat16
    case 1: case 6: case 12: return 4;           // float, int32, uint32
    case 7: case 11: case 13: return 8;          // int64, double, uint64
    default: return 0;
    }
}

// An initializer: its name, and whether its data is whole. OpenCV's importer trusts the
// stored dimensions and reads that many elements, so a tensor whose data is shorter (or
// longer) than its dimensions say, or that refers to data in another file, is refused here.
bool ReadInitializer(Reader reader, std::string& name)
{
    constexpr std::uint32_t kDims         = 1;
    constexpr std::uint32_t kDataType     = 2;
    constexpr std::uint32_t kFloatData    = 4;
    constexpr std::uint32_t kInt32Data    = 5;
    constexpr std::uint32_t kInt64Data    = 7;
    constexpr std::uint32_t kRawData      = 9;
    constexpr std::uint32_t kDoubleData   = 10;
    constexpr std::uint32_t kExternalData = 13;
    constexpr std::uint32_t kDataLocation = 14;
    constexpr std::uint64_t kMaxElements  = std::uint64_t{1} << 31;

    std::uint64_t elements   = 1;
    std::uint64_t dataType   = 0;
    std::uint64_t rawBytes   = 0;
    bool          hasRaw     = false;
    std::uint64_t typedCount = 0;  // float_data, int32_data, int64_data, double_data values
    std::uint32_t field      = 0;
    std::uint32_t wire       = 0;
    std::uint64_t value      = 0;
    Reader        contents(nullptr, 0);
    auto          multiply = [&elements](std::uint64_t dim) {
        if (dim > kMaxElements || (dim != 0 && elements > kMaxElements / dim))
        {
            return false;
        }
        elements *= dim;
        return true;
    };
    while (!reader.AtEnd())
    {
        if (!reader.Next(field, wire, value, contents))
        {
            return false;
        }
        if (field == kDims && wire == kVarint)
        {
            if (!multiply(value))
            {
                return false;
            }
        }
        else if (field == kDims && wire == kDelimited)
        {
            while (!contents.AtEnd())
            {
                std::uint64_t dim = 0;
                if (!contents.Varint(dim) || !multiply(dim))
                {
                    return false;
                }
            }
        }
        else if (field == kDataType && wire == kVarint)
        {
            dataType = value;
        }
        else if (field == kTensorName && wire == kDelimited)
        {
            name = contents.String();
        }
        else if (field == kRawData && wire == kDelimited)
        {
            hasRaw   = true;
            rawBytes = contents.Size();
        }
        else if ((field == kFloatData && wire == kFixed32) || (field == kDoubleData && wire == kFixed64) ||
                 ((field == kInt32Data || field == kInt64Data) && wire == kVarint))
        {
            ++typedCount;
        }
        else if ((field == kFloatData || field == kDoubleData) && wire == kDelimited)
        {
            typedCount += contents.Size() / (field == kFloatData ? 4 : 8);
        }
        else if ((field == kInt32Data || field == kInt64Data) && wire == kDelimited)
        {
            while (!contents.AtEnd())
            {
                std::uint64_t unused = 0;
                if (!contents.Varint(unused))
                {
                    return false;
                }
                ++typedCount;
            }
        }
        else if (field == kExternalData || (field == kDataLocation && value != 0))
        {
            return false;
        }
    }
    if (hasRaw)
    {
        const std::uint64_t bytes = ElementBytes(dataType);
        return (bytes == 0) || (rawBytes == elements * bytes);
    }
    // Strings and other variable-sized types are left to the engine.
    return (ElementBytes(dataType) == 0) || (typedCount == elements);
}

// A node's input and output names.
struct Node
{
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// The integer attributes that OpenCV divides by or sizes buffers with, checked where the
// importer does not: a group, stride, dilation or kernel size below 1 is a division by zero
// in the layer's constructor, a negative padding a negative size.
bool AttributeInRange(const std::string& name, std::int64_t value)
{
    constexpr std::int64_t kMaxSize = std::int64_t{1} << 16;
    if (name == "group" || name == "strides" || name == "dilations" || name == "kernel_shape" ||
        name == "stride" || name == "dilation" || name == "kernel_size")
    {
        return value >= 1 && value <= kMaxSize;
    }
    if (name == "pads" || name == "pad" || name == "output_padding")
    {
        return value >= 0 && value <= kMaxSize;
    }
    return true;
}

bool ReadAttribute(Reader reader)
{
    constexpr std::uint32_t kName = 1;
    constexpr std::uint32_t kInt  = 3;
    constexpr std::uint32_t kInts = 8;
    std::string               name;
    std::vector<std::int64_t> values;
    std::uint32_t             field = 0;
    std::uint32_t             wire  = 0;
    std::uint64_t             value = 0;
    Reader                    contents(nullptr, 0);
    while (!reader.AtEnd())
    {
        if (!reader.Next(field, wire, value, contents))
        {
            return false;
        }
        if (field == kName && wire == kDelimited)
        {
            name = contents.String();
        }
        else if ((field == kInt || field == kInts) && wire == kVarint)
        {
            values.push_back(static_cast<std::int64_t>(value));
        }
        else if (field == kInts && wire == kDelimited)
        {
            while (!contents.AtEnd())
            {
                if (!contents.Varint(value))
                {
                    return false;
                }
                values.push_back(static_cast<std::int64_t>(value));
            }
        }
    }
    return std::all_of(values.begin(), values.end(),
                       [&name](std::int64_t v) { return AttributeInRange(name, v); });
}

bool ReadNode(Reader reader, Node& node)
{
    constexpr std::uint32_t kInput     = 1;
    constexpr std::uint32_t kOutput    = 2;
    constexpr std::uint32_t kAttribute = 5;
    std::uint32_t           field      = 0;
    std::uint32_t           wire       = 0;
    std::uint64_t           value      = 0;
    Reader                  contents(nullptr, 0);
    while (!reader.AtEnd())
    {
        if (!reader.Next(field, wire, value, contents))
        {
            return false;
        }
        if (wire == kDelimited && field == kInput)
        {
            node.inputs.push_back(contents.String());
        }
        else if (wire == kDelimited && field == kOutput)
        {
            node.outputs.push_back(contents.String());
        }
        else if (wire == kDelimited && field == kAttribute && !ReadAttribute(contents))
        {
            return false;
        }
    }
    return true;
}

// Every value a node reads is a graph input, an initializer or the output of an earlier node
// (ONNX requires that order), and every graph output is made somewhere. OpenCV's importer
// dereferences such names without looking, and crashes on a dangling one.
bool NamesResolve(const std::vector<Node>& nodes, const std::vector<TensorSignature>& inputs,
                  const std::unordered_set<std::string>& initializers,
                  const std::vector<TensorSignature>& outputs)
{
    std::unordered_set<std::string> defined = initializers;
    for (const TensorSignature& input : inputs)
    {
        defined.insert(input.name);
    }
    for (const Node& node : nodes)
    {
        for (const std::string& name : node.inputs)
        {
            if (!name.empty() && defined.count(name) == 0)
            {
                return false;
            }
        }
        for (const std::string& name : node.outputs)
        {
            if (!name.empty())
            {
                defined.insert(name);
            }
        }
    }
    return std::all_of(outputs.begin(), outputs.end(),
                       [&defined](const TensorSignature& output) { return defined.count(output.name) != 0; });
}

} // namespace

bool ReadModelSignature(const std::uint8_t* pData, std::size_t size, ModelSignature& signature)
{
    signature = ModelSignature{};
    Reader        model(pData, size);
    Reader        graph(nullptr, 0);
    bool          hasGraph = false;
    std::uint32_t field    = 0;
    std::uint32_t wire     = 0;
    std::uint64_t value    = 0;
    Reader        contents(nullptr, 0);
    while (!model.AtEnd())
    {
        if (!model.Next(field, wire, value, contents))
        {
            return false;
        }
        if (field == kModelGraph && wire == kDelimited)
        {
            graph    = contents;
            hasGraph = true;  // a repeated message field would merge; ONNX writes it once
        }
    }
    if (!hasGraph)
    {
        return false;
    }

    std::vector<TensorSignature>    inputs;
    std::unordered_set<std::string> initializers;
    std::vector<Node>               nodes;
    while (!graph.AtEnd())
    {
        if (!graph.Next(field, wire, value, contents))
        {
            return false;
        }
        if (wire != kDelimited)
        {
            continue;
        }
        if (field == kGraphInput || field == kGraphOutput)
        {
            TensorSignature tensor;
            if (!ReadValueInfo(contents, tensor))
            {
                return false;
            }
            (field == kGraphInput ? inputs : signature.outputs).push_back(std::move(tensor));
        }
        else if (field == kGraphInitializer)
        {
            std::string name;
            if (!ReadInitializer(contents, name))
            {
                return false;
            }
            initializers.insert(std::move(name));
        }
        else if (field == kGraphNode)
        {
            nodes.emplace_back();
            if (!ReadNode(contents, nodes.back()))
            {
                return false;
            }
        }
    }
    if (!NamesResolve(nodes, inputs, initializers, signature.outputs))
    {
        return false;
    }
    // Models of IR version 3 and older list their weights among the graph inputs too.
    for (TensorSignature& input : inputs)
    {
        if (initializers.count(input.name) == 0)
        {
            signature.inputs.push_back(std::move(input));
        }
    }
    return true;
}

} // namespace enginedriver
