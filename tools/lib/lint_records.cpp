// The findings about whole records and the file as a whole: missing and repeated settings,
// the model limit, what the end of the file drops, and line ends.
#include <algorithm>
#include <array>
#include <string>

#include "lint_internal.h"

namespace mldwtools
{

// Reports a file without any model path, then goes through the records in order, where the
// zero-based index r decides which model is the first over the limit.
void Linter::LintRecords()
{
    if (model_.firstModelPath == kNone)
    {
        Add(0, Severity::Error, "no-model-path",
            std::string(bytes_.empty() ? "empty file" : "no \"model_path\" entry") +
                ": ReadConfiguration returns one record with an empty model name");
    }
    for (std::size_t r = 0; r < model_.records.size(); ++r)
    {
        const RecordModel& record = model_.records[r];
        // Without a model path entry there is no index to start from or to place findings at.
        if (record.modelPathEntry == kNone)
        {
            continue;
        }
        const Entry& start = model_.entries[record.modelPathEntry];
        // Equality gives one finding for the whole file, at the first model over the limit. The
        // records after it still have their entries checked.
        if (r == kMaxModels)
        {
            Add(start.begin, Severity::Error, "too-many-models",
                "model " + std::to_string(r + 1) + ": the wrapper initialises only the first " +
                    std::to_string(kMaxModels) + " models");
        }
        LintRecordEntries(r);
    }
}

// The entries of one record follow its "model_path" entry: settings it lacks, and settings
// it gives twice (the later value wins).
void Linter::LintRecordEntries(std::size_t r)
{
    const RecordModel&                     record = model_.records[r];
    // Each element needs its own kNone: elements left out of the list would be 0, which is a valid
    // entry index.
    std::array<std::size_t, kSettingCount> firstOf{kNone, kNone, kNone, kNone, kNone, kNone};
    std::array<bool, kSettingCount>        given{};
    // The entries of a record lie next to each other, so the loop ends at the first one that
    // belongs to another record.
    for (std::size_t i = record.modelPathEntry + 1; i < model_.entries.size() && model_.entries[i].record == r; ++i)
    {
        const Entry& entry = model_.entries[i];
        if (entry.id == KeyId::Other || entry.id == KeyId::ModelPath)
        {
            continue;
        }
        // Relies on the settings being numbered from 1 in KeyId, directly after the model path.
        const auto setting = static_cast<std::size_t>(entry.id) - 1;
        given[setting]     = true; // a value that fails to convert has a finding of its own
        // A failed value counts as given, so it is not also reported as missing, but it cannot be
        // the first or the winning value of a repeated key.
        if (entry.conversion.status != Conversion::Status::Ok)
        {
            continue;
        }
        // The first index is never replaced, so with three values the second and the third each
        // get a finding that refers to the first.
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
    // Only the four dimensions must be given; a record without a runtime or channel order gets no
    // finding.
    for (KeyId id : {KeyId::InWidth, KeyId::InHeight, KeyId::OutWidth, KeyId::OutHeight})
    {
        if (!given[static_cast<std::size_t>(id) - 1])
        {
            missing += (missing.empty() ? "" : ", ") + std::string(KeyName(id));
            ++missingCount;
        }
    }
    if (!missing.empty())
    {
        Add(KeyLineBegin(model_.entries[record.modelPathEntry]), Severity::Error, "dimension-not-positive",
            ModelText(record) + " sets no " + missing + (missingCount == 1 ? ": it stays 0" : ": they stay 0"));
    }
}

// The partial entry that the end of the file cuts off.
void Linter::LintTail()
{
    const std::size_t begin = SkipByteOrderMark(model_.tailBegin);
    if (begin >= bytes_.size())
    {
        return;
    }
    const CleanText tail = Clean(bytes_, begin, bytes_.size());
    // Also true for a tail that is empty after cleaning. Past this point there is a byte that is
    // not blank, which the search below depends on.
    if (std::all_of(tail.text.begin(), tail.text.end(), IsBlank))
    {
        return;
    }
    // The index into the cleaned text is turned back into a file offset, so the excerpt starts at
    // the first visible byte and shows the raw text.
    const std::size_t at = tail.offsets[static_cast<std::size_t>(
        std::find_if_not(tail.text.begin(), tail.text.end(), IsBlank) - tail.text.begin())];
    // An equals sign in the tail means a key whose value never came; otherwise the tail is text
    // that never became a key.
    if (bytes_.find('=', begin) != std::string::npos)
    {
        Add(at, Severity::Warning, "dropped-at-end",
            "entry " + Excerpt(bytes_.substr(at)) +
                " at the end of the file has no value and no line feed: the reader drops it");
    }
    else
    {
        Add(at, Severity::Warning, "dropped-at-end",
            "text without \"=\" at the end of the file: the reader drops " + Excerpt(bytes_.substr(at)));
    }
}

void Linter::LintLineEnds()
{
    std::size_t firstCrLf = kNone;
    std::size_t crLfCount = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i)
    {
        if (bytes_[i] != '\r')
        {
            continue;
        }
        // A CR as the very last byte counts as a line end, and testing for it first keeps i + 1
        // inside the file. In CR CR LF the first CR is a lone one and the second belongs to the
        // line end.
        if (i + 1 == bytes_.size() || bytes_[i + 1] == '\n')
        {
            firstCrLf = std::min(firstCrLf, i);
            ++crLfCount;
        }
        else
        {
            Add(i, Severity::Error, "lone-cr",
                "carriage return without a line feed does not end the line: the reader removes it and "
                "the text after it stays in this entry");
        }
    }
    // CR LF ends are counted throughout but reported once, at the first, and only in strict mode.
    // Lone CRs are reported in either mode because they join two lines into one entry.
    if (options_.strict && crLfCount > 0)
    {
        Add(firstCrLf, Severity::Warning, "cr-line-end",
            "CR LF line end (" + std::to_string(crLfCount) + (crLfCount == 1 ? " line" : " lines") +
                "): the reader removes every CR, so the file reads as with LF line ends");
    }
}

} // namespace mldwtools
