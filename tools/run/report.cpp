// mldw-run's report: the table and notes for people, one JSON document for scripts.
#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config_model.h"
#include "json_output.h"
#include "records_output.h"
#include "run_model.h"

namespace mldwtools
{

namespace
{

// The name of each status in the JSON document, in the order of Status.
constexpr const char* kStatusNames[] = {
    "ran",        "stopped",   "driver-not-bound", "no-context", "duplicate-name", "not-initialised", "input-mismatch",
    "no-buffers", "no-threads"};
static_assert(std::size(kStatusNames) == static_cast<std::size_t>(Status::NoThreads) + 1, "a name for each status");

// Where Initialize's result is the wrapper's own RokResultEInvalidPointer, and what that means.
bool WrappersOwnResult(const RunReport& report)
{
    return !report.driverBound || report.tooManyModels;
}

std::string InitializeMeaning(const RunReport& report)
{
    if (!report.driverBound)
    {
        return "RokResultEInvalidPointer, the wrapper's own result: it could not load the driver or bind its entry "
               "points";
    }
    if (report.tooManyModels)
    {
        return "RokResultEInvalidPointer, the wrapper's own result: the list is longer than the " +
               std::to_string(kMaxModels) + " records it initialises";
    }
    return report.runs.empty() ? "no model" : "the last model's Init result";
}

std::string DriverText(const DriverFile& driver, const std::string& loadFailure)
{
    if (!driver.loaded)
    {
        return loadFailure.empty() ? std::string("not loaded") : "not loaded; the wrapper logged " + Quote(loadFailure);
    }
    std::string text = driver.path.empty() ? std::string("loaded, file unknown") : NameText(driver.path);
    if (!driver.resolvedPath.empty())
    {
        text += " (" + NameText(driver.resolvedPath) + ")";
    }
    if (driver.size)
    {
        text += ", " + std::to_string(*driver.size) + " bytes";
    }
    if (!driver.buildId.empty())
    {
        text += ", build id " + driver.buildId;
    }
    return driver.unknown.empty() ? text : text + "; " + driver.unknown;
}

Json DriverJson(const DriverFile& driver)
{
    if (!driver.loaded)
    {
        return Json();
    }
    return {{"path", driver.path.empty() ? Json() : Json(driver.path)},
            {"resolved_path", driver.resolvedPath.empty() ? Json() : Json(driver.resolvedPath)},
            {"size", driver.size ? Json(*driver.size) : Json()},
            {"build_id", driver.buildId.empty() ? Json() : Json(driver.buildId)},
            {"unknown", driver.unknown.empty() ? Json() : Json(driver.unknown)}};
}

// Where Init was never called for the record, the context and init cells show "-".
bool InitCalled(Status status)
{
    return status != Status::DriverNotBound && status != Status::NotInitialised;
}

// "?" where Init was called for the record but its result is unknown.
std::string InitText(const ModelRun& run)
{
    // The test is for presence, not value: a stored result of 0 prints "0", not "?".
    return run.initResult ? std::to_string(*run.initResult) : "?";
}

// "#N's" for a record whose name is that of record N, whose context GetContext returns.
std::string ContextText(const ModelRun& run)
{
    // Presence counts here too, so a duplicate of record 0 gives "#0's". This comes before the
    // context test, so a duplicate never shows as a plain "no".
    if (run.duplicateOf)
    {
        return "#" + std::to_string(*run.duplicateOf) + "'s";
    }
    return run.context != nullptr ? "yes" : "no";
}

// Sums up the frames in one cell. With 20 frames run, 17 ok and failures {1: 2, 5: 1}, it gives
// "17/20 ok, 2x 1, 1x 5", plus ", stopped" if a signal cut the model short. Failures come in
// ascending order of result code, as the map keeps them.
std::string ProcessText(const ModelRun& run)
{
    if (run.framesRun == 0)
    {
        return run.status == Status::Stopped ? "stopped" : "not run";
    }
    std::string text = std::to_string(run.processOk) + "/" + std::to_string(run.framesRun) + " ok";
    for (const auto& [result, count] : run.failures)
    {
        text += ", " + std::to_string(count) + "x " + std::to_string(result);
    }
    return run.status == Status::Stopped ? text + ", stopped" : text;
}

// Keeps one decimal, so 1234.56 becomes "1234.6".
std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// Any value but SIGINT reads as SIGTERM, 0 included, so callers must first rule out 0, which means
// that no signal came.
const char* SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

void AddModelNotes(const ModelRun& run, std::vector<std::string>& notes)
{
    const std::string who = "#" + std::to_string(run.index) + " " + NameText(run.params.mlModelName) + ": ";
    if (!run.reason.empty())
    {
        notes.push_back(who + run.reason);
    }
    for (const auto& [result, count] : run.failures)
    {
        notes.push_back(who + "Process returned " + std::to_string(result) + " for " + std::to_string(count) + " of " +
                        std::to_string(run.framesRun) + " frames");
    }
    if (run.deinitResult.value_or(RokResultSuccess) != RokResultSuccess)
    {
        notes.push_back(who + "Deinit returned " + std::to_string(*run.deinitResult));
    }
    if (!run.outputError.empty())
    {
        notes.push_back(who + "cannot write the output: " + run.outputError);
    }
    else if (!run.outputFile.empty())
    {
        notes.push_back(who + "output written to " + NameText(run.outputFile));
    }
}

std::vector<std::string> Notes(const RunReport& report, const RunOptions& options)
{
    std::vector<std::string> notes;
    if (report.stopSignal != 0)
    {
        notes.push_back(std::string("stopped by ") + SignalName(report.stopSignal) +
                        ": the calls running then finished, no further frame was handed out, and every context "
                        "was released with Deinit");
    }
    if (!report.driverBound)
    {
        notes.push_back("Initialize returned " + std::to_string(report.initializeResult) +
                        ": the driver was not loaded or lacks an entry point (see the wrapper's \"dlopen failed\" "
                        "or \"dlsym failed\" line on standard error); " +
                        (options.deviceRoot.empty()
                             ? "no device root is set: on a development host pass --device-root DIR or set "
                               "ZUV_DEVICE_ROOT"
                             : "the driver is looked for at " + NameText(options.deviceRoot + kDriverDevicePath)));
    }
    bool initUnknown = false;
    for (const ModelRun& run : report.runs)
    {
        AddModelNotes(run, notes);
        initUnknown = initUnknown || (run.status == Status::NoContext && !run.initResult);
    }
    if (initUnknown)
    {
        notes.push_back("init \"?\": the wrapper logs \"Init failed: %d\" for an Init that failed and nothing for "
                        "one that returned 0 without a context, so its lines do not tell which of these models failed "
                        "its Init");
    }
    if (!report.contactSheet.empty())
    {
        notes.push_back("contact sheet written to " + NameText(report.contactSheet));
    }
    else if (!report.contactSheetError.empty())
    {
        notes.push_back("no contact sheet: " + report.contactSheetError);
    }
    return notes;
}

// A value where there is one, null where there is none.
template <typename T>
Json OrNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json();
}

Json TextOrNull(const std::string& text)
{
    return text.empty() ? Json() : Json(text);
}

Json ModelJson(const ModelRun& run)
{
    Json json = {{"index", run.index}};
    AddRecordMembers(json, run.params);
    json["context"]          = run.context != nullptr;
    json["duplicate_of"]     = OrNull(run.duplicateOf);
    json["init_result"]      = OrNull(run.initResult);
    json["status"]           = kStatusNames[static_cast<std::size_t>(run.status)];
    json["reason"]           = TextOrNull(run.reason);
    json["driver_reason"]    = TextOrNull(run.driverReason);
    json["frames"]           = run.framesRun;
    json["process_ok"]       = run.processOk;
    json["process_failures"] = Json::array();
    for (const auto& [result, count] : run.failures)
    {
        json["process_failures"].push_back({{"result", result}, {"count", count}});
    }
    const bool timed      = run.framesRun > 0;
    json["latency_us"]    = timed ? Json{{"median", Figure(run.medianUs)}, {"p99", Figure(run.p99Us)}} : Json();
    json["fps"]           = timed ? Figure(run.fps) : Json();
    json["deinit_result"] = OrNull(run.deinitResult);
    json["output"]        = TextOrNull(run.outputFile);
    json["output_error"]  = TextOrNull(run.outputError);
    json["ok"]            = run.Good();
    return json;
}

} // namespace

