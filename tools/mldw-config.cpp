// mldw-config: shows what the wrapper reads from a model configuration file, and why.
#include <cstdio>
#include <string>
#include <vector>

#include "config_lint.h"
#include "config_model.h"
#include "json_writer.h"
#include "records_output.h"
#include "wrapper_read.h"

namespace
{

constexpr int kExitClean    = 0;
constexpr int kExitFindings = 1;
constexpr int kExitUsage    = 2;

const char kUsage[] =
    "usage: mldw-config [--json] [--strict] CONFIG_FILE\n"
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
    "Exit status: 0 no findings, 1 findings (or the file cannot be read, or the wrapper throws),\n"
    "2 bad usage.\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "mldw-config: %s\nTry 'mldw-config --help'.\n", message.c_str());
    return kExitUsage;
}

struct Options
{
    bool        json   = false;
    bool        strict = false;
    std::string path;
};

struct Report
{
    std::string                          path;
    mldwtools::ReadOutcome               outcome;
    bool                                 readable = false;
    std::string                          readError;
    mldwtools::ConfigModel               model;
    std::vector<mldwtools::Diagnostic>   diagnostics;
    std::vector<std::string>             differences;
    std::size_t                          errors   = 0;
    std::size_t                          warnings = 0;

    bool Agrees() const { return readable && differences.empty(); }
};

// Line of the "model_path" entry of each record, when the lint's model matches the wrapper's.
std::string RecordLine(const Report& report, std::size_t index)
{
    if (!report.Agrees() || index >= report.model.records.size())
    {
        return "-";
    }
    const std::size_t entry = report.model.records[index].modelPathEntry;
    if (entry == mldwtools::kNone)
    {
        return "-";
    }
    return std::to_string(report.model.PositionOf(report.model.entries[entry].equals).line);
}

void PrintText(const Report& report)
{
    const auto& outcome = report.outcome;
    std::string out;
    if (outcome.kind == mldwtools::ReadOutcome::Kind::Records)
    {
        out += report.path + ": ReadConfiguration returned " + std::to_string(outcome.records.size()) +
               (outcome.records.size() == 1 ? " record" : " records") + "\n";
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
    if (!report.readable)
    {
        out += report.path + ": error: cannot read the file: " + report.readError + "\n";
    }
    else
    {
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
            out += report.path + ": " + std::to_string(report.errors) + (report.errors == 1 ? " error, " : " errors, ") +
                   std::to_string(report.warnings) + (report.warnings == 1 ? " warning\n" : " warnings\n");
        }
    }
    std::fputs(out.c_str(), stdout);
}

