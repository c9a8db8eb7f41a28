// The lint's inner parts, shared by its two source files: byte classes and the Linter.
#ifndef MLDWTOOLS_LINT_INTERNAL_H
#define MLDWTOOLS_LINT_INTERNAL_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config_lint.h"
#include "config_model.h"

namespace mldwtools
{

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

inline bool IsBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f';
}

inline bool IsDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

// Finds what the reader silently does with a file, entry by entry; Run sorts them by offset.
class Linter
{
public:
    Linter(const ConfigModel& model, const LintOptions& options);
    std::vector<Diagnostic> Run();

private:
    void Add(std::size_t offset, Severity severity, const char* kind, std::string message);

    std::size_t LineOf(std::size_t offset) const;

    std::string LineText(std::size_t offset) const;

    // Where an entry's key starts on its last line: a key spans every line since the previous
    // entry, and the byte-order mark of the first line is not part of what the author wrote.
    std::size_t KeyLineBegin(const Entry& entry) const;

    std::size_t SkipByteOrderMark(std::size_t begin) const;

    std::string ModelText(const RecordModel& record) const;

    void ByteOrderMark();

    void LintEntry(std::size_t index);

    // Lines between the previous entry and this key that hold no "=" join the key.
    void LintKey(const Entry& entry);

    // Quotes are dropped, so an unbalanced one is harmless to the reader; but it shows that
    // the author meant something the reader does not do.
    void LintRecognisedKeyQuotes(const Entry& entry, std::size_t keyLineBegin);

    // Why a key that looks like one of the seven is not recognised.
    void NearMissOrUnknown(const Entry& entry, std::size_t keyLineBegin, const CleanText& key);

    // What the reader does with an entry whose key it does not recognise.
    std::string IgnoredEffect(const Entry& entry, KeyId meant) const;

    void ConversionFailureOf(std::size_t index);

    void LintNumber(std::size_t index);

    std::size_t LintNumberForm(const Entry& entry);

    void LintModelPath(std::size_t index);

    void LintRecords();

    // The entries of one record follow its "model_path" entry: settings it lacks, and settings
    // it gives twice (the later value wins).
    void LintRecordEntries(std::size_t r);

    // The partial entry that the end of the file cuts off.
    void LintTail();

    void LintLineEnds();

    const ConfigModel&                 model_;
    const std::string&                 bytes_;
    LintOptions                        options_;
    std::vector<Diagnostic>            diagnostics_;
    std::map<std::string, std::size_t> firstModelOfName_;
};

} // namespace mldwtools

#endif // MLDWTOOLS_LINT_INTERNAL_H
