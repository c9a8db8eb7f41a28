// JSON output: commas, indentation and string escaping.
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace mldwtools
{

namespace
{

// Length of the valid UTF-8 sequence at i, or 0 when the byte there does not start one.
std::size_t Utf8Length(const std::string& bytes, std::size_t i)
{
    const auto  lead   = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned    min    = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        min    = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        min    = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        min    = 0x10000;
    }
    else
    {
        // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong
        // forms, and leads from 0xF5 up would pass U+10FFFF.
        return 0;
    }
    if (i + length > bytes.size())
    {
        return 0;
    }
    // The mask keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and
    // 4. E2 82 AC gives 2, then 0x82, then 0x20AC.
    unsigned codePoint = lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0U) != 0x80U)
        {
            return 0;
        }
        codePoint = (codePoint << 6U) | (next & 0x3FU);
    }
    // The bit patterns alone are not enough: E0 80 80 is overlong (0 is below 0x800), F4 90 80 80
    // is past the last code point and ED A0 80 is a surrogate.
    if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    {
        return 0;
    }
    return length;
}

} // namespace

// The result includes the surrounding quotes, so callers append it as it is.
std::string JsonEscape(const std::string& bytes)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();)
    {
        const char byte  = bytes[i];
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x80)
        {
            const std::size_t length = Utf8Length(bytes, i);
            if (length > 0)
            {
                out.append(bytes, i, length);
                i += length;
                continue;
            }
        }
        switch (byte)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (value < 0x20 || value >= 0x7F)
            {
                char escape[8];
                std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(value));
                out += escape;
            }
            else
            {
                out.push_back(byte);
            }
        }
        ++i;
    }
    return out + "\"";
}

// Every key and value passes through here first. A value after a key stays on the key's line,
// because Key has already placed the comma and indentation. At the top level no container is open
// and nothing is added.
void JsonWriter::BeforeValue()
{
    if (afterKey_)
    {
        afterKey_ = false;
        return;
    }
    if (!hasItems_.empty())
    {
        out_ += hasItems_.back() ? ",\n" : "\n";
        hasItems_.back() = true;
        out_.append(2 * hasItems_.size(), ' ');
    }
}

void JsonWriter::Open(char bracket)
{
    BeforeValue();
    out_.push_back(bracket);
    // Pushed only after BeforeValue, so that the comma and indentation of the bracket belong to
    // the enclosing container.
    hasItems_.push_back(false);
}

void JsonWriter::Close(char bracket)
{
    // Needs a matching Open, since back() on an empty stack is undefined. The level is popped
    // before indenting, which lines the bracket up with its opener's line; an empty container
    // closes at once, as {} or [].
    const bool items = hasItems_.back();
    hasItems_.pop_back();
    if (items)
    {
        out_ += "\n";
        out_.append(2 * hasItems_.size(), ' ');
    }
    out_.push_back(bracket);
}

void JsonWriter::BeginObject()
{
    Open('{');
}

void JsonWriter::EndObject()
{
    Close('}');
}

void JsonWriter::BeginArray()
{
    Open('[');
}

void JsonWriter::EndArray()
{
    Close(']');
}

void JsonWriter::Key(const std::string& key)
{
    BeforeValue();
    out_ += JsonEscape(key) + ": ";
    afterKey_ = true;
}

void JsonWriter::String(const std::string& value)
{
    BeforeValue();
    out_ += JsonEscape(value);
}

void JsonWriter::Int(std::int64_t value)
{
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Double(double value, int decimals)
{
    BeforeValue();
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value))
    {
        out_ += "null";
        return;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    out_ += text;
}

void JsonWriter::Bool(bool value)
{
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Null()
{
    BeforeValue();
    out_ += "null";
}

} // namespace mldwtools
