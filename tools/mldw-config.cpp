// mldw-config: shows what the wrapper reads from a model configuration file, and why.
#include <cstdio>
#include <string>
#include <vector>

#include "config_lint.h"
#include "config_model.h"
#include "json_output.h"
#include "records_output.h"
#include "tool_common.h"
#include "wrapper_read.h"

namespace
{

using mldwtools::kExitClean;
using mldwtools::kExitFindings;
using mldwtools::kExitOutOfMemory;

// The options named here have to match the list Main gives to CommandLine, except --help, which
// Parse handles itself.
const char kUsage[] = "usage: mldw-config [--json] [--strict] CONFIG_FILE\n"
                      "\n"
                      "Reads CONFIG_FILE through the wrapper's own MLDWrapper::ReadConfiguration and shows the\n"
                      "records it returns, then lints the file: every place where the reader silently drops,\n"
                      "changes or fails on what the file says, as FILE:LINE:COLUMN: SEVERITY: MESSAGE [KIND].\n"
                      "Columns count bytes from 1.\n"
                      "\n"
                      "  --json     one JSON document on standard output instead of the table and the findings\n"
                      "  --strict   also report CR LF line ends, which the reader accepts\n"
                      "  --help     this text\n"
                      "\n"
                      "The file is read once, so a pipe or /dev/stdin works as a file does; the wrapper reads the\n"
                      "same bytes from a memory file, so its log line names a /proc/self/fd path.\n"
                      "\n"
                      "Exit status: 0 no findings, 1 findings (or the file cannot be read, or the wrapper throws),\n"
                      "2 bad usage, 3 out of memory.\n";

// Filled by Main before anything is printed, so the text and JSON printers only read it and show
// the same counts.
struct Report
{
    std::string                        path;
    mldwtools::LoadedConfig            config;
    std::vector<mldwtools::Diagnostic> diagnostics;
    // Also counts an unreadable file, for which diagnostics stays empty; the number can therefore
    // be larger than that of the listed errors.
    std::size_t                        errors   = 0;
    std::size_t                        warnings = 0;

