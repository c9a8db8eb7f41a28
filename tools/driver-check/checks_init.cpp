// Checks of loading and of Init: the file loads with every symbol resolved and leaves the
// process and the calling thread alone; Init per record (and the first calls' cost), a failed
// Init's slot, and the record made inaccessible once Init has returned.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "checks_internal.h"
#include "process_facts.h"

namespace drivercheck
{

namespace
{

// The text form of the address is left to the C library's %p. snprintf stops at 31 characters plus
// the terminator, so a longer form would be cut and not overflow the array.
std::string Pointer(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// Records that any driver has to refuse, derived from the first configured record so that
// only the one field is wrong.
std::vector<std::pair<std::string, Kren::MLDConfigParams>> Probes(const Plan& plan)
{
    // This fixed CPU record is used only when the plan has no records, so that probes can be built
    // even then. Otherwise the first configured record replaces it as a whole.
    Kren::MLDConfigParams base{
        "driver-check-probe", Kren::MLRuntime::RuntimeCPU, {48, 64}, {24, 32}, Kren::MLInputChannelOrder::RGB};
    if (!plan.records.empty())
    {
        base = plan.records.front();
    }
    std::vector<std::pair<std::string, Kren::MLDConfigParams>> probes;
    // Each probe begins again from base. Without these resets runtime 99 would still be set in the
    // channel order probe, and a refusal there would no longer point to one cause.
    Kren::MLDConfigParams                                      probe = base;
    probe.mlInferenceRuntime                                         = static_cast<Kren::MLRuntime>(99);
    probes.emplace_back("probe: runtime 99", probe);
    probe                     = base;
    probe.mlInputChannelOrder = static_cast<Kren::MLInputChannelOrder>(99);
    probes.emplace_back("probe: channel order 99", probe);
    probe            = base;
    // The two dimension probes overwrite the input and the output sizes together, while runtime
    // and channel order are back to the values of base.
    probe.inBufDims  = {0, 0};
    probe.outBufDims = {0, 0};
    probes.emplace_back("probe: all dimensions 0", probe);
    probe            = base;
    probe.inBufDims  = {-1, -1};
    probe.outBufDims = {-1, -1};
    probes.emplace_back("probe: all dimensions -1", probe);
    return probes;
}

} // namespace

// Leaves the rule in one of two states that the caller has to respect: on true it is open and the
// caller must end it, on false it has already been ended and the caller should just return.
bool LoadAndBegin(const Plan& plan, const std::string& rule, Reporter& reporter, Driver& driver)
{
    reporter.Step("loading the driver");
    std::string error;
    const bool  loaded = LoadDriver(plan.driver, driver, error);
    // The rule begins after the load attempt but before its outcome is looked at, so that the
    // failure verdict below has an open rule to end.
    reporter.Begin(rule);
    if (loaded)
    {
        return true;
    }
    reporter.End(Verdict::Fail, "the driver did not load in this check's process: " + error);
    return false;
}

bool LoadForRule(const Plan& plan, Reporter& reporter, Driver& driver)
{
    reporter.Step("loading the driver");
    std::string error;
    if (LoadDriver(plan.driver, driver, error))
    {
        return true;
    }
    reporter.End(Verdict::Fail, "the driver did not load in this check's process: " + error);
    return false;
}

std::unique_ptr<Live> Bring(const Driver& driver, const Plan& plan, std::size_t index, Reporter& reporter)
{
    auto live    = std::make_unique<Live>();
    live->index  = index;
    live->record = std::make_unique<RecordSlot>(plan.records[index]);
    reporter.Step("Init of " + RecordText(index, plan.records[index]));
    live->result = driver.Init(static_cast<long>(index), *live->record, live->context);
    if (live->result != 0 || live->context == nullptr)
    {
        reporter.End(Verdict::Fail, "Init of record " + std::to_string(index) + " returned " +
                                        std::to_string(live->result) +
                                        " this time, without a context; it gave one before");
        return nullptr;
    }
    return live;
}

std::vector<unsigned char> RunOnce(const Driver& driver, std::size_t index, void* context, const Plan& plan,
                                   std::uint32_t seed, int& result, unsigned char fill)
{
    const Kren::MLDConfigParams& record = plan.records[index];
    SlackBuffer                  input(InputBytes(record, plan.bytesPerPixel));
    SlackBuffer                  output(OutputBytes(record, plan.bytesPerPixel), fill);
    FillPattern(input.Data(), input.Size(), seed);
    result = driver.Process(static_cast<long>(index), context, input.Data(), output.Data());
    return output.Bytes();
}

void CheckLoading(const Plan& plan, const Facts& /*facts*/, Reporter& reporter)
{
    reporter.Begin("loads-with-rtld-now");
    reporter.Step("dlopen(RTLD_NOW) of the driver file");
    const std::string file   = plan.driver.find('/') == std::string::npos ? "./" + plan.driver : plan.driver;
    void*             handle = nullptr;
    {
        const CallScope call(Call::Load, -1);
        handle = dlopen(file.c_str(), RTLD_NOW);
    }
    if (handle == nullptr)
    {
        const char* pError = dlerror();
        reporter.Evidence(pError != nullptr ? pError : "dlopen failed");
        reporter.End(Verdict::Fail, "dlopen(RTLD_NOW) refuses the file; the wrapper could not load it either");
        reporter.Begin("exports-entry-points");
        reporter.End(Verdict::NotApplicable, "the file does not load");
        return;
    }
    reporter.End(Verdict::Pass, "dlopen(RTLD_NOW) loads it: every symbol it needs is resolved, its constructors ran");

    reporter.Begin("exports-entry-points");
    std::string missing;
    for (const char* pName : {"Init", "Process", "Deinit"})
    {
        void* address = dlsym(handle, pName);
        reporter.Evidence(std::string(pName) + ": " + (address != nullptr ? Pointer(address) : "missing"));
        if (address == nullptr)
        {
            missing += missing.empty() ? pName : std::string(", ") + pName;
        }
    }
    if (missing.empty())
    {
        reporter.End(Verdict::Pass, "dlsym finds Init, Process and Deinit");
    }
    else
    {
        reporter.End(Verdict::Fail, "no " + missing + ": the wrapper refuses a driver without all three");
    }
}

void CheckProcessState(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    reporter.Begin("process-state-untouched");
    // Standard output goes to a file of our own, so that whatever the driver prints is counted.
    std::FILE* pCapture = std::tmpfile();
    if (pCapture != nullptr)
    {
        dup2(fileno(pCapture), STDOUT_FILENO);
    }
    std::vector<std::string> changes;
    const ProcessState       before = CaptureProcessState();
    Driver                   driver;
    if (!LoadForRule(plan, reporter, driver))
    {
        return;
    }
    const ProcessState loaded = CaptureProcessState();
    for (const std::string& change : CompareProcessState(before, loaded))
    {
        changes.push_back("loading: " + change);
    }
    for (std::size_t index : live)
    {
        const std::unique_ptr<Live> model = Bring(driver, plan, index, reporter);
        if (!model)
        {
            return;
        }
        reporter.Step("Process and Deinit of record " + std::to_string(index));
        int result = 0;
        RunOnce(driver, index, model->context, plan, 1, result);
        driver.Deinit(static_cast<long>(index), model->context);
    }
    for (const std::string& change : CompareProcessState(loaded, CaptureProcessState()))
    {
        changes.push_back("Init, Process or Deinit: " + change);
    }
    std::fflush(stdout);
    struct stat status
    {
    };
    if (fstat(STDOUT_FILENO, &status) == 0 && status.st_size > 0)
    {
        std::string   head(80, '\0');
        const ssize_t length = pread(STDOUT_FILENO, head.data(), head.size(), 0);
        head.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        changes.push_back("wrote " + std::to_string(status.st_size) + " bytes to standard output, beginning \"" + head +
                          "\"");
    }
    for (const std::string& change : changes)
    {
        reporter.Evidence(change);
    }
    if (changes.empty())
    {
        reporter.Evidence(
            "compared before and after loading, and after Init, Process and Deinit of every record with a context");
        reporter.End(Verdict::Pass, "signal dispositions, umask, working folder, locale and standard streams "
                                    "unchanged; nothing written to standard output");
    }
    else
    {
        reporter.End(Verdict::Fail,
                     std::to_string(changes.size()) + " change(s) to state that belongs to the camera process");
    }
}

// The state of the thread that calls, snapshot before loading and after every call, so that a
// change is named with the call that made it.
void CheckCallingThread(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    reporter.Begin("calling-thread-untouched");
    std::vector<std::string> changes;
    ThreadState              last  = CaptureThreadState();
    const auto               after = [&](const std::string& call) {
        ThreadState now = CaptureThreadState();
        for (const std::string& change : CompareThreadState(last, now))
        {
            changes.push_back("after " + call + ": " + change);
        }
        last = std::move(now);
    };
    Driver driver;
    if (!LoadForRule(plan, reporter, driver))
    {
        return;
    }
    after("loading");
    for (std::size_t index : facts.live)
    {
        const std::string           record = " of record " + std::to_string(index);
        const std::unique_ptr<Live> model  = Bring(driver, plan, index, reporter);
        if (!model)
        {
            return;
        }
        after("Init" + record);
        for (unsigned call = 0; call < 2; ++call)
        {
            reporter.Step("Process" + record);
            int result = 0;
            RunOnce(driver, index, model->context, plan, 1 + call, result);
            after("Process" + record);
        }
        reporter.Step("Deinit" + record);
        driver.Deinit(static_cast<long>(index), model->context);
        after("Deinit" + record);
    }
    for (const std::string& change : changes)
    {
        reporter.Evidence(change);
    }
    if (changes.empty())
    {
        reporter.Evidence("compared before and after loading, and after each Init, Process and Deinit of every record "
                          "with a context");
        reporter.End(Verdict::Pass, "CPU affinity, scheduling, name, signal mask and floating-point environment of the "
                                    "calling thread unchanged");
    }
    else
    {
        reporter.End(Verdict::Fail, std::to_string(changes.size()) +
                                        " change(s) to the calling thread, which belongs to the camera's caller");
    }
}

// Also measures each record's first Init and first Process, which set the time limits of every
// later call.
void CheckInitPerRecord(const Plan& plan, const Facts& /*facts*/, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "init-per-record", reporter, driver))
    {
        return;
    }
    std::vector<std::unique_ptr<Live>> models;
    for (std::size_t index = 0; index < plan.records.size(); ++index)
    {
        auto model    = std::make_unique<Live>();
        model->index  = index;
        model->record = std::make_unique<RecordSlot>(plan.records[index]);
        reporter.Step("Init of " + RecordText(index, plan.records[index]));
        const double start = NowMicroseconds();
        model->result      = driver.Init(static_cast<long>(index), *model->record, model->context);
        reporter.Note("first-init", std::to_string((NowMicroseconds() - start) / 1e6));
        const int   result = model->result;
        std::string text   = RecordText(index, plan.records[index]) + ": Init returned " + std::to_string(result);
        if (result == 0 && model->context != nullptr)
        {
            text += ", context " + Pointer(model->context);
            reporter.Note("context", std::to_string(index));
            models.push_back(std::move(model));
        }
        else if (result == 0)
        {
            text += " without a context (the wrapper registers nothing)";
        }
        else
        {
            text += ", no context";
        }
        if (result == 5)
        {
            text +=
                "; 5 is the wrapper's own RokResultEInvalidPointer, which a caller cannot tell from a wrapper failure";
        }
        reporter.Evidence(text);
    }
    if (models.empty())
    {
        reporter.End(Verdict::Fail, "no record got a context: nothing else can be checked");
        return;
    }
    reporter.End(Verdict::Info, std::to_string(models.size()) + " of " + std::to_string(plan.records.size()) +
                                    " records got a context");
    for (const auto& model : models)
    {
        reporter.Step("first Process of record " + std::to_string(model->index) + ", timed");
        int          result = 0;
        const double start  = NowMicroseconds();
        RunOnce(driver, model->index, model->context, plan, 1, result);
        reporter.Note("first-process", std::to_string((NowMicroseconds() - start) / 1e6));
    }
    for (const auto& model : models)
    {
        reporter.Step("Deinit of record " + std::to_string(model->index));
        driver.Deinit(static_cast<long>(model->index), model->context);
    }
}

