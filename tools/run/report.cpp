// mldw-run's report: the table and notes for people, one JSON document for scripts.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "json_output.h"
#include "records_output.h"
#include "run_model.h"

namespace mldwtools
{

const char* StatusName(Status status)
{
    switch (status)
    {
    case Status::Ran:
        return "ran";
    case Status::Stopped:
        return "stopped";
    case Status::DriverNotBound:
        return "driver-not-bound";
    case Status::NoContext:
        return "no-context";
    case Status::Duplicate:
        return "duplicate-name";
    case Status::NotInitialised:
        return "not-initialised";
    case Status::InputMismatch:
        return "input-mismatch";
    case Status::NoBuffers:
        return "no-buffers";
    }
    return "";
}

namespace
{

// "-" where Init was never called for the record; "?" where it was but its result is unknown.
std::string InitText(const ModelRun& run)
{
    if (run.status == Status::NotInitialised || run.status == Status::DriverNotBound)
    {
        return "-";
    }
    return run.initKnown ? std::to_string(run.initResult) : "?";
}

std::string ContextText(const ModelRun& run)
{
    if (run.status == Status::NotInitialised || run.status == Status::DriverNotBound)
    {
        return "-";
    }
    if (run.duplicateOf != kNone)
    {
        return "#" + std::to_string(run.duplicateOf) + "'s";
    }
    return run.ownContext ? "yes" : "no";
}

std::string ProcessText(const ModelRun& run)
{
    if (!run.Timed())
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

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

const char* SignalName(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

std::vector<std::string> Notes(const RunReport& report)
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
        std::string note = "Initialize returned " + std::to_string(report.initializeResult) +
                           ": the driver was not loaded or lacks an entry point (see the wrapper's \"dlopen "
                           "failed\" or \"dlsym failed\" line on standard error)";
        note +=
            report.deviceRoot.empty()
                ? "; no device root is set: on a development host pass --device-root DIR or set ZUV_DEVICE_ROOT"
                : "; the driver is looked for at " + report.deviceRoot + "/usr/lib/camera/components/libmldriver.so.0";
        notes.push_back(note);
    }
    bool initUnknown = false;
    for (const ModelRun& run : report.runs)
    {
        const std::string who = "#" + std::to_string(run.index) + " " + NameText(run.params.mlModelName) + ": ";
        if (!run.reason.empty())
        {
            notes.push_back(who + run.reason);
        }
        if (run.status == Status::NoContext && !run.initKnown)
        {
            initUnknown = true;
        }
        for (const auto& [result, count] : run.failures)
        {
            notes.push_back(who + "Process returned " + std::to_string(result) + " for " + std::to_string(count) +
                            " of " + std::to_string(run.framesRun) + " frames");
        }
        if (run.deinitCalled && run.deinitResult != RokResultSuccess)
        {
            notes.push_back(who + "Deinit returned " + std::to_string(run.deinitResult));
        }
        if (!run.outputError.empty())
        {
            notes.push_back(who + "cannot write the output: " + run.outputError);
        }
        else if (!run.outputFile.empty())
        {
            notes.push_back(who + "output written to " + run.outputFile);
        }
    }
    if (initUnknown)
    {
        notes.push_back("init \"?\": Initialize returns only the last model's Init result. A model without a "
                        "context either failed its Init, which the wrapper logs as \"Init failed: %d\" on "
                        "standard error, or its Init returned 0 without a context");
    }
    return notes;
}

Json ModelJson(const ModelRun& run)
{
    Json json = {{"index", run.index}};
    AddRecordMembers(json, run.params);
    json["context"]          = run.ownContext;
    json["duplicate_of"]     = run.duplicateOf == kNone ? Json() : Json(run.duplicateOf);
    json["init_result"]      = run.initKnown ? Json(run.initResult) : Json();
    json["status"]           = StatusName(run.status);
    json["reason"]           = run.reason.empty() ? Json() : Json(run.reason);
    json["frames"]           = run.framesRun;
    json["process_ok"]       = run.processOk;
    json["process_failures"] = Json::array();
    for (const auto& [result, count] : run.failures)
    {
        json["process_failures"].push_back({{"result", result}, {"count", count}});
    }
    const bool timed      = run.Timed();
    json["latency_us"]    = timed ? Json{{"median", Figure(run.medianUs)}, {"p99", Figure(run.p99Us)}} : Json();
    json["fps"]           = timed ? Figure(run.fps) : Json();
    json["deinit_result"] = run.deinitCalled ? Json(run.deinitResult) : Json();
    json["output"]        = run.outputFile.empty() ? Json() : Json(run.outputFile);
    json["output_error"]  = run.outputError.empty() ? Json() : Json(run.outputError);
    json["ok"]            = run.Good();
    return json;
}

} // namespace

void PrintRunText(const RunReport& report, const RunOptions& options)
{
    std::string out = report.config + ": " + std::to_string(report.records) +
                      (report.records == 1 ? " model" : " models") + ", Initialize returned " +
                      std::to_string(report.initializeResult) + "\n";
    out += "device root: " +
           (report.deviceRoot.empty() ? std::string("none (the device's own paths)") : report.deviceRoot) +
           "; frames: " + std::to_string(options.frames) + " per thread, " + std::to_string(options.threads) +
           (options.threads == 1 ? " thread" : " threads") +
           "; input: " + (report.input.empty() ? std::string("test pattern") : report.input) + "\n\n";

    TextTable table({"#", "model", "runtime", "input", "output", "order", "context", "init", "process", "median_us",
                     "p99_us", "fps"});
    for (std::size_t column : {0U, 7U, 9U, 10U, 11U})
    {
        table.AlignRight(column);
    }
    for (const ModelRun& run : report.runs)
    {
        const Kren::MLDConfigParams& p     = run.params;
        const bool                   timed = run.Timed();
        table.AddRow({std::to_string(run.index), NameText(p.mlModelName), RuntimeText(p.mlInferenceRuntime),
                      DimsText(p.inBufDims), DimsText(p.outBufDims), ChannelOrderText(p.mlInputChannelOrder),
                      ContextText(run), InitText(run), ProcessText(run), timed ? Fixed(run.medianUs, 1) : "-",
                      timed ? Fixed(run.p99Us, 1) : "-", timed ? Fixed(run.fps, 1) : "-"});
    }
    out += table.Text();

    const std::vector<std::string> notes = Notes(report);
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
    Json json = {{"config", report.config},
                 {"device_root", report.deviceRoot.empty() ? Json() : Json(report.deviceRoot)},
                 {"input", report.input.empty() ? Json() : Json(report.input)},
                 {"frames_per_thread", options.frames},
                 {"threads", options.threads},
                 {"records", report.records},
                 {"initialize_result", report.initializeResult},
                 {"driver_bound", report.driverBound},
                 {"stopped_by", report.stopSignal == 0 ? Json() : Json(SignalName(report.stopSignal))},
                 {"models", Json::array()},
                 {"notes", Notes(report)}};
    for (const ModelRun& run : report.runs)
    {
        json["models"].push_back(ModelJson(run));
    }
    std::fputs(JsonText(std::move(json)).c_str(), stdout);
}

} // namespace mldwtools