    bool readable() const
    {
        return config.readable;
    }
    const mldwtools::ConfigModel& model() const
    {
        return config.model;
    }
    const mldwtools::ReadOutcome& outcome() const
    {
        return config.outcome;
    }
    const std::vector<std::string>& differences() const
    {
        return config.differences;
    }
    bool Agrees() const
    {
        // An empty list of differences is not enough, since it is also empty when the file was not
        // read and nothing was compared.
        return readable() && differences().empty();
    }
};

// Line of the "model_path" entry of each record, when the lint's model matches the wrapper's.
std::string RecordLine(const Report& report, std::size_t index)
{
    // A record's index leads to an entry of the scan only while both readings match. Otherwise the
    // line could belong to another record, so "-" is returned, which PrintJson turns into null.
    if (!report.Agrees() || index >= report.model().records.size())
    {
        return "-";
    }
    const std::size_t entry = report.model().records[index].modelPathEntry;
    if (entry == mldwtools::kNone)
    {
        return "-";
    }
    // The position is that of the "=", not of the key's start: a key may stretch over several
    // lines, and the "=" stands on its last one.
    return std::to_string(report.model().PositionOf(report.model().entries[entry].equals).line);
}

std::string RecordsText(const Report& report)
{
    const auto& outcome = report.outcome();
    std::string out;
    // The wrapper is not called for a file that opened but could not be read whole. The result is
    // then empty and PrintText shows just the read error.
    if (!report.config.wrapperCalled)
    {
        return out;
    }
    if (outcome.kind == mldwtools::ReadOutcome::Kind::Records)
    {
        out += report.path + ": ReadConfiguration returned " + std::to_string(outcome.records.size()) +
               (outcome.records.size() == 1 ? " record" : " records") + "\n";
        // With no records the count line stands alone, without an empty table.
        if (!outcome.records.empty())
        {
            mldwtools::TextTable table({"#", "line", "model_path", "runtime", "channel_order", "input", "output"});
            table.AlignRight(0);
            table.AlignRight(1);
            for (std::size_t i = 0; i < outcome.records.size(); ++i)
            {
                const Kren::MLDConfigParams& p = outcome.records[i];
                table.AddRow({std::to_string(i), RecordLine(report, i), mldwtools::NameText(p.mlModelName),
                              mldwtools::RuntimeText(p.mlInferenceRuntime),
                              mldwtools::ChannelOrderText(p.mlInputChannelOrder), mldwtools::DimsText(p.inBufDims),
                              mldwtools::DimsText(p.outBufDims)});
            }
            out += table.Text();
        }
    }
    else
    {
        out += report.path + ": ReadConfiguration threw " + mldwtools::ExceptionName(outcome.kind) + " (\"" +
               outcome.what + "\") and returned no records\n";
    }
    return out;
}

void PrintText(const Report& report)
{
    // The text is collected in one string and written by a single call, so an exception while
    // building it leaves no partial report on standard output.
    std::string out = RecordsText(report);
    if (!report.readable())
    {
        out += report.path + ": error: cannot read the file: " + report.config.readError + "\n";
    }
    else
    {
        // A blank line sets the findings apart from the table; the "no findings" line follows
        // directly.
        if (!report.diagnostics.empty())
        {
            out += "\n";
        }
        for (const auto& diagnostic : report.diagnostics)
        {
            out += mldwtools::FormatDiagnostic(report.path, diagnostic) + "\n";
        }
        if (report.diagnostics.empty())
        {
            out += report.path + ": no findings\n";
        }
        else
        {
            out += report.path + ": " + std::to_string(report.errors) +
                   (report.errors == 1 ? " error, " : " errors, ") + std::to_string(report.warnings) +
                   (report.warnings == 1 ? " warning\n" : " warnings\n");
        }
    }
    std::fputs(out.c_str(), stdout);
}

// What ReadConfiguration did, and where the scan locates the conversion it threw on.
mldwtools::Json ReadJson(const Report& report)
{
    const auto& outcome = report.outcome();
    // Tested first because an outcome that was never filled in has the default kind Records and
    // would pass for a successful read.
    if (!report.config.wrapperCalled)
    {
        return {{"result", "not-read"}};
    }
    if (outcome.kind == mldwtools::ReadOutcome::Kind::Records)
    {
        return {{"result", "records"}};
    }
    mldwtools::Json read = {
        {"result", "exception"}, {"exception", mldwtools::ExceptionName(outcome.kind)}, {"what", outcome.what}};
    // The position is added only when the scan found the same failure; firstFailure is an index
    // only if Throws() is true.
    if (report.Agrees() && report.model().Throws())
    {
        const auto& entry = report.model().entries[report.model().firstFailure];
        // Points at the first byte kept in the value. A value with none has no offset, so the byte
        // after the "=" is used: with the "=" at offset 15, the position is that of offset 16.
        const auto  position =
            report.model().PositionOf(entry.value.offsets.empty() ? entry.equals + 1 : entry.value.offsets.front());
        read["line"]   = position.line;
        read["column"] = position.column;
        read["key"]    = entry.key.text;
        read["value"]  = entry.value.text;
    }
    return read;
}

// After an exception, or when the wrapper was not called, the records array is present but empty;
// the "read" member tells these cases from a file without records.
void PrintJson(const Report& report)
{
    mldwtools::Json json = {{"file", report.path}, {"read", ReadJson(report)}, {"records", mldwtools::Json::array()}};
    const auto&     records = report.outcome().records;
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const std::string line   = RecordLine(report, i);
        // The "-" of RecordLine becomes null and a line number becomes a JSON number, so a
        // consumer never has to parse text.
        mldwtools::Json   record = {{"index", i},
                                    {"line", line == "-" ? mldwtools::Json() : mldwtools::Json(std::stoll(line))}};
        mldwtools::AddRecordMembers(record, records[i]);
        json["records"].push_back(std::move(record));
    }
    json["readable"] = report.readable();
    if (!report.readable())
    {
        json["read_error"] = report.config.readError;
    }
    json["diagnostics"] = mldwtools::Json::array();
    for (const auto& diagnostic : report.diagnostics)
    {
        json["diagnostics"].push_back({{"line", diagnostic.line},
                                       {"column", diagnostic.column},
                                       {"severity", mldwtools::SeverityName(diagnostic.severity)},
                                       {"kind", diagnostic.kind},
                                       {"message", diagnostic.message}});
    }
    json["errors"]      = report.errors;
    json["warnings"]    = report.warnings;
    // Null for an unreadable file: nothing was compared, so neither true nor false would be right.
    json["cross_check"] = {
        {"agrees", report.readable() ? mldwtools::Json(report.differences().empty()) : mldwtools::Json()},
        {"differences", report.differences()}};
    std::fputs(mldwtools::JsonText(std::move(json)).c_str(), stdout);
}

