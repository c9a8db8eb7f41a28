// The findings about key names and values: near misses of the seven keys, numbers and model names.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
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

// Folds ASCII letters only, whatever the locale, so the bytes of a UTF-8 sequence stay as they
// are.
char Lower(char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Levenshtein distance (insert, delete or replace one byte, each costing 1), keeping just two rows
// of the table. Row i holds the distances from the first i bytes of a to every prefix of b.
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
            current[j]                     = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row becomes the previous one, so after the loop the answer is in previous,
        // even when a is empty and no row was computed.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// A key as the near-miss search takes it apart: what is left of it, the file offset of each of
// its bytes, and the reasons found so far with the first byte they are about.
struct KeyReading
{
    std::string              text;
    std::vector<std::size_t> offsets;
    std::vector<std::string> reasons;
    std::size_t              at = kNone;

    void Note(const std::string& reason, std::size_t offset)
    {
        reasons.push_back(reason);
        // The finding is placed at the earliest byte that any reason is about. Starting from kNone
        // works because it compares greater than any real offset.
        at = std::min(at, offset);
    }
};

// Removes blanks at both ends and notes each side as a reason. For a key of blanks alone, first
// reaches the end, so just the leading reason is noted and the text becomes empty.
void TrimBlanks(KeyReading& key)
{
    std::size_t first = 0;
    while (first < key.text.size() && IsBlank(key.text[first]))
    {
        ++first;
    }
    std::size_t last = key.text.size();
    while (last > first && IsBlank(key.text[last - 1]))
    {
        --last;
    }
    if (first > 0)
    {
        key.Note("the blank before it is part of the key", key.offsets[0]);
    }
    if (last < key.text.size())
    {
        key.Note("the blank before \"=\" is part of the key", key.offsets[last]);
    }
    key.text    = key.text.substr(first, last - first);
    // Text and offsets are cut alike: offsets[i] must stay the file position of text[i], since
    // later steps turn indexes into positions.
    key.offsets = std::vector<std::size_t>(key.offsets.begin() + static_cast<std::ptrdiff_t>(first),
                                           key.offsets.begin() + static_cast<std::ptrdiff_t>(last));
}

// Length of the quote character the reader does not drop at i (' ` and the typographic quotes), or 0.
std::size_t OtherQuoteAt(const std::string& text, std::size_t i)
{
    if (text[i] == '\'' || text[i] == '`')
    {
        return 1;
    }
    // The curly quotes U+2018, U+2019, U+201C and U+201D are three bytes each in UTF-8, with E2 80
    // in common. The size check comes before the third byte is read, because the text may end
    // after two.
    const bool typographic =
        text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
        (text[i + 2] == '\x98' || text[i + 2] == '\x99' || text[i + 2] == '\x9C' || text[i + 2] == '\x9D');
    return typographic ? 3 : 0;
}

// Takes out the quote characters the reader keeps; true when there were any.
bool DropOtherQuotes(KeyReading& key)
{
    std::string              text;
    std::vector<std::size_t> offsets;
    bool                     found = false;
    for (std::size_t i = 0; i < key.text.size();)
    {
        const std::size_t length = OtherQuoteAt(key.text, i);
        if (length > 0)
        {
            // Only the first quote found can move the position. No reason is noted here, as its
            // wording depends on the raw line, which the caller looks at.
            key.at = found ? key.at : std::min(key.at, key.offsets[i]);
            found  = true;
            i += length;
            continue;
        }
        text.push_back(key.text[i]);
        offsets.push_back(key.offsets[i]);
        ++i;
    }
    key.text    = std::move(text);
    key.offsets = std::move(offsets);
    return found;
}

// A close spelling of one of the seven keys (up to two edits), when exactly one is closest.
KeyId ClosestKey(const std::string& lower)
{
    // Two edits could replace a key this short entirely, so any match would mean nothing.
    if (lower.size() < 3)
    {
        return KeyId::Other;
    }
    // One more than the two edits allowed, so a name at distance 3 or more never becomes the
    // target.
    std::size_t best      = 3;
    KeyId       target    = KeyId::Other;
    bool        ambiguous = false;
    for (std::size_t k = 0; k < kRecognisedKeyCount; ++k)
    {
        const std::size_t distance = EditDistance(lower, KeyName(static_cast<KeyId>(k)));
        // A tie with the best so far makes the result ambiguous, a worse distance leaves the flag
        // alone and a better one clears it. Distances 2, 2, 1 end clear, while 2, 1, 1 end
        // ambiguous and give Other.
        ambiguous                  = distance == best || (distance > best && ambiguous);
        if (distance < best)
        {
            best   = distance;
            target = static_cast<KeyId>(k);
        }
    }
    return ambiguous ? KeyId::Other : target;
}

// Length of the common prefix. It equals a.size() when a is the beginning of b, so callers must
// check it before using it as an index into a.
std::size_t FirstDifference(const std::string& a, const std::string& b)
{
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
    {
        ++common;
    }
    return common;
}

// What is wrong with the value a setting holds, or "" when nothing; kind names the finding.
std::string RangeProblem(KeyId id, std::int32_t value, const char*& kind)
{
    // Each checked setting sets kind whether or not its value is in range; a model path or other
    // key leaves it untouched. The caller may use kind only when the returned text is not empty.
    switch (id)
    {
    case KeyId::Runtime:
        kind = "runtime-range";
        return RuntimeName(value) != nullptr
                   ? ""
                   : "runtime " + std::to_string(value) +
                         " is not 0 (CPU), 1 (DSP) or 2 (GPU); the wrapper hands it to the driver unchecked";
    case KeyId::ChannelOrder:
        kind = "channel-order-range";
        return ChannelOrderName(value) != nullptr
                   ? ""
                   : "channel_order " + std::to_string(value) +
                         " is not 0 (BGR) or 1 (RGB); the wrapper hands it to the driver unchecked";
    case KeyId::InWidth:
    case KeyId::InHeight:
    case KeyId::OutWidth:
    case KeyId::OutHeight:
        kind = "dimension-not-positive";
        return value > 0 ? "" : std::string(KeyName(id)) + " " + std::to_string(value) + " is not positive";
    case KeyId::ModelPath:
    case KeyId::Other:
        break;
    }
    return "";
}

} // namespace

