// Checks of release: Deinit of each context, memory flat over many rounds, descriptors and
// threads given back; and the timing figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "checks_internal.h"
#include "process_facts.h"

namespace drivercheck
{

namespace
{

// One Init, Process and Deinit of every record with a context, on buffers made beforehand,
// so that the check itself allocates nothing in the loop.
struct Round
{
    // Position in plan.records, carried along because the vector of rounds holds the live records
    // only, so its own indexes may differ.
    std::size_t                  index;
    // A copy, from which RunRound builds a new RecordSlot in every round, so each Init starts from
    // the same parameters.
    Kren::MLDConfigParams        params;
    std::unique_ptr<SlackBuffer> input;
    std::unique_ptr<SlackBuffer> output;
};

// Each record goes through Init, Process and Deinit before the next one starts, so one context at
// a time is alive. On false the rule already has its Fail verdict, and the caller must return
// without ending it again. The results of Process and Deinit are not looked at here; CheckDeinit
// is the check that judges Deinit.
bool RunRound(const Driver& driver, std::vector<Round>& rounds, Reporter& reporter, bool step)
{
    for (Round& round : rounds)
    {
        RecordSlot record(round.params);
        void*      context = nullptr;
        // A step costs a string and a write to the pipe per record, so CheckMemory asks for it in
        // the first warm-up round only.
        if (step)
        {
            reporter.Step("Init, Process and Deinit of record " + std::to_string(round.index));
        }
        if (CallInit(driver, record, context) != 0 || context == nullptr)
        {
            reporter.End(Verdict::Fail,
                         "Init of record " + std::to_string(round.index) + " gave no context in a later round");
            return false;
        }
        driver.process(context, round.input->Data(), round.output->Data());
        driver.deinit(context);
    }
    return true;
}

// The entries of live are indexes into plan.records and must be in range, since operator[] does
// not check them. The rounds come out in the order of live.
std::vector<Round> MakeRounds(const Plan& plan, const std::vector<std::size_t>& live)
{
    std::vector<Round> rounds;
    for (std::size_t index : live)
    {
        const Kren::MLDConfigParams& record = plan.records[index];
        // The buffers sit behind unique_ptr, so they keep their addresses when the vector grows
        // and moves its elements. It also makes Round move-only, hence the std::move below.
        Round round{index, record, std::make_unique<SlackBuffer>(InputBytes(record, plan.bytesPerPixel)),
                    std::make_unique<SlackBuffer>(OutputBytes(record, plan.bytesPerPixel))};
        FillPattern(round.input->Data(), round.input->Size(), 13);
        rounds.push_back(std::move(round));
    }
    return rounds;
}

// A leak grows in every block; noise (a page here, an arena there) does not.
bool Grows(const std::vector<double>& samples, double threshold)
{
    // One sample that is equal or lower is enough to answer false, whatever the total. In MiB, 10,
    // 12, 12, 20 stops at the third sample, while 10, 11, 12, 13 passes the loop and reaches the
    // threshold test with a growth of 3.
    for (std::size_t i = 1; i < samples.size(); ++i)
    {
        if (samples[i] <= samples[i - 1])
        {
            return false;
        }
    }
    // The samples must not be empty, as front and back need an element; CheckMemory passes four.
    return samples.back() - samples.front() >= threshold;
}

// Joins the samples as whole numbers for an evidence line: 4096 and 8192 become "4096, 8192".
std::string Figures(const std::vector<double>& samples)
{
    std::string text;
    for (double sample : samples)
    {
        char number[32];
        std::snprintf(number, sizeof(number), "%s%.0f", text.empty() ? "" : ", ", sample);
        text += number;
    }
    return text;
}

// Takes the values by copy, so that sorting leaves the caller's samples in the order they were
// measured.
double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
    {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least fraction of the values at or below it.
    std::size_t rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    // Adding 0.999999 before the cast rounds a fraction up. For 5 values, 0.5 gives 3.499999 and
    // so rank 3, the middle one; 0.99 gives 5.949999 and so rank 5, the largest. The clamp keeps
    // rank - 1 a valid index even for a fraction of 0 or above 1.
    rank             = std::min(std::max<std::size_t>(rank, 1), values.size());
    return values[rank - 1];
}

// Lists the ids found in after but not in before, each with its text if there is one, such as "5
// (name), 7". Only ids are compared: one present in both maps is left out even if its text has
// changed. An empty string means nothing new.
std::string Difference(const std::map<int, std::string>& before, const std::map<int, std::string>& after)
{
    std::string text;
    for (const auto& [id, what] : after)
    {
        if (before.count(id) == 0)
        {
            text += (text.empty() ? "" : ", ") + std::to_string(id) + (what.empty() ? "" : " (" + what + ")");
        }
    }
    return text;
}

} // namespace

// Brings up one record at a time, runs Process once so that Deinit meets a context that has been
// used, and then releases it. The result of Process is not judged here.
void CheckDeinit(const Plan& plan, const std::vector<std::size_t>& live, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "deinit-releases-each-context", reporter, driver))
    {
        return;
    }
    std::size_t failed = 0;
    for (std::size_t index : live)
    {
        const std::unique_ptr<Live> model = Bring(driver, plan, index, reporter);
        if (!model)
        {
            return;
        }
        int result = 0;
        reporter.Step("Process of record " + std::to_string(index));
        RunOnce(driver, model->context, plan.records[index], plan, 17, result);
        // Sent before the call, so that if Deinit crashes or hangs, RunInChild can name this
        // record in the evidence.
        reporter.Step("Deinit of record " + std::to_string(index));
        const int released = driver.deinit(model->context);
        reporter.Evidence("record " + std::to_string(index) + ": Deinit returned " + std::to_string(released));
        // A failure is counted and the loop goes on, so the evidence holds a Deinit result for
        // every live record, not just for those up to the first failure.
        failed += released != 0 ? 1U : 0U;
    }
    if (failed > 0)
    {
        reporter.End(Verdict::Fail, std::to_string(failed) + " Deinit call(s) failed: the wrapper keeps such a context "
                                                             "registered, and the caller cannot release it");
    }
    else
    {
        reporter.End(Verdict::Pass, "Deinit returned 0 for every context");
    }
}

