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

bool ReadInitializerName(Reader reader, std::string& name)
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
        if (field == kTensorName && wire == kDelimited)
        {
            name = contents.String();
        }
    }
    return true;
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
            if (!ReadInitializerName(contents, name))
            {
                return false;
            }
            initializers.insert(std::move(name));
        }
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
