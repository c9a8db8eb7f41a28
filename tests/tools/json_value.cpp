// Recursive-descent JSON parser (RFC 8259), strict: no trailing commas, no comments.
#include "json_value.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace zuvtest
{

// Turns JSON text into a tree of JsonValue nodes and gives checked access to them.
// JsonValue::Parse hands the text to a JsonParser, whose Value() reads one value at the shared
// cursor pos_ and calls itself for members and elements; strings, numbers and escapes have their
// own readers, which leave the cursor just past what they took. The first departure from the
// accepted grammar throws std::runtime_error with the byte position, so no partial tree is
// returned. The accessors throw the same type when asked for a kind the node doesn't hold, except
// Has, which answers false.
class JsonParser
{
public:
    explicit JsonParser(const std::string& text)
        : text_(text)
    {
    }

    // Value() stops right after the value it read, so the check for leftovers belongs here: "1 2"
    // parses as 1 and then fails at byte 2, while trailing blanks are accepted.
    JsonValue Document()
    {
        JsonValue value = Value();
        SkipBlanks();
        if (pos_ != text_.size())
        {
            Fail("text after the document");
        }
        return value;
    }

private:
    // Marked noreturn because callers go on without a return or else after it. The reported byte
    // counts from 0 and is where the cursor stands, which can be just past the offending
    // character.
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("invalid JSON at byte " + std::to_string(pos_) + ": " + what);
    }

    void SkipBlanks()
    {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
        {
            ++pos_;
        }
    }

    // Moves the cursor only on a full match, so alternatives can be tried one after another. Near
    // the end of the text compare() sees a shorter piece and reports a mismatch; pos_ must not
    // exceed the size, or it would throw std::out_of_range instead.
    bool Consume(const char* literal)
    {
        const std::string word = literal;
        if (text_.compare(pos_, word.size(), word) == 0)
        {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    // Chooses the reader by the first character after blanks. Blanks after the value are left to
    // the caller.
    JsonValue Value()
    {
        SkipBlanks();
        if (pos_ >= text_.size())
        {
            Fail("unexpected end");
        }
        JsonValue  value;
        const char c = text_[pos_];
        if (c == '{')
        {
            ++pos_;
            value.type_ = JsonValue::Type::Object;
            SkipBlanks();
            // The empty object is settled before the loop, because inside it a key is required.
            // That is what rejects the trailing comma in {"a":1,}: after the comma the next
            // character is '}', not a quote.
            if (pos_ < text_.size() && text_[pos_] == '}')
            {
                ++pos_;
                return value;
            }
            for (;;)
            {
                SkipBlanks();
                if (pos_ >= text_.size() || text_[pos_] != '"')
                {
                    Fail("expected a key");
                }
                std::string key = String();
                SkipBlanks();
                if (!Consume(":"))
                {
                    Fail("expected ':'");
                }
                // Members keep the order of the text, and a repeated key is stored again rather
                // than replacing the first.
                value.object_.emplace_back(std::move(key), Value());
                SkipBlanks();
                if (Consume("}"))
                {
                    return value;
                }
                if (!Consume(","))
                {
                    Fail("expected ',' or '}'");
                }
            }
        }
        if (c == '[')
        {
            ++pos_;
            value.type_ = JsonValue::Type::Array;
            SkipBlanks();
            if (Consume("]"))
            {
                return value;
            }
            for (;;)
            {
                // After a comma another element must follow: in [1,] this call meets ']', which no
                // branch accepts, so Number() fails on it.
                value.array_.push_back(Value());
                SkipBlanks();
                if (Consume("]"))
                {
                    return value;
                }
                if (!Consume(","))
                {
                    Fail("expected ',' or ']'");
                }
            }
        }
        if (c == '"')
        {
            value.type_   = JsonValue::Type::String;
            value.string_ = String();
            return value;
        }
        if (Consume("true") || Consume("false"))
        {
            value.type_ = JsonValue::Type::Bool;
            // Tells which of the two words was consumed by looking back: both end in 'e', but the
            // letter before it is 'u' in "true" and 's' in "false".
            value.bool_ = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
            return value;
        }
        if (Consume("null"))
        {
            // A new JsonValue already has type Null, so nothing needs setting.
            return value;
        }
        // Everything else is taken for a number, so a stray character such as '+' or a letter is
        // reported as a malformed number.
        value.type_   = JsonValue::Type::Number;
        value.number_ = Number();
        return value;
    }

    // Checks the JSON grammar by hand before converting, since strtod alone would also take forms
    // such as "inf", hexadecimal or a leading '+'.
    double Number()
    {
        const std::size_t begin = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-')
        {
            ++pos_;
        }
        // Advances over a run of digits and returns its length; 0 means that a required digit is
        // missing.
        const auto digits = [this]() {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            {
                ++pos_;
            }
            return pos_ - start;
        };
        const std::size_t intStart  = pos_;
        const std::size_t intDigits = digits();
        // A leading zero is allowed only alone: "0" and "0.5" pass, "01" has two digits starting
        // with '0' and fails. The sign is already skipped, so "-01" fails too.
        if (intDigits == 0 || (intDigits > 1 && text_[intStart] == '0'))
        {
            Fail("malformed number");
        }
        if (pos_ < text_.size() && text_[pos_] == '.')
        {
            ++pos_;
            if (digits() == 0)
            {
                Fail("malformed fraction");
            }
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E'))
        {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
            {
                ++pos_;
            }
            if (digits() == 0)
            {
                Fail("malformed exponent");
            }
        }
        // Only the checked characters are copied out, so the conversion can't run on into the text
        // that follows.
        return std::strtod(text_.substr(begin, pos_ - begin).c_str(), nullptr);
    }

    // The lead byte carries the length and the highest bits, each later byte six more. U+00E9
    // becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
    static void AppendUtf8(std::string& out, unsigned codePoint)
    {
        if (codePoint < 0x80)
        {
            out.push_back(static_cast<char>(codePoint));
        }
        else if (codePoint < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
        else if (codePoint < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }

    // Expects the cursor just past the 'u' and leaves it after the fourth digit. The length is
    // checked once up front, so the loop can index freely. "00e9" gives 0xE9.
    unsigned Hex4()
    {
        if (pos_ + 4 > text_.size())
        {
            Fail("short \\u escape");
        }
        unsigned value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const char h = text_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9')
            {
                value |= static_cast<unsigned>(h - '0');
            }
            else if (h >= 'a' && h <= 'f')
            {
                value |= static_cast<unsigned>(h - 'a' + 10);
            }
            else if (h >= 'A' && h <= 'F')
            {
                value |= static_cast<unsigned>(h - 'A' + 10);
            }
            else
            {
                Fail("bad \\u escape");
            }
        }
        return value;
    }

    // Raw bytes of the string must be valid UTF-8 without control characters.
    std::string String()
    {
        ++pos_; // opening quote
        std::string out;
        for (;;)
        {
            if (pos_ >= text_.size())
            {
                Fail("unterminated string");
            }
            // Unsigned, because where char is signed a byte from 0x80 up would be negative and be
            // refused below as a control character.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"')
            {
                ++pos_;
                return out;
            }
            if (c < 0x20)
            {
                Fail("control character in a string");
            }
            if (c == '\\')
            {
                ++pos_;
                if (pos_ >= text_.size())
                {
                    Fail("unterminated escape");
                }
                const char e = text_[pos_++];
                switch (e)
                {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u':
                {
                    unsigned codePoint = Hex4();
                    if (codePoint >= 0xD800 && codePoint <= 0xDBFF)
                    {
                        if (!Consume("\\u"))
                        {
                            Fail("lone surrogate");
                        }
                        const unsigned low = Hex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                        {
                            Fail("bad surrogate pair");
                        }
                        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                    }
                    else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF)
                    {
                        Fail("lone surrogate");
                    }
                    AppendUtf8(out, codePoint);
                    break;
                }
                default:
                    Fail("unknown escape");
                }
                // The escape has already been appended and the cursor moved, so the raw-byte copy
                // below must be skipped.
                continue;
            }
            std::size_t length = 1;
            if (c >= 0x80)
            {
                // Length by lead byte. 0 marks bytes that can't start a sequence: continuation
                // bytes 80 to BF, C0 and C1, which could only begin overlong forms, and F5
                // upwards, which lies beyond U+10FFFF.
                length = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
                // The size test comes before the loop so that a sequence cut off by the end of the
                // text isn't read past it.
                if (length == 0 || pos_ + length > text_.size())
                {
                    Fail("invalid UTF-8");
                }
                for (std::size_t k = 1; k < length; ++k)
                {
                    if ((static_cast<unsigned char>(text_[pos_ + k]) & 0xC0) != 0x80)
                    {
                        Fail("invalid UTF-8");
                    }
                }
            }
            out.append(text_, pos_, length);
            pos_ += length;
        }
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string& text_;
    std::size_t        pos_ = 0;
};

// The parser lives only for this call and the tree holds its own strings, so the text may go away
// afterwards.
JsonValue JsonValue::Parse(const std::string& text)
{
    return JsonParser(text).Document();
}

bool JsonValue::AsBool() const
{
    if (type_ != Type::Bool)
    {
        throw std::runtime_error("JSON value is not a boolean");
    }
    return bool_;
}

double JsonValue::AsNumber() const
{
    if (type_ != Type::Number)
    {
        throw std::runtime_error("JSON value is not a number");
    }
    return number_;
}

// Judges the value, not the spelling: 3.0 and 1e3 are whole and give 3 and 1000, while 2.5 throws.
long long JsonValue::AsInt() const
{
    const double number = AsNumber();
    if (std::floor(number) != number)
    {
        throw std::runtime_error("JSON number is not whole");
    }
    return static_cast<long long>(number);
}

// The reference points into this node, so it is valid only while the node lives.
const std::string& JsonValue::AsString() const
{
    if (type_ != Type::String)
    {
        throw std::runtime_error("JSON value is not a string");
    }
    return string_;
}

// Counts direct children only; for an object, repeated keys count separately.
std::size_t JsonValue::Size() const
{
    if (type_ == Type::Array)
    {
        return array_.size();
    }
    if (type_ == Type::Object)
    {
        return object_.size();
    }
    throw std::runtime_error("JSON value has no size");
}

const JsonValue& JsonValue::operator[](std::size_t index) const
{
    if (type_ != Type::Array || index >= array_.size())
    {
        throw std::runtime_error("JSON array has no element " + std::to_string(index));
    }
    return array_[index];
}

// Searches in text order, so the first of several equal keys wins. A node that isn't an object
// gives the same error as a missing key.
const JsonValue& JsonValue::operator[](const std::string& key) const
{
    if (type_ == Type::Object)
    {
        for (const auto& member : object_)
        {
            if (member.first == key)
            {
                return member.second;
            }
        }
    }
    throw std::runtime_error("JSON object has no member \"" + key + "\"");
}

// Lets a caller test for an optional member without an exception. A member whose value is null
// counts as present.
bool JsonValue::Has(const std::string& key) const
{
    if (type_ != Type::Object)
    {
        return false;
    }
    for (const auto& member : object_)
    {
        if (member.first == key)
        {
            return true;
        }
    }
    return false;
}

} // namespace zuvtest
