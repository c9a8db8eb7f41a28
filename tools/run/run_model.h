// mldw-run's view of one run: its options, each model's outcome, and the parts that make it.
#ifndef MLDWTOOLS_RUN_MODEL_H
#define MLDWTOOLS_RUN_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config_model.h"
#include "krenmldriverinterface.h"
#include "ppm.h"
#include "tyxmldwrapper.h"

namespace mldwtools
{

struct RunOptions
{
    std::string  config;
    std::string  deviceRoot;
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
};

const char* StatusName(Status status);

struct ModelRun
{
    std::size_t           index = 0;
    Kren::MLDConfigParams params{};
    VOID*                 context     = nullptr;
    bool                  ownContext  = false; // the registry holds this record's own context
    std::size_t           duplicateOf = kNone;
    bool                  initKnown   = false;
    RokResult             initResult  = RokResultSuccess;
    Status                status      = Status::NoContext;
    std::string           reason;

    std::size_t                      framesRun = 0;
    std::size_t                      processOk = 0;
    std::map<RokResult, std::size_t> failures; // nonzero Process result -> count
    double                           medianUs = 0.0;
    double                           p99Us    = 0.0;
    double                           fps      = 0.0;

    bool        deinitCalled = false;
    RokResult   deinitResult = RokResultSuccess;
    std::string outputFile;
    std::string outputError;

    bool Timed() const
    {
        return status == Status::Ran || (status == Status::Stopped && framesRun > 0);
    }
    bool Good() const
    {
        return status == Status::Ran && failures.empty() && processOk == framesRun && deinitCalled &&
               deinitResult == RokResultSuccess && outputError.empty();
    }
};

struct RunReport
{
    std::string           config;
    std::string           deviceRoot; // as ZUV_DEVICE_ROOT holds it for this run
    std::string           input;
    RokResult             initializeResult = RokResultSuccess;
    bool                  driverBound      = false;
    std::size_t           records          = 0;
    int                   stopSignal       = 0; // the signal that stopped the run, 0 if none
    std::vector<ModelRun> runs;
};

// The first SIGINT or SIGTERM; 0 while none has come. Workers stop handing out frames then.
int StopSignal();

class Progress;

// Red rises left to right, green top to bottom, blue is constant.
RgbImage TestPattern(const Kren::BufferDims& dims);

// Runs Process on options.threads threads at once, each on buffers of its own, until every
// frame ran or a stop signal came; writes the last output under --output-dir.
void RunFrames(MLDWrapper& wrapper, ModelRun& run, const RgbImage& input, const RunOptions& options,
               Progress& progress);

void PrintRunText(const RunReport& report, const RunOptions& options);
void PrintRunJson(const RunReport& report, const RunOptions& options);

} // namespace mldwtools

#endif // MLDWTOOLS_RUN_MODEL_H