int Main(int argc, char** argv)
{
    mldwtools::CommandLine commandLine("mldw-config", kUsage, {"--json", "--strict"}, {});
    const int              parsed = commandLine.Parse(argc, argv);
    // Zero and above is an exit status, including the one for --help; -1 means the command line is
    // complete.
    if (parsed >= 0)
    {
        return parsed;
    }
    const bool         json   = commandLine.Has("--json");
    const bool         strict = commandLine.Has("--strict");
    const std::string& path   = commandLine.Operand();

    Report report;
    report.path   = path;
    report.config = mldwtools::LoadConfiguration(path);
    // An unreadable file was never scanned, so linting its empty model would only yield findings
    // about nothing.
    if (report.readable())
    {
        report.diagnostics = mldwtools::LintConfiguration(report.model(), mldwtools::LintOptions{strict});
    }
    for (const auto& diagnostic : report.diagnostics)
    {
        // A severity other than Error counts as a warning, so the two totals add up to the number
        // of diagnostics.
        ++(diagnostic.severity == mldwtools::Severity::Error ? report.errors : report.warnings);
    }
    // A file that cannot be read is an error, in the text as in the JSON count.
    report.errors += report.readable() ? 0U : 1U;

    json ? PrintJson(report) : PrintText(report);

    // The report is already out at this point. These messages go to standard error, which keeps
    // the JSON on standard output a single valid document.
    if (!report.differences().empty())
    {
        std::fprintf(stderr,
                     "mldw-config: INTERNAL ERROR: the lint's reading of %s disagrees with ReadConfiguration, so "
                     "its findings cannot be trusted. This is a bug in mldw-config, not in the file; please "
                     "report it with the file attached.\n",
                     path.c_str());
        for (const auto& difference : report.differences())
        {
            std::fprintf(stderr, "mldw-config:   %s\n", difference.c_str());
        }
    }
    if (report.outcome().kind == mldwtools::ReadOutcome::Kind::OtherException)
    {
        std::fprintf(stderr, "mldw-config: ReadConfiguration threw: %s\n", report.outcome().what.c_str());
    }
    // Running out of memory has its own exit status and returns before the general test below,
    // which would turn it into plain findings.
    if (report.outcome().kind == mldwtools::ReadOutcome::Kind::OutOfMemory)
    {
        std::fprintf(stderr, "mldw-config: %s: ReadConfiguration ran out of memory (std::bad_alloc)\n", path.c_str());
        return kExitOutOfMemory;
    }

    // The kind is tested on its own because a failure can leave the lists empty: if the memory
    // file cannot be created, a faultless file has no diagnostics and no differences, yet the
    // wrapper never read it.
    const bool clean = report.readable() && report.diagnostics.empty() && report.differences().empty() &&
                       report.outcome().kind == mldwtools::ReadOutcome::Kind::Records;
    return clean ? kExitClean : kExitFindings;
}

} // namespace

int main(int argc, char** argv)
{
    // Exceptions from Main, including those raised while a report is built, become a message and
    // an exit status in RunGuarded. It also flushes standard output, so a failed write changes a
    // clean status.
    return mldwtools::RunGuarded("mldw-config", [argc, argv] { return Main(argc, argv); });
}
