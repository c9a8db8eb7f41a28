// Findings about one entry on its own: key spelling, number form, model name.
#include "entry_lint.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace mldwtools
{

namespace
{

// ASCII only: std::tolower would follow the locale of whichever program links the lint.
char Lower(char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Levenshtein distance kept in a single row: after round i, row[j] is the cost of turning the
// first i bytes of a into the first j bytes of b. Two swapped neighbours cost two edits, so
// "widht" is 2 away from "width". An empty a skips the loop and gives b.size().
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        // diagonal carries the previous round's row[j - 1], which the inner loop has already
        // overwritten by the time the substitution needs it. It therefore has to be saved before
        // row[0] is set, and again before each row[j].
        std::size_t diagonal = row[0];
        row[0]               = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0U : 1U);
            diagonal                       = row[j];
            row[j]                         = std::min({row[j] + 1, row[j - 1] + 1, substitution});
        }
    }
    return row[b.size()];
}

// The one key within two edits that is closer than every other, or Other.
KeyId ClosestKey(const std::string& lower)
{
    KeyId       target = KeyId::Other;
    // Starting at 3 lets only distances 0 to 2 through the test below.
    std::size_t best   = 3;
    // Keys under three bytes are not searched, since two edits could rewrite such a key almost
    // entirely. Other serves as the end of the range, so the recognised keys must come before it
    // in KeyId.
    for (std::size_t k = 0; lower.size() >= 3 && k < static_cast<std::size_t>(KeyId::Other); ++k)
    {
        const std::size_t distance = EditDistance(lower, KeyName(static_cast<KeyId>(k)));
        if (distance < best)
        {
            best   = distance;
            target = static_cast<KeyId>(k);
        }
        else if (distance == best)
        {
            // A tie withdraws the candidate but leaves best alone, so a later key can still win by
            // being strictly closer: after two keys at distance 2, one at distance 1 is taken.
            target = KeyId::Other;
        }
    }
    return target;
}

// Length of the quote character the reader does not drop at i (' ` and the typographic quotes), or 0.
std::size_t OtherQuoteAt(const std::string& text, std::size_t i)
{
    if (text[i] == '\'' || text[i] == '`')
    {
        return 1;
    }
    // The four quotes share their first two bytes and differ in the third. The size test comes
    // before text[i + 2] is read, so a sequence cut off at the end of the key counts as no quote.
    const bool typographic = text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
                             std::string_view("\x98\x99\x9C\x9D").find(text[i + 2]) != std::string_view::npos;
    return typographic ? 3 : 0;
}

// isdigit and isxdigit, unlike most of <cctype>, are the same in every locale.
bool IsDigit(char byte)
{
    // The cast is needed because a plain char may be negative, and passing such a value to
    // std::isdigit is undefined.
    return std::isdigit(static_cast<unsigned char>(byte)) != 0;
}

bool IsHexDigit(char byte)
{
    return std::isxdigit(static_cast<unsigned char>(byte)) != 0;
}

// What is wrong with the value a setting holds: the kind of the finding and its message, or
// no kind when nothing is.
std::pair<std::optional<LintKind>, std::string> RangeProblem(KeyId id, std::int32_t value)
{
    // The message is built whether or not the value is in range, so a caller must look at the kind
    // before using the text.
    const std::string setting   = std::string(KeyName(id)) + " " + std::to_string(value);
    const char*       unchecked = "; the wrapper hands it to the driver unchecked";
    if (id == KeyId::Runtime)
    {
        return {RuntimeName(value) != nullptr ? std::nullopt : std::optional(LintKind::RuntimeRange),
                setting + " is not 0 (CPU), 1 (DSP) or 2 (GPU)" + unchecked};
    }
    if (id == KeyId::ChannelOrder)
    {
        return {ChannelOrderName(value) != nullptr ? std::nullopt : std::optional(LintKind::ChannelOrderRange),
                setting + " is not 0 (BGR) or 1 (RGB)" + unchecked};
    }
    // Every other key is taken as a width or height, so a new kind of setting needs its own branch
    // above or it will be required to be positive.
    return {value > 0 ? std::nullopt : std::optional(LintKind::DimensionNotPositive), setting + " is not positive"};
}

} // namespace

