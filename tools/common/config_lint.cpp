// The findings: what the reader silently does with a file, said at the byte that causes it.
#include "config_lint.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "entry_lint.h"

namespace mldwtools
{

namespace
{

// Turns a scanned ConfigModel into a list of findings without changing the model. One pass over
// the entries checks keys, values and repeated models; later passes check the records, the cut-off
// tail and the carriage returns. Each pass appends to one shared list and knows only byte offsets,
// so the list is sorted and given lines and columns as the last step. The wording follows how the
// scanner splits and joins entries, so a change there has to be matched here. ConversionFailure
// uses the same class to build just the one finding about the value that stops the reader.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What the reader does with an entry whose key it does not recognise.
std::string IgnoredEffect(const Entry& entry, KeyId meant)
{
    // Checked first because an unrecognised key does not spare its value the conversion. "Below"
    // holds after sorting: the conversion finding lies past the '=', the key findings at or before
    // it.
    if (entry.conversion.status != Conversion::Status::Ok)
    {
        return "its value is converted all the same, and that fails (see below)";
    }
    // A record starts only at a recognised "model_path", so a misspelt one leaves the following
    // settings with the previous model. Any other lost key costs only its own setting.
    return meant == KeyId::ModelPath ? "no new model starts here, and the settings after it go to the record before"
                                     : "the entry is ignored";
}

// Finds what the reader silently does with a file, entry by entry, then record by record.
class Linter
{
public:
    // Keeps references to the model and its bytes, so the model must outlive the linter; the
    // options are copied.
    Linter(const ConfigModel& model, const LintOptions& options)
        : model_(model)
        , bytes_(model.bytes)
        , options_(options)
    {
    }

    // Located sorts stably, so the order of the passes decides only between findings at the same
    // offset. For example, the byte-order mark comes before a missing "model_path", both at offset
    // 0.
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

    // Public because ConversionFailure calls it directly. The entry at index must have a failed
    // conversion, which also makes firstFailure a valid entry index for the message.
    void ConversionFailureOf(std::size_t index)
    {
        const Entry&      entry   = model_.entries[index];
        const std::string value   = Excerpt(entry.value.text);
        std::string       message = std::string(KeyName(entry.id)) + " value " + value;
        // KeyName gives "" for Other, so the message has to quote the key's own text instead.
        if (entry.id == KeyId::Other)
        {
            message = "the reader converts the value of every key it does not recognise, and the value " + value +
                      " of the key " + Excerpt(entry.key.text);
        }
        // "99999999999" is out of range, an empty value "is empty", and both "abc" and a value of
        // blanks alone do "not start with a number".
        if (entry.conversion.status == Conversion::Status::OutOfRange)
        {
            message += " is outside the 32-bit range: std::stoi throws std::out_of_range";
        }
        else
        {
            message += entry.value.text.empty() ? " is empty" : " does not start with a number";
            message += ": std::stoi throws std::invalid_argument";
        }
        // firstFailure is the lowest failing index, so any other failing entry comes after it. If
        // entries 3 and 7 fail, 3 is where the reader stops and 7 names the line of 3.
        message += index == model_.firstFailure
                       ? "; ReadConfiguration stops here and returns no records"
                       : " (the reader stops earlier, on " + LineText(model_.entries[model_.firstFailure].equals) + ")";
        // A value that cleans to nothing has no offsets, so the finding points just past the '='.
        // That byte exists, because an '=' at the very end of the file makes no entry.
        Add(entry.value.offsets.empty() ? entry.equals + 1 : entry.value.offsets.front(), LintKind::ConversionFailure,
            message);
    }