// Why a key that looks like one of the seven is not recognised.
void Linter::NearMissOrUnknown(const Entry& entry, std::size_t keyLineBegin, const CleanText& key)
{
    // A working copy that the steps below strip down, while key keeps the original offsets for the
    // unknown-key finding.
    KeyReading reading{key.text, key.offsets, {}, kNone};
    TrimBlanks(reading);
    if (DropOtherQuotes(reading))
    {
        // Double quotes are counted in the raw bytes up to the equals sign, because the cleaned
        // key no longer has them. An odd count means one was opened and closed with something
        // else, as in "runtime'.
        const auto doubleQuotes =
            static_cast<std::size_t>(std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(keyLineBegin),
                                                bytes_.begin() + static_cast<std::ptrdiff_t>(entry.equals), '"'));
        // Added without Note, since DropOtherQuotes has already set the position.
        reading.reasons.push_back(doubleQuotes % 2 == 1
                                      ? "a quote is left open and closed with another quote character; only '\"' "
                                        "is dropped"
                                      : "only '\"' is dropped, not ' or typographic quotes");
    }
    // Lower-casing comes before the comparison so that case does not count as edits: "RUNTIME"
    // would otherwise be seven edits away from "runtime". The first capital is remembered for the
    // message.
    std::string lower;
    std::size_t firstUpper = kNone;
    for (std::size_t i = 0; i < reading.text.size(); ++i)
    {
        lower.push_back(Lower(reading.text[i]));
        if (lower.back() != reading.text[i] && firstUpper == kNone)
        {
            firstUpper = reading.offsets[i];
        }
    }
    // An exact match after lower-casing means that only blanks, quotes or case were wrong.
    // Otherwise the closest key is tried and slip records that the spelling itself differs.
    KeyId      target = RecogniseKey(lower);
    const bool slip   = target == KeyId::Other;
    target            = slip ? ClosestKey(lower) : target;
    if (target == KeyId::Other)
    {
        // Reasons collected so far are left out here, because they explain nothing when no known
        // key was meant. The position is the key's first byte, so the key must not be empty.
        Add(key.offsets.front(), Severity::Error, "unknown-key",
            "unknown key " + Excerpt(entry.key.text) + ": " + IgnoredEffect(entry, KeyId::Other));
        return;
    }
    if (firstUpper != kNone)
    {
        reading.Note("keys are case-sensitive", firstUpper);
    }
    if (slip)
    {
        // The slip is at the first byte that differs from the key meant.
        const std::size_t common = FirstDifference(lower, KeyName(target));
        // For "runtme" the first four bytes agree with "runtime", so the finding points at the
        // "m". For "runtim" all six agree and there is no differing byte, so it points at the
        // equals sign, where the missing letter belongs. An earlier reason keeps its place.
        reading.at = std::min(reading.at, common < reading.offsets.size() ? reading.offsets[common] : entry.equals);
    }
    std::string message = "key " + Excerpt(entry.key.text) + " is not recognised";
    for (std::size_t i = 0; i < reading.reasons.size(); ++i)
    {
        message += (i == 0 ? " (" : "; ") + reading.reasons[i];
    }
    // A slip alone adds no reason, so the brackets appear only when there is something to put in
    // them.
    message += std::string(reading.reasons.empty() ? "" : ")") + ": " + IgnoredEffect(entry, target) +
               "; did you mean \"" + KeyName(target) + "\"?";
    Add(reading.at, Severity::Error, "near-miss-key", message);
}

