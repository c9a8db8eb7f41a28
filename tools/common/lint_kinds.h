// The kinds of finding mldw-config makes: one table of name, severity and meaning, from which
// every finding takes its kind and severity, --list-kinds its list and docs/tools.md its table.
#ifndef MLDWTOOLS_LINT_KINDS_H
#define MLDWTOOLS_LINT_KINDS_H

#include <array>
#include <cstddef>

namespace mldwtools
{

enum class Severity
{
    Warning,
    Error,
};

const char* SeverityName(Severity severity); // "warning" or "error"

// One per row of the table, in its order. A name may have a row for each severity it is
// reported with, each with its own meaning.
enum class LintKind
{
    Bom,
    UnknownKey,
    NearMissKey,
    NearMissKeyQuoteLeftOpen,
    EmptyKey,
    BeforeFirstModel,
    NoModelPath,
    LineWithoutEquals,
    LineWithoutEqualsKeyRecognised,
    DroppedAtEnd,
    LoneCr,
    CrLineEnd,
    ConversionFailure,
    TrailingText,
    Sign,
    BlankInNumber,
    HexNumber,
    DecimalNumber,
    RuntimeRange,
    ChannelOrderRange,
    DimensionNotPositive,
    DuplicateModel,
    DuplicateKey,
    ModelNameBlank,
    ModelNameCleaned,
    EmptyModelName,
    TooManyModels,
    Count, // not a kind: the number of rows
};

struct LintKindRow
{
    LintKind    id;
    const char* name;     // short and stable, e.g. "unknown-key": what findings and JSON carry
    Severity    severity; // of every finding of this row
    const char* meaning;  // when it is reported, in one sentence of plain text
};

constexpr std::size_t kLintKindCount = static_cast<std::size_t>(LintKind::Count);

const std::array<LintKindRow, kLintKindCount>& LintKindTable();

const LintKindRow& RowOf(LintKind kind);

} // namespace mldwtools

#endif // MLDWTOOLS_LINT_KINDS_H
