// The findings: what the reader silently does with a file, said at the byte that causes it.
#include "config_lint.h"
#include "lint_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string_view>

namespace mldwtools
{

Linter::Linter(const ConfigModel& model, const LintOptions& options)
    : model_(model)
    , bytes_(model.bytes)
    , options_(options)
{
}

std::vector<Diagnostic> Linter::Run()
{
    const bool bom = bytes_.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
    if (bom)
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

void Linter::Add(std::size_t offset, Severity severity, const char* kind, std::string message)
{
    Diagnostic diagnostic;
    diagnostic.offset   = offset;
    diagnostic.severity = severity;
    diagnostic.kind     = kind;
    diagnostic.message  = std::move(message);
    diagnostics_.push_back(std::move(diagnostic));
}

std::size_t Linter::LineOf(std::size_t offset) const
{
    return model_.PositionOf(offset).line;
}

std::string Linter::LineText(std::size_t offset) const
{
    return "line " + std::to_string(LineOf(offset));
}

// Where an entry's key starts on its last line: a key spans every line since the previous
// entry, and the byte-order mark of the first line is not part of what the author wrote.
std::size_t Linter::KeyLineBegin(const Entry& entry) const
{
    std::size_t       begin        = entry.begin;
    const std::size_t lastLineFeed = bytes_.rfind('\n', entry.equals == 0 ? 0 : entry.equals - 1);
    if (lastLineFeed != std::string::npos && lastLineFeed >= entry.begin && lastLineFeed < entry.equals)
    {
        begin = lastLineFeed + 1;
    }
    return SkipByteOrderMark(begin);
}

std::size_t Linter::SkipByteOrderMark(std::size_t begin) const
{
    if (begin == 0 && bytes_.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    {
        return kByteOrderMark.size();
    }
    return begin;
}

std::string Linter::ModelText(const RecordModel& record) const
{
    if (record.modelPathEntry == kNone)
    {
        return "the record without \"model_path\"";
    }
    return "model " + Excerpt(record.params.mlModelName);
}

void Linter::ByteOrderMark()
{
    std::string message = "byte-order mark (EF BB BF) at the start of the file: the reader keeps it as part of "
                          "the first key";
    if (!model_.entries.empty())
    {
        const Entry&    first = model_.entries.front();
        const CleanText key   = Clean(bytes_, KeyLineBegin(first), first.equals);
        const KeyId     id    = RecogniseKey(key.text);
        if (id != KeyId::Other && first.id == KeyId::Other)
        {
            message += ", so \"" + std::string(KeyName(id)) + "\" on " + LineText(first.equals) + " is not recognised";
        }
    }
    Add(0, Severity::Error, "bom", message);
}

void Linter::LintEntry(std::size_t index)
{
    const Entry& entry = model_.entries[index];
    LintKey(entry);
    if (entry.converted && entry.conversion.status != Conversion::Status::Ok)
    {
        ConversionFailureOf(index);
    }
    if (entry.id == KeyId::ModelPath)
    {
        LintModelPath(index);
    }
    else if (entry.id != KeyId::Other)
    {
        if (entry.record == kNone)
        {
            const Entry& first = model_.entries[model_.firstModelPath];
            Add(KeyLineBegin(entry), Severity::Error, "before-first-model",
                std::string(KeyName(entry.id)) + " comes before the first \"model_path\" (" + LineText(first.equals) +
                    "), which starts the first model afresh: the setting is lost");
        }
        else if (entry.conversion.status == Conversion::Status::Ok)
        {
            LintNumber(index);
        }
    }
}

// Lines between the previous entry and this key that hold no "=" join the key.
void Linter::LintKey(const Entry& entry)
{
    const std::size_t keyLineBegin = KeyLineBegin(entry);
    const CleanText   lastLine     = Clean(bytes_, keyLineBegin, entry.equals);
    const KeyId       lastLineId   = RecogniseKey(lastLine.text);

    bool strayLines = false;
    for (std::size_t lineBegin = SkipByteOrderMark(entry.begin); lineBegin < keyLineBegin;)
    {
        const std::size_t lineEnd = bytes_.find('\n', lineBegin);
        const CleanText   line    = Clean(bytes_, lineBegin, lineEnd);
        if (!line.text.empty())
        {
            strayLines           = true;
            std::string message  = "line without \"=\": ";
            Severity    severity = Severity::Error;
            if (entry.id != KeyId::Other)
            {
                severity = Severity::Warning;
                message +=
                    "the reader joins it with " + LineText(entry.equals) + " into the key " + Excerpt(entry.key.text);
            }
            else
            {
                message += "its text " + Excerpt(line.text) + " joins the key of the entry on " +
                           LineText(entry.equals) + ", which then reads " + Excerpt(entry.key.text) +
                           " and is not recognised; " + IgnoredEffect(entry, lastLineId);
            }
            Add(line.offsets.front(), severity, "line-without-equals", message);
        }
        lineBegin = lineEnd + 1;
    }

    if (entry.id != KeyId::Other)
    {
        LintRecognisedKeyQuotes(entry, keyLineBegin);
        return;
    }
    if (lastLineId != KeyId::Other)
    {
        return; // explained by the stray lines or the byte-order mark
    }

    std::string trimmed;
    for (char byte : lastLine.text)
    {
        if (!IsBlank(byte))
        {
            trimmed.push_back(byte);
        }
    }
    if (trimmed.empty())
    {
        if (!strayLines)
        {
            Add(entry.equals, Severity::Error, "empty-key",
                "empty key before \"=\": " + IgnoredEffect(entry, KeyId::Other));
        }
        return;
    }
    NearMissOrUnknown(entry, keyLineBegin, lastLine);
}

// Quotes are dropped, so an unbalanced one is harmless to the reader; but it shows that
// the author meant something the reader does not do.
void Linter::LintRecognisedKeyQuotes(const Entry& entry, std::size_t keyLineBegin)
{
    const std::size_t quotes =
        static_cast<std::size_t>(std::count(bytes_.begin() + static_cast<std::ptrdiff_t>(keyLineBegin),
                                            bytes_.begin() + static_cast<std::ptrdiff_t>(entry.equals), '"'));
    if (quotes % 2 == 1)
    {
        const std::size_t at = bytes_.find('"', keyLineBegin);
        Add(at, Severity::Warning, "near-miss-key",
            "quote left open in the key; the reader drops every '\"', so the key still reads \"" +
                std::string(KeyName(entry.id)) + "\"");
    }
}

// What the reader does with an entry whose key it does not recognise.
std::string Linter::IgnoredEffect(const Entry& entry, KeyId meant) const
{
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

void Linter::ConversionFailureOf(std::size_t index)
{
    const Entry&      entry = model_.entries[index];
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
    else if (entry.value.text.empty())
    {
        message += " is empty: std::stoi throws std::invalid_argument";
    }
    else
    {
        message += " does not start with a number: std::stoi throws std::invalid_argument";
    }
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

const char* SeverityName(Severity severity)
{
    return severity == Severity::Error ? "error" : "warning";
}

std::vector<Diagnostic> LintConfiguration(const ConfigModel& model, const LintOptions& options)
{
    return Linter(model, options).Run();
}

Diagnostic ConversionFailure(const ConfigModel& model)
{
    for (const Diagnostic& diagnostic : LintConfiguration(model, LintOptions{}))
    {
        if (diagnostic.kind == "conversion-failure" && diagnostic.message.find("stops here") != std::string::npos)
        {
            return diagnostic;
        }
    }
    return Diagnostic{};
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
    if (bytes.size() <= kShown + 8)
    {
        return Quote(bytes);
    }
    return Quote(bytes.substr(0, kShown)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

} // namespace mldwtools
