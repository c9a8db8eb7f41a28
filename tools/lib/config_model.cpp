// The one scanner of a configuration file: the reader's own calls, with where each byte lies.
#include "config_model.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace mldwtools
{

namespace
{

constexpr std::array<const char*, kRecognisedKeyCount> kKeyNames = {
    "model_path", "runtime", "channel_order", "in_width", "in_height", "out_width", "out_height"};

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
        if (!IsCleanedByte(bytes[i]))
        {
            clean.text.push_back(bytes[i]);
            clean.offsets.push_back(i);
        }
    }
    return clean;
}

ConfigModel::Position ConfigModel::PositionOf(std::size_t offset) const
{
    const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    const auto line  = static_cast<std::size_t>(after - lineStarts.begin());
    return Position{line, offset - lineStarts[line - 1] + 1};
}

namespace
{

// The conversion as the reader makes it: std::stoi on the cleaned value, with the index of the
// first byte it did not use, and where the number itself begins for findings about it.
Conversion Convert(const std::string& value)
{
    Conversion  conversion;
    std::size_t used = 0;
    try
    {
        conversion.value  = std::stoi(value, &used, 10);
        conversion.status = Conversion::Status::Ok;
    }
    catch (const std::invalid_argument&)
    {
        conversion.status = Conversion::Status::NoDigits;
    }
    catch (const std::out_of_range&)
    {
        conversion.status = Conversion::Status::OutOfRange;
    }
    std::size_t i = value.find_first_not_of(kConversionBlanks);
    i             = i == std::string::npos ? value.size() : i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
    {
        conversion.signIndex = i++;
    }
    conversion.digitsBegin = i;
    conversion.digitsEnd   = conversion.status == Conversion::Status::Ok ? used : i;
    return conversion;
}

void SetField(RecordModel& record, const Entry& entry, std::size_t entryIndex)
{
    Kren::MLDConfigParams& p     = record.params;
    const std::int32_t     value = entry.conversion.value;
    switch (entry.id)
    {
    case KeyId::Runtime:
        p.mlInferenceRuntime = static_cast<Kren::MLRuntime>(value);
        break;
    case KeyId::ChannelOrder:
        p.mlInputChannelOrder = static_cast<Kren::MLInputChannelOrder>(value);
        break;
    case KeyId::InWidth:
        p.inBufDims.width = value;
        break;
    case KeyId::InHeight:
        p.inBufDims.height = value;
        break;
    case KeyId::OutWidth:
        p.outBufDims.width = value;
        break;
    case KeyId::OutHeight:
        p.outBufDims.height = value;
        break;
    case KeyId::ModelPath:
    case KeyId::Other:
        return;
    }
    record.setBy[static_cast<std::size_t>(entry.id) - 1] = entryIndex;
}

// The reader's loop, with the reader's own calls on a stream over the same bytes: getline to
// "=", then to LF, and what each read extracted for where each field lies in the file.
class Scanner
{
public:
    explicit Scanner(ConfigModel& model)
        : model_(model)
        , stream_(model.bytes)
    {
    }

    void Run()
    {
        for (;;)
        {
            const std::size_t entryBegin = position_;
            std::string       setting;
            std::string       value;
            Entry             entry;
            entry.begin = position_;
            std::getline(stream_, setting, '=');
            Advance(setting);
            entry.equals                 = entry.begin + setting.size();
            const std::size_t valueBegin = position_;
            if (!stream_.fail())
            {
                std::getline(stream_, value, '\n');
                Advance(value);
            }
            if (stream_.fail())
            {
                // The partial entry is dropped and the working record appended.
                model_.tailBegin = entryBegin;
                AppendWorking();
                return;
            }
            entry.valueEnd = valueBegin + value.size();
            entry.lineFeed = !stream_.eof();
            Handle(std::move(entry), valueBegin);
        }
    }

private:
    // Where a successful getline leaves the stream: past the field and, unless it met the end
    // of the file, the delimiter (std::getline into a string does not count for gcount).
    void Advance(const std::string& field)
    {
        if (!stream_.fail())
        {
            position_ += field.size() + (stream_.eof() ? 0U : 1U);
        }
    }

    void Handle(Entry entry, std::size_t valueBegin)
    {
        entry.key               = Clean(model_.bytes, entry.begin, entry.equals);
        entry.value             = Clean(model_.bytes, valueBegin, entry.valueEnd);
        entry.id                = RecogniseKey(entry.key.text);
        const std::size_t index = model_.entries.size();
        if (entry.id == KeyId::ModelPath)
        {
            if (model_.firstModelPath != kNone)
            {
                AppendWorking();
            }
            else
            {
                // The reset wipes what the entries before the first "model_path" set; they
                // keep record kNone.
                model_.firstModelPath = index;
            }
            workingFrom_                = index;
            working_                    = RecordModel{};
            working_.modelPathEntry     = index;
            working_.params.mlModelName = entry.value.text;
        }
        else
        {
            entry.converted  = true;
            entry.conversion = Convert(entry.value.text);
            if (entry.conversion.status != Conversion::Status::Ok)
            {
                model_.firstFailure = std::min(model_.firstFailure, index);
            }
            else
            {
                SetField(working_, entry, index);
            }
        }
        model_.entries.push_back(std::move(entry));
    }

    void AppendWorking()
    {
        model_.records.push_back(working_);
        for (std::size_t i = workingFrom_; i < model_.entries.size(); ++i)
        {
            model_.entries[i].record = model_.records.size() - 1;
        }
        workingFrom_ = model_.entries.size();
    }

    ConfigModel&       model_;
    std::istringstream stream_;
    std::size_t        position_    = 0;
    std::size_t        workingFrom_ = 0; // entries from here on fill the working record
    RecordModel        working_;
};

} // namespace

ConfigModel ScanConfiguration(std::string bytes)
{
    ConfigModel model;
    model.bytes = std::move(bytes);
    model.lineStarts.push_back(0);
    for (std::size_t i = model.bytes.find('\n'); i != std::string::npos; i = model.bytes.find('\n', i + 1))
    {
        model.lineStarts.push_back(i + 1);
    }
    Scanner(model).Run();
    return model;
}

const char* RuntimeName(std::int32_t runtime)
{
    switch (runtime)
    {
    case 0:
        return "CPU";
    case 1:
        return "DSP";
    case 2:
        return "GPU";
    default:
        return nullptr;
    }
}

const char* ChannelOrderName(std::int32_t order)
{
    switch (order)
    {
    case 0:
        return "BGR";
    case 1:
        return "RGB";
    default:
        return nullptr;
    }
}

} // namespace mldwtools
