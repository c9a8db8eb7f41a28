// The findings about key names and values: near misses of the seven keys, numbers and model names.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "lint_internal.h"

namespace mldwtools
{

namespace
{

bool IsHexDigit(char byte)
{
    return IsDigit(byte) || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

char Lower(char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
    {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t substitution = previous[j - 1] + ((a[i - 1] == b[j - 1]) ? 0U : 1U);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

} // namespace

// Why a key that looks like one of the seven is not recognised.
void Linter::NearMissOrUnknown(const Entry& entry, std::size_t keyLineBegin, const CleanText& key)
{
    std::vector<std::string> reasons;
    std::size_t              at = kNone;
    const auto note = [&reasons, &at](const std::string& reason, std::size_t offset) {
        reasons.push_back(reason);
        at = std::min(at, offset);
    };

    // Work on the cleaned key with the offset of each byte.
    std::string              text    = key.text;
    std::vector<std::size_t> offsets = key.offsets;

    std::size_t first = 0;
    while (first < text.size() && IsBlank(text[first]))
    {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && IsBlank(text[last - 1]))
    {
        --last;
    }
    if (first > 0)
    {
        note("the blank before it is part of the key", offsets[0]);
    }
    if (last < text.size())
    {
        note("the blank before \"=\" is part of the key", offsets[last]);
    }
    text    = text.substr(first, last - first);
    offsets = std::vector<std::size_t>(offsets.begin() + static_cast<std::ptrdiff_t>(first),
                                       offsets.begin() + static_cast<std::ptrdiff_t>(last));

    // Quote characters the reader does not drop: ' ` and the typographic quotes “ ” ‘ ’.
    std::string              unquoted;
    std::vector<std::size_t> unquotedOffsets;
    bool                     otherQuotes = false;
    for (std::size_t i = 0; i < text.size();)
    {
        std::size_t length = 0;
        if (text[i] == '\'' || text[i] == '`')
        {
            length = 1;
        }
        else if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
                 (text[i + 2] == '\x98' || text[i + 2] == '\x99' || text[i + 2] == '\x9C' ||
                  text[i + 2] == '\x9D'))
        {
            length = 3;
        }
        if (length > 0)
        {
            if (!otherQuotes)
            {
                otherQuotes = true;
                at          = std::min(at, offsets[i]);
            }
            i += length;
            continue;
        }
        unquoted.push_back(text[i]);
        unquotedOffsets.push_back(offsets[i]);
        ++i;
    }
    if (otherQuotes)
    {
        const std::size_t doubleQuotes = static_cast<std::size_t>(
            std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(keyLineBegin),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(entry.equals), '"'));
        reasons.push_back(doubleQuotes % 2 == 1
                              ? "a quote is left open and closed with another quote character; only '\"' is "
                                "dropped"
                              : "only '\"' is dropped, not ' or typographic quotes");
    }

    std::string lower;
    std::size_t firstUpper = kNone;
    for (std::size_t i = 0; i < unquoted.size(); ++i)
    {
        lower.push_back(Lower(unquoted[i]));
        if (lower.back() != unquoted[i] && firstUpper == kNone)
        {
            firstUpper = unquotedOffsets[i];
        }
    }

    KeyId target = RecogniseKey(lower);
    if (target != KeyId::Other && firstUpper != kNone)
    {
        note("keys are case-sensitive", firstUpper);
    }
    if (target == KeyId::Other && lower.size() >= 3)
    {
        // A close spelling, when exactly one of the seven keys is closest.
        std::size_t best      = 3;
        bool        ambiguous = false;
        for (std::size_t k = 0; k < kRecognisedKeyCount; ++k)
        {
            const std::size_t distance = EditDistance(lower, KeyName(static_cast<KeyId>(k)));
            if (distance < best)
            {
                best      = distance;
                target    = static_cast<KeyId>(k);
                ambiguous = false;
            }
            else if (distance == best)
            {
                ambiguous = true;
            }
        }
        if (ambiguous)
        {
            target = KeyId::Other;
        }
        if (target != KeyId::Other)
        {
            if (firstUpper != kNone)
            {
                note("keys are case-sensitive", firstUpper);
            }
            // The slip is at the first byte that differs from the key meant.
            const std::string meant  = KeyName(target);
            std::size_t       common = 0;
            while (common < lower.size() && common < meant.size() && lower[common] == meant[common])
            {
                ++common;
            }
            at = std::min(at, common < unquotedOffsets.size() ? unquotedOffsets[common] : entry.equals);
        }
    }

    if (target == KeyId::Other)
    {
        Add(key.offsets.front(), Severity::Error, "unknown-key",
            "unknown key " + Excerpt(entry.key.text) + ": " + IgnoredEffect(entry, KeyId::Other));
        return;
    }
    std::string message = "key " + Excerpt(entry.key.text) + " is not recognised";
    for (std::size_t i = 0; i < reasons.size(); ++i)
    {
        message += (i == 0 ? " (" : "; ") + reasons[i];
    }
    message += std::string(reasons.empty() ? "" : ")") + ": " + IgnoredEffect(entry, target) +
               "; did you mean \"" + KeyName(target) + "\"?";
    Add(at, Severity::Error, "near-miss-key", message);
}

void Linter::LintNumber(std::size_t index)
{
    const Entry&       entry = model_.entries[index];
    const Conversion&  c     = entry.conversion;
    const std::string& v     = entry.value.text;
    const auto offset = [&entry](std::size_t i) { return entry.value.OffsetOf(i, entry.valueEnd); };

    const std::size_t numberBegin = (c.signIndex != kNone) ? c.signIndex : c.digitsBegin;
    if (numberBegin > 0)
    {
        Add(offset(0), Severity::Warning, "blank-in-number",
            "blank before the number of " + std::string(KeyName(entry.id)) + "; the conversion skips it");
    }
    if (c.signIndex != kNone && (v[c.signIndex] == '+' || c.value == 0))
    {
        Add(offset(c.signIndex), Severity::Warning, "sign",
            std::string("sign '") + v[c.signIndex] + "' where none is expected in " + KeyName(entry.id));
    }

    const std::string digits = v.substr(c.digitsBegin, c.digitsEnd - c.digitsBegin);
    const std::string rest   = v.substr(c.digitsEnd);
    const std::string number = v.substr(numberBegin);
    // A number that reads as something else and is then out of range gets one finding
    // that says both.
    std::size_t readsAs = kNone;
    if (!rest.empty())
    {
        const bool hex     = digits == "0" && (rest[0] == 'x' || rest[0] == 'X') && rest.size() > 1 &&
                         IsHexDigit(rest[1]);
        const bool decimal = (rest[0] == '.' || rest[0] == ',') && rest.size() > 1 && IsDigit(rest[1]);
        const bool blanks  = std::all_of(rest.begin(), rest.end(), IsBlank);
        if (hex)
        {
            readsAs = diagnostics_.size();
            Add(offset(numberBegin), Severity::Error, "hex-number",
                "hexadecimal number " + Excerpt(number) + " in " + KeyName(entry.id) +
                    " reads as 0: the reader converts decimal digits only");
        }
        else if (decimal)
        {
            readsAs = diagnostics_.size();
            Add(offset(c.digitsEnd), Severity::Error, "decimal-number",
                "number " + Excerpt(number) + " in " + KeyName(entry.id) + " reads as " +
                    std::to_string(c.value) + ": the reader converts whole numbers only, up to the '" +
                    rest[0] + "'");
        }
        else if (blanks)
        {
            Add(offset(c.digitsEnd), Severity::Warning, "trailing-text",
                "trailing blank after the number of " + std::string(KeyName(entry.id)));
        }
        else
        {
            Add(offset(c.digitsEnd), Severity::Warning, "trailing-text",
                "text " + Excerpt(rest) + " after the number of " + KeyName(entry.id) +
                    " is ignored: the value reads as " + std::to_string(c.value));
        }
    }

    const std::size_t at    = offset(numberBegin);
    const auto        range = [this, readsAs, at](const char* kind, const std::string& message) {
        if (readsAs != kNone)
        {
            diagnostics_[readsAs].message += "; " + message;
            return;
        }
        Add(at, Severity::Error, kind, message);
    };
    switch (entry.id)
    {
        case KeyId::Runtime:
            if (RuntimeName(c.value) == nullptr)
            {
                range("runtime-range", "runtime " + std::to_string(c.value) +
                        " is not 0 (CPU), 1 (DSP) or 2 (GPU); the wrapper hands it to the driver unchecked");
            }
            break;
        case KeyId::ChannelOrder:
            if (ChannelOrderName(c.value) == nullptr)
            {
                range("channel-order-range", "channel_order " + std::to_string(c.value) +
                        " is not 0 (BGR) or 1 (RGB); the wrapper hands it to the driver unchecked");
            }
            break;
        case KeyId::InWidth:
        case KeyId::InHeight:
        case KeyId::OutWidth:
        case KeyId::OutHeight:
            if (c.value <= 0)
            {
                range("dimension-not-positive", std::string(KeyName(entry.id)) + " " + std::to_string(c.value) + " is not positive");
            }
            break;
        case KeyId::ModelPath:
        case KeyId::Other: break;
    }
}

void Linter::LintModelPath(std::size_t index)
{
    const Entry&       entry = model_.entries[index];
    const std::string& name  = entry.value.text;
    const std::size_t  valueBegin = entry.equals + 1;

    if (name.empty())
    {
        Add(valueBegin, Severity::Warning, "empty-model-name", "empty model name");
    }
    else
    {
        if (IsBlank(name.front()))
        {
            Add(entry.value.offsets.front(), Severity::Warning, "model-name-blank",
                "model name " + Excerpt(name) + " starts with a blank, which stays part of the name");
        }
        if (IsBlank(name.back()))
        {
            std::size_t i = name.size();
            while (i > 0 && IsBlank(name[i - 1]))
            {
                --i;
            }
            Add(entry.value.offsets[i], Severity::Warning, "model-name-blank",
                "model name " + Excerpt(name) + " ends with a blank, which stays part of the name");
        }
    }

    // One pair of quotes or brackets around the whole name is how authors mark it; anything
    // else that cleaning removes changes the name.
    std::size_t rawEnd = entry.valueEnd;
    if (rawEnd > valueBegin && bytes_[rawEnd - 1] == '\r')
    {
        --rawEnd;
    }
    const std::string raw = bytes_.substr(valueBegin, rawEnd - valueBegin);
    std::size_t       removed = 0;
    std::size_t       firstRemoved = kNone;
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (IsCleanedByte(raw[i]) && raw[i] != '\r')
        {
            ++removed;
            firstRemoved = std::min(firstRemoved, i);
        }
    }
    const bool wrapped = removed == 2 && raw.size() >= 2 &&
                         ((raw.front() == '"' && raw.back() == '"') || (raw.front() == '[' && raw.back() == ']'));
    if (removed > 0 && !wrapped)
    {
        Add(valueBegin + firstRemoved, Severity::Warning, "model-name-cleaned",
            "the reader drops every '\"', '[' and ']' from the model name: it reads " + Excerpt(name));
    }

    const auto [known, inserted] = firstModelOfName_.try_emplace(name, index);
    if (!inserted)
    {
        Add(valueBegin, Severity::Error, "duplicate-model",
            "model " + Excerpt(name) + " again (first on " + LineText(model_.entries[known->second].equals) +
                "): only the first gets a context, and GetContext returns that one for both");
    }
}

} // namespace mldwtools
