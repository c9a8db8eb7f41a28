// A small streaming JSON writer for the tools' --json output.
#ifndef MLDWTOOLS_JSON_WRITER_H
#define MLDWTOOLS_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace mldwtools
{

// Writes one JSON document, indented by two blanks per level. Keys and values are written in
// call order; the writer places the commas. Strings are bytes: valid UTF-8 passes through,
// and every byte that is not part of valid UTF-8 is written as \u00XX (its value as a code
// point), so that the output is always valid JSON.
class JsonWriter
{
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();

    void Key(const std::string& key);

    void String(const std::string& value);
    void Int(std::int64_t value);
    void Double(double value, int decimals);
    void Bool(bool value);
    void Null();

    // Shorthands for a key followed by a value.
    void Member(const std::string& key, const std::string& value)
    {
        Key(key);
        String(value);
    }
    void Member(const std::string& key, const char* value)
    {
        Key(key);
        String(value);
    }
    void Member(const std::string& key, std::int64_t value)
    {
        Key(key);
        Int(value);
    }
    void Member(const std::string& key, int value)
    {
        Key(key);
        Int(value);
    }
    void Member(const std::string& key, std::size_t value)
    {
        Key(key);
        Int(static_cast<std::int64_t>(value));
    }
    void Member(const std::string& key, bool value)
    {
        Key(key);
        Bool(value);
    }

    // The document, with a final line feed.
    std::string Text() const
    {
        return out_ + "\n";
    }

private:
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);

    std::string       out_;
    std::vector<bool> hasItems_; // per open container: whether an item was written
    bool              afterKey_ = false;
};

std::string JsonEscape(const std::string& bytes);

} // namespace mldwtools

#endif // MLDWTOOLS_JSON_WRITER_H