// Checks the written form first, then the range of the converted value, so that a misread number
// and its consequence can be joined in one finding.
void Linter::LintNumber(std::size_t index)
{
    const Entry&      entry   = model_.entries[index];
    const Conversion& c       = entry.conversion;
    const std::size_t readsAs = LintNumberForm(entry);
    const char*       kind    = nullptr;
    const std::string problem = RangeProblem(entry.id, c.value, kind);
    if (problem.empty())
    {
        return;
    }
    // A number that reads as something else and is then out of range gets one finding that
    // says both.
    if (readsAs != kNone)
    {
        // The finding is reached by index, not by pointer, because a growing vector moves its
        // elements. A runtime of "3.5" reads as 3: the decimal-number message gets the range
        // problem appended.
        diagnostics_[readsAs].message += "; " + problem;
        return;
    }
    Add(entry.value.OffsetOf(c.signIndex != kNone ? c.signIndex : c.digitsBegin, entry.valueEnd), Severity::Error, kind,
        problem);
}

// How the number is written: blanks, signs, and what follows the digits. Returns the index of
// the finding that says the value reads as another number, or kNone.
std::size_t Linter::LintNumberForm(const Entry& entry)
{
    const Conversion&  c      = entry.conversion;
    const std::string& v      = entry.value.text;
    const auto         offset = [&entry](std::size_t i) { return entry.value.OffsetOf(i, entry.valueEnd); };

    // The number starts at its sign if it has one. Anything before that is blanks the conversion
    // skipped.
    const std::size_t numberBegin = (c.signIndex != kNone) ? c.signIndex : c.digitsBegin;
    if (numberBegin > 0)
    {
        Add(offset(0), Severity::Warning, "blank-in-number",
            "blank before the number of " + std::string(KeyName(entry.id)) + "; the conversion skips it");
    }
    // A plus is reported with any value, a minus only for zero, as in "-0". A value such as -5 is
    // left to the range check, which would otherwise report the same sign twice.
    if (c.signIndex != kNone && (v[c.signIndex] == '+' || c.value == 0))
    {
        Add(offset(c.signIndex), Severity::Warning, "sign",
            std::string("sign '") + v[c.signIndex] + "' where none is expected in " + KeyName(entry.id));
    }

    const std::string digits  = v.substr(c.digitsBegin, c.digitsEnd - c.digitsBegin);
    const std::string rest    = v.substr(c.digitsEnd);
    const std::string number  = v.substr(numberBegin);
    std::size_t       readsAs = kNone;
    if (!rest.empty())
    {
        // Needs a hexadecimal digit after the x: "0x1F" counts, while "0x" alone and "00x1F" are
        // treated as trailing text.
        const bool hex = digits == "0" && (rest[0] == 'x' || rest[0] == 'X') && rest.size() > 1 && IsHexDigit(rest[1]);
        // A digit must follow the separator: "640.5" and "640,5" count, but "640." is a number
        // with trailing text.
        const bool decimal = (rest[0] == '.' || rest[0] == ',') && rest.size() > 1 && IsDigit(rest[1]);
        const bool blanks  = std::all_of(rest.begin(), rest.end(), IsBlank);
        if (hex)
        {
            // Taken before Add, so that it is the index the new finding will get. This relies on
            // Add appending to diagnostics_ and on nothing reordering it before LintNumber uses
            // the index.
            readsAs = diagnostics_.size();
            Add(offset(numberBegin), Severity::Error, "hex-number",
                "hexadecimal number " + Excerpt(number) + " in " + KeyName(entry.id) +
                    " reads as 0: the reader converts decimal digits only");
        }
        else if (decimal)
        {
            readsAs = diagnostics_.size();
            Add(offset(c.digitsEnd), Severity::Error, "decimal-number",
                "number " + Excerpt(number) + " in " + KeyName(entry.id) + " reads as " + std::to_string(c.value) +
                    ": the reader converts whole numbers only, up to the '" + rest[0] + "'");
        }
        else if (blanks)
        {
            Add(offset(c.digitsEnd), Severity::Warning, "trailing-text",
                "trailing blank after the number of " + std::string(KeyName(entry.id)));
        }
        else
        {
            // readsAs stays kNone here, so a value that is also out of range gets a second,
            // separate finding.
            Add(offset(c.digitsEnd), Severity::Warning, "trailing-text",
                "text " + Excerpt(rest) + " after the number of " + KeyName(entry.id) +
                    " is ignored: the value reads as " + std::to_string(c.value));
        }
    }

    return readsAs;
}