void CheckFailedInitSlot(const Plan& plan, const Facts& /*facts*/, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "init-failure-leaves-slot-null", reporter, driver))
    {
        return;
    }
    struct Case
    {
        std::string           name;
        Kren::MLDConfigParams params;
        long                  record; // -1 for a probe
    };
    std::vector<Case> cases;
    for (std::size_t index = 0; index < plan.records.size(); ++index)
    {
        cases.push_back(Case{RecordText(index, plan.records[index]), plan.records[index], static_cast<long>(index)});
    }
    for (auto& probe : Probes(plan))
    {
        cases.push_back(Case{probe.first, probe.second, -1});
    }
    std::size_t failed  = 0;
    std::size_t written = 0;
    for (const auto& [name, params, index] : cases)
    {
        RecordSlot record(params);
        void*      context = nullptr;
        reporter.Step("Init of " + name);
        const int result = driver.Init(index, record, context);
        if (result == 0)
        {
            if (context != nullptr)
            {
                driver.Deinit(index, context);
            }
            if (name.rfind("probe", 0) == 0)
            {
                reporter.Evidence(name + ": accepted (Init returned 0" +
                                  std::string(context != nullptr ? " with a context)" : ")"));
            }
            continue;
        }
        failed += 1;
        if (context != nullptr)
        {
            written += 1;
            reporter.Evidence(name + ": Init returned " + std::to_string(result) + " and wrote " + Pointer(context) +
                              " into the context slot");
        }
        else
        {
            reporter.Evidence(name + ": Init returned " + std::to_string(result) + ", slot left null");
        }
    }
    if (written > 0)
    {
        const std::string count = std::to_string(written);
        reporter.End(Verdict::Fail, count +
                                        " failed Init call(s) wrote into the context slot; a caller that checks the "
                                        "slot rather than the result takes a context that does not exist");
    }
    else if (failed == 0)
    {
        reporter.End(Verdict::NotApplicable, "no Init call failed, not even for the probe records");
    }
    else
    {
        reporter.End(Verdict::Pass, "every failed Init (" + std::to_string(failed) + ") left the slot null");
    }
}

