// Checks of loading and of Init: the file loads with every symbol resolved and leaves the
// process alone; Init per record, a failed Init's slot, and a record destroyed after Init.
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

// Runs Init on a record slot owned by the returned Live, so the record lives as long as the Live
// does. The context is a plain pointer that Live does not release: callers pass it to
// driver.deinit themselves, while the Live still exists.
std::unique_ptr<Live> Bring(const Driver& driver, const Plan& plan, std::size_t index, Reporter& reporter)
{
    auto live    = std::make_unique<Live>();
    live->index  = index;
    live->record = std::make_unique<RecordSlot>(plan.records[index]);
    reporter.Step("Init of " + RecordText(index, plan.records[index]));
    live->result = CallInit(driver, *live->record, live->context);
    // Both conditions are needed: a result of 0 with a null context is as useless to the caller as
    // an error code. The rule is ended here, so a caller that gets null returns without a verdict
    // of its own.
    if (live->result != 0 || live->context == nullptr)
    {
        reporter.End(Verdict::Fail, "Init of record " + std::to_string(index) + " returned " +
                                        std::to_string(live->result) +
                                        " this time, without a context; it gave one before");
        return nullptr;
    }
    return live;
}

// Builds both buffers anew for each call, so nothing carries over from an earlier one. Equal seeds
// and equal fills make two runs comparable. The output is returned even when Process fails, so
// callers have to look at result as well.
std::vector<unsigned char> RunOnce(const Driver& driver, void* context, const Kren::MLDConfigParams& record,
                                   const Plan& plan, std::uint32_t seed, int& result, unsigned char fill)
{
    SlackBuffer input(InputBytes(record, plan.bytesPerPixel));
    SlackBuffer output(OutputBytes(record, plan.bytesPerPixel), fill);
    FillPattern(input.Data(), input.Size(), seed);
    result = driver.process(context, input.Data(), output.Data());
    return output.Bytes();
}

