// Findings about one entry on its own: how its key is spelt, how its number is written and how
// its model name reads. The lint adds to them what takes the rest of the file to see.
#ifndef MLDWTOOLS_ENTRY_LINT_H
#define MLDWTOOLS_ENTRY_LINT_H

#include <cstddef>
#include <string>
#include <vector>

#include "config_lint.h"
#include "config_model.h"

namespace mldwtools
{

// How a key that is none of the seven was probably meant: the search behind "did you mean".
struct NearMiss
{
    KeyId       meant = KeyId::Other; // Other when the key is close to none of the seven
    std::string reasons;              // " (reason; reason)" or "": blanks, quotes, letter case
    std::size_t at = kNone;           // file offset of the first byte the reasons or the slip are about
};

// key: the cleaned key as written on the line of its "=", holding a byte that is not blank;
// quoteLeftOpen: that line holds an odd number of '"'; equals: the offset of the "=", which is
// where a slip lies that drops the end of the key.
NearMiss FindNearMiss(const CleanText& key, bool quoteLeftOpen, std::size_t equals);

// The findings, in the order they are made and not yet located, about a setting whose value
// converts: blanks and signs before the number, what follows it, a value the driver does not take.
std::vector<Diagnostic> LintNumber(const Entry& entry);

// The same about the name of a "model_path" entry of bytes: blanks at its ends, and bytes that
// cleaning drops from it.
std::vector<Diagnostic> LintModelName(const std::string& bytes, const Entry& entry);

} // namespace mldwtools

#endif // MLDWTOOLS_ENTRY_LINT_H
