// The findings: what the reader silently does with a file, said at the byte that causes it.
#include "config_lint.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string_view>

namespace mldwtools
{

namespace
{

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f';
}

bool IsDigit(char byte)
{
    return byte >= '0' && byte <= '9';
}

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

class Linter
{
public:
    Linter(const ConfigModel& model, const LintOptions& options)
        : model_(model)
        , bytes_(model.bytes)
        , options_(options)
    {
    }

    std::vector<Diagnostic> Run()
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
            diagnostic.line   = position.line;
            diagnostic.column = position.column;
        }
        return diagnostics_;
    }

private:
    void Add(std::size_t offset, Severity severity, const char* kind, std::string message)
    {
        Diagnostic diagnostic;
        diagnostic.offset   = offset;
        diagnostic.severity = severity;
        diagnostic.kind     = kind;
        diagnostic.message  = std::move(message);
        diagnostics_.push_back(std::move(diagnostic));
    }

    std::size_t LineOf(std::size_t offset) const
    {
        return model_.PositionOf(offset).line;
    }

    std::string LineText(std::size_t offset) const
    {
        return "line " + std::to_string(LineOf(offset));
    }

    // Where an entry's key starts on its last line: a key spans every line since the previous
    // entry, and the byte-order mark of the first line is not part of what the author wrote.
    std::size_t KeyLineBegin(const Entry& entry) const
    {
        std::size_t begin = entry.begin;
        const std::size_t lastLineFeed = bytes_.rfind('\n', entry.equals == 0 ? 0 : entry.equals - 1);
        if (lastLineFeed != std::string::npos && lastLineFeed >= entry.begin && lastLineFeed < entry.equals)
        {
            begin = lastLineFeed + 1;
        }
        return SkipByteOrderMark(begin);
    }

    std::size_t SkipByteOrderMark(std::size_t begin) const
    {
        if (begin == 0 && bytes_.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
        {
            return kByteOrderMark.size();
        }
        return begin;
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
            const Entry& first   = model_.entries.front();
            const CleanText key  = Clean(bytes_, KeyLineBegin(first), first.equals);
            const KeyId     id   = RecogniseKey(key.text);
            if (id != KeyId::Other && first.id == KeyId::Other)
            {
                message += ", so \"" + std::string(KeyName(id)) + "\" on " + LineText(first.equals) +
                           " is not recognised";
            }
        }
        Add(0, Severity::Error, "bom", message);
    }

    void LintEntry(std::size_t index)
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
                    std::string(KeyName(entry.id)) + " comes before the first \"model_path\" (" +
                        LineText(first.equals) + "), which starts the first model afresh: the setting is lost");
            }
            else if (entry.conversion.status == Conversion::Status::Ok)
            {
                LintNumber(index);
            }
        }
    }

    // Lines between the previous entry and this key that hold no "=" join the key.
    void LintKey(const Entry& entry)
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
                strayLines = true;
                std::string message = "line without \"=\": ";
                Severity    severity = Severity::Error;
                if (entry.id != KeyId::Other)
                {
                    severity = Severity::Warning;
                    message += "the reader joins it with " + LineText(entry.equals) + " into the key " +
                               Excerpt(entry.key.text);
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
            return;  // explained by the stray lines or the byte-order mark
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
    void LintRecognisedKeyQuotes(const Entry& entry, std::size_t keyLineBegin)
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

    // Why a key that looks like one of the seven is not recognised.
    void NearMissOrUnknown(const Entry& entry, std::size_t keyLineBegin, const CleanText& key)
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

    // What the reader does with an entry whose key it does not recognise.
    std::string IgnoredEffect(const Entry& entry, KeyId meant) const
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

    void ConversionFailureOf(std::size_t index)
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
            message += " (the reader stops earlier, on " +
                       LineText(model_.entries[model_.firstFailure].equals) + ")";
        }
        Add(at, Severity::Error, "conversion-failure", message);
    }

    void LintNumber(std::size_t index)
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

    void LintModelPath(std::size_t index)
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
            const RecordModel& record = model_.records[r];
            if (record.modelPathEntry == kNone)
            {
                continue;
            }
            const Entry& start = model_.entries[record.modelPathEntry];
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
    void LintRecordEntries(std::size_t r)
    {
        const RecordModel&                        record = model_.records[r];
        std::array<std::size_t, kSettingCount>    firstOf{kNone, kNone, kNone, kNone, kNone, kNone};
        std::array<bool, kSettingCount>           given{};
        for (std::size_t i = record.modelPathEntry + 1; i < model_.entries.size() && model_.entries[i].record == r;
             ++i)
        {
            const Entry& entry = model_.entries[i];
            if (entry.id == KeyId::Other || entry.id == KeyId::ModelPath)
            {
                continue;
            }
            const auto setting = static_cast<std::size_t>(entry.id) - 1;
            given[setting]     = true;  // a value that fails to convert has a finding of its own
            if (entry.conversion.status != Conversion::Status::Ok)
            {
                continue;
            }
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
    void LintTail()
    {
        const std::size_t begin = SkipByteOrderMark(model_.tailBegin);
        if (begin >= bytes_.size())
        {
            return;
        }
        const CleanText tail = Clean(bytes_, begin, bytes_.size());
        if (std::all_of(tail.text.begin(), tail.text.end(), IsBlank))
        {
            return;
        }
        const std::size_t at = tail.offsets[static_cast<std::size_t>(
            std::find_if_not(tail.text.begin(), tail.text.end(), IsBlank) - tail.text.begin())];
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

    void LintLineEnds()
    {
        std::size_t firstCrLf = kNone;
        std::size_t crLfCount = 0;
        for (std::size_t i = 0; i < bytes_.size(); ++i)
        {
            if (bytes_[i] != '\r')
            {
                continue;
            }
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
        if (options_.strict && crLfCount > 0)
        {
            Add(firstCrLf, Severity::Warning, "cr-line-end",
                "CR LF line end (" + std::to_string(crLfCount) +
                    (crLfCount == 1 ? " line" : " lines") +
                    "): the reader removes every CR, so the file reads as with LF line ends");
        }
    }

    const ConfigModel&                 model_;
    const std::string&                 bytes_;
    LintOptions                        options_;
    std::vector<Diagnostic>            diagnostics_;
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

Diagnostic ConversionFailure(const ConfigModel& model)
{
    for (const Diagnostic& diagnostic : LintConfiguration(model, LintOptions{}))
    {
        if (diagnostic.kind == "conversion-failure" &&
            diagnostic.message.find("stops here") != std::string::npos)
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
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\t': quoted += "\\t"; break;
            case '\r': quoted += "\\r"; break;
            case '\n': quoted += "\\n"; break;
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
