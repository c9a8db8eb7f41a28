// The findings: what the reader silently does with a file, said at the byte that causes it.
#include "config_lint.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

namespace mldwtools
{

namespace
{

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char       kBlanks[]      = " \t\v\f"; // the white space that cleaning keeps

bool IsBlank(char byte)
{
    // The view ends before the terminator of kBlanks, so a zero byte in the file does not count as
    // blank.
    return std::string_view(kBlanks).find(byte) != std::string_view::npos;
}

// isdigit and isxdigit are the same in every locale; tolower is not, hence Lower.
bool IsDigit(char byte)
{
    // The cast is needed because isdigit is undefined for negative values, which bytes from 0x80
    // up have where char is signed.
    return std::isdigit(static_cast<unsigned char>(byte)) != 0;
}

char Lower(char byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

// Levenshtein distance in two rows: previous[j] is the distance from the first i - 1 bytes of a to
// the first j bytes of b. "model_pth" against "model_path" gives 1, one insertion.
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
        // The finished row becomes previous, which is why the result is read from there. With an
        // empty a the loop does not run, and the first row already holds the answer, b.size().
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// A close spelling of one of the seven keys (up to two edits), when exactly one is closest.
KeyId ClosestKey(const std::string& lower)
{
    KeyId       target = KeyId::Other;
    // Starting at 3 admits distances 0 to 2.
    std::size_t best   = 3;
    // Texts shorter than three bytes skip the loop and get no suggestion. The KeyId values serve
    // as indices, so Other has to stay behind the seven keys.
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
            // A tie withdraws the candidate but keeps the distance, so a later key can still win
            // by being closer: distances 2, 2, 1 choose the third key, while 2, 2, 2 choose none.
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
    // The typographic quotes take three bytes in UTF-8 and share the first two. The length
    // returned lets the caller step over the whole character.
    const bool typographic = text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
                             std::string_view("\x98\x99\x9C\x9D").find(text[i + 2]) != std::string_view::npos;
    return typographic ? 3 : 0;
}

// What the reader does with an entry whose key it does not recognise.
std::string IgnoredEffect(const Entry& entry, KeyId meant)
{
    // Tested first because a failed conversion ends the reading, which outweighs a lost setting. A
    // misspelt "model_path" usually ends here, since its value is a name; the next case needs a
    // name that starts with a number, such as "3net".
    if (entry.conversion.status != Conversion::Status::Ok)
    {
        return "its value is converted all the same, and that fails (see below)";
    }
    if (meant == KeyId::ModelPath)
    {
        return "no new model starts here, and the settings after it go to the record before";
    }
    return "the entry is ignored";
}

// What is wrong with the value a setting holds: the kind of the finding and its message, or
// a null kind when nothing is.
std::pair<const char*, std::string> RangeProblem(KeyId id, std::int32_t value)
{
    const std::string setting   = std::string(KeyName(id)) + " " + std::to_string(value);
    const char*       unchecked = "; the wrapper hands it to the driver unchecked";
    if (id == KeyId::Runtime && RuntimeName(value) == nullptr)
    {
        return {"runtime-range", setting + " is not 0 (CPU), 1 (DSP) or 2 (GPU)" + unchecked};
    }
    if (id == KeyId::ChannelOrder && ChannelOrderName(value) == nullptr)
    {
        return {"channel-order-range", setting + " is not 0 (BGR) or 1 (RGB)" + unchecked};
    }
    // Whatever is neither of the two enumerations is taken for a dimension, so ModelPath and Other
    // must not be passed in. LintEntry keeps both away from LintNumber.
    if (id != KeyId::Runtime && id != KeyId::ChannelOrder && value <= 0)
    {
        return {"dimension-not-positive", setting + " is not positive"};
    }
    return {nullptr, ""};
}

// Finds what the reader silently does with a file, entry by entry, then record by record.
class Linter
{
public:
    // Keeps references to the model and its bytes, so the model has to outlive the linter.
    Linter(const ConfigModel& model, const LintOptions& options)
        : model_(model)
        , bytes_(model.bytes)
        , options_(options)
    {
    }

    // The passes may add findings in any file order because Located sorts them. Findings and model
    // names accumulate in the object, so it is good for one run.
    std::vector<Diagnostic> Run()
    {
        if (HasByteOrderMark())
        {
            ByteOrderMark();
        }
        for (std::size_t i = 0; i < model_.entries.size(); ++i)
        {
            LintEntry(i);
        }
        LintRecords();
        LintTail();
        LintLineEnds();
        return Located();
    }

    // Public because ConversionFailure needs this one finding without a full run. The entry must
    // have a failed conversion, which also means that model_.firstFailure is a valid index.
    void ConversionFailureOf(std::size_t index)
    {
        const Entry&      entry = model_.entries[index];
        // A value that cleans to nothing has no offsets, so the finding points just behind the
        // "=".
        const std::size_t at    = entry.value.offsets.empty() ? entry.equals + 1 : entry.value.offsets.front();
        std::string       message;
        if (entry.id == KeyId::Other)
        {
            message = "the reader converts the value of every key it does not recognise, and the value " +
                      Excerpt(entry.value.text) + " of the key " + Excerpt(entry.key.text);
        }
        else
        {
            message = std::string(KeyName(entry.id)) + " value " + Excerpt(entry.value.text);
        }
        if (entry.conversion.status == Conversion::Status::OutOfRange)
        {
            message += " is outside the 32-bit range: std::stoi throws std::out_of_range";
        }
        else
        {
            message += entry.value.text.empty() ? " is empty" : " does not start with a number";
            message += ": std::stoi throws std::invalid_argument";
        }
        // The reader stops at the first failure. Later ones are reported as well, so that all can
        // be corrected at once, and each names the line where reading really ends.
        if (index == model_.firstFailure)
        {
            message += "; ReadConfiguration stops here and returns no records";
        }
        else
        {
            message += " (the reader stops earlier, on " + LineText(model_.entries[model_.firstFailure].equals) + ")";
        }
        Add(at, Severity::Error, "conversion-failure", message);
    }

    // The findings in file order, each with its line and column.
    std::vector<Diagnostic> Located()
    {
        // The sort is stable, so findings at the same byte keep the order in which the passes
        // added them: at offset 0 the byte-order mark comes before a missing "model_path".
        std::stable_sort(diagnostics_.begin(), diagnostics_.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.offset < b.offset; });
        for (Diagnostic& diagnostic : diagnostics_)
        {
            const ConfigModel::Position position = model_.PositionOf(diagnostic.offset);
            diagnostic.line                      = position.line;
            diagnostic.column                    = position.column;
        }
        return diagnostics_;
    }

private:
    void Add(std::size_t offset, Severity severity, const char* kind, std::string message)
    {
        // Line and column stay 0 until Located derives them from the offset.
        diagnostics_.push_back(Diagnostic{offset, 0, 0, severity, kind, std::move(message)});
    }

    std::string LineText(std::size_t offset) const
    {
        return "line " + std::to_string(model_.PositionOf(offset).line);
    }

    bool HasByteOrderMark() const
    {
        // compare shortens the range to what the file holds, so a file of fewer than three bytes
        // simply differs.
        return bytes_.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
    }

    // The byte-order mark of the first line is not part of what the author wrote.
    std::size_t SkipByteOrderMark(std::size_t begin) const
    {
        return begin == 0 && HasByteOrderMark() ? kByteOrderMark.size() : begin;
    }

    // Where an entry's key starts on its last line: a key spans every line since the previous entry.
    std::size_t KeyLineBegin(const Entry& entry) const
    {
        // A line feed before entry.begin belongs to the previous entry and is ignored. For an
        // entry that begins at 20 with "junk", a line feed at 24 and "=" at 32, the key line
        // begins at 25.
        const std::size_t lineFeed = std::string_view(bytes_).substr(0, entry.equals).rfind('\n');
        return SkipByteOrderMark(lineFeed != std::string::npos && lineFeed >= entry.begin ? lineFeed + 1 : entry.begin);
    }

    // Quotes are dropped, so an unbalanced one is harmless to the reader; but it shows that the
    // author meant something the reader does not do.
    bool QuoteLeftOpen(const Entry& entry) const
    {
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(KeyLineBegin(entry));
        // An odd number of '"' on the key's last line means one is open: 1 in "model_path= with a
        // leading quote, 2 when the key is quoted on both sides.
        return std::count(begin, bytes_.begin() + static_cast<std::ptrdiff_t>(entry.equals), '"') % 2 == 1;
    }

    std::string ModelText(const RecordModel& record) const
    {
        if (record.modelPathEntry == kNone)
        {
            return "the record without \"model_path\"";
        }
        return "model " + Excerpt(record.params.mlModelName);
    }

    void ByteOrderMark()
    {
        std::string message = "byte-order mark (EF BB BF) at the start of the file: the reader keeps it as part of "
                              "the first key";
        if (!model_.entries.empty())
        {
            const Entry& first = model_.entries.front();
            // Reads the first key again from behind the mark. If it is recognised now although the
            // model holds it as Other, a valid key was lost, and the message names it.
            const KeyId  id    = RecogniseKey(Clean(bytes_, KeyLineBegin(first), first.equals).text);
            if (id != KeyId::Other && first.id == KeyId::Other)
            {
                message +=
                    ", so \"" + std::string(KeyName(id)) + "\" on " + LineText(first.equals) + " is not recognised";
            }
        }
        Add(0, Severity::Error, "bom", message);
    }

    void LintEntry(std::size_t index)
    {
        const Entry& entry = model_.entries[index];
        LintKey(entry);
        if (entry.conversion.status != Conversion::Status::Ok)
        {
            ConversionFailureOf(index);
        }
        if (entry.id == KeyId::ModelPath)
        {
            LintModelPath(index);
        }
        else if (entry.id != KeyId::Other && entry.record == kNone)
        {
            // Relies on the model leaving a known setting without a record only when a
            // "model_path" exists, since firstModelPath is used as an index. The value of a lost
            // setting is not checked any further.
            const Entry& first = model_.entries[model_.firstModelPath];
            Add(KeyLineBegin(entry), Severity::Error, "before-first-model",
                std::string(KeyName(entry.id)) + " comes before the first \"model_path\" (" + LineText(first.equals) +
                    "), which starts the first model afresh: the setting is lost");
        }
        else if (entry.id != KeyId::Other && entry.conversion.status == Conversion::Status::Ok)
        {
            LintNumber(entry);
        }
    }

    void LintKey(const Entry& entry)
    {
        const std::size_t keyLineBegin = KeyLineBegin(entry);
        // entry.id comes from the whole key, which may span several lines, while this reads its
        // last line alone. A last line that is recognised when the whole key is not shows that the
        // text before it is to blame.
        const CleanText   lastLine     = Clean(bytes_, keyLineBegin, entry.equals);
        const KeyId       lastLineId   = RecogniseKey(lastLine.text);
        // Called ahead of the early returns below, so stray lines are reported for recognised keys
        // too.
        const bool        strayLines   = LintLinesWithoutEquals(entry, keyLineBegin, lastLineId);
        if (entry.id != KeyId::Other)
        {
            if (QuoteLeftOpen(entry))
            {
                Add(bytes_.find('"', keyLineBegin), Severity::Warning, "near-miss-key",
                    "quote left open in the key; the reader drops every '\"', so the key still reads \"" +
                        std::string(KeyName(entry.id)) + "\"");
            }
            return;
        }
        if (lastLineId != KeyId::Other)
        {
            return; // explained by the stray lines or the byte-order mark
        }
        // True for an empty text as well, so a missing key and one of blanks are treated alike.
        // After stray lines the finding is left out, as those already explain the entry.
        if (std::all_of(lastLine.text.begin(), lastLine.text.end(), IsBlank))
        {
            if (!strayLines)
            {
                Add(entry.equals, Severity::Error, "empty-key",
                    "empty key before \"=\": " + IgnoredEffect(entry, KeyId::Other));
            }
            return;
        }
        NearMissOrUnknown(entry, lastLine);
    }

    // Lines between the previous entry and this key that hold no "=" join the key; true when
    // there are any.
    bool LintLinesWithoutEquals(const Entry& entry, std::size_t keyLineBegin, KeyId lastLineId)
    {
        bool found = false;
        // When there are lines to visit, keyLineBegin lies just behind a line feed, so the search
        // for the line's end always succeeds. When the key stands on the entry's first line, the
        // loop does not run.
        for (std::size_t begin = SkipByteOrderMark(entry.begin); begin < keyLineBegin;)
        {
            const std::size_t end  = bytes_.find('\n', begin);
            const CleanText   line = Clean(bytes_, begin, end);
            begin                  = end + 1;
            // Lines that clean to nothing add nothing to the key. A line of blanks is not among
            // them: cleaning keeps blanks, so they become part of the key.
            if (line.text.empty())
            {
                continue;
            }
            found = true;
            // A key split over two lines can still be recognised: "model_" followed by "path=net"
            // reads as "model_path". It works as written, hence a warning and not an error.
            if (entry.id != KeyId::Other)
            {
                Add(line.offsets.front(), Severity::Warning, "line-without-equals",
                    "line without \"=\": the reader joins it with " + LineText(entry.equals) + " into the key " +
                        Excerpt(entry.key.text));
                continue;
            }
            Add(line.offsets.front(), Severity::Error, "line-without-equals",
                "line without \"=\": its text " + Excerpt(line.text) + " joins the key of the entry on " +
                    LineText(entry.equals) + ", which then reads " + Excerpt(entry.key.text) +
                    " and is not recognised; " + IgnoredEffect(entry, lastLineId));
        }
        return found;
    }

    // Why a key that looks like one of the seven is not recognised: blanks around it, quote
    // characters the reader keeps, letter case or a slip, said at the first byte they are about.
    // The key holds a byte that is not blank.
    void NearMissOrUnknown(const Entry& entry, const CleanText& key)
    {
        const std::size_t        first = key.text.find_first_not_of(kBlanks);
        const std::size_t        last  = key.text.find_last_not_of(kBlanks) + 1;
        std::string              lower;
        std::vector<std::size_t> offsets;
        // kNone stands for "not found" and has to be greater than any offset, because the smallest
        // position is picked with std::min here and in note.
        std::size_t              firstQuote = kNone;
        std::size_t              firstUpper = kNone;
        for (std::size_t i = first; i < last;)
        {
            const std::size_t quote = OtherQuoteAt(key.text, i);
            if (quote > 0)
            {
                firstQuote = std::min(firstQuote, key.offsets[i]);
                i += quote;
                continue;
            }
            lower.push_back(Lower(key.text[i]));
            if (lower.back() != key.text[i])
            {
                firstUpper = std::min(firstUpper, key.offsets[i]);
            }
            // offsets[k] is the file position of lower[k]. The two grow together and skip the same
            // quote characters, which the lookup of the slip further down depends on.
            offsets.push_back(key.offsets[i++]);
        }
        // If the key is right once blanks, quotes and letter case are set aside, those are the
        // whole explanation. The edit distance is tried only when it is still unknown.
        const KeyId exact  = RecogniseKey(lower);
        const KeyId target = exact != KeyId::Other ? exact : ClosestKey(lower);
        if (target == KeyId::Other)
        {
            Add(key.offsets.front(), Severity::Error, "unknown-key",
                "unknown key " + Excerpt(entry.key.text) + ": " + IgnoredEffect(entry, KeyId::Other));
            return;
        }
        std::size_t at = kNone;
        if (exact == KeyId::Other)
        {
            // The slip is at the first byte that differs from the key meant.
            const std::string meant  = KeyName(target);
            // "model_pth" departs from "model_path" at index 7, the "t". If the text is merely cut
            // short, as "model_pat", no byte differs and the finding points at the "=", where the
            // rest is missing.
            const auto        common = std::mismatch(lower.begin(), lower.end(), meant.begin(), meant.end()).first;
            at = common != lower.end() ? offsets[static_cast<std::size_t>(common - lower.begin())] : entry.equals;
        }
        std::vector<std::string> reasons;
        // Moves the finding to the earliest cause. When exact is a known key, at least one reason
        // applies, because LintKey has already returned for a last line that is recognised as it
        // stands; so at does not stay kNone.
        const auto               note = [&reasons, &at](const char* reason, std::size_t offset) {
            reasons.emplace_back(reason);
            at = std::min(at, offset);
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
            // An odd count of '"' together with another quote character suggests a pair that was
            // opened with one kind and closed with the other.
            note(QuoteLeftOpen(entry) ? "a quote is left open and closed with another quote character; only '\"' is "
                                        "dropped"
                                      : "only '\"' is dropped, not ' or typographic quotes",
                 firstQuote);
        }
        if (firstUpper != kNone)
        {
            note("keys are case-sensitive", firstUpper);
        }
        std::string message = "key " + Excerpt(entry.key.text) + " is not recognised";
        for (std::size_t i = 0; i < reasons.size(); ++i)
        {
            message += (i == 0 ? " (" : "; ") + reasons[i];
        }
        message += std::string(reasons.empty() ? "" : ")") + ": " + IgnoredEffect(entry, target) + "; did you mean \"" +
                   KeyName(target) + "\"?";
        Add(at, Severity::Error, "near-miss-key", message);
    }

    // How the number is written (blanks, signs, what follows the digits), then whether the
    // setting holds a value the driver takes.
    void LintNumber(const Entry& entry)
    {
        const Conversion&  c           = entry.conversion;
        const std::string& v           = entry.value.text;
        const std::string  key         = KeyName(entry.id);
        const auto         offset      = [&entry](std::size_t i) { return entry.value.OffsetOf(i, entry.valueEnd); };
        // The number starts at its sign, if it has one. In "  +42px" the sign is at 2 and the
        // digits run from 3 to 5, which gives three findings: the blanks, the sign and the text
        // "px".
        const std::size_t  numberBegin = c.signIndex != kNone ? c.signIndex : c.digitsBegin;
        if (numberBegin > 0)
        {
            Add(offset(0), Severity::Warning, "blank-in-number",
                "blank before the number of " + key + "; the conversion skips it");
        }
        // A minus before a nonzero value is left to RangeProblem, which judges the negative number
        // itself. "-0" would pass there, so its sign is reported here.
        if (c.signIndex != kNone && (v[c.signIndex] == '+' || c.value == 0))
        {
            Add(offset(c.signIndex), Severity::Warning, "sign",
                std::string("sign '") + v[c.signIndex] + "' where none is expected in " + key);
        }
        const std::string digits = v.substr(c.digitsBegin, c.digitsEnd - c.digitsBegin);
        const std::string rest   = v.substr(c.digitsEnd);
        const std::string number = v.substr(numberBegin);
        // Decimal conversion stops at the "x": "0x1F" leaves the digits "0" and the rest "x1F".
        // Without a hexadecimal digit after the "x", the rest is treated as trailing text.
        const bool        hex    = digits == "0" && rest.size() > 1 && (rest[0] == 'x' || rest[0] == 'X') &&
                         std::isxdigit(static_cast<unsigned char>(rest[1])) != 0;
        // "2.5" and "2,5" both read as 2. A digit has to follow the mark; "2." counts as trailing
        // text.
        const bool decimal = rest.size() > 1 && (rest[0] == '.' || rest[0] == ',') && IsDigit(rest[1]);
        // A number that reads as another and is then out of range gets one finding that says both.
        const std::size_t readsAs = hex || decimal ? diagnostics_.size() : kNone;
        if (hex)
        {
            Add(offset(numberBegin), Severity::Error, "hex-number",
                "hexadecimal number " + Excerpt(number) + " in " + key +
                    " reads as 0: the reader converts decimal digits only");
        }
        else if (decimal)
        {
            Add(offset(c.digitsEnd), Severity::Error, "decimal-number",
                "number " + Excerpt(number) + " in " + key + " reads as " + std::to_string(c.value) +
                    ": the reader converts whole numbers only, up to the '" + rest[0] + "'");
        }
        else if (!rest.empty())
        {
            Add(offset(c.digitsEnd), Severity::Warning, "trailing-text",
                std::all_of(rest.begin(), rest.end(), IsBlank)
                    ? "trailing blank after the number of " + key
                    : "text " + Excerpt(rest) + " after the number of " + key + " is ignored: the value reads as " +
                          std::to_string(c.value));
        }
        const auto [kind, problem] = RangeProblem(entry.id, c.value);
        if (kind != nullptr && readsAs != kNone)
        {
            // A width of "0x20" reads as 0 and is then not positive, so both facts go into one
            // message. A runtime of "0x2" also reads as 0, but 0 is valid there, and the first
            // finding stands alone.
            diagnostics_[readsAs].message += "; " + problem;
        }
        else if (kind != nullptr)
        {
            Add(offset(numberBegin), Severity::Error, kind, problem);
        }
    }

    void LintModelPath(std::size_t index)
    {
        const Entry&       entry      = model_.entries[index];
        const std::string& name       = entry.value.text;
        const std::size_t  valueBegin = entry.equals + 1;
        if (name.empty())
        {
            Add(valueBegin, Severity::Warning, "empty-model-name", "empty model name");
        }
        if (!name.empty() && IsBlank(name.front()))
        {
            Add(entry.value.offsets.front(), Severity::Warning, "model-name-blank",
                "model name " + Excerpt(name) + " starts with a blank, which stays part of the name");
        }
        if (!name.empty() && IsBlank(name.back()))
        {
            const std::size_t last = name.find_last_not_of(kBlanks);
            // Points at the first of the trailing blanks: in "net  " the last other byte is at 2,
            // so the offset is taken at 3. A name made of blanks alone has no such byte, uses
            // index 0 and gets both findings.
            Add(entry.value.offsets[last == std::string::npos ? 0 : last + 1], Severity::Warning, "model-name-blank",
                "model name " + Excerpt(name) + " ends with a blank, which stays part of the name");
        }

        // One pair of quotes or brackets around the whole name is how authors mark it; anything
        // else that cleaning removes changes the name.
        std::size_t rawEnd = entry.valueEnd;
        // The CR of a CR LF line end is not part of the name, and left in place it would hide a
        // closing quote from the test for a wrapped name.
        if (rawEnd > valueBegin && bytes_[rawEnd - 1] == '\r')
        {
            --rawEnd;
        }
        const std::string raw = bytes_.substr(valueBegin, rawEnd - valueBegin);
        const auto        removed =
            std::count_if(raw.begin(), raw.end(), [](char byte) { return byte != '\r' && IsCleanedByte(byte); });
        // A name in one pair of quotes loses two bytes and is accepted. With a second quote in the
        // middle instead of at the end, or with brackets around quotes, it is reported.
        const bool wrapped = removed == 2 && raw.size() >= 2 &&
                             ((raw.front() == '"' && raw.back() == '"') || (raw.front() == '[' && raw.back() == ']'));
        if (removed > 0 && !wrapped)
        {
            // The characters searched for have to match what IsCleanedByte removes besides line
            // ends, or the search finds nothing and the offset is wrong.
            Add(valueBegin + raw.find_first_of("\"[]"), Severity::Warning, "model-name-cleaned",
                "the reader drops every '\"', '[' and ']' from the model name: it reads " + Excerpt(name));
        }

        // try_emplace keeps the entry that gave the name first, so a third use of a name also
        // refers back to the first.
        const auto [known, inserted] = firstModelOfName_.try_emplace(name, index);
        if (!inserted)
        {
            Add(valueBegin, Severity::Error, "duplicate-model",
                "model " + Excerpt(name) + " again (first on " + LineText(model_.entries[known->second].equals) +
                    "): only the first gets a context, and GetContext returns that one for both");
        }
    }

    void LintRecords()
    {
        if (model_.firstModelPath == kNone)
        {
            Add(0, Severity::Error, "no-model-path",
                std::string(bytes_.empty() ? "empty file" : "no \"model_path\" entry") +
                    ": ReadConfiguration returns one record with an empty model name");
        }
        for (std::size_t r = 0; r < model_.records.size(); ++r)
        {
            // Only a record that begins without a "model_path" is skipped; its settings are not
            // checked for repeats or gaps.
            if (model_.records[r].modelPathEntry == kNone)
            {
                continue;
            }
            // r counts from 0, so this is the first model beyond the limit. Testing for equality
            // gives one finding however many more follow.
            if (r == kMaxModels)
            {
                Add(model_.entries[model_.records[r].modelPathEntry].begin, Severity::Error, "too-many-models",
                    "model " + std::to_string(r + 1) + ": the wrapper initialises only the first " +
                        std::to_string(kMaxModels) + " models");
            }
            LintRecordEntries(r);
        }
    }

    // The entries of one record follow its "model_path" entry: settings it gives twice (the
    // later value wins), and dimensions it lacks.
    void LintRecordEntries(std::size_t r)
    {
        const RecordModel&                                              record = model_.records[r];
        // The arrays have no slot for Other, so such entries have to be skipped before setting is
        // used as an index.
        std::array<std::size_t, static_cast<std::size_t>(KeyId::Other)> firstOf{};
        firstOf.fill(kNone);
        std::array<bool, static_cast<std::size_t>(KeyId::Other)> given{};
        // Stops at the first entry that carries another record number, so the entries of a record
        // have to be contiguous, unrecognised ones included.
        for (std::size_t i = record.modelPathEntry + 1; i < model_.entries.size() && model_.entries[i].record == r; ++i)
        {
            const Entry&      entry   = model_.entries[i];
            const std::size_t setting = static_cast<std::size_t>(entry.id);
            if (entry.id == KeyId::Other || entry.id == KeyId::ModelPath)
            {
                continue;
            }
            given[setting] = true; // a value that fails to convert has a finding of its own
            if (entry.conversion.status != Conversion::Status::Ok)
            {
                continue;
            }
            // Keeps the first value that converts; each later one is reported against it, not
            // against the one just before.
            if (firstOf[setting] == kNone)
            {
                firstOf[setting] = i;
                continue;
            }
            Add(KeyLineBegin(entry), Severity::Warning, "duplicate-key",
                std::string(KeyName(entry.id)) + " given again for " + ModelText(record) + " (first on " +
                    LineText(model_.entries[firstOf[setting]].equals) + "): the later value " +
                    std::to_string(entry.conversion.value) + " wins");
        }
        std::string missing;
        std::size_t missingCount = 0;
        // Dimensions alone are required: a missing runtime or channel order brings no finding. A
        // dimension written as 0 counts as given, and LintNumber reports its value.
        for (KeyId id : {KeyId::InWidth, KeyId::InHeight, KeyId::OutWidth, KeyId::OutHeight})
        {
            if (!given[static_cast<std::size_t>(id)])
            {
                missing += (missing.empty() ? "" : ", ") + std::string(KeyName(id));
                ++missingCount;
            }
        }
        if (missingCount > 0)
        {
            Add(KeyLineBegin(model_.entries[record.modelPathEntry]), Severity::Error, "dimension-not-positive",
                ModelText(record) + " sets no " + missing + (missingCount == 1 ? ": it stays 0" : ": they stay 0"));
        }
    }

    // The partial entry that the end of the file cuts off.
    void LintTail()
    {
        const std::size_t begin = SkipByteOrderMark(model_.tailBegin);
        const CleanText   tail  = Clean(bytes_, begin, bytes_.size());
        const auto        first = std::find_if_not(tail.text.begin(), tail.text.end(), IsBlank);
        // The rest holds nothing but blanks and bytes that cleaning removes, such as line ends and
        // quotes, so dropping it loses nothing.
        if (first == tail.text.end())
        {
            return;
        }
        const std::size_t at = tail.offsets[static_cast<std::size_t>(first - tail.text.begin())];
        Add(at, Severity::Warning, "dropped-at-end",
            bytes_.find('=', begin) != std::string::npos
                ? "entry " + Excerpt(bytes_.substr(at)) +
                      " at the end of the file has no value and no line feed: the reader drops it"
                : "text without \"=\" at the end of the file: the reader drops " + Excerpt(bytes_.substr(at)));
    }

    void LintLineEnds()
    {
        std::size_t firstCrLf = kNone;
        std::size_t crLfCount = 0;
        for (std::size_t i = bytes_.find('\r'); i != std::string::npos; i = bytes_.find('\r', i + 1))
        {
            // A CR that is the last byte of the file counts as a line end too. In "a", CR, "b",
            // CR, LF the first CR is reported as an error and the second is counted.
            if (i + 1 == bytes_.size() || bytes_[i + 1] == '\n')
            {
                firstCrLf = std::min(firstCrLf, i);
                ++crLfCount;
                continue;
            }
            Add(i, Severity::Error, "lone-cr",
                "carriage return without a line feed does not end the line: the reader removes it and the text "
                "after it stays in this entry");
        }
        // CR LF does not change what is read, so it is mentioned on request only, in one finding
        // at the first such line with the number of lines.
        if (options_.strict && crLfCount > 0)
        {
            Add(firstCrLf, Severity::Warning, "cr-line-end",
                "CR LF line end (" + std::to_string(crLfCount) + (crLfCount == 1 ? " line" : " lines") +
                    "): the reader removes every CR, so the file reads as with LF line ends");
        }
    }

    const ConfigModel&                 model_;
    const std::string&                 bytes_;
    LintOptions                        options_;
    std::vector<Diagnostic>            diagnostics_;
    // Cleaned model name to the index of the entry that gave it first; filled by LintModelPath as
    // the entries are visited in file order.
    std::map<std::string, std::size_t> firstModelOfName_;
};

} // namespace

const char* SeverityName(Severity severity)
{
    return severity == Severity::Error ? "error" : "warning";
}

std::vector<Diagnostic> LintConfiguration(const ConfigModel& model, const LintOptions& options)
{
    return Linter(model, options).Run();
}

// Gives the finding for the entry that stops the reader, or a default Diagnostic when the file
// converts without failure. Callers can ask model.Throws() to tell the two apart.
Diagnostic ConversionFailure(const ConfigModel& model)
{
    if (!model.Throws())
    {
        return Diagnostic{};
    }
    Linter linter(model, LintOptions{});
    linter.ConversionFailureOf(model.firstFailure);
    // One finding was added, so front is valid; going through Located fills in its line and
    // column.
    return linter.Located().front();
}

std::string FormatDiagnostic(const std::string& path, const Diagnostic& diagnostic)
{
    return path + ":" + std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column) + ": " +
           SeverityName(diagnostic.severity) + ": " + diagnostic.message + " [" + diagnostic.kind + "]";
}

std::string Quote(const std::string& bytes)
{
    std::string quoted = "\"";
    for (char byte : bytes)
    {
        // Without the cast a byte such as 0xC3 would be negative where char is signed and print as
        // ffffffc3. With it the escape is four characters and a terminator, which is the size of
        // the buffer.
        const auto value = static_cast<unsigned char>(byte);
        switch (byte)
        {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\n':
            quoted += "\\n";
            break;
        default:
            // Anything outside printable ASCII is escaped, so a message stays on one line whatever
            // the file holds: the UTF-8 bytes C3 A9 appear as \xc3\xa9.
            if (value < 0x20 || value >= 0x7F)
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
    }
    return quoted + "\"";
}

std::string Excerpt(const std::string& bytes)
{
    constexpr std::size_t kShown = 40;
    // The margin of 8 avoids cutting a text just to replace a few bytes with a longer note: 48
    // bytes are shown whole, while 49 become 40 and "... (49 bytes)". Lengths are counted before
    // escaping.
    if (bytes.size() <= kShown + 8)
    {
        return Quote(bytes);
    }
    return Quote(bytes.substr(0, kShown)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

} // namespace mldwtools
