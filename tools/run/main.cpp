// mldw-run: brings the models of a configuration file up through the wrapper and runs frames.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "config_lint.h"
#include "contact_sheet.h"
#include "driver_reasons.h"
#include "records_output.h"
#include "run_model.h"
#include "run_options.h"
#include "tool_common.h"
#include "tyxmldwrapper.h"
#include "wrapper_read.h"

namespace mldwtools
{

namespace
{

std::atomic<int> g_stopSignal{0};

// The first signal asks for a stop; a second one, of either kind, ends the process at once.
void OnStopSignal(int signal)
{
    if (g_stopSignal.exchange(signal) != 0)
    {
        _exit(128 + signal);
    }
}

void CatchStopSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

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
        setenv("ZUV_DEVICE_ROOT", root.c_str(), 1); // NOLINT(concurrency-mt-unsafe): no thread runs yet
    }
    else if (const char* pRoot = std::getenv("ZUV_DEVICE_ROOT")) // NOLINT(concurrency-mt-unsafe): as above
    {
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

// What Initialize left for a record it initialised: its context, and what is known of its Init.
void LookUp(MLDWrapper& wrapper, RokResult initializeResult, bool last, ModelRun& run,
            std::map<std::string, std::size_t>& firstOfName)
{
    const auto [first, inserted] = firstOfName.try_emplace(run.params.mlModelName, run.index);
    VOID* const context          = wrapper.GetContext(run.params.mlModelName);
    if (last)
    {
        run.initResult = initializeResult; // Initialize returns the last model's Init result
    }
    if (!inserted)
    {
        // The registry keeps the first context under a name; whatever this record's Init
        // created stays with the driver.
        run.duplicateOf = first->second;
        run.status      = Status::Duplicate;
        run.reason      = "same model name as #" + std::to_string(first->second) +
                     ": GetContext returns that model's context, and this record has none of its own; not run";
        return;
    }
    // The wrapper registers a context only when Init returned 0.
    run.context = context;
    if (context == nullptr)
    {
        run.driverReason = DriverReason(run.params.mlModelName);
    }
    if (context != nullptr)
    {
        run.initResult = RokResultSuccess;
    }
    else if (!run.initResult)
    {
        run.reason = "no context; not run";
    }
    else if (*run.initResult == RokResultSuccess)
    {
        run.reason = "no context: its Init returned 0 without one";
    }
    else
    {
        run.reason = "no context: its Init returned " + std::to_string(*run.initResult) +
                     " (Initialize returns the last model's Init result)";
    }
}

void BringUp(MLDWrapper& wrapper, std::vector<Kren::MLDConfigParams>& records, RunReport& report)
{
    report.initializeResult = wrapper.Initialize(records);
    report.driverBound =
        wrapper.init_func != nullptr && wrapper.process_func != nullptr && wrapper.deinit_func != nullptr;
    std::map<std::string, std::size_t> firstOfName;
    report.runs.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        ModelRun& run = report.runs[i];
        run.index     = i;
        if (i >= kMaxModels)
        {
            run.params = records[i];
            run.status = Status::NotInitialised;
            run.reason = "beyond the " + std::to_string(kMaxModels) + " models the wrapper initialises";
            continue;
        }
        wrapper.GetParams(static_cast<UINT8>(i), run.params);
        if (report.driverBound)
        {
            LookUp(wrapper, report.initializeResult, i + 1 == records.size(), run, firstOfName);
        }
        else
        {
            run.status = Status::DriverNotBound;
        }
    }
}

int ExitStatus(const RunReport& report, const RunOptions& options)
{
    if (report.stopSignal != 0)
    {
        return 128 + report.stopSignal;
    }
    const auto& runs   = report.runs;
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
        std::fprintf(stderr, "mldw-run: %s: %s\n", options.input.c_str(), error.c_str());
        return false;
    }
    if (!options.outputDir.empty())
    {
        std::error_code failure;
        std::filesystem::create_directories(options.outputDir, failure);
        if (failure || !std::filesystem::is_directory(options.outputDir))
        {
            std::fprintf(stderr, "mldw-run: %s: cannot create the output directory%s%s\n", options.outputDir.c_str(),
                         failure ? ": " : "", failure ? failure.message().c_str() : "");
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
    CatchStopSignals();
    MLDWrapper& wrapper = *MLDWrapper::GetInstance();
    BringUp(wrapper, config.outcome.records, report);
    RunModels(wrapper, report, input, options);
    // Each context the registry holds for a record of its own goes back to the driver once,
    // after a stop signal too.
    for (ModelRun& run : report.runs)
    {
        if (run.context != nullptr)
        {
            run.deinitResult = wrapper.Deinit(run.context);
        }
    }
    report.stopSignal = StopSignal();
    WriteContactSheet(report, options, input);
    options.json ? PrintRunJson(report, options) : PrintRunText(report, options);
    return ExitStatus(report, options);
}

} // namespace

int StopSignal()
{
    return g_stopSignal.load(std::memory_order_relaxed);
}

} // namespace mldwtools

int main(int argc, char** argv)
{
    return mldwtools::RunGuarded("mldw-run", [argc, argv] {
        mldwtools::RunOptions options;
        const int             parsed = mldwtools::ParseOptions(argc, argv, options);
        return parsed >= 0 ? parsed : mldwtools::Run(options);
    });
}