// Judges two rules from one series of rounds: resident size and heap in use are sampled at the
// same points. The heap rule begins only after the resident rule has its verdict, so a crash
// during the rounds is charged to the resident rule.
void CheckMemory(const Plan& plan, const std::vector<std::size_t>& live, bool heapApplies, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "memory-resident-flat", reporter, driver))
    {
        return;
    }
    std::vector<Round> rounds = MakeRounds(plan, live);
    // With plan.rounds at 100 this gives 10 warm-up rounds and blocks of 33, so 99 measured
    // rounds. The lower bounds keep a small plan working: 5 rounds give a warm-up of 2 and blocks
    // of 1. Memory that is taken once and then kept should be in place before the first sample.
    const unsigned     warmUp = std::max(2U, plan.rounds / 10);
    const unsigned     block  = std::max(1U, plan.rounds / 3);
    for (unsigned i = 0; i < warmUp; ++i)
    {
        if (!RunRound(driver, rounds, reporter, i == 0))
        {
            return;
        }
    }
    std::vector<double> resident;
    std::vector<double> heap;
    std::size_t         bytes     = 0;
    // Whether a heap figure exists is asked once here. The calls in the loop drop that answer, and
    // the samples they add are judged only if heapKnown is true.
    const bool          heapKnown = HeapInUse(bytes);
    // Pass 0 runs no rounds and takes the baseline; passes 1 to 3 each run a block and sample
    // after it. That makes four samples with three steps between them for Grows.
    for (unsigned b = 0; b <= 3; ++b)
    {
        if (b > 0)
        {
            reporter.Step("block " + std::to_string(b) + " of 3: " + std::to_string(block) + " rounds");
            for (unsigned i = 0; i < block; ++i)
            {
                if (!RunRound(driver, rounds, reporter, false))
                {
                    return;
                }
            }
        }
        resident.push_back(static_cast<double>(ResidentBytes()));
        HeapInUse(bytes);
        heap.push_back(static_cast<double>(bytes));
    }
    // Turns total growth into growth per round over the three blocks. With blocks of 33, a growth
    // of 405504 bytes over 99 rounds is 4096 per round.
    const double perRound = 1.0 / (3.0 * block);
    reporter.Evidence("resident bytes after " + std::to_string(warmUp) + " warm-up rounds and after each block of " +
                      std::to_string(block) + " rounds: " + Figures(resident));
    reporter.Measure("resident_growth_bytes_per_round", (resident.back() - resident.front()) * perRound);
    // Resident size counts whole pages, and under emulation also the emulator's own memory:
    // only growth in every block and of at least 2 MiB in all is taken for a leak.
    if (Grows(resident, 2.0 * 1024 * 1024))
    {
        reporter.End(Verdict::Fail, "resident size grows with every block of Init/Process/Deinit rounds");
    }
    else
    {
        reporter.End(Verdict::Pass,
                     "resident size flat over " + std::to_string(3 * block) + " rounds of Init, Process and Deinit");
    }

    // No further rounds are run for this rule; it uses the heap samples taken above.
    reporter.Begin("memory-heap-flat");
    if (!heapApplies)
    {
        reporter.End(Verdict::NotApplicable, "the driver imports none of malloc, calloc, realloc and operator new");
        return;
    }
    if (!heapKnown)
    {
        reporter.End(Verdict::NotApplicable, "the C allocator gives no figure of the heap in use here");
        return;
    }
    reporter.Evidence("heap bytes in use after the warm-up and after each block: " + Figures(heap));
    reporter.Measure("heap_growth_bytes_per_round", (heap.back() - heap.front()) * perRound);
    // The threshold is for the whole series, not per round. A steady leak of 16 bytes per round
    // adds 528 bytes in each block of 33 and 1584 in all, which is enough to fail.
    if (Grows(heap, 1024.0))
    {
        char text[128];
        std::snprintf(text, sizeof(text), "heap in use grows by %.0f bytes per round of Init, Process and Deinit",
                      (heap.back() - heap.front()) * perRound);
        reporter.End(Verdict::Fail, text);
    }
    else
    {
        reporter.End(Verdict::Pass,
                     "heap in use flat over " + std::to_string(3 * block) + " rounds of Init, Process and Deinit");
    }
}