// Normalises the key first and asks RecogniseKey about the result; only when that fails does it
// fall back to edit distance. The reasons are then collected from what the normalising removed or
// changed, so a key can carry both a slip and several reasons.
NearMiss FindNearMiss(const CleanText& key, bool quoteLeftOpen, std::size_t equals)
{
    // The key without the blanks at its ends and the quote characters, in lower case.
    const std::size_t        first = key.text.find_first_not_of(kBlanks);
    // One past the last byte that is not blank, which makes [first, last) the key proper.
    const std::size_t        last  = key.text.find_last_not_of(kBlanks) + 1;
    std::string              lower;
    std::vector<std::size_t> offsets;
    std::size_t              firstQuote = kNone;
    std::size_t              firstUpper = kNone;
    for (std::size_t i = first; i < last;)
    {
        const std::size_t quote = OtherQuoteAt(key.text, i);
        if (quote > 0)
        {
            // Taking the minimum works only while kNone is greater than any real offset.
            firstQuote = std::min(firstQuote, key.offsets[i]);
            i += quote;
            continue;
        }
        lower.push_back(Lower(key.text[i]));
        firstUpper = lower.back() != key.text[i] ? std::min(firstUpper, key.offsets[i]) : firstUpper;
        // offsets grows in step with lower, one entry per byte kept, so that an index into lower
        // can be turned back into a place in the file after quotes were skipped.
        offsets.push_back(key.offsets[i++]);
    }

    NearMiss miss;
    miss.meant = RecogniseKey(lower);
    if (miss.meant == KeyId::Other)
    {
        // The slip is at the first byte that differs from the key meant.
        miss.meant               = ClosestKey(lower);
        const std::string meant  = KeyName(miss.meant);
        const auto        common = std::mismatch(lower.begin(), lower.end(), meant.begin(), meant.end()).first;
        // For "runtme" against "runtime" the first difference is at index 4, the 'm'. "runtim"
        // runs out without differing, so there is no byte to point at and the "=" is used.
        miss.at = common != lower.end() ? offsets[static_cast<std::size_t>(common - lower.begin())] : equals;
    }
    const auto note = [&miss](const char* reason, std::size_t offset) {
        miss.reasons += (miss.reasons.empty() ? " (" : "; ") + std::string(reason);
        // The earliest place wins, whatever order the reasons are added in; a slip found above
        // takes part in the same minimum.
        miss.at = std::min(miss.at, offset);
    };
    if (first > 0)
    {
        note("the blank before it is part of the key", key.offsets[0]);
    }
    if (last < key.text.size())
    {
        note("the blank before \"=\" is part of the key", key.offsets[last]);
    }
    if (firstQuote != kNone)
    {
        note(quoteLeftOpen ? "a quote is left open and closed with another quote character; only '\"' is dropped"
                           : "only '\"' is dropped, not ' or typographic quotes",
             firstQuote);
    }
    if (firstUpper != kNone)
    {
        note("keys are case-sensitive", firstUpper);
    }
    miss.reasons += miss.reasons.empty() ? "" : ")";
    return miss;
}

// Expects an entry whose conversion succeeded, because the positions in it are used without a
// check. Blanks, sign, form of the number and range are examined in that order, and one value can
// give several findings.
std::vector<Diagnostic> LintNumber(const Entry& entry)
{
    std::vector<Diagnostic> findings;
    const Conversion&       c           = entry.conversion;
    const std::string&      v           = entry.value.text;
    const std::string       key         = KeyName(entry.id);
    const auto              offset      = [&entry](std::size_t i) { return entry.value.OffsetOf(i, entry.valueEnd); };
    const std::size_t       numberBegin = c.signIndex != kNone ? c.signIndex : c.digitsBegin;
    if (numberBegin > 0)
    {
        findings.push_back(MakeDiagnostic(offset(0), LintKind::BlankInNumber,
                                          "blank before the number of " + key + "; the conversion skips it"));
    }
    // A minus before a number other than 0 is left to the range check: "-5" for a width gives one
    // finding about the range, while "+5" and "-0" are reported here.
    if (c.signIndex != kNone && (v[c.signIndex] == '+' || c.value == 0))
    {
        findings.push_back(
            MakeDiagnostic(offset(c.signIndex), LintKind::Sign,
                           std::string("sign '") + v[c.signIndex] + "' where none is expected in " + key));
    }
    const std::string rest   = v.substr(c.digitsEnd);
    const std::string number = v.substr(numberBegin);
    // Only a lone "0" followed by x and a hex digit counts: "0x10" leaves "x10" as the rest.
    // "00x1" and "0x" fall through to the trailing text finding.
    const bool        hex    = v.compare(c.digitsBegin, c.digitsEnd - c.digitsBegin, "0") == 0 && rest.size() > 1 &&
                     (rest[0] == 'x' || rest[0] == 'X') && IsHexDigit(rest[1]);
    // A digit must follow the separator, so "1.5" is a decimal number but "1." is a 1 with
    // trailing text.
    const bool decimal = rest.size() > 1 && (rest[0] == '.' || rest[0] == ',') && IsDigit(rest[1]);
    if (hex)
    {
        findings.push_back(MakeDiagnostic(offset(numberBegin), LintKind::HexNumber,
                                          "hexadecimal number " + Excerpt(number) + " in " + key +
                                              " reads as 0: the reader converts decimal digits only"));
    }
    else if (decimal)
    {
        findings.push_back(MakeDiagnostic(offset(c.digitsEnd), LintKind::DecimalNumber,
                                          "number " + Excerpt(number) + " in " + key + " reads as " +
                                              std::to_string(c.value) +
                                              ": the reader converts whole numbers only, up to the '" + rest[0] + "'"));
    }
    else if (!rest.empty())
    {
        findings.push_back(MakeDiagnostic(offset(c.digitsEnd), LintKind::TrailingText,
                                          std::all_of(rest.begin(), rest.end(), IsBlank)
                                              ? "trailing blank after the number of " + key
                                              : "text " + Excerpt(rest) + " after the number of " + key +
                                                    " is ignored: the value reads as " + std::to_string(c.value)));
    }
    const auto [kind, problem] = RangeProblem(entry.id, c.value);
    // back() is the hex or decimal finding here, since one of those branches has just added it and
    // nothing was pushed since. A value such as "0px" takes the other branch and gets a separate
    // range finding.
    if (kind && (hex || decimal))
    {
        // A number that reads as another and is then out of range gets one finding that says both.
        findings.back().message += "; " + problem;
    }
    else if (kind)
    {
        findings.push_back(MakeDiagnostic(offset(numberBegin), *kind, problem));
    }
    return findings;
}