void PrintJson(const Report& report)
{
    using mldwtools::JsonWriter;
    JsonWriter json;
    json.BeginObject();
    json.Member("file", report.path);

    json.Key("read");
    json.BeginObject();
    const auto& outcome = report.outcome;
    if (outcome.kind == mldwtools::ReadOutcome::Kind::Records)
    {
        json.Member("result", "records");
    }
    else
    {
        json.Member("result", "exception");
        json.Member("exception", mldwtools::ExceptionName(outcome.kind));
        json.Member("what", outcome.what);
        if (report.Agrees() && report.model.Throws())
        {
            const auto& entry    = report.model.entries[report.model.firstFailure];
            const auto  position = report.model.PositionOf(entry.value.offsets.empty() ? entry.equals + 1
                                                                                       : entry.value.offsets.front());
            json.Member("line", position.line);
            json.Member("column", position.column);
            json.Member("key", entry.key.text);
            json.Member("value", entry.value.text);
        }
    }
    json.EndObject();

    json.Key("records");
    json.BeginArray();
    for (std::size_t i = 0; i < outcome.records.size(); ++i)
    {
        json.BeginObject();
        json.Member("index", i);
        const std::string line = RecordLine(report, i);
        json.Key("line");
        line == "-" ? json.Null() : json.Int(std::stoll(line));
        mldwtools::WriteRecordMembers(json, outcome.records[i]);
        json.EndObject();
    }
    json.EndArray();

    json.Key("readable");
    json.Bool(report.readable);
    if (!report.readable)
    {
        json.Member("read_error", report.readError);
    }

    json.Key("diagnostics");
    json.BeginArray();
    for (const auto& diagnostic : report.diagnostics)
    {
        json.BeginObject();
        json.Member("line", diagnostic.line);
        json.Member("column", diagnostic.column);
        json.Member("severity", mldwtools::SeverityName(diagnostic.severity));
        json.Member("kind", diagnostic.kind);
        json.Member("message", diagnostic.message);
        json.EndObject();
    }
    json.EndArray();
    json.Member("errors", report.errors);
    json.Member("warnings", report.warnings);

    json.Key("cross_check");
    json.BeginObject();
    json.Key("agrees");
    report.readable ? json.Bool(report.differences.empty()) : json.Null();
    json.Key("differences");
    json.BeginArray();
    for (const auto& difference : report.differences)
    {
        json.String(difference);
    }
    json.EndArray();
    json.EndObject();

    json.EndObject();
    std::fputs(json.Text().c_str(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool    optionsDone = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (!optionsDone && (arg == "--help" || arg == "-h"))
        {
            std::fputs(kUsage, stdout);
            return kExitClean;
        }
        if (!optionsDone && arg == "--json")
        {
            options.json = true;
        }
        else if (!optionsDone && arg == "--strict")
        {
            options.strict = true;
        }
        else if (!optionsDone && arg == "--")
        {
            optionsDone = true;
        }
        else if (!optionsDone && arg.size() > 1 && arg[0] == '-')
        {
            return UsageError("unknown option '" + arg + "'");
        }
        else if (!options.path.empty())
        {
            return UsageError("one configuration file at a time ('" + options.path + "' and '" + arg + "')");
        }
        else
        {
            options.path = arg;
        }
    }
    if (options.path.empty())
    {
        return UsageError("no configuration file given");
    }

    Report report;
    report.path = options.path;
    // The wrapper first: what it returns is the point of the tool, whatever the lint says.
    report.outcome = mldwtools::ReadThroughWrapper(options.path);

    std::string bytes;
    report.readable = mldwtools::ReadFileBytes(options.path, bytes, report.readError);
    if (report.readable)
    {
        report.model       = mldwtools::ScanConfiguration(std::move(bytes));
        report.diagnostics = mldwtools::LintConfiguration(report.model, mldwtools::LintOptions{options.strict});
        if (report.outcome.kind != mldwtools::ReadOutcome::Kind::OtherException)
        {
            report.differences = mldwtools::CrossCheck(report.model, report.outcome);
        }
        for (const auto& diagnostic : report.diagnostics)
        {
            ++(diagnostic.severity == mldwtools::Severity::Error ? report.errors : report.warnings);
        }
    }

    options.json ? PrintJson(report) : PrintText(report);

    if (!report.differences.empty())
    {
        std::fprintf(stderr,
                     "mldw-config: INTERNAL ERROR: the lint's reading of %s disagrees with ReadConfiguration, so "
                     "its findings cannot be trusted. This is a bug in mldw-config, not in the file; please "
                     "report it with the file attached.\n",
                     options.path.c_str());
        for (const auto& difference : report.differences)
        {
            std::fprintf(stderr, "mldw-config:   %s\n", difference.c_str());
        }
    }
    if (report.outcome.kind == mldwtools::ReadOutcome::Kind::OtherException)
    {
        std::fprintf(stderr, "mldw-config: ReadConfiguration threw: %s\n", report.outcome.what.c_str());
    }

    const bool clean = report.readable && report.diagnostics.empty() && report.differences.empty() &&
                       report.outcome.kind == mldwtools::ReadOutcome::Kind::Records;
    return clean ? kExitClean : kExitFindings;
}