// Begins its rule itself rather than through LoadAndBegin, because the first snapshots must be
// taken before the driver is loaded. What the driver opens or starts while loading therefore
// counts too if it is still there after the last Deinit.
void CheckReleases(const Plan& plan, const std::vector<std::size_t>& live, Reporter& reporter)
{
    reporter.Begin("release-file-descriptors");
    const std::map<int, std::string> fdsBefore     = OpenDescriptors();
    const std::map<int, std::string> threadsBefore = Threads();
    Driver                           driver;
    std::string                      error;
    reporter.Step("loading the driver");
    if (!LoadDriver(plan.driver, driver, error))
    {
        reporter.End(Verdict::Fail, "the driver did not load in this check's process: " + error);
        return;
    }
    const std::map<int, std::string>   fdsLoaded     = OpenDescriptors();
    const std::map<int, std::string>   threadsLoaded = Threads();
    // All contexts are kept alive together until the Deinit loop, so the counts taken in between
    // show what the whole set holds at once.
    std::vector<std::unique_ptr<Live>> models;
    for (std::size_t index : live)
    {
        models.push_back(Bring(driver, plan, index, reporter));
        if (!models.back())
        {
            return;
        }
        int result = 0;
        RunOnce(driver, models.back()->context, plan.records[index], plan, 19, result);
    }
    // These counts serve the evidence lines only; the verdicts compare the snapshots from before
    // loading and after Deinit.
    const std::size_t fdsInUse     = OpenDescriptors().size();
    const std::size_t threadsInUse = Threads().size();
    for (const auto& model : models)
    {
        reporter.Step("Deinit of record " + std::to_string(model->index));
        driver.deinit(model->context);
    }
    // A thread told to stop in Deinit may take a moment to be gone.
    std::map<int, std::string> fdsAfter;
    std::map<int, std::string> threadsAfter;
    // At most 20 looks with 50 ms after each, so about one second of waiting. The counts only
    // decide when to stop looking; the verdicts below go by the ids in the last snapshots.
    for (int wait = 0; wait < 20; ++wait)
    {
        fdsAfter     = OpenDescriptors();
        threadsAfter = Threads();
        if (fdsAfter.size() <= fdsBefore.size() && threadsAfter.size() <= threadsBefore.size())
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reporter.Evidence("open descriptors: " + std::to_string(fdsBefore.size()) + " before loading, " +
                      std::to_string(fdsLoaded.size()) + " loaded, " + std::to_string(fdsInUse) +
                      " with every context, " + std::to_string(fdsAfter.size()) + " after Deinit");
    const std::string newFds = Difference(fdsBefore, fdsAfter);
    if (!newFds.empty())
    {
        reporter.Evidence("still open after Deinit: " + newFds);
        reporter.End(Verdict::Fail, "descriptors the driver opened stay open after every context was released");
    }
    else
    {
        reporter.End(Verdict::Pass, "every descriptor the driver opened is closed after Deinit");
    }

    // Judged from the thread snapshots already taken, so this rule makes no calls to the driver.
    reporter.Begin("release-threads");
    reporter.Evidence("threads: " + std::to_string(threadsBefore.size()) + " before loading, " +
                      std::to_string(threadsLoaded.size()) + " loaded, " + std::to_string(threadsInUse) +
                      " with every context, " + std::to_string(threadsAfter.size()) + " after Deinit");
    const std::string newThreads = Difference(threadsBefore, threadsAfter);
    if (!newThreads.empty())
    {
        reporter.Evidence("still running after Deinit: " + newThreads);
        reporter.End(Verdict::Fail, "threads the driver started still run after every context was released");
    }
    else
    {
        reporter.End(Verdict::Pass, "every thread the driver started has ended after Deinit");
    }
}

// Measures only: no figure is held against a limit, and the rule ends with Info.
void CheckTiming(const Plan& plan, const std::vector<std::size_t>& live, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "timing", reporter, driver))
    {
        return;
    }
    // With plan.rounds at 100 there are 20 timed Inits and 100 timed Process calls per record. The
    // minimum of 5 also keeps the division by processRuns below away from zero.
    const unsigned initRuns    = std::max(5U, plan.rounds / 5);
    const unsigned processRuns = std::max(5U, plan.rounds);
    const bool     counting    = AllocationCountingAvailable();
    for (std::size_t index : live)
    {
        const Kren::MLDConfigParams& params = plan.records[index];
        std::vector<double>          inits;
        reporter.Step("Init and Deinit of record " + std::to_string(index) + ", timed");
        for (unsigned i = 0; i < initRuns; ++i)
        {
            RecordSlot   record(params);
            void*        context = nullptr;
            const double start   = NowMicroseconds();
            const int    result  = CallInit(driver, record, context);
            // The clock is read before Deinit runs, so the figure covers Init alone. A call that
            // failed is recorded as well.
            inits.push_back(NowMicroseconds() - start);
            if (result == 0 && context != nullptr)
            {
                driver.deinit(context);
            }
        }
        // The contexts of the Init loop are gone by now; this one serves all Process calls of the
        // record.
        const std::unique_ptr<Live> model = Bring(driver, plan, index, reporter);
        if (!model)
        {
            return;
        }
        SlackBuffer input(InputBytes(params, plan.bytesPerPixel));
        SlackBuffer output(OutputBytes(params, plan.bytesPerPixel));
        FillPattern(input.Data(), input.Size(), 23);
        std::vector<double> processes;
        processes.reserve(processRuns);
        reporter.Step("Process of record " + std::to_string(index) + ", timed");
        // One call outside the figures, so that work done only on a context's first Process does
        // not distort them.
        driver.process(model->context, input.Data(), output.Data());
        unsigned long allocations = 0;
        for (unsigned i = 0; i < processRuns; ++i)
        {
            // Counting starts before the clock and stops after it, which keeps the cost of
            // switching it out of the measured time. The sample is stored only once counting is
            // off, so the check's own vector is not counted.
            StartCountingAllocations();
            const double start = NowMicroseconds();
            driver.process(model->context, input.Data(), output.Data());
            const double took = NowMicroseconds() - start;
            allocations += StopCountingAllocations();
            processes.push_back(took);
        }
        driver.deinit(model->context);
        const std::string key     = "record" + std::to_string(index) + ".";
        // A mean over all timed calls: 250 allocations in 100 calls give 2.50.
        const double      perCall = static_cast<double>(allocations) / processRuns;
        reporter.Measure(key + "init_median_us", Percentile(inits, 0.5));
        // With few samples this is simply the slowest call: for 20 Inits, 0.99 leads to rank 20 of
        // 20.
        reporter.Measure(key + "init_p99_us", Percentile(inits, 0.99));
        reporter.Measure(key + "process_median_us", Percentile(processes, 0.5));
        reporter.Measure(key + "process_p99_us", Percentile(processes, 0.99));
        if (counting)
        {
            reporter.Measure(key + "allocations_per_process", perCall);
        }
        char text[256];
        std::snprintf(text, sizeof(text),
                      "record %zu: Init median %.1f us, p99 %.1f us (%u calls); Process median %.1f us, p99 %.1f us "
                      "(%u calls); %s",
                      index, Percentile(inits, 0.5), Percentile(inits, 0.99), initRuns, Percentile(processes, 0.5),
                      Percentile(processes, 0.99), processRuns,
                      counting ? "" : "allocations not counted in this build");
        // When allocations are counted, the text so far ends in "; " and the count is appended to
        // it. Otherwise the note that they were not counted already closes the line.
        std::string line = text;
        if (counting)
        {
            char count[64];
            std::snprintf(count, sizeof(count), "%.2f allocations per Process call", perCall);
            line += count;
        }
        reporter.Evidence(line);
    }
    reporter.End(Verdict::Info, "latency of Init and Process per record, and allocations per Process call");
}

} // namespace drivercheck
