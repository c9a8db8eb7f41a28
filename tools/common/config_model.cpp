// The one scanner of a configuration file: the reader's own calls, with where each byte lies.
#include "config_model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace mldwtools
{

namespace
{

constexpr std::array<const char*, 7> kKeyNames = {"model_path", "runtime",   "channel_order", "in_width",
                                                  "in_height",  "out_width", "out_height"};

// What std::stoi skips before the number (isspace in the "C" locale): the blanks, CR and LF.
constexpr const char kConversionBlanks[] = " \t\v\f\r\n";

// The conversion as the reader makes it: std::stoi on the cleaned value, with the index of the
// first byte it did not use, and where the number itself begins for findings about it.
Conversion Convert(const std::string& value)
{
    Conversion  conversion;
    std::size_t used = 0;
    try
    {
        conversion.value = std::stoi(value, &used, 10);
    }
    catch (const std::invalid_argument&)
    {
        conversion.status = Conversion::Status::NoDigits;
    }
    catch (const std::out_of_range&)
    {
        conversion.status = Conversion::Status::OutOfRange;
    }
    std::size_t i = std::min(value.find_first_not_of(kConversionBlanks), value.size());
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
    {
        conversion.signIndex = i++;
    }
    conversion.digitsBegin = i;
    conversion.digitsEnd   = conversion.status == Conversion::Status::Ok ? used : i;
    return conversion;
}

void SetField(Kren::MLDConfigParams& p, KeyId id, std::int32_t value)
{
    switch (id)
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
        break;
    }
}

// One field read as the reader reads it, moving position past what the read extracted: the
// field and, unless it met the end of the file, the delimiter (std::getline into a string does
// not count for gcount). False when the read failed.
bool ReadField(std::istream& stream, std::string& field, char delimiter, std::size_t& position)
{
    std::getline(stream, field, delimiter);
    if (stream.fail())
    {
        return false;
    }
    position += field.size() + (stream.eof() ? 0U : 1U);
    return true;
}

// The reader's loop over the entries, and the record each entry fills.
class Scanner
{
public:
    explicit Scanner(ConfigModel& model)
        : model_(model)
    {
    }

    void Run()
    {
        std::istringstream stream(model_.bytes);
        std::size_t        position = 0;
        for (;;)
        {
            std::string setting;
            std::string value;
            Entry       entry;
            entry.begin                  = position;
            const bool        read       = ReadField(stream, setting, '=', position);
            const std::size_t valueBegin = position;
            if (!read || !ReadField(stream, value, '\n', position))
            {
                // The partial entry is dropped and the working record appended.
                model_.tailBegin = entry.begin;
                AppendWorking();
                return;
            }
            entry.equals   = entry.begin + setting.size();
            entry.valueEnd = valueBegin + value.size();
            entry.key      = Clean(model_.bytes, entry.begin, entry.equals);
            entry.value    = Clean(model_.bytes, valueBegin, entry.valueEnd);
            entry.id       = RecogniseKey(entry.key.text);
            Handle(std::move(entry));
        }
    }

private:
    void Handle(Entry entry)
    {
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
            entry.conversion = Convert(entry.value.text);
            if (entry.conversion.status != Conversion::Status::Ok)
            {
                model_.firstFailure = std::min(model_.firstFailure, index);
            }
            else
            {
                SetField(working_.params, entry.id, entry.conversion.value);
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

    ConfigModel& model_;
    std::size_t  workingFrom_ = 0; // entries from here on fill the working record
    RecordModel  working_;
};

} // namespace

const char* KeyName(KeyId id)
{
    const auto index = static_cast<std::size_t>(id);
    if (index >= kKeyNames.size())
    {
        return ""; // KeyId::Other
    }
    // cppcheck, which does not read the standard headers, takes the std::array's element for an integer.
    // cppcheck-suppress CastIntegerToAddressAtReturn
    return kKeyNames[index];
}

KeyId RecogniseKey(const std::string& cleanedKey)
{
    return static_cast<KeyId>(std::find(kKeyNames.begin(), kKeyNames.end(), cleanedKey) - kKeyNames.begin());
}

bool IsCleanedByte(char byte)
{
    return std::string_view("\"[]\r\n").find(byte) != std::string_view::npos;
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
    constexpr std::array<const char*, 3> kNames = {"CPU", "DSP", "GPU"};
    return runtime >= 0 && runtime < 3 ? kNames[static_cast<std::size_t>(runtime)] : nullptr;
}

const char* ChannelOrderName(std::int32_t order)
{
    constexpr std::array<const char*, 2> kNames = {"BGR", "RGB"};
    return order >= 0 && order < 2 ? kNames[static_cast<std::size_t>(order)] : nullptr;
}

std::string Quote(const std::string& bytes)
{
    constexpr std::string_view kNamed   = "\"\\\t\r\n"; // escaped by name, as \" \\ \t \r \n
    constexpr std::string_view kLetters = "\"\\trn";
    std::string                quoted   = "\"";
    for (char byte : bytes)
    {
        const auto        value = static_cast<unsigned char>(byte);
        const std::size_t named = kNamed.find(byte);
        if (named != std::string_view::npos)
        {
            quoted.push_back('\\');
            quoted.push_back(kLetters[named]);
        }
        else if (value < 0x20 || value >= 0x7F)
        {
            char escape[5];
            std::snprintf(escape, sizeof(escape), "\\x%02x", static_cast<unsigned>(value));
            quoted += escape;
        }
        else
        {
            quoted.push_back(byte);
        }
    }
    return quoted + "\"";
}

std::string Excerpt(const std::string& bytes)
{
    constexpr std::size_t kShown = 40;
    if (bytes.size() <= kShown + 8)
    {
        return Quote(bytes);
    }
    return Quote(bytes.substr(0, kShown)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

} // namespace mldwtools
