// Checks of release: Deinit of each context, memory flat over many rounds, descriptors and
// threads given back, unloading and exit; and the timing figures.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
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

bool RunRound(const Driver& driver, std::vector<Round>& rounds, Reporter& reporter, bool step)
{
    for (Round& round : rounds)
    {
        RecordSlot record(round.params);
        void*      context = nullptr;
        if (step)
        {
            reporter.Step("Init, Process and Deinit of record " + std::to_string(round.index));
        }
        const long at = static_cast<long>(round.index);
        if (driver.Init(at, record, context) != 0 || context == nullptr)
        {
            reporter.End(Verdict::Fail,
                         "Init of record " + std::to_string(round.index) + " gave no context in a later round");
            return false;
        }
        driver.Process(at, context, round.input->Data(), round.output->Data());
        driver.Deinit(at, context);
    }
    return true;
}

// Rounds the memory check's warm-up may add while the driver's thread count still changes.
constexpr unsigned kMaxWarmUp = 60;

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

// A leak grows by a like amount in every block; noise (a page here, an arena there) does not,
// and neither does what a runtime sets up once (a thread pool's blocks as its threads start, a
// cache), which lands in the first block or now and then in one other: the judgement counts
// from the end of the first block, and each block after it has to grow by perBlock.
bool Grows(const std::vector<double>& samples, double perBlock)
{
    for (std::size_t i = 2; i < samples.size(); ++i)
    {
        if (samples[i] - samples[i - 1] < perBlock)
        {
            return false;
        }
    }
    return samples.size() > 2;
}

// The same, for memory, where a block in which threads were started (a pool that grows on
// demand, late under load) does not count as evidence on its own: a leak also shows in a block
// in which the thread count stayed the same.
bool Leaks(const std::vector<double>& samples, const std::vector<double>& threads, double perBlock)
{
    bool unexplained = false;
    for (std::size_t i = 2; i < samples.size() && i < threads.size(); ++i)
    {
        unexplained = unexplained || threads[i] == threads[i - 1];
    }
    return unexplained && Grows(samples, perBlock);
}

// A runtime's caches (a thread pool's per-thread free lists, task objects that move from thread to
// thread) can go on growing for a while under load, by a like amount per block however long the
// blocks are, up to a ceiling; a leak grows with the number of rounds. Growth that looks like a
// leak over the blocks is put to a block kConfirmBlocks times as long: a leak grows there by
// about kConfirmBlocks times the least block, bounded set-up by far less. Half of that is asked.
constexpr unsigned kConfirmBlocks = 10;

