// mldw-config: shows what the wrapper reads from a model configuration file, and why.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config_lint.h"
#include "config_model.h"
#include "config_options.h"
#include "json_output.h"
#include "lint_kinds.h"
#include "records_output.h"
#include "tool_common.h"
#include "wrapper_read.h"

namespace
{

// Prints what ReadConfiguration returned for one file together with the lint's findings on it, as
// text or as one JSON document. Main sorts out --list-kinds first, parses the command line, loads
// the file through LoadConfiguration and gathers the loaded file, findings and counts in one
// Report. PrintText or PrintJson writes that Report to standard output, then ReportTrouble adds
// what belongs on standard error and picks the exit status. The scan's line numbers are attached
// to the wrapper's records only while the cross-check lists no difference.
const char kUsageBefore[] = "usage: mldw-config [--json] [--strict] CONFIG_FILE\n"
                            "       mldw-config --list-kinds [--json]\n"
                            "\n"
                            "Reads CONFIG_FILE through the wrapper's own MLDWrapper::ReadConfiguration and shows the\n"
                            "records it returns, then lints the file: every place where the reader silently drops,\n"
                            "changes or fails on what the file says, as FILE:LINE:COLUMN: SEVERITY: MESSAGE [KIND].\n"
                            "Columns count bytes from 1.\n"
                            "\n";

// The statuses for a file that was processed are picked in ReportTrouble, so the two have to
// change together.
const char kUsageAfter[] =
    "\n"
    "The file is read once, so a pipe or /dev/stdin works as a file does; the wrapper reads the\n"
    "same bytes from a memory file, so its log line names a /proc/self/fd path (without /proc,\n"
    "from a private copy below $TMPDIR or /tmp, removed afterwards).\n"
    "\n"
    "Exit status: 0 no findings, 1 findings (or the file cannot be read, or the wrapper throws),\n"
    "2 bad usage, 3 out of memory.\n";

using namespace mldwtools;

// errors can exceed the number of error diagnostics by one: Main adds an unreadable file to it, so
// diagnostics may be empty while errors is 1.
struct Report
{
    LoadedConfig            config;
    std::vector<Diagnostic> diagnostics;
    std::size_t             errors   = 0;
    std::size_t             warnings = 0;
};

// Line of the record's "model_path" entry, when the scan's records are the wrapper's.
std::optional<std::size_t> RecordLine(const LoadedConfig& config, std::size_t index)
{
    // index counts the wrapper's records, yet it is used on the scan's list. That pairing holds
    // only while the two agree, so a single difference withdraws the line of every record, and the
    // callers show "-" or null instead.
    if (!config.readable || !config.differences.empty() || index >= config.model.records.size() ||
        config.model.records[index].modelPathEntry == kNone)
    {
        return std::nullopt;
    }
    return config.model.PositionOf(config.model.entries[config.model.records[index].modelPathEntry].equals).line;
}

// Gives one of three texts: nothing if the wrapper was not called, one line naming the exception,
// or the count of records followed by the table. Zero records stop after the count, so no table of
// bare headings is printed.
std::string RecordsText(const LoadedConfig& config)
{
    const ReadOutcome& outcome = config.outcome;
    if (!config.wrapperCalled)
    {
        return "";
    }
    if (outcome.kind != ReadOutcome::Kind::Records)
    {
        return config.path + ": ReadConfiguration threw " + ExceptionName(outcome.kind) + " (\"" + outcome.what +
               "\") and returned no records\n";
    }
    std::string out = config.path + ": ReadConfiguration returned " + std::to_string(outcome.records.size()) +
                      (outcome.records.size() == 1 ? " record\n" : " records\n");
    if (outcome.records.empty())
    {
        return out;
    }
    // AddRow below must give its cells in this order. Columns 0 and 1 hold numbers and are aligned
    // right.
    TextTable table({"#", "line", "model_path", "runtime", "channel_order", "input", "output"});
    table.AlignRight(0);
    table.AlignRight(1);
    for (std::size_t i = 0; i < outcome.records.size(); ++i)
    {
        const Kren::MLDConfigParams&     p    = outcome.records[i];
        const std::optional<std::size_t> line = RecordLine(config, i);
        table.AddRow({std::to_string(i), line ? std::to_string(*line) : "-", NameText(p.mlModelName),
                      RuntimeText(p.mlInferenceRuntime), ChannelOrderText(p.mlInputChannelOrder), DimsText(p.inBufDims),
                      DimsText(p.outBufDims)});
    }
    return out + table.Text();
}

// wrapperCalled and readable are separate: with the first true and the second false, the text
// shows both what ReadConfiguration did and why the tool could not read the file. "no findings" is
// kept for a readable file, since an unread one was not linted.
void PrintText(const Report& report)
{
    const std::string& path = report.config.path;
    std::string        out  = RecordsText(report.config);
    if (!report.config.readable)
    {
        out += path + ": error: cannot read the file: " + report.config.readError + "\n";
    }
    else if (report.diagnostics.empty())
    {
        out += path + ": no findings\n";
    }
    else
    {
        out += "\n";
        for (const Diagnostic& diagnostic : report.diagnostics)
        {
            out += FormatDiagnostic(path, diagnostic) + "\n";
        }
        out += path + ": " + std::to_string(report.errors) + (report.errors == 1 ? " error, " : " errors, ") +
               std::to_string(report.warnings) + (report.warnings == 1 ? " warning\n" : " warnings\n");
    }
    std::fputs(out.c_str(), stdout);
}

// What ReadConfiguration did, and where the scan locates the conversion it threw on.
Json ReadJson(const LoadedConfig& config)
{
    const ReadOutcome& outcome = config.outcome;
    if (!config.wrapperCalled || outcome.kind == ReadOutcome::Kind::Records)
    {
        return {{"result", config.wrapperCalled ? "records" : "not-read"}};
    }
    Json read = {{"result", "exception"}, {"exception", ExceptionName(outcome.kind)}, {"what", outcome.what}};
    // The failing entry is named only when the scan agrees with the wrapper, and firstFailure is
    // used as an index into entries only after Throws() has said that there is one. Otherwise the
    // object holds just the exception and its text.
    if (config.readable && config.differences.empty() && config.model.Throws())
    {
        const Diagnostic failure = ConversionFailure(config.model);
        const Entry&     entry   = config.model.entries[config.model.firstFailure];
        read.update(
            {{"line", failure.line}, {"column", failure.column}, {"key", entry.key.text}, {"value", entry.value.text}});
    }
    return read;
}

// Two members stay present with null when there is no answer: a record's line without a reliable
// match, and cross_check.agrees for an unreadable file, where no agreement can be claimed.
// read_error appears only when readable is false.
void PrintJson(const Report& report)
{
    const LoadedConfig& config = report.config;
    Json                json   = {{"file", config.path}, {"read", ReadJson(config)}, {"records", Json::array()}};
    for (std::size_t i = 0; i < config.outcome.records.size(); ++i)
    {
        const std::optional<std::size_t> line   = RecordLine(config, i);
        Json                             record = {{"index", i}, {"line", line ? Json(*line) : Json()}};
        AddRecordMembers(record, config.outcome.records[i]);
        json["records"].push_back(std::move(record));
    }
    json["readable"] = config.readable;
    if (!config.readable)
    {
        json["read_error"] = config.readError;
    }
    json["diagnostics"] = Json::array();
    for (const Diagnostic& diagnostic : report.diagnostics)
    {
        json["diagnostics"].push_back({{"line", diagnostic.line},
                                       {"column", diagnostic.column},
                                       {"severity", SeverityName(diagnostic.severity)},
                                       {"kind", diagnostic.kind},
                                       {"message", diagnostic.message}});
    }
    json.update({{"errors", report.errors},
                 {"warnings", report.warnings},
                 {"cross_check",
                  {{"agrees", config.readable ? Json(config.differences.empty()) : Json()},
                   {"differences", config.differences}}}});
    std::fputs(JsonText(std::move(json)).c_str(), stdout);
}

// What stays off standard output: a disagreement of the scan with the wrapper, and exceptions
// the scan does not model. Returns the exit status.
int ReportTrouble(const Report& report)
{
    const LoadedConfig& config = report.config;
    if (!config.differences.empty())
    {
        std::fprintf(stderr,
                     "mldw-config: INTERNAL ERROR: the lint's reading of %s disagrees with ReadConfiguration, so "
                     "its findings cannot be trusted. This is a bug in mldw-config, not in the file; please "
                     "report it with the file attached.\n",
                     config.path.c_str());
        for (const std::string& difference : config.differences)
        {
            std::fprintf(stderr, "mldw-config:   %s\n", difference.c_str());
        }
    }
    if (config.outcome.kind == ReadOutcome::Kind::OtherException)
    {
        std::fprintf(stderr, "mldw-config: ReadConfiguration threw: %s\n", config.outcome.what.c_str());
    }
    // Tested before the clean check because exhausted memory has a status of its own, even where
    // differences were printed too.
    if (config.outcome.kind == ReadOutcome::Kind::OutOfMemory)
    {
        std::fprintf(stderr, "mldw-config: %s: ReadConfiguration ran out of memory (std::bad_alloc)\n",
                     config.path.c_str());
        return kExitOutOfMemory;
    }
    // Warnings count against a clean result as errors do, since either makes the list nonempty. A
    // disagreement alone also gives kExitFindings.
    const bool clean = config.readable && report.diagnostics.empty() && config.differences.empty() &&
                       config.outcome.kind == ReadOutcome::Kind::Records;
    return clean ? kExitClean : kExitFindings;
}

// The table of the kinds of finding, as text or as one JSON document.
int ListKinds(bool json)
{
    if (json)
    {
        Json kinds = Json::array();
        std::transform(
            LintKindTable().begin(), LintKindTable().end(), std::back_inserter(kinds), [](const LintKindRow& row) {
                return Json{{"kind", row.name}, {"severity", SeverityName(row.severity)}, {"meaning", row.meaning}};
            });
        std::fputs(JsonText(std::move(kinds)).c_str(), stdout);
        return kExitClean;
    }
    // A first pass finds the longest name so that the second can pad to it: names of 8 and 14
    // characters both take 14 columns. The * in the format reads an int, hence the cast.
    int width = 0;
    for (const LintKindRow& row : LintKindTable())
    {
        width = std::max(width, static_cast<int>(std::strlen(row.name)));
    }
    for (const LintKindRow& row : LintKindTable())
    {
        std::printf("%-*s  %-7s  %s\n", width, row.name, SeverityName(row.severity), row.meaning);
    }
    return kExitClean;
}

int Main(int argc, char** argv)
{
    ConfigOptions                  options;
    ToolCommandLine<ConfigOptions> commandLine("mldw-config", kUsageBefore, ConfigOptionTable(), kUsageAfter);
    // --list-kinds takes no file, which the command line otherwise needs.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--list-kinds") != args.end())
    {
        // Two forms pass: --list-kinds alone, or two arguments of which one is --json. A repeated
        // --list-kinds has two arguments but no --json and ends in the usage error, as does a file
        // name.
        const bool json = args.size() == 2 && std::find(args.begin(), args.end(), "--json") != args.end();
        return args.size() == 1 || json ? ListKinds(json)
                                        : commandLine.UsageError("--list-kinds takes nothing but --json");
    }
    const int parsed = commandLine.Parse(argc, argv, options);
    // A result of zero or more is a status to exit with; a negative one means go on.
    if (parsed >= 0)
    {
        return parsed;
    }
    // The exact word was handled above, so this is reached only if Parse set the flag from some
    // other spelling.
    if (options.listKinds)
    {
        return commandLine.UsageError("--list-kinds takes nothing but --json");
    }
    options.config = commandLine.Operand();
    Report report;
    report.config = LoadConfiguration(options.config);
    if (report.config.readable)
    {
        report.diagnostics = LintConfiguration(report.config.model, LintOptions{options.strict});
    }
    for (const Diagnostic& diagnostic : report.diagnostics)
    {
        ++(diagnostic.severity == Severity::Error ? report.errors : report.warnings);
    }
    // A file that cannot be read is an error, in the text as in the JSON count.
    report.errors += report.config.readable ? 0U : 1U;
    // A disagreement or an exception does not hold the report back; ReportTrouble adds its
    // messages afterwards and decides the status.
    options.json ? PrintJson(report) : PrintText(report);
    return ReportTrouble(report);
}

} // namespace

int main(int argc, char** argv)
{
    return RunGuarded("mldw-config", [argc, argv] { return Main(argc, argv); });
}