// Reports two rules from one dlopen. The symbol lookup needs the handle, so a file that does not
// load settles both rules at once. The handle is not closed here.
void CheckLoading(const Plan& plan, Reporter& reporter)
{
    reporter.Begin("loads-with-rtld-now");
    reporter.Step("dlopen(RTLD_NOW) of the driver file");
    // dlopen searches the library paths for a name without a slash and opens a name with one as a
    // path. A plan naming "driver.so" therefore becomes "./driver.so", while "out/driver.so" stays
    // as it is.
    const std::string file   = plan.driver.find('/') == std::string::npos ? "./" + plan.driver : plan.driver;
    void*             handle = dlopen(file.c_str(), RTLD_NOW);
    if (handle == nullptr)
    {
        // dlerror returns null when it has no error to tell, and a std::string must not be built
        // from null, hence the fallback text.
        const char* pError = dlerror();
        reporter.Evidence(pError != nullptr ? pError : "dlopen failed");
        reporter.End(Verdict::Fail, "dlopen(RTLD_NOW) refuses the file; the wrapper could not load it either");
        // The second rule is still begun and ended, as not applicable, so that it has an entry in
        // the report even though no symbol was looked up.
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
            // Joins the names with commas and puts none before the first: with Init and Deinit
            // absent the text is "Init, Deinit".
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

// Takes three snapshots of the process: before loading, after loading, and after each live record
// has gone through Init, Process and Deinit. Differences are collected and judged at the end, so
// one change does not hide later ones.
void CheckProcessState(const Plan& plan, const std::vector<std::size_t>& live, Reporter& reporter)
{
    reporter.Begin("process-state-untouched");
    // Standard output goes to a file of our own, so that whatever the driver prints is counted.
    std::FILE* pCapture = std::tmpfile();
    if (pCapture != nullptr)
    {
        dup2(fileno(pCapture), STDOUT_FILENO);
    }
    std::vector<std::string> changes;
    // The first snapshot comes after standard output has been redirected; taken earlier, the
    // check's own dup2 could show up as a change made by the driver.
    const ProcessState       before = CaptureProcessState();
    Driver                   driver;
    std::string              error;
    reporter.Step("loading the driver");
    if (!LoadDriver(plan.driver, driver, error))
    {
        reporter.End(Verdict::Fail, "the driver did not load in this check's process: " + error);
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
        // The result of Process is not judged in this check, which looks only at what the calls
        // leave behind in the process.
        int result = 0;
        RunOnce(driver, model->context, plan.records[index], plan, 1, result);
        driver.deinit(model->context);
    }
    // Compared with the snapshot taken after loading, not with the first one, so a change that
    // loading made and that still stands is not listed a second time.
    for (const std::string& change : CompareProcessState(loaded, CaptureProcessState()))
    {
        changes.push_back("Init, Process or Deinit: " + change);
    }
    // Output to a file is normally held in the stdio buffer. Without the flush, text the driver
    // printed through stdout might not yet count in the file size read below.
    std::fflush(stdout);
    struct stat status
    {
    };
    if (fstat(STDOUT_FILENO, &status) == 0 && status.st_size > 0)
    {
        // At most the first 80 bytes are quoted: after 200 bytes of output the message gives the
        // size as 200 and shows 80. pread reads from offset 0 without moving the file position,
        // and a failed read leaves the quote empty.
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
        reporter.End(Verdict::Pass, "signal dispositions and mask, umask, working folder, locale and standard streams "
                                    "unchanged; nothing written to standard output");
    }
    else
    {
        reporter.End(Verdict::Fail,
                     std::to_string(changes.size()) + " change(s) to state that belongs to the camera process");
    }
}

// Tries every configured record and goes on after a failure, since a driver may refuse some of
// them. Only a run without a single context fails; otherwise the verdict is informative, such as
// "2 of 3 records got a context". An empty plan also ends in the failure.
void CheckInitPerRecord(const Plan& plan, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "init-per-record", reporter, driver))
    {
        return;
    }
    std::size_t contexts = 0;
    for (std::size_t index = 0; index < plan.records.size(); ++index)
    {
        RecordSlot record(plan.records[index]);
        void*      context = nullptr;
        reporter.Step("Init of " + RecordText(index, plan.records[index]));
        const int   result = CallInit(driver, record, context);
        std::string text   = RecordText(index, plan.records[index]) + ": Init returned " + std::to_string(result);
        if (result == 0 && context != nullptr)
        {
            text += ", context " + Pointer(context);
            // Noted under the same condition that Bring later insists on, a result of 0 together
            // with a context.
            reporter.Note("context", std::to_string(index));
            contexts += 1;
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
        if (result == 0 && context != nullptr)
        {
            // The record slot is still in scope here, so this Deinit runs with its record alive.
            // CheckRecordNotKept covers the other case.
            reporter.Step("Deinit of record " + std::to_string(index));
            driver.deinit(context);
        }
    }
    if (contexts == 0)
    {
        reporter.End(Verdict::Fail, "no record got a context: nothing else can be checked");
    }
    else
    {
        reporter.End(Verdict::Info, std::to_string(contexts) + " of " + std::to_string(plan.records.size()) +
                                        " records got a context");
    }
}

// Collects the configured records and the probes into one list and looks at the slot after each
// Init that fails. Successful calls are cleaned up and left out of the count.
void CheckFailedInitSlot(const Plan& plan, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "init-failure-leaves-slot-null", reporter, driver))
    {
        return;
    }
    std::vector<std::pair<std::string, Kren::MLDConfigParams>> cases;
    for (std::size_t index = 0; index < plan.records.size(); ++index)
    {
        cases.emplace_back(RecordText(index, plan.records[index]), plan.records[index]);
    }
    for (auto& probe : Probes(plan))
    {
        cases.push_back(probe);
    }
    std::size_t failed  = 0;
    std::size_t written = 0;
    for (const auto& [name, params] : cases)
    {
        RecordSlot record(params);
        // The slot starts as null for each case, so a value found in it after a failed call was
        // put there by that call.
        void*      context = nullptr;
        reporter.Step("Init of " + name);
        const int result = CallInit(driver, record, context);
        if (result == 0)
        {
            if (context != nullptr)
            {
                driver.deinit(context);
            }
            // rfind with position 0 can match only at the start of the name, which makes it a
            // prefix test. An accepted probe is worth a line of evidence, but it does not affect
            // the verdict.
            if (name.rfind("probe", 0) == 0)
            {
                reporter.Evidence(name + ": accepted (Init returned 0" +
                                  std::string(context != nullptr ? " with a context)" : ")"));
            }
            continue;
        }
        failed += 1;
        // A pointer left by a failed Init is only reported and is not passed to Deinit, because
        // nothing says that it refers to a context.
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
    // One written slot outweighs any number of correct failures: with 5 failed calls of which 1
    // wrote, the rule fails. Without any failed call there was nothing to observe, so the rule
    // does not apply.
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

// Compares two contexts made from equal records. One keeps its record, the other has its record
// destroyed right after Init, so that a difference between them points to the driver still reading
// the record.
void CheckRecordNotKept(const Plan& plan, const std::vector<std::size_t>& live, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "init-keeps-no-pointer-into-record", reporter, driver))
    {
        return;
    }
    std::size_t differing = 0;
    for (std::size_t index : live)
    {
        const std::unique_ptr<Live> kept = Bring(driver, plan, index, reporter);
        if (!kept)
        {
            return;
        }
        RecordSlot record(plan.records[index]);
        void*      context = nullptr;
        reporter.Step("Init of record " + std::to_string(index) + " whose record is destroyed afterwards");
        if (CallInit(driver, record, context) != 0 || context == nullptr)
        {
            reporter.End(Verdict::Fail, "a second Init of record " + std::to_string(index) + " gave no context");
            return;
        }
        // This has to come after Init and before the first Process on the context, so that
        // whatever Process reads through a kept pointer is the overwritten memory.
        record.Poison();
        int keptResult     = 0;
        int poisonedResult = 0;
        reporter.Step("Process of record " + std::to_string(index) + " with its record alive");
        // The context with the living record gives the reference. Both runs use seed 7 and the
        // same fill, which leaves the state of the record as the intended difference.
        const std::vector<unsigned char> expected =
            RunOnce(driver, kept->context, plan.records[index], plan, 7, keptResult);
        reporter.Step("Process of record " + std::to_string(index) + " after its record was destroyed and overwritten");
        const std::vector<unsigned char> got = RunOnce(driver, context, plan.records[index], plan, 7, poisonedResult);
        const std::string                difference = Difference(expected, got);
        // A different result counts even when the outputs are equal, for instance when both
        // buffers still hold nothing but the fill.
        if (!difference.empty() || keptResult != poisonedResult)
        {
            differing += 1;
            reporter.Evidence("record " + std::to_string(index) + ": Process returned " +
                              std::to_string(poisonedResult) + " (" + std::to_string(keptResult) +
                              " with the record alive); " + (difference.empty() ? "outputs equal" : difference));
        }
        else
        {
            reporter.Evidence("record " + std::to_string(index) + ": same result and output with the record destroyed");
        }
        reporter.Step("Deinit of record " + std::to_string(index) + " after its record was destroyed");
        // Deinit is called for the context without a record too, as a driver might follow a kept
        // pointer only while cleaning up.
        driver.deinit(context);
        driver.deinit(kept->context);
    }
    if (differing > 0)
    {
        reporter.End(
            Verdict::Fail,
            "Process works differently once the record handed to Init is gone: the driver keeps a pointer into it");
    }
    else
    {
        reporter.End(Verdict::Pass, "each record was destroyed and its memory overwritten with 0xa5 right after Init; "
                                    "Process and Deinit did not notice");
    }
}

} // namespace drivercheck
