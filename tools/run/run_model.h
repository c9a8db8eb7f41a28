// mldw-run's view of one run: its options, each model's outcome, and the parts that make it.
#ifndef MLDWTOOLS_RUN_MODEL_H
#define MLDWTOOLS_RUN_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver_file.h"
#include "krenmldriverinterface.h"
#include "ppm.h"
#include "tyxmldwrapper.h"

namespace mldwtools
{

struct RunOptions
{
    std::string  config;
    std::string  deviceRoot; // as given, or ZUV_DEVICE_ROOT from the environment
    std::string  input;
    std::string  outputDir;
    std::int64_t frames        = 10;
    std::int64_t threads       = 1;
    bool         json          = false;
    bool         progress      = false;
    bool         allowRejected = false; // a model the driver refused does not fail the run
};

enum class Status
{
    Ran,
    Stopped, // a signal stopped the run before this model had run every frame
    DriverNotBound,
    NoContext,
    Duplicate,
    NotInitialised,
    InputMismatch,
    NoBuffers,
    NoThreads, // fewer of its threads could start than asked for, so none ran a frame
};

struct ModelRun
{
    std::size_t                index = 0;
    Kren::MLDConfigParams      params{};
    VOID*                      context = nullptr; // the record's own context, as the registry holds it
    std::optional<std::size_t> duplicateOf;
    std::optional<RokResult>   initResult; // empty where neither Initialize nor the wrapper's log tells
    Status                     status = Status::NoContext;
    std::string                reason;
    std::string                driverReason;       // what the driver logged on refusing the model
    std::size_t                threadsStarted = 0; // for NoThreads: how many had started

    std::size_t                      framesRun = 0; // nonzero only for a model that ran or was stopped
    std::size_t                      processOk = 0;
    std::map<RokResult, std::size_t> failures; // nonzero Process result -> count
    double                           medianUs = 0.0;
    double                           p99Us    = 0.0;
    double                           fps      = 0.0;

    std::optional<RokResult> deinitResult; // empty until Deinit was called
    std::string              outputFile;
    std::string              outputError;

    bool Good() const
    {
        return status == Status::Ran && failures.empty() && deinitResult == RokResultSuccess && outputError.empty();
    }
};

struct RunReport
{
    RokResult             initializeResult = RokResultSuccess;
    bool                  driverBound      = false;
    bool                  tooManyModels    = false; // the wrapper initialised only the first 255 records
    DriverFile            driver;
    std::string           loadFailure;       // the wrapper's "dlopen failed" or "dlsym failed" message
    int                   stopSignal = 0;    // the signal that stopped the run, 0 if none
    std::vector<ModelRun> runs;              // one per record
    std::string           contactSheet;      // the PNG written under --output-dir
    std::string           contactSheetError; // why none was written where one was asked for
};

// Initialize on the records, and what it left for each: its context (one of its own, or none)
// and its Init result, learnt from the wrapper's log lines of the call.
void BringUp(MLDWrapper& wrapper, std::vector<Kren::MLDConfigParams>& records, RunReport& report);

// Runs the frames of every model that has a context of its own, one model after another, each
// on options.threads threads at once; writes each last output under --output-dir.
void RunModels(MLDWrapper& wrapper, RunReport& report, const RgbImage& input, const RunOptions& options);

void PrintRunText(const RunReport& report, const RunOptions& options);
void PrintRunJson(const RunReport& report, const RunOptions& options);

} // namespace mldwtools

#endif // MLDWTOOLS_RUN_MODEL_H
