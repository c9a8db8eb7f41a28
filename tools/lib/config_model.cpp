// The reader's rules, replayed byte by byte: getline on '=' and LF, cleaning, stoi, records.
#include "config_model.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace mldwtools
{

namespace
{

constexpr std::array<const char*, kRecognisedKeyCount> kKeyNames = {
    "model_path", "runtime", "channel_order", "in_width", "in_height", "out_width", "out_height"};

bool IsRemovedByCleaning(char byte)
{
    return byte == '"' || byte == '[' || byte == ']' || byte == '\r' || byte == '\n';
}

// What strtol skips in the "C" locale; CR and LF never survive cleaning.
bool IsConversionBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f' || byte == '\r' || byte == '\n';
}

// One getline: bytes from pos up to the delimiter or the end. Returns false when the read
// fails (the stream had met the end already, or nothing at all was extracted).
struct Stream
{
    const std::string& bytes;
    std::size_t        pos = 0;
    bool               eof = false;

    bool GetLine(char delimiter, std::size_t& begin, std::size_t& end, bool& foundDelimiter)
    {
        if (eof)
        {
            return false;
        }
        begin = pos;
        const std::size_t at = bytes.find(delimiter, pos);
        if (at != std::string::npos)
        {
            end            = at;
            pos            = at + 1;
            foundDelimiter = true;
            return true;
        }
        end            = bytes.size();
        pos            = bytes.size();
        eof            = true;
        foundDelimiter = false;
        return end > begin;
    }
};

std::int32_t* FieldOf(Kren::MLDConfigParams& params, Field field)
{
    switch (field)
    {
        case Field::InWidth: return &params.inBufDims.width;
        case Field::InHeight: return &params.inBufDims.height;
        case Field::OutWidth: return &params.outBufDims.width;
        case Field::OutHeight: return &params.outBufDims.height;
        case Field::Runtime:
        case Field::ChannelOrder: break;
    }
    return nullptr;
}

bool FieldOfKey(KeyId id, Field& field)
{
    switch (id)
    {
        case KeyId::Runtime: field = Field::Runtime; return true;
        case KeyId::ChannelOrder: field = Field::ChannelOrder; return true;
        case KeyId::InWidth: field = Field::InWidth; return true;
        case KeyId::InHeight: field = Field::InHeight; return true;
        case KeyId::OutWidth: field = Field::OutWidth; return true;
        case KeyId::OutHeight: field = Field::OutHeight; return true;
        case KeyId::ModelPath:
        case KeyId::Other: break;
    }
    return false;
}

} // namespace

const char* KeyName(KeyId id)
{
    const auto index = static_cast<std::size_t>(id);
    return index < kKeyNames.size() ? kKeyNames[index] : "";
}

KeyId RecogniseKey(const std::string& cleanedKey)
{
    for (std::size_t i = 0; i < kKeyNames.size(); ++i)
    {
        if (cleanedKey == kKeyNames[i])
        {
            return static_cast<KeyId>(i);
        }
    }
    return KeyId::Other;
}

std::size_t CleanText::OffsetOf(std::size_t index, std::size_t rawEnd) const
{
    return index < offsets.size() ? offsets[index] : rawEnd;
}

CleanText Clean(const std::string& bytes, std::size_t begin, std::size_t end)
{
    CleanText clean;
    for (std::size_t i = begin; i < end; ++i)
    {
        if (!IsRemovedByCleaning(bytes[i]))
        {
            clean.text.push_back(bytes[i]);
            clean.offsets.push_back(i);
        }
    }
    return clean;
}