    // The findings in file order, each with its line and column.
    std::vector<Diagnostic> Located()
    {
        // The passes append independently, so the list is not in file order before this sort.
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
    void Add(std::size_t offset, LintKind kind, std::string message)
    {
        diagnostics_.push_back(MakeDiagnostic(offset, kind, std::move(message)));
    }

    void Append(const std::vector<Diagnostic>& findings)
    {
        diagnostics_.insert(diagnostics_.end(), findings.begin(), findings.end());
    }

    std::string LineText(std::size_t offset) const
    {
        // Callers mostly pass the '=' of an entry, as a key may begin several lines before the
        // line it is written on.
        return "line " + std::to_string(model_.PositionOf(offset).line);
    }

    bool HasByteOrderMark() const
    {
        // compare shortens the range to the length of the file, so a file of fewer than three
        // bytes compares unequal rather than failing.
        return bytes_.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
    }

    // The byte-order mark of the first line is not part of what the author wrote.
    std::size_t SkipByteOrderMark(std::size_t begin) const
    {
        // Only offset 0 can move, to 3; every other start is returned unchanged.
        return begin == 0 && HasByteOrderMark() ? kByteOrderMark.size() : begin;
    }

    // Where an entry's key starts on its last line: a key spans every line since the previous entry.
    std::size_t KeyLineBegin(const Entry& entry) const
    {
        // Looks backwards from the '='. In "junk\nin_width=3" the line feed is at 4, so the key
        // line begins at 5. A line feed before entry.begin ends the previous entry and must not
        // count.
        const std::size_t lineFeed = std::string_view(bytes_).substr(0, entry.equals).rfind('\n');
        return SkipByteOrderMark(lineFeed != std::string::npos && lineFeed >= entry.begin ? lineFeed + 1 : entry.begin);
    }

    // Quotes are dropped, so an unbalanced one is harmless to the reader; but it shows that the
    // author meant something the reader does not do.
    bool QuoteLeftOpen(const Entry& entry) const
    {
        // Counts only on the key's last line: "in_width with one leading quote is odd and so open,
        // while a quoted pair is even.
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(KeyLineBegin(entry));
        return std::count(begin, bytes_.begin() + static_cast<std::ptrdiff_t>(entry.equals), '"') % 2 == 1;
    }

    std::string ModelText(const RecordModel& record) const
    {
        return record.modelPathEntry == kNone ? "the record without \"model_path\""
                                              : "model " + Excerpt(record.params.mlModelName);
    }

    void ByteOrderMark()
    {
        std::string message = "byte-order mark (EF BB BF) at the start of the file: the reader keeps it as part of "
                              "the first key";
        if (!model_.entries.empty())
        {
            const Entry& first = model_.entries.front();
            // Cleans the first key again without the mark. If it is recognised now but was not in
            // the scan, the key was lost and the message can name it.
            const KeyId  id    = RecogniseKey(Clean(bytes_, KeyLineBegin(first), first.equals).text);
            if (id != KeyId::Other && first.id == KeyId::Other)
            {
                message +=
                    ", so \"" + std::string(KeyName(id)) + "\" on " + LineText(first.equals) + " is not recognised";
            }
        }
        Add(0, LintKind::Bom, message);
    }

    void LintEntry(std::size_t index)
    {
        const Entry& entry = model_.entries[index];
        LintKey(entry);
        // A "model_path" entry keeps the default status Ok, so it never gets a conversion finding.
        if (entry.conversion.status != Conversion::Status::Ok)
        {
            ConversionFailureOf(index);
        }
        if (entry.id == KeyId::ModelPath)
        {
            Append(LintModelName(bytes_, entry));
            LintModelRepeated(index);
        }
        else if (entry.id != KeyId::Other && entry.record == kNone)
        {
            // A recognised setting has record kNone only when a later "model_path" reset the
            // working record. In a file without one, the final append gives it record 0, so
            // firstModelPath is a valid index here.
            Add(KeyLineBegin(entry), LintKind::BeforeFirstModel,
                std::string(KeyName(entry.id)) + " comes before the first \"model_path\" (" +
                    LineText(model_.entries[model_.firstModelPath].equals) +
                    "), which starts the first model afresh: the setting is lost");
        }
        else if (entry.id != KeyId::Other && entry.conversion.status == Conversion::Status::Ok)
        {
            // Reached only for a number that converted and was stored in a record; lost or failed
            // values have their own findings above.
            Append(LintNumber(entry));
        }
    }

    void LintKey(const Entry& entry)
    {
        // The reader compares the whole key, the author most likely meant its last line.
        // "junk\nin_width" reads as "junkin_width", which is unknown, while the last line alone is
        // recognised.
        const std::size_t keyLineBegin = KeyLineBegin(entry);
        const CleanText   lastLine     = Clean(bytes_, keyLineBegin, entry.equals);
        const KeyId       lastLineId   = RecogniseKey(lastLine.text);
        // Runs before the early returns, since stray lines are reported for recognised keys too,
        // and its result later keeps a joined key from being called empty.
        const bool        strayLines   = LintLinesWithoutEquals(entry, keyLineBegin, lastLineId);
        if (entry.id != KeyId::Other)
        {
            if (QuoteLeftOpen(entry))
            {
                // The odd count guarantees a quote between keyLineBegin and the '=', so find
                // cannot return npos.
                Add(bytes_.find('"', keyLineBegin), LintKind::NearMissKeyQuoteLeftOpen,
                    "quote left open in the key; the reader drops every '\"', so the key still reads \"" +
                        std::string(KeyName(entry.id)) + "\"");
            }
            return;
        }
        if (lastLineId != KeyId::Other)
        {
            return; // explained by the stray lines or the byte-order mark
        }
        // all_of is true for empty text, so a key of blanks, of dropped bytes such as "[]", or of
        // nothing at all counts as empty.
        if (std::all_of(lastLine.text.begin(), lastLine.text.end(), IsBlank))
        {
            if (!strayLines)
            {
                Add(entry.equals, LintKind::EmptyKey, "empty key before \"=\": " + IgnoredEffect(entry, KeyId::Other));
            }
            return;
        }
        const NearMiss miss = FindNearMiss(lastLine, QuoteLeftOpen(entry), entry.equals);
        if (miss.meant == KeyId::Other)
        {
            // The blank test above has returned for empty text, so offsets has a first element.
            Add(lastLine.offsets.front(), LintKind::UnknownKey,
                "unknown key " + Excerpt(entry.key.text) + ": " + IgnoredEffect(entry, KeyId::Other));
            return;
        }
        Add(miss.at, LintKind::NearMissKey,
            "key " + Excerpt(entry.key.text) + " is not recognised" + miss.reasons + ": " +
                IgnoredEffect(entry, miss.meant) + "; did you mean \"" + KeyName(miss.meant) + "\"?");
    }

    // Lines between the previous entry and this key that hold no "=" join the key; true when
    // there are any.
    bool LintLinesWithoutEquals(const Entry& entry, std::size_t keyLineBegin, KeyId lastLineId)
    {
        bool found = false;
        // keyLineBegin lies just past a line feed whenever the loop runs, so each line here has
        // one and end is never npos.
        for (std::size_t begin = SkipByteOrderMark(entry.begin); begin < keyLineBegin;)
        {
            const std::size_t end  = bytes_.find('\n', begin);
            const CleanText   line = Clean(bytes_, begin, end);
            begin                  = end + 1;
            // A line that cleans to nothing adds nothing to the key. A line with a single space
            // does not pass here: the space stays in the key and can spoil it.
            if (line.text.empty())
            {
                continue;
            }
            found = true;
            // Joined lines can still spell a key: "in_\nwidth=3" reads as "in_width".
            if (entry.id != KeyId::Other)
            {
                Add(line.offsets.front(), LintKind::LineWithoutEqualsKeyRecognised,
                    "line without \"=\": the reader joins it with " + LineText(entry.equals) + " into the key " +
                        Excerpt(entry.key.text));
                continue;
            }
            // Passing the last line's key as the one meant lets a spoiled "model_path" line report
            // that no new model starts.
            Add(line.offsets.front(), LintKind::LineWithoutEquals,
                "line without \"=\": its text " + Excerpt(line.text) + " joins the key of the entry on " +
                    LineText(entry.equals) + ", which then reads " + Excerpt(entry.key.text) +
                    " and is not recognised; " + IgnoredEffect(entry, lastLineId));
        }
        return found;
    }

    void LintModelRepeated(std::size_t index)
    {
        const std::string& name      = model_.entries[index].value.text;
        // try_emplace leaves an existing name alone, so a third use also refers to the first.
        // Names are compared after cleaning, so quotes around one of them make no difference.
        const auto [known, inserted] = firstModelOfName_.try_emplace(name, index);
        if (!inserted)
        {
            Add(model_.entries[index].equals + 1, LintKind::DuplicateModel,
                "model " + Excerpt(name) + " again (first on " + LineText(model_.entries[known->second].equals) +
                    "): only the first gets a context, and GetContext returns that one for both");
        }
    }

    void LintRecords()
    {
        if (model_.firstModelPath == kNone)
        {
            Add(0, LintKind::NoModelPath,
                std::string(bytes_.empty() ? "empty file" : "no \"model_path\" entry") +
                    ": ReadConfiguration returns one record with an empty model name");
        }
        for (std::size_t r = 0; r < model_.records.size(); ++r)
        {
            const std::size_t start = model_.records[r].modelPathEntry;
            // The single record of a file without "model_path" is already covered by the finding
            // above, so its settings are not checked.
            if (start == kNone)
            {
                continue;
            }
            // r counts from 0, so 255 is the 256th model. Testing for equality gives one finding
            // however many models follow, and the later records are still checked.
            if (r == kMaxModels)
            {
                Add(model_.entries[start].begin, LintKind::TooManyModels,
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
        const RecordModel&           record = model_.records[r];
        std::set<KeyId>              given;   // a value that fails to convert has a finding of its own
        std::map<KeyId, std::size_t> firstOf; // the entry of each setting whose value converts
        // The entries of a record are consecutive, so the walk ends at the first one that belongs
        // to another record.
        for (std::size_t i = record.modelPathEntry + 1; i < model_.entries.size() && model_.entries[i].record == r; ++i)
        {
            const Entry& entry = model_.entries[i];
            if (entry.id == KeyId::Other)
            {
                continue;
            }
            // Noted before the status check, so "in_width=abc" is not also reported as a missing
            // dimension.
            given.insert(entry.id);
            if (entry.conversion.status != Conversion::Status::Ok)
            {
                continue;
            }
            // Only converted values take part: "in_width=abc" followed by "in_width=5" is no
            // duplicate.
            const auto [first, inserted] = firstOf.try_emplace(entry.id, i);
            if (!inserted)
            {
                Add(KeyLineBegin(entry), LintKind::DuplicateKey,
                    std::string(KeyName(entry.id)) + " given again for " + ModelText(record) + " (first on " +
                        LineText(model_.entries[first->second].equals) + "): the later value " +
                        std::to_string(entry.conversion.value) + " wins");
            }
        }
        std::string missing;
        std::size_t missingCount = 0;
        // Only the dimensions are required; a record without a runtime or channel order gets no
        // finding here.
        for (KeyId id : {KeyId::InWidth, KeyId::InHeight, KeyId::OutWidth, KeyId::OutHeight})
        {
            if (given.count(id) == 0)
            {
                missing += (missing.empty() ? "" : ", ") + std::string(KeyName(id));
                ++missingCount;
            }
        }
        if (missingCount > 0)
        {
            Add(KeyLineBegin(model_.entries[record.modelPathEntry]), LintKind::DimensionNotPositive,
                ModelText(record) + " sets no " + missing + (missingCount == 1 ? ": it stays 0" : ": they stay 0"));
        }
    }

    // The partial entry that the end of the file cuts off.
    void LintTail()
    {
        // Skipping the mark leaves an empty tail for a file that holds nothing else.
        const std::size_t begin = SkipByteOrderMark(model_.tailBegin);
        const CleanText   tail  = Clean(bytes_, begin, bytes_.size());
        const auto        first = std::find_if_not(tail.text.begin(), tail.text.end(), IsBlank);
        if (first == tail.text.end())
        {
            return;
        }
        // Maps the index in the cleaned text back to the file, as dropped quotes, brackets or line
        // ends may come before it.
        const std::size_t at   = tail.offsets[static_cast<std::size_t>(first - tail.text.begin())];
        const std::string rest = bytes_.substr(at);
        // "in_width=" at the end is dropped because reading its value extracts nothing.
        // "in_width=5" without a line feed is a complete entry and never reaches the tail.
        Add(at, LintKind::DroppedAtEnd,
            bytes_.find('=', begin) != std::string::npos
                ? "entry " + Excerpt(rest) +
                      " at the end of the file has no value and no line feed: the reader drops it"
                : "text without \"=\" at the end of the file: the reader drops " + Excerpt(rest));
    }

    void LintLineEnds()
    {
        std::size_t firstCrLf = kNone;
        std::size_t crLfCount = 0;
        for (std::size_t i = bytes_.find('\r'); i != std::string::npos; i = bytes_.find('\r', i + 1))
        {
            // A CR as the last byte counts as a line end. In CR CR LF the first CR is a lone one
            // and only the second belongs to the line end.
            if (i + 1 == bytes_.size() || bytes_[i + 1] == '\n')
            {
                firstCrLf = std::min(firstCrLf, i);
                ++crLfCount;
                continue;
            }
            Add(i, LintKind::LoneCr,
                "carriage return without a line feed does not end the line: the reader removes it and the text "
                "after it stays in this entry");
        }
        // Lone CRs are reported in either mode; CR LF line ends give one finding for the whole
        // file, at the first of them.
        if (options_.strict && crLfCount > 0)
        {
            Add(firstCrLf, LintKind::CrLineEnd,
                "CR LF line end (" + std::to_string(crLfCount) + (crLfCount == 1 ? " line" : " lines") +
                    "): the reader removes every CR, so the file reads as with LF line ends");
        }
    }

    const ConfigModel&                 model_;
    const std::string&                 bytes_;
    LintOptions                        options_;
    std::vector<Diagnostic>            diagnostics_;
    // Cleaned model name to the index of the first entry that gave it, filled as LintEntry goes
    // through the file.
    std::map<std::string, std::size_t> firstModelOfName_;
};

} // namespace

// Line and column stay 0 until Located fills them, so a finding made here is not ready to print.
Diagnostic MakeDiagnostic(std::size_t offset, LintKind kind, std::string message)
{
    const LintKindRow& row = RowOf(kind);
    return Diagnostic{offset, 0, 0, row.severity, row.name, std::move(message)};
}

std::vector<Diagnostic> LintConfiguration(const ConfigModel& model, const LintOptions& options)
{
    return Linter(model, options).Run();
}

Diagnostic ConversionFailure(const ConfigModel& model)
{
    // Without a failure firstFailure is kNone, which must not be used as an index; the result is
    // then a default finding with an empty kind and message.
    if (!model.Throws())
    {
        return Diagnostic{};
    }
    Linter linter(model, LintOptions{});
    linter.ConversionFailureOf(model.firstFailure);
    // The list holds exactly the one finding just added, so front is valid, and Located has given
    // it its position.
    return linter.Located().front();
}

// Expects a located finding; one straight from MakeDiagnostic would print as "path:0:0".
std::string FormatDiagnostic(const std::string& path, const Diagnostic& diagnostic)
{
    return path + ":" + std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column) + ": " +
           SeverityName(diagnostic.severity) + ": " + diagnostic.message + " [" + diagnostic.kind + "]";
}

} // namespace mldwtools
