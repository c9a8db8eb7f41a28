// The one model of how MLDWrapper::ReadConfiguration reads a configuration file.
#ifndef MLDWTOOLS_CONFIG_MODEL_H
#define MLDWTOOLS_CONFIG_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krenmldriverinterface.h"

namespace mldwtools
{

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The wrapper's model index is 8 bits wide and its loop has to count one past the last model.
constexpr std::size_t kMaxModels = 255;

// The seven recognised keys, in the order the reader compares them; Other for every other key.
enum class KeyId
{
    ModelPath,
    Runtime,
    ChannelOrder,
    InWidth,
    InHeight,
    OutWidth,
    OutHeight,
    Other,
};

const char* KeyName(KeyId id); // "" for Other
// Exact and case-sensitive, as the reader compares.
KeyId RecogniseKey(const std::string& cleanedKey);

// True for the bytes the reader's cleaning drops from every key and value: '"', '[', ']', CR, LF.
bool IsCleanedByte(char byte);

// The white space that std::stoi skips and cleaning keeps.
constexpr const char kBlanks[] = " \t\v\f";

inline bool IsBlank(char byte)
{
    return std::string_view(kBlanks).find(byte) != std::string_view::npos;
}

// A cleaned key or value, with the file offset of each byte that survived cleaning, so that
// findings about the cleaned text can point at the byte in the file.
struct CleanText
{
    std::string              text;
    std::vector<std::size_t> offsets;

    // File offset of cleaned byte index; for index == size(), the given end of the raw span.
    std::size_t OffsetOf(std::size_t index, std::size_t rawEnd) const
    {
        return index < offsets.size() ? offsets[index] : rawEnd;
    }
};

// Bytes [begin, end) of the file as the reader cleans them.
CleanText Clean(const std::string& bytes, std::size_t begin, std::size_t end);

// The reader's decimal conversion (std::stoi, base 10) of a cleaned value, with where the
// number lies in it. A "model_path" value is not converted and keeps the default, Ok and 0.
struct Conversion
{
    enum class Status
    {
        Ok,
        NoDigits,   // std::invalid_argument
        OutOfRange, // std::out_of_range
    };

    Status       status      = Status::Ok;
    std::int32_t value       = 0;
    std::size_t  signIndex   = kNone; // index of '+' or '-' in the cleaned value
    std::size_t  digitsBegin = 0;     // first digit, after blanks and sign
    std::size_t  digitsEnd   = 0;     // where std::stoi stopped: the rest is ignored
};

// One entry as the reader splits it: key up to the next '=', value up to the next LF.
struct Entry
{
    std::size_t begin    = 0; // first byte of the key: the end of the previous entry
    std::size_t equals   = 0; // offset of the '=' that ends the key
    std::size_t valueEnd = 0; // offset of the LF that ends the value, or the file size
    CleanText   key;
    CleanText   value;
    KeyId       id = KeyId::Other;
    Conversion  conversion;
    std::size_t record = kNone; // index into ConfigModel::records, kNone when wiped
};

struct RecordModel
{
    Kren::MLDConfigParams params{};
    // The "model_path" entry that started it; kNone for the one record of a file without any.
    std::size_t modelPathEntry = kNone;
};

struct ConfigModel
{
    std::string              bytes;
    std::vector<std::size_t> lineStarts; // offset of the first byte of each line
    std::vector<Entry>       entries;    // every entry the reader handles, in file order
    // The records the reader returns when no conversion fails. After a failing conversion the
    // reader throws and returns nothing; the model goes on as if that entry set nothing, so
    // that findings further down can still be made.
    std::vector<RecordModel> records;
    std::size_t              firstModelPath = kNone; // entry index
    std::size_t              firstFailure   = kNone; // entry index of the conversion that throws
    // The partial entry that the end of the file cuts off and the reader drops: bytes
    // [tailBegin, size). Empty when the file ends right after an entry's LF.
    std::size_t tailBegin = 0;

    struct Position
    {
        std::size_t line;   // 1-based
        std::size_t column; // 1-based, in bytes
    };
    Position PositionOf(std::size_t offset) const;

    bool Throws() const
    {
        return firstFailure != kNone;
    }
};

// Replays the reader's own calls on bytes: std::getline to "=", then to LF, and std::stoi.
ConfigModel ScanConfiguration(std::string bytes);

const char* RuntimeName(std::int32_t runtime);    // "CPU", "DSP", "GPU" or nullptr
const char* ChannelOrderName(std::int32_t order); // "BGR", "RGB" or nullptr

// A byte string as a C-like literal in double quotes: printable ASCII as is, everything else
// escaped, so that blanks at the ends, CR, tabs and a byte-order mark show.
std::string Quote(const std::string& bytes);

// Quote for findings: a long key or value shows as its first bytes, "..." and its length, so
// that what a finding prints stays short however long the text it is about.
std::string Excerpt(const std::string& bytes);

} // namespace mldwtools

#endif // MLDWTOOLS_CONFIG_MODEL_H