Conversion ConvertDecimal(const std::string& cleanedValue)
{
    Conversion  conversion;
    std::size_t i = 0;
    while (i < cleanedValue.size() && IsConversionBlank(cleanedValue[i]))
    {
        ++i;
    }
    bool negative = false;
    if (i < cleanedValue.size() && (cleanedValue[i] == '+' || cleanedValue[i] == '-'))
    {
        conversion.signIndex = i;
        negative             = cleanedValue[i] == '-';
        ++i;
    }
    conversion.digitsBegin = i;
    // Accumulated as a magnitude, capped just past the largest one that fits, like strtol.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 32;
    std::uint64_t           magnitude = 0;
    while (i < cleanedValue.size() && cleanedValue[i] >= '0' && cleanedValue[i] <= '9')
    {
        magnitude = std::min(kCap, magnitude * 10 + static_cast<std::uint64_t>(cleanedValue[i] - '0'));
        ++i;
    }
    conversion.digitsEnd = i;
    if (conversion.digitsEnd == conversion.digitsBegin)
    {
        conversion.status = Conversion::Status::NoDigits;
        return conversion;
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (magnitude > limit)
    {
        conversion.status = Conversion::Status::OutOfRange;
        return conversion;
    }
    const auto signedMagnitude = static_cast<std::int64_t>(magnitude);
    conversion.value  = static_cast<std::int32_t>(negative ? -signedMagnitude : signedMagnitude);
    conversion.status = Conversion::Status::Ok;
    return conversion;
}

ConfigModel::Position ConfigModel::PositionOf(std::size_t offset) const
{
    const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    const auto line  = static_cast<std::size_t>(after - lineStarts.begin());
    return Position{line, offset - lineStarts[line - 1] + 1};
}

ConfigModel ScanConfiguration(std::string bytes)
{
    ConfigModel model;
    model.bytes = std::move(bytes);
    const std::string& data = model.bytes;

    model.lineStarts.push_back(0);
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        if (data[i] == '\n')
        {
            model.lineStarts.push_back(i + 1);
        }
    }

    Stream      stream{data};
    RecordModel working;
    bool        firstModel = true;
    // Entries from this index on fill the working record.
    std::size_t workingFrom = 0;
    const auto  appendWorking = [&model, &working, &workingFrom]() {
        model.records.push_back(working);
        for (std::size_t i = workingFrom; i < model.entries.size(); ++i)
        {
            model.entries[i].record = model.records.size() - 1;
        }
    };

    for (;;)
    {
        const std::size_t entryBegin = stream.pos;
        std::size_t       keyBegin   = 0;
        std::size_t       keyEnd     = 0;
        std::size_t       valueBegin = 0;
        std::size_t       valueEnd   = 0;
        bool              foundEquals   = false;
        bool              foundLineFeed = false;

        bool ok = stream.GetLine('=', keyBegin, keyEnd, foundEquals);
        if (ok)
        {
            ok = stream.GetLine('\n', valueBegin, valueEnd, foundLineFeed);
        }
        if (!ok)
        {
            // The read fails: the working record is appended and the partial entry dropped.
            model.tailBegin = entryBegin;
            appendWorking();
            break;
        }

        Entry entry;
        entry.begin    = keyBegin;
        entry.equals   = keyEnd;
        entry.valueEnd = valueEnd;
        entry.lineFeed = foundLineFeed;
        entry.key      = Clean(data, keyBegin, keyEnd);
        entry.value    = Clean(data, valueBegin, valueEnd);
        entry.id       = RecogniseKey(entry.key.text);
        const std::size_t entryIndex = model.entries.size();

        if (entry.id == KeyId::ModelPath)
        {
            if (!firstModel)
            {
                appendWorking();
            }
            else
            {
                // The reset wipes what the entries before the first "model_path" set; they
                // keep record kNone.
                model.firstModelPath = entryIndex;
            }
            workingFrom                = entryIndex;
            working                    = RecordModel{};
            working.modelPathEntry     = entryIndex;
            working.params.mlModelName = entry.value.text;
            firstModel                 = false;
        }
        else
        {
            entry.converted  = true;
            entry.conversion = ConvertDecimal(entry.value.text);
            if (entry.conversion.status != Conversion::Status::Ok)
            {
                if (model.firstFailure == kNone)
                {
                    model.firstFailure = entryIndex;
                }
            }
            else
            {
                Field field{};
                if (FieldOfKey(entry.id, field))
                {
                    const std::int32_t value = entry.conversion.value;
                    if (field == Field::Runtime)
                    {
                        working.params.mlInferenceRuntime = static_cast<Kren::MLRuntime>(value);
                    }
                    else if (field == Field::ChannelOrder)
                    {
                        working.params.mlInputChannelOrder = static_cast<Kren::MLInputChannelOrder>(value);
                    }
                    else
                    {
                        *FieldOf(working.params, field) = value;
                    }
                    working.setBy[static_cast<std::size_t>(field)] = entryIndex;
                }
            }
        }
        model.entries.push_back(std::move(entry));
    }
    return model;
}

const char* RuntimeName(std::int32_t runtime)
{
    switch (runtime)
    {
        case 0: return "CPU";
        case 1: return "DSP";
        case 2: return "GPU";
        default: return nullptr;
    }
}

const char* ChannelOrderName(std::int32_t order)
{
    switch (order)
    {
        case 0: return "BGR";
        case 1: return "RGB";
        default: return nullptr;
    }
}

} // namespace mldwtools
