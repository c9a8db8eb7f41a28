// Findings about a configuration file, each with the byte it is about.
#ifndef MLDWTOOLS_CONFIG_LINT_H
#define MLDWTOOLS_CONFIG_LINT_H

#include <cstddef>
#include <string>
#include <vector>

#include "config_model.h"
#include "lint_kinds.h"

namespace mldwtools
{

struct Diagnostic
{
    std::size_t offset   = 0; // file offset of the byte the finding is about
    std::size_t line     = 0;
    std::size_t column   = 0;
    Severity    severity = Severity::Error;
    std::string kind; // short stable name, e.g. "unknown-key"
    std::string message;
};

// A finding of the kind, with the kind's name and severity from its table, not located yet:
// the lint gives every finding its line and column at the end.
Diagnostic MakeDiagnostic(std::size_t offset, LintKind kind, std::string message);

struct LintOptions
{
    bool strict = false; // also report CR LF line ends, which the reader accepts
};

// Every finding about the file, in file order.
std::vector<Diagnostic> LintConfiguration(const ConfigModel& model, const LintOptions& options);

// The finding about the conversion that makes ReadConfiguration throw; model.Throws() must hold.
Diagnostic ConversionFailure(const ConfigModel& model);

// "path:line:column: error: message [kind]"
std::string FormatDiagnostic(const std::string& path, const Diagnostic& diagnostic);

} // namespace mldwtools

#endif // MLDWTOOLS_CONFIG_LINT_H