bool Confirmed(const std::vector<double>& blocks, double confirmation)
{
    double least = blocks[2] - blocks[1];
    for (std::size_t i = 3; i < blocks.size(); ++i)
    {
        least = std::min(least, blocks[i] - blocks[i - 1]);
    }
    return confirmation >= 0.5 * kConfirmBlocks * least;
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

void CheckDeinit(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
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
        RunOnce(driver, index, model->context, plan, 17, result);
        reporter.Step("Deinit of record " + std::to_string(index));
        const int released = driver.Deinit(static_cast<long>(index), model->context);
        reporter.Evidence("record " + std::to_string(index) + ": Deinit returned " + std::to_string(released));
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

void CheckMemory(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
    if (!LoadAndBegin(plan, "memory-resident-flat", reporter, driver))
    {
        return;
    }
    std::vector<Round> rounds = MakeRounds(plan, live);
    const unsigned     block  = std::max(1U, plan.rounds / 3);
    unsigned           warmUp = 0;
    // The warm-up lasts until a pool that grows on demand has all its threads (and their heap).
    for (unsigned steady = 0; warmUp < std::max(2U, plan.rounds / 10) || (steady < 3 && warmUp < kMaxWarmUp); ++warmUp)
    {
        const std::size_t threadsBefore = Threads().size();
        if (!RunRound(driver, rounds, reporter, warmUp == 0))
        {
            return;
        }
        steady = Threads().size() == threadsBefore ? steady + 1 : 0;
    }
    std::vector<double> resident;
    std::vector<double> heap;
    std::vector<double> threads;
    std::size_t         bytes     = 0;
    const bool          heapKnown = HeapInUse(bytes);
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
        threads.push_back(static_cast<double>(Threads().size()));
        HeapInUse(bytes);
        heap.push_back(static_cast<double>(bytes));
    }
    const bool threadsGrow = Grows(threads, static_cast<double>(block));
    // Resident size counts whole pages, and under emulation also the emulator's own memory:
    // only growth of at least 1 MiB in every block after the first is taken for a leak.
    const bool residentSuspect = !threadsGrow && Leaks(resident, threads, 1024.0 * 1024);
    const bool heapSuspect     = !threadsGrow && heapKnown && Leaks(heap, threads, 512.0);
    const bool confirming      = residentSuspect || heapSuspect;
    bool       residentLeaks   = residentSuspect;
    bool       heapLeaks       = heapSuspect;
    double     residentConfirm = 0.0;
    double     heapConfirm     = 0.0;
    if (confirming)
    {
        reporter.Step("a confirmation block of " + std::to_string(kConfirmBlocks * block) + " rounds");
        for (unsigned i = 0; i < kConfirmBlocks * block; ++i)
        {
            if (!RunRound(driver, rounds, reporter, false))
            {
                return;
            }
        }
        residentConfirm = static_cast<double>(ResidentBytes()) - resident.back();
        HeapInUse(bytes);
        heapConfirm   = static_cast<double>(bytes) - heap.back();
        residentLeaks = residentLeaks && Confirmed(resident, residentConfirm);
        heapLeaks     = heapLeaks && Confirmed(heap, heapConfirm);
    }
    const auto confirmation = [&](double grew) {
        char text[160];
        std::snprintf(text, sizeof(text), "then a block of %u rounds: %.0f bytes more", kConfirmBlocks * block, grew);
        return std::string(text);
    };
    const std::string settled = " grew in the blocks, then far less than a leak at that rate would in a block " +
                                std::to_string(kConfirmBlocks) +
                                " times as long: what the driver's runtime keeps, not what a round leaves";
    // Growth is counted from the end of the first block (see Grows).
    const double perRound = 1.0 / (2.0 * block);
    reporter.Evidence("resident bytes after " + std::to_string(warmUp) + " warm-up rounds and after each block of " +
                      std::to_string(block) + " rounds: " + Figures(resident));
    reporter.Measure("resident_growth_bytes_per_round", (resident.back() - resident[1]) * perRound);
    if (confirming)
    {
        reporter.Evidence(confirmation(residentConfirm));
    }
    // A thread left per round brings its stack and its state along: that is release-threads'
    // finding, and memory growth with it says nothing more.
    const std::string withThreads =
        "threads grow with the rounds (" + Figures(threads) + "), and memory with them: see release-threads";
    if (threadsGrow)
    {
        reporter.End(Verdict::NotApplicable, withThreads);
    }
    else if (residentLeaks)
    {
        reporter.End(Verdict::Fail, "resident size grows with every block of Init/Process/Deinit rounds");
    }
    else
    {
        reporter.End(Verdict::Pass, residentSuspect ? "resident size" + settled
                                                    : "resident size flat over " + std::to_string(3 * block) +
                                                          " rounds of Init, Process and Deinit");
    }

    reporter.Begin("memory-heap-flat");
    if (!heapKnown)
    {
        reporter.End(Verdict::NotApplicable, "the C allocator gives no figure of the heap in use here");
        return;
    }
    reporter.Evidence("heap bytes in use after the warm-up and after each block: " + Figures(heap));
    reporter.Evidence("threads at the same points: " + Figures(threads));
    reporter.Measure("heap_growth_bytes_per_round", (heap.back() - heap[1]) * perRound);
    if (confirming)
    {
        reporter.Evidence(confirmation(heapConfirm));
    }
    if (threadsGrow)
    {
        reporter.End(Verdict::NotApplicable, withThreads);
    }
    else if (heapLeaks)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "heap in use grows by %.0f bytes per round of Init, Process and Deinit",
                      (heap.back() - heap[1]) * perRound);
        reporter.End(Verdict::Fail, text);
    }
    else
    {
        reporter.End(Verdict::Pass, heapSuspect ? "heap in use" + settled
                                                : "heap in use flat over " + std::to_string(3 * block) +
                                                      " rounds of Init, Process and Deinit");
    }
}