// Compares the name the reader ends up with to the bytes in the file, then looks for an earlier
// model of the same name.
void Linter::LintModelPath(std::size_t index)
{
    const Entry&       entry      = model_.entries[index];
    const std::string& name       = entry.value.text;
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
            // Walks back to the first byte of the trailing run of blanks. A name of blanks alone
            // goes back to index 0 and gets both findings at the same byte.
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
    // The CR of a CR LF line end is set aside, or a closing quote would not be the last byte and a
    // wrapped name would be reported as changed.
    if (rawEnd > valueBegin && bytes_[rawEnd - 1] == '\r')
    {
        --rawEnd;
    }
    const std::string raw          = bytes_.substr(valueBegin, rawEnd - valueBegin);
    std::size_t       removed      = 0;
    std::size_t       firstRemoved = kNone;
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        // A CR inside the value is not counted here, as LintLineEnds reports it.
        if (IsCleanedByte(raw[i]) && raw[i] != '\r')
        {
            ++removed;
            firstRemoved = std::min(firstRemoved, i);
        }
    }
    // Exactly two removed bytes, matching and at the two ends: "net" and [net] pass. A third quote
    // inside, or a pair such as "net], gives the finding.
    const bool wrapped = removed == 2 && raw.size() >= 2 &&
                         ((raw.front() == '"' && raw.back() == '"') || (raw.front() == '[' && raw.back() == ']'));
    if (removed > 0 && !wrapped)
    {
        Add(valueBegin + firstRemoved, Severity::Warning, "model-name-cleaned",
            "the reader drops every '\"', '[' and ']' from the model name: it reads " + Excerpt(name));
    }

    // try_emplace leaves an existing entry alone, so the map keeps the first index and a third
    // copy also refers to the first. This needs the entries visited in file order. Empty names
    // take part too, so a second one is a duplicate.
    const auto [known, inserted] = firstModelOfName_.try_emplace(name, index);
    if (!inserted)
    {
        Add(valueBegin, Severity::Error, "duplicate-model",
            "model " + Excerpt(name) + " again (first on " + LineText(model_.entries[known->second].equals) +
                "): only the first gets a context, and GetContext returns that one for both");
    }
}

} // namespace mldwtools