// The record each Init got is made inaccessible once Init has returned, its name's characters
// included, so that a pointer kept into it faults in the very call that follows it.
void CheckRecordNotKept(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "init-keeps-no-pointer-into-record", reporter, driver))
    {
        return;
    }
    for (std::size_t index : facts.live)
    {
        const long record = static_cast<long>(index);
        RecordSlot params(plan.records[index], true);
        void*      context = nullptr;
        reporter.Step("Init of " + RecordText(index, plan.records[index]));
        if (driver.Init(record, params, context) != 0 || context == nullptr)
        {
            reporter.End(Verdict::Fail, "Init of record " + std::to_string(index) + " gave no context this time");
            return;
        }
        if (!params.Protect(record))
        {
            reporter.End(Verdict::NotApplicable, "the record's pages cannot be made inaccessible here");
            return;
        }
        for (unsigned call = 1; call <= 3; ++call)
        {
            reporter.Step("Process of record " + std::to_string(index) + " after Init returned, call " +
                          std::to_string(call) + ", with the record inaccessible");
            int result = 0;
            RunOnce(driver, index, context, plan, 7 + call, result);
        }
        reporter.Step("Deinit of record " + std::to_string(index) + " with the record inaccessible");
        driver.Deinit(record, context);
        ClearWatchedRegions();
        reporter.Evidence("record " + std::to_string(index) + ": 3 Process calls and Deinit did not touch the record");
    }
    reporter.End(Verdict::Pass, "the record of each Init, its name's characters included, was inaccessible from the "
                                "moment Init returned; Process and Deinit never touched it");
}

} // namespace drivercheck