std::vector<Diagnostic> LintModelName(const std::string& bytes, const Entry& entry)
{
    std::vector<Diagnostic> findings;
    const std::string&      name       = entry.value.text;
    const std::size_t       valueBegin = entry.equals + 1;
    if (name.empty())
    {
        findings.push_back(MakeDiagnostic(valueBegin, LintKind::EmptyModelName, "empty model name"));
    }
    else if (IsBlank(name.front()))
    {
        findings.push_back(
            MakeDiagnostic(entry.value.offsets.front(), LintKind::ModelNameBlank,
                           "model name " + Excerpt(name) + " starts with a blank, which stays part of the name"));
    }
    // Not an else of the test above: a name of nothing but blanks gets both findings.
    if (!name.empty() && IsBlank(name.back()))
    {
        // In "net  " this is 2, so the finding points at index 3, the first trailing blank. A name
        // all of blanks gives npos, and the finding goes to its first byte.
        const std::size_t last = name.find_last_not_of(kBlanks);
        findings.push_back(
            MakeDiagnostic(entry.value.offsets[last == std::string::npos ? 0 : last + 1], LintKind::ModelNameBlank,
                           "model name " + Excerpt(name) + " ends with a blank, which stays part of the name"));
    }

    // One pair of quotes or brackets around the whole name is how authors mark it; anything
    // else that cleaning removes changes the name.
    std::size_t rawEnd = entry.valueEnd;
    if (bytes[rawEnd - 1] == '\r') // a CR LF line end; at rawEnd - 1 is at least the "="
    {
        --rawEnd;
    }
    // Taken from the file's bytes because entry.value.text has already lost the characters to be
    // counted.
    const std::string raw = bytes.substr(valueBegin, rawEnd - valueBegin);
    const auto        removed =
        std::count_if(raw.begin(), raw.end(), [](char byte) { return byte != '\r' && IsCleanedByte(byte); });
    // "[net]" passes, while "["net"]" removes four bytes and is reported, as is a pair that does
    // not match. Testing removed first also keeps front() and back() from being called on an empty
    // value.
    const bool wrapped = removed == 2 && raw.size() >= 2 &&
                         ((raw.front() == '"' && raw.back() == '"') || (raw.front() == '[' && raw.back() == ']'));
    if (removed > 0 && !wrapped)
    {
        // Relies on every cleaned byte except '\r' being one of these three characters; if
        // IsCleanedByte comes to accept another, this search has to learn it too, or it can return
        // npos.
        findings.push_back(
            MakeDiagnostic(valueBegin + raw.find_first_of("\"[]"), LintKind::ModelNameCleaned,
                           "the reader drops every '\"', '[' and ']' from the model name: it reads " + Excerpt(name)));
    }
    return findings;
}

} // namespace mldwtools
