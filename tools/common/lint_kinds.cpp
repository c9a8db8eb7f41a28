// The table of the kinds of finding. Adding a kind: its enumerator and its row here, the check
// that reports it, and its row in docs/tools.md, which a test holds against this table.
#include "lint_kinds.h"

namespace mldwtools
{

namespace
{

using K = LintKind;

// Short names for the severity column. The severity belongs to the row, not to the check that
// reports it, so changing one here changes every finding of that kind.
constexpr Severity kError   = Severity::Error;
constexpr Severity kWarning = Severity::Warning;

// Indexed by enumerator, not searched by name: "near-miss-key" and "line-without-equals" each
// stand in two rows with different severities, so a name alone does not identify a row. The
// array's size comes from LintKind::Count, so a surplus row does not compile. A missing row would
// leave a zeroed one at the end, whose id equals Bom, and the order check below catches that.
constexpr std::array<LintKindRow, kLintKindCount> kTable = {{
    {K::Bom, "bom", kError, "the file starts with a UTF-8 byte-order mark, which becomes part of the first key"},
    {K::UnknownKey, "unknown-key", kError,
     "a key is none of the seven and not close to one; the entry is ignored (or its value fails to convert)"},
    {K::NearMissKey, "near-miss-key", kError,
     "a key differs from one of the seven only by letter case, blanks around it, quote characters the reader "
     "keeps (', the backquote, typographic quotes), or a typing slip of up to two bytes; the column is the first "
     "byte that differs"},
    {K::NearMissKeyQuoteLeftOpen, "near-miss-key", kWarning,
     "a recognised key with a \" left open: harmless to the reader, which drops every \", but not what the "
     "author meant"},
    {K::EmptyKey, "empty-key", kError, "nothing (or only blanks) before \"=\""},
    {K::BeforeFirstModel, "before-first-model", kError,
     "a setting before the first \"model_path\" entry, which starts the first record afresh"},
    {K::NoModelPath, "no-model-path", kError,
     "the file has no \"model_path\" entry (also the empty file): one record with an empty name"},
    {K::LineWithoutEquals, "line-without-equals", kError,
     "a line without \"=\" that holds anything but removed bytes joins the key after it, which is then not "
     "recognised"},
    {K::LineWithoutEqualsKeyRecognised, "line-without-equals", kWarning,
     "a line without \"=\" that joins the key after it, which still happens to be one of the seven"},
    {K::DroppedAtEnd, "dropped-at-end", kWarning,
     "text without \"=\", or a key and \"=\" with no value and no line feed, at the end of the file: the reader "
     "drops it"},
    {K::LoneCr, "lone-cr", kError,
     "a carriage return not followed by a line feed: it ends nothing, and the text after it stays in the entry"},
    {K::CrLineEnd, "cr-line-end", kWarning,
     "CR LF line ends (the first, with the number of lines), with --strict only"},
    {K::ConversionFailure, "conversion-failure", kError,
     "a value that std::stoi rejects: no digit (std::invalid_argument) or outside 32 bits (std::out_of_range); "
     "the first one is where ReadConfiguration throws"},
    {K::TrailingText, "trailing-text", kWarning, "text or blanks after the number (\"640px\" reads as 640)"},
    {K::Sign, "sign", kWarning, "a \"+\" sign, or a sign on 0"},
    {K::BlankInNumber, "blank-in-number", kWarning, "blanks before the number, which the conversion skips"},
    {K::HexNumber, "hex-number", kError, "\"0x10\" reads as 0 (and says so when 0 is out of range for the key)"},
    {K::DecimalNumber, "decimal-number", kError,
     "\"1.5\" or \"1,5\" reads as 1 (and says so when that is out of range)"},
    {K::RuntimeRange, "runtime-range", kError, "runtime is not 0 (CPU), 1 (DSP) or 2 (GPU)"},
    {K::ChannelOrderRange, "channel-order-range", kError, "channel_order is not 0 (BGR) or 1 (RGB)"},
    {K::DimensionNotPositive, "dimension-not-positive", kError,
     "a width or height that is 0 or negative, or not set for a model (it stays 0)"},
    {K::DuplicateModel, "duplicate-model", kError,
     "a model name given again: only the first gets a context, and GetContext returns that one for both"},
    {K::DuplicateKey, "duplicate-key", kWarning, "a setting given twice for one model: the later value wins"},
    {K::ModelNameBlank, "model-name-blank", kWarning,
     "a model name that starts or ends with a blank, which stays part of the name"},
    {K::ModelNameCleaned, "model-name-cleaned", kWarning,
     "\", [ or ] inside a model name, which the reader drops (one pair around the whole name is fine)"},
    {K::EmptyModelName, "empty-model-name", kWarning, "\"model_path=\" with nothing after it"},
    {K::TooManyModels, "too-many-models", kError, "the 256th model: the wrapper initialises only the first 255"},
}};

// Every row where its enumerator says, so that RowOf can index the table.
constexpr bool InOrder()
{
    // Runs at compile time, which is possible because the table is constexpr and its texts are
    // string literals.
    for (std::size_t i = 0; i < kTable.size(); ++i)
    {
        // Two rows swapped by mistake fail here at the first of them, since each id must equal its
        // own index.
        if (static_cast<std::size_t>(kTable[i].id) != i)
        {
            return false;
        }
    }
    return true;
}
// Without this check a misplaced row would still compile, and findings would silently carry
// another kind's name and severity.
static_assert(InOrder(), "the rows of the kinds' table must follow the order of LintKind");

} // namespace

// The returned words are string literals, so the pointer stays valid for the whole run and must
// not be freed.
const char* SeverityName(Severity severity)
{
    // Any value other than Error reads as "warning", so a third severity would need a case of its
    // own here.
    return severity == Severity::Error ? "error" : "warning";
}

// Hands out the table itself, not a copy; it has static storage, so references to its rows can be
// kept.
const std::array<LintKindRow, kLintKindCount>& LintKindTable()
{
    return kTable;
}

// A plain index without a bounds check, correct only for real kinds. LintKind::Count is one past
// the last row and must not be passed.
const LintKindRow& RowOf(LintKind kind)
{
    return kTable[static_cast<std::size_t>(kind)];
}

} // namespace mldwtools
