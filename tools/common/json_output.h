// The tools' --json output: Debian's nlohmann/json, keys in the order the tool sets them.
#ifndef MLDWTOOLS_JSON_OUTPUT_H
#define MLDWTOOLS_JSON_OUTPUT_H

#include <nlohmann/json.hpp>

#include <string>

namespace mldwtools
{

using Json = nlohmann::ordered_json;

// The document indented by two blanks, with a final line feed. Strings hold bytes (model names
// and file contents come from files): valid UTF-8 passes through and any other byte becomes the
// character U+00XX, so that the output is always valid JSON and still says which byte it was.
std::string JsonText(Json document);

// A measured figure (microseconds, frames per second, bytes) to three decimals, which is all
// that one run can tell; null when it is not a finite number.
Json Figure(double value);

} // namespace mldwtools

#endif // MLDWTOOLS_JSON_OUTPUT_H
