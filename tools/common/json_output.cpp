// Byte strings made valid UTF-8 before nlohmann/json writes them.
#include "json_output.h"

#include <cmath>

namespace mldwtools
{

namespace
{

// Length of the valid UTF-8 sequence at i (overlong forms, surrogates and code points past
// U+10FFFF are not valid), or 0 when the byte there does not start one.
std::size_t Utf8Length(const std::string& bytes, std::size_t i)
{
    const unsigned    lead   = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length <= 1 || i + length > bytes.size())
    {
        return length == 1 ? 1 : 0;
    }
    unsigned codePoint = lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k)
    {
        const unsigned next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0U) != 0x80U)
        {
            return 0;
        }
        codePoint = (codePoint << 6U) | (next & 0x3FU);
    }
    const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    const bool     valid = codePoint >= minimum && codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
    return valid ? length : 0;
}

std::string ValidUtf8(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size();)
    {
        const std::size_t length = Utf8Length(bytes, i);
        if (length > 0)
        {
            text.append(bytes, i, length);
            i += length;
            continue;
        }
        const unsigned byte = static_cast<unsigned char>(bytes[i++]);
        text.push_back(static_cast<char>(0xC0U | (byte >> 6U)));
        text.push_back(static_cast<char>(0x80U | (byte & 0x3FU)));
    }
    return text;
}

// A document is as deep as the tool builds it, a few levels: recursion is bounded.
void MakeValid(Json& value) // NOLINT(misc-no-recursion)
{
    if (value.is_string())
    {
        value = ValidUtf8(value.get_ref<const std::string&>());
        return;
    }
    if (value.is_structured())
    {
        for (Json& item : value)
        {
            MakeValid(item);
        }
    }
}

} // namespace

Json Figure(double value)
{
    return std::isfinite(value) ? Json(std::round(value * 1000.0) / 1000.0) : Json();
}

std::string JsonText(Json document)
{
    MakeValid(document);
    return document.dump(2) + "\n";
}

} // namespace mldwtools