void PrintRunText(const RunReport& report, const RunOptions& options)
{
    const std::size_t records = report.runs.size();
    std::string       out     = NameText(options.config) + ": " + std::to_string(records) +
                      (records == 1 ? " model" : " models") + ", Initialize returned " +
                      std::to_string(report.initializeResult) +
                      (WrappersOwnResult(report) ? " (" + InitializeMeaning(report) + ")" : std::string()) + "\n";
    out += "device root: " +
           (options.deviceRoot.empty() ? "none (the device's own paths)" : NameText(options.deviceRoot)) +
           "; frames: " + std::to_string(options.frames) + " per thread, " + std::to_string(options.threads) +
           (options.threads == 1 ? " thread" : " threads") +
           "; input: " + (options.input.empty() ? "test pattern" : NameText(options.input)) + "\n";
    out += "driver: " + DriverText(report.driver, report.loadFailure) + "\n\n";

    TextTable table({"#", "model", "runtime", "input", "output", "order", "context", "init", "process", "median_us",
                     "p99_us", "fps", "driver's reason"});
    for (std::size_t column : {0U, 7U, 9U, 10U, 11U})
    {
        table.AlignRight(column);
    }
    for (const ModelRun& run : report.runs)
    {
        const Kren::MLDConfigParams& p      = run.params;
        const bool                   called = InitCalled(run.status);
        const bool                   timed  = run.framesRun > 0;
        table.AddRow({std::to_string(run.index), NameText(p.mlModelName), RuntimeText(p.mlInferenceRuntime),
                      DimsText(p.inBufDims), DimsText(p.outBufDims), ChannelOrderText(p.mlInputChannelOrder),
                      called ? ContextText(run) : "-", called ? InitText(run) : "-", ProcessText(run),
                      timed ? Fixed(run.medianUs) : "-", timed ? Fixed(run.p99Us) : "-", timed ? Fixed(run.fps) : "-",
                      run.driverReason.empty() ? "-" : run.driverReason});
    }
    out += table.Text();

    const std::vector<std::string> notes = Notes(report, options);
    if (!notes.empty())
    {
        out += "\n";
        for (const std::string& note : notes)
        {
            out += note + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
}

void PrintRunJson(const RunReport& report, const RunOptions& options)
{
    Json json = {{"config", options.config},
                 {"device_root", TextOrNull(options.deviceRoot)},
                 {"input", TextOrNull(options.input)},
                 {"frames_per_thread", options.frames},
                 {"threads", options.threads},
                 {"records", report.runs.size()},
                 {"initialize_result", report.initializeResult},
                 {"initialize_result_meaning", InitializeMeaning(report)},
                 {"driver_bound", report.driverBound},
                 {"driver", DriverJson(report.driver)},
                 {"stopped_by", report.stopSignal == 0 ? Json() : Json(SignalName(report.stopSignal))},
                 {"contact_sheet", TextOrNull(report.contactSheet)},
                 {"contact_sheet_error", TextOrNull(report.contactSheetError)},
                 {"models", Json::array()},
                 {"notes", Notes(report, options)}};
    for (const ModelRun& run : report.runs)
    {
        json["models"].push_back(ModelJson(run));
    }
    std::fputs(JsonText(std::move(json)).c_str(), stdout);
}

} // namespace mldwtools
