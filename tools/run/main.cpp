// mldw-run: brings the models of a configuration file up through the wrapper and runs frames.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config_lint.h"
#include "contact_sheet.h"
#include "records_output.h"
#include "run_model.h"
#include "run_options.h"
#include "stop_signal.h"
#include "tool_common.h"
#include "tyxmldwrapper.h"
#include "wrapper_read.h"

namespace mldwtools
{

namespace
{

// Turns the command line into RunOptions, loads the configuration, and takes its records through
// bring-up, frames and release before it prints a report and derives the exit status. One
// RunReport carries the state: BringUp fills it, RunModels adds the measurements, the release loop
// adds the Deinit results, and the printers and ExitStatus read it. Input, output directory and
// configuration are checked first, so a mistake in them ends the run before a model is
// initialised.
const char kUsageBefore[] =
    "usage: mldw-run [OPTIONS] CONFIG_FILE\n"
    "\n"
    "Reads CONFIG_FILE with MLDWrapper::ReadConfiguration, brings every model up with Initialize,\n"
    "looks each model up with GetParams and GetContext, runs the frames of each model that got a\n"
    "context through Process, one model after another, and at the end releases each context with\n"
    "Deinit.\n"
    "Frames are interleaved 8-bit 3-channel buffers, rows packed: the model's input dimensions\n"
    "in its channel order in, its output dimensions out.\n"
    "\n";

const char kUsageAfter[] =
    "\n"
    "The wrapper's own log lines (e.g. \"Init failed: %d\") go to standard error through libzuvlog.\n"
    "A driver's line \"Init refused MODEL (result N): REASON\" (the engine driver's) also fills the\n"
    "table's last column for a model without a context.\n"
    "The first SIGINT or SIGTERM stops handing out frames, lets the running calls finish, releases\n"
    "every context with Deinit and prints the table of what ran; a second one ends the tool at once.\n"
    "\n"
    "Exit status: 0 every model ran every frame successfully, 1 anything else (a model without a\n"
    "context, no model run at all, a failed Process or Deinit, an input that does not fit, a file\n"
    "that does not read), 2 bad usage, 3 out of memory, 130 or 143 stopped by SIGINT or SIGTERM.\n";

// Returns an exit status of 0 or more when the tool should end here, or -1 when options are filled
// and the run goes on.
int ParseOptions(int argc, char** argv, RunOptions& options)
{
    ToolCommandLine<RunOptions> commandLine("mldw-run", kUsageBefore, RunOptionTable(), kUsageAfter);
    const int                   parsed = commandLine.Parse(argc, argv, options);
    if (parsed >= 0)
    {
        return parsed;
    }
    options.config = commandLine.Operand();
    if (!options.deviceRoot.empty())
    {
        // The shim reads it at every dlopen of a device path; absolute, so that it does not
        // depend on the working directory of whoever loads later.
        const std::string root = std::filesystem::absolute(options.deviceRoot).lexically_normal().string();
        // The last argument makes the option win over a value already in the environment. It has
        // to be set before BringUp, since the shim reads it when a device path is opened.
        setenv("ZUV_DEVICE_ROOT", root.c_str(), 1); // NOLINT(concurrency-mt-unsafe): no thread runs yet
    }
    else if (const char* pRoot = std::getenv("ZUV_DEVICE_ROOT")) // NOLINT(concurrency-mt-unsafe): as above
    {
        // Without the option an inherited root is copied into the options, so that later readers
        // of deviceRoot see the root in effect either way.
        options.deviceRoot = pRoot;
    }
    return -1;
}

// Why nothing runs when the configuration does not read: the located finding, as mldw-config
// gives it, from the scan of the same bytes the wrapper read.
int ReportReadFailure(const LoadedConfig& config)
{
    const char* path = config.path.c_str();
    if (!config.readable)
    {
        std::fprintf(stderr, "mldw-run: %s: cannot read the file: %s\n", path, config.readError.c_str());
        return kExitFindings;
    }
    const ReadOutcome& outcome = config.outcome;
    std::fprintf(stderr, "mldw-run: %s: ReadConfiguration threw %s (\"%s\"); nothing to run\n", path,
                 ExceptionName(outcome.kind), outcome.what.c_str());
    if (outcome.kind == ReadOutcome::Kind::OutOfMemory)
    {
        return kExitOutOfMemory;
    }
    // A position in the file can be given only where the tools' own scan agrees with the wrapper
    // and also predicts a throw; otherwise the finding could point at the wrong place.
    if (config.differences.empty() && config.model.Throws())
    {
        std::fprintf(stderr, "%s\n", FormatDiagnostic(config.path, ConversionFailure(config.model)).c_str());
        std::fprintf(stderr, "mldw-run: run mldw-config %s for every finding in the file\n", path);
    }
    else if (outcome.kind != ReadOutcome::Kind::OtherException)
    {
        std::fprintf(stderr, "mldw-run: INTERNAL ERROR: the tools' model of the reader does not see this failure; "
                             "please report it with the file attached\n");
    }
    return kExitFindings;
}

// A stop signal outranks the results: SIGINT (2) gives 130 and SIGTERM (15) gives 143, even when
// every frame had succeeded.
int ExitStatus(const RunReport& report, const RunOptions& options)
{
    if (report.stopSignal != 0)
    {
        return 128 + report.stopSignal;
    }
    const auto& runs   = report.runs;
    // Needed beside all_of, which is true for an empty list and, with allowRejected, for a list in
    // which every model was refused. Three models of which one has no context pass with
    // allowRejected if the other two are good; three without a context fail.
    const bool  anyRan = std::any_of(runs.begin(), runs.end(), [](const ModelRun& run) { return run.Good(); });
    const bool  good = report.driverBound && anyRan && std::all_of(runs.begin(), runs.end(), [&](const ModelRun& run) {
                          return run.Good() || (options.allowRejected && run.status == Status::NoContext);
                      });
    return good ? kExitClean : kExitFindings;
}

bool PrepareInputAndOutput(const RunOptions& options, RgbImage& input)
{
    std::string error;
    if (!options.input.empty() && !ReadPpm(options.input, input, error))
    {
        std::fprintf(stderr, "mldw-run: %s: %s\n", NameText(options.input).c_str(), error.c_str());
        return false;
    }
    if (!options.outputDir.empty())
    {
        std::error_code failure;
        std::filesystem::create_directories(options.outputDir, failure);
        // The return value of create_directories is not used, because it is false for a directory
        // that already exists; the error code and the directory check decide instead.
        if (failure || !std::filesystem::is_directory(options.outputDir))
        {
            std::fprintf(stderr, "mldw-run: %s: cannot create the output directory%s%s\n",
                         NameText(options.outputDir).c_str(), failure ? ": " : "",
                         failure ? failure.message().c_str() : "");
            return false;
        }
    }
    return true;
}

int Run(const RunOptions& options)
{
    RgbImage input;
    if (!PrepareInputAndOutput(options, input))
    {
        return kExitFindings;
    }
    LoadedConfig config = LoadConfiguration(options.config);
    // An unreadable file and a read that threw both go to ReportReadFailure, which tells them
    // apart; past this point outcome.records is what the wrapper returned.
    if (!config.readable || config.outcome.kind != ReadOutcome::Kind::Records)
    {
        return ReportReadFailure(config);
    }
    if (config.outcome.records.empty())
    {
        std::fprintf(stderr, "mldw-run: %s: ReadConfiguration returned no records (see its log line above)\n",
                     options.config.c_str());
        return kExitFindings;
    }
    RunReport report;
    // Comes before BringUp, so that a stop requested during initialisation is noticed by RunModel,
    // which then marks the models as stopped instead of running them.
    CatchStopSignals();
    MLDWrapper& wrapper = *MLDWrapper::GetInstance();
    BringUp(wrapper, config.outcome.records, report);
    RunModels(wrapper, report, input, options);
    // Each context the registry holds for a record of its own goes back to the driver once,
    // after a stop signal too.
    for (ModelRun& run : report.runs)
    {
        // A null context means the model was never brought up, so there is nothing to release, and
        // RunModels skipped it by the same test.
        if (run.context != nullptr)
        {
            // RunModels has waited for all its worker threads by now, so no Process call still
            // uses the context. The result is kept for the report, and a failure does not keep the
            // remaining contexts from being released.
            run.deinitResult = wrapper.Deinit(run.context);
        }
    }
    // Read after the release loop, so that a signal arriving during the last Deinit still reaches
    // the report and the exit status.
    report.stopSignal = StopSignal();
    WriteContactSheet(report, options, input);
    options.json ? PrintRunJson(report, options) : PrintRunText(report, options);
    return ExitStatus(report, options);
}

} // namespace

} // namespace mldwtools

int main(int argc, char** argv)
{
    return mldwtools::RunGuarded("mldw-run", [argc, argv] {
        mldwtools::RunOptions options;
        const int             parsed = mldwtools::ParseOptions(argc, argv, options);
        // Zero counts as finished too, so a successful early end of parsing does not go on to Run;
        // only the negative value does.
        return parsed >= 0 ? parsed : mldwtools::Run(options);
    });
}