namespace
{

// Descriptors and threads after each of a few rounds in which every record gets a context,
// runs Process and is released: what the driver keeps for its life (a pool started on loading or
// on first use, which may take a round or two to reach its size; a log file) stops growing, what
// it leaks per context grows with every round.
constexpr int kMinReleaseRounds = 4;
constexpr int kMaxReleaseRounds = 12;
struct Counts
{
    std::map<int, std::string> fds;
    std::map<int, std::string> threads;
};

// A thread told to stop in Deinit may take a moment to be gone.
Counts Settled(const Counts& previous)
{
    Counts now;
    for (int wait = 0; wait < 20; ++wait)
    {
        now.fds     = OpenDescriptors();
        now.threads = Threads();
        if (now.fds.size() <= previous.fds.size() && now.threads.size() <= previous.threads.size())
        {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return now;
}

std::string Sizes(const std::vector<Counts>& rounds, bool fds)
{
    std::string text;
    for (const Counts& counts : rounds)
    {
        text += (text.empty() ? "" : ", ") + std::to_string(fds ? counts.fds.size() : counts.threads.size());
    }
    return text;
}

} // namespace

void CheckReleases(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    reporter.Begin("release-file-descriptors");
    Counts before{OpenDescriptors(), Threads()};
    Driver driver;
    if (!LoadForRule(plan, reporter, driver))
    {
        return;
    }
    const Counts        loaded{OpenDescriptors(), Threads()};
    std::vector<Counts> rounds;
    Counts              inUse;
    // Until the counts stay the same for two rounds, or grow in every one up to the last.
    for (int round = 1; round <= kMaxReleaseRounds; ++round)
    {
        std::vector<std::unique_ptr<Live>> models;
        for (std::size_t index : facts.live)
        {
            models.push_back(Bring(driver, plan, index, reporter));
            if (!models.back())
            {
                return;
            }
            int result = 0;
            RunOnce(driver, index, models.back()->context, plan, 19, result);
        }
        if (round == 1)
        {
            inUse = Counts{OpenDescriptors(), Threads()};
        }
        for (const auto& model : models)
        {
            reporter.Step("Deinit of record " + std::to_string(model->index) + ", round " + std::to_string(round));
            driver.Deinit(static_cast<long>(model->index), model->context);
        }
        rounds.push_back(Settled(rounds.empty() ? loaded : rounds.back()));
        const std::size_t n = rounds.size();
        if (n >= kMinReleaseRounds && rounds[n - 1].fds.size() == rounds[n - 2].fds.size() &&
            rounds[n - 1].threads.size() == rounds[n - 2].threads.size() &&
            rounds[n - 2].fds.size() == rounds[n - 3].fds.size() &&
            rounds[n - 2].threads.size() == rounds[n - 3].threads.size())
        {
            break;
        }
    }
    const auto report = [&](bool fds, const char* what, const std::string& rule) {
        const auto size = [fds](const Counts& counts) { return fds ? counts.fds.size() : counts.threads.size(); };
        reporter.Evidence(std::string(what) + ": " + std::to_string(size(before)) + " before loading, " +
                          std::to_string(size(loaded)) + " loaded, " + std::to_string(size(inUse)) +
                          " with every context; after each round of Init, Process and Deinit: " + Sizes(rounds, fds));
        // A leak per context grows in every round; a pool that starts on demand stops growing.
        const std::size_t n = rounds.size();
        const bool grows    = size(rounds[n - 1]) > size(rounds[n - 2]) && size(rounds[n - 2]) > size(rounds[n - 3]) &&
                           size(rounds[n - 3]) > size(rounds[n - 4]);
        const std::string grown = Difference(fds ? rounds[n - 4].fds : rounds[n - 4].threads,
                                             fds ? rounds.back().fds : rounds.back().threads);
        if (grows && !grown.empty())
        {
            reporter.Evidence("new in the last 3 rounds: " + grown);
            reporter.End(Verdict::Fail, rule);
            return;
        }
        const std::string kept =
            Difference(fds ? before.fds : before.threads, fds ? rounds.back().fds : rounds.back().threads);
        if (!kept.empty())
        {
            reporter.Evidence(std::string("kept for the driver's life, the same in every round: ") + kept);
        }
        reporter.End(Verdict::Pass, fds ? "every descriptor opened for a context is closed after its Deinit"
                                        : "every thread started for a context has ended after its Deinit");
    };
    report(true, "open descriptors",
           "descriptors opened for contexts stay open after they were released: "
           "more with every round");
    reporter.Begin("release-threads");
    report(false, "threads", "threads started for contexts still run after they were released: more with every round");
}

void CheckTiming(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
    if (!LoadAndBegin(plan, "timing", reporter, driver))
    {
        return;
    }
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
            const int    result  = driver.Init(static_cast<long>(index), record, context);
            inits.push_back(NowMicroseconds() - start);
            if (result == 0 && context != nullptr)
            {
                driver.Deinit(static_cast<long>(index), context);
            }
        }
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
        const long at = static_cast<long>(index);
        driver.Process(at, model->context, input.Data(), output.Data());
        unsigned long allocations = 0;
        for (unsigned i = 0; i < processRuns; ++i)
        {
            StartCountingAllocations();
            const double start = NowMicroseconds();
            driver.Process(at, model->context, input.Data(), output.Data());
            const double took = NowMicroseconds() - start;
            allocations += StopCountingAllocations();
            processes.push_back(took);
        }
        driver.Deinit(at, model->context);
        const std::string key     = "record" + std::to_string(index) + ".";
        const double      perCall = static_cast<double>(allocations) / processRuns;
        reporter.Measure(key + "init_median_us", Percentile(inits, 0.5));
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

// The last Deinit, then what the camera process does at shutdown: dlclose, then exit, which runs
// the driver's exit handlers and the destructors that dlclose did not.
void CheckUnloadAndExit(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    Driver driver;
    if (!LoadAndBegin(plan, "unloads-and-exits-cleanly", reporter, driver))
    {
        return;
    }
    for (std::size_t index : facts.live)
    {
        const std::unique_ptr<Live> model = Bring(driver, plan, index, reporter);
        if (!model)
        {
            return;
        }
        reporter.Step("Process and Deinit of record " + std::to_string(index));
        int result = 0;
        RunOnce(driver, index, model->context, plan, 29, result);
        driver.Deinit(static_cast<long>(index), model->context);
    }
    reporter.Step("dlclose of the driver after the last Deinit");
    int closed = 0;
    {
        const CallScope call(Call::Unload, -1);
        closed = dlclose(driver.handle);
    }
    reporter.Evidence(closed == 0 ? "dlclose returned 0" : std::string("dlclose failed: ") + dlerror());
    reporter.Step("exit of the process after dlclose");
    AllowLeaksAtExit();
    reporter.EndAtExit(Verdict::Pass, "dlclose and the exit of the process after the last Deinit ran without a crash");
    // Marked as in the call until the process is gone, so that a crash or a hang in an exit
    // handler is named as such.
    alignas(CallScope) static unsigned char exiting[sizeof(CallScope)];
    new (exiting) CallScope(Call::Exit, -1);
    std::exit(0); // NOLINT(concurrency-mt-unsafe): the exit handlers are what this check runs
}

} // namespace drivercheck
