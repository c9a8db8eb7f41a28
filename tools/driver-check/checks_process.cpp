// Checks of Process: bounds of both buffers against guard pages, the input left alone, null
// pointers, repeatable results, and calls from several threads at once.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "checks_internal.h"

namespace drivercheck
{

namespace
{

// Holds every thread until all have arrived, so that their calls overlap.
class StartLine
{
public:
    // count must be the exact number of threads that will call Arrive: with one too many the
    // others spin forever, with one too few some calls start early.
    explicit StartLine(unsigned count)
        : waiting_(count)
    {
    }
    void Arrive()
    {
        // The thread that takes the count from 1 to 0 releases all the others. The count never
        // goes back up, so an object serves one start: an Arrive after that would wrap the
        // unsigned count to its maximum and spin.
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0)
        {
            // Gives up the processor while waiting, so that threads not yet at the line get to run
            // even when there are more threads than cores.
            std::this_thread::yield();
        }
    }

private:
    std::atomic<unsigned> waiting_;
};

// The job and the findings of one thread. The main thread fills it before the start, the thread
// then writes only its own two counters, and the main thread reads them after the join, so no lock
// is needed.
struct Worker
{
    // Set when the worker has a context to itself; null when two workers share one and the caller
    // holds the model. Destroying a Live does not call Deinit, so the checks do that themselves.
    std::unique_ptr<Live>      model;
    void*                      context = nullptr;
    std::size_t                index   = 0;
    // The thread builds its input from this number, so it has to be the one given to RunOnce for
    // expected, or the comparison means nothing.
    std::uint32_t              seed    = 0;
    std::vector<unsigned char> expected;
    int                        expectedResult = 0;
    // Rounds whose output differed from expected. A round can count here and in otherResults as
    // well, so the sum of the two may exceed the number of rounds.
    unsigned                   mismatches     = 0;
    unsigned                   otherResults   = 0;
};

// Each worker runs rounds Process calls on its context with its own input and output and
// compares every output with the one it got alone, before the threads started.
void RunWorkers(const Driver& driver, const Plan& plan, std::vector<Worker>& workers, unsigned rounds)
{
    StartLine                start(static_cast<unsigned>(workers.size()));
    std::vector<std::thread> threads;
    for (Worker& worker : workers)
    {
        // worker refers to the element in the vector itself, so the vector must not be resized
        // before the joins below. start is held by reference too and lives until this function
        // returns.
        threads.emplace_back([&driver, &plan, &worker, &start, rounds] {
            const Kren::MLDConfigParams& record = plan.records[worker.index];
            SlackBuffer                  input(InputBytes(record, plan.bytesPerPixel));
            // The same fill as RunOnce uses by default, so that bytes which Process leaves
            // unwritten compare equal to those in expected.
            SlackBuffer                  output(OutputBytes(record, plan.bytesPerPixel), 0xCD);
            FillPattern(input.Data(), input.Size(), worker.seed);
            // Buffers are allocated and filled before this point, so that what overlaps is the
            // Process calls and not their preparation.
            start.Arrive();
            for (unsigned round = 0; round < rounds; ++round)
            {
                const int result =
                    driver.Process(static_cast<long>(worker.index), worker.context, input.Data(), output.Data());
                // Differences are counted and the loop goes on, which keeps the load on the other
                // threads up to the last round.
                worker.otherResults += result != worker.expectedResult ? 1U : 0U;
                worker.mismatches +=
                    std::memcmp(output.Data(), worker.expected.data(), worker.expected.size()) != 0 ? 1U : 0U;
            }
        });
    }
    for (std::thread& thread : threads)
    {
        // Only after the joins may the caller read the counters or release the contexts.
        thread.join();
    }
}

} // namespace

namespace
{

// Which side of the buffers the guard lies on: End catches accesses past the last byte, Start
// those before the first.
enum class GuardSide
{
    End,
    Start,
};

// Every record's Process, as many times as the other checks call it, on buffers flush against
// an inaccessible guard on one side: the first access past a buffer ends the process, and the
// fault handler names the buffer and the byte. A process per side, since the first fault ends it.
void CheckGuards(const Plan& plan, const Facts& facts, GuardSide side, Reporter& reporter)
{
    Driver driver;
    // The rule "guards" covers the work itself, so a failed load, Init or mapping ends under it.
    // The two rules on input and output begin only once all records are through.
    if (!LoadAndBegin(plan, "guards", reporter, driver))
    {
        return;
    }
    const char*              pWhere = side == GuardSide::End ? "end" : "start";
    // Collected here because the rules these lines belong to have not begun yet while the calls
    // run.
    std::vector<std::string> evidence;
    for (std::size_t index : facts.live)
    {
        const std::unique_ptr<Live> model = Bring(driver, plan, index, reporter);
        if (!model)
        {
            // Bring has already ended the rule as failed; a second End here would report it twice.
            return;
        }
        const Kren::MLDConfigParams& record = plan.records[index];
        const GuardedBuffer::Side    placement =
            side == GuardSide::End ? GuardedBuffer::Side::AgainstEnd : GuardedBuffer::Side::AgainstStart;
        GuardedBuffer input(InputBytes(record, plan.bytesPerPixel), placement);
        GuardedBuffer output(OutputBytes(record, plan.bytesPerPixel), placement);
        if (!input.Valid() || !output.Valid())
        {
            reporter.End(Verdict::Fail, "cannot map guarded buffers");
            return;
        }
        FillPattern(input.Data(), input.Size(), 3);
        std::memset(output.Data(), 0xCD, output.Size());
        const long at = static_cast<long>(index);
        // From here to ClearWatchedRegions a fault can be matched to a buffer and a record. Both
        // buffers are watched together, as either may be overrun in the same call.
        input.Watch(Region::Input, at);
        output.Watch(Region::Output, at);
        reporter.Step(std::to_string(plan.rounds) + " Process calls of record " + std::to_string(index) +
                      " with both buffers flush against a guard at their " + pWhere);
        int result = 0;
        for (unsigned call = 0; call < plan.rounds; ++call)
        {
            // Each call overwrites result, so the evidence shows the last one. The value is not
            // judged: this check is about where Process reads and writes, not whether it succeeds.
            result = driver.Process(at, model->context, input.Data(), output.Data());
        }
        // Ends the watch before Deinit and before the buffers go at the end of this iteration, so
        // that a later fault is not put down to them.
        ClearWatchedRegions();
        reporter.Step("Deinit of record " + std::to_string(index));
        driver.Deinit(at, model->context);
        char text[200];
        std::snprintf(text, sizeof(text),
                      "record %zu, %zu and %zu bytes flush against a guard at their %s: no access outside in %u calls "
                      "(Process returned %d)",
                      index, input.Size(), output.Size(), pWhere, plan.rounds, result);
        evidence.emplace_back(text);
    }
    // Getting here is the proof: an access that hit a guard would have ended the process in the
    // loop above.
    reporter.End(Verdict::Pass, "all calls done");
    reporter.Begin("process-stays-within-input");
    // Each line speaks of both buffers, so the same evidence is given under both rules.
    for (const std::string& line : evidence)
    {
        reporter.Evidence(line);
    }
    reporter.End(Verdict::Pass, "no read or write before or past the input, at either end");
    reporter.Begin("process-stays-within-output");
    for (const std::string& line : evidence)
    {
        reporter.Evidence(line);
    }
    reporter.End(Verdict::Pass, "no access before or past the output, at either end");
}

} // namespace

void CheckGuardsAtEnd(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    CheckGuards(plan, facts, GuardSide::End, reporter);
}

void CheckGuardsAtStart(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    CheckGuards(plan, facts, GuardSide::Start, reporter);
}

// Lets the memory protection find the write instead of comparing the input before and after. That
// also catches a write that stores the value already there, or one that is undone before Process
// returns.
void CheckInputUnchanged(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
    if (!LoadAndBegin(plan, "process-leaves-input-unchanged", reporter, driver))
    {
        return;
    }
    for (std::size_t index : live)
    {
        const std::unique_ptr<Live> model = Bring(driver, plan, index, reporter);
        if (!model)
        {
            return;
        }
        const Kren::MLDConfigParams& record = plan.records[index];
        ReadOnlyBuffer               input(InputBytes(record, plan.bytesPerPixel), 5);
        // An ordinary writable buffer: only the input is under test here, so a fault on the
        // watched pages can be told apart.
        SlackBuffer                  output(OutputBytes(record, plan.bytesPerPixel), 0xCD);
        if (!input.Valid())
        {
            reporter.End(Verdict::Fail, "cannot map a read-only input");
            return;
        }
        const long at = static_cast<long>(index);
        input.Watch(at);
        reporter.Step(std::to_string(plan.rounds) + " Process calls of record " + std::to_string(index) +
                      " on a read-only input");
        int result = 0;
        for (unsigned call = 0; call < plan.rounds; ++call)
        {
            result = driver.Process(at, model->context, input.Data(), output.Data());
        }
        ClearWatchedRegions();
        reporter.Evidence("record " + std::to_string(index) + ": " + std::to_string(plan.rounds) +
                          " Process calls on a read-only input, the last returned " + std::to_string(result));
        driver.Deinit(at, model->context);
    }
    reporter.End(Verdict::Pass, "Process never wrote its input (the input pages were read-only)");
}

// Tries null pointers on the first live record only, so facts.live must not be empty. A refusal is
// a nonzero return; a crash ends the child process before the verdict below is reached.
void CheckNullPointers(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
    if (!LoadAndBegin(plan, "process-refuses-null-pointers", reporter, driver))
    {
        return;
    }
    const std::unique_ptr<Live> model = Bring(driver, plan, live.front(), reporter);
    if (!model)
    {
        return;
    }
    const Kren::MLDConfigParams& record = plan.records[live.front()];
    SlackBuffer                  input(InputBytes(record, plan.bytesPerPixel));
    SlackBuffer                  output(OutputBytes(record, plan.bytesPerPixel));
    struct Case
    {
        const char* name;
        void*       context;
        void*       in;
        void*       out;
    };
    // Each pointer is null once with the other two valid, because in a call with all three null a
    // single test in the driver would be enough to refuse it.
    const Case cases[] = {
        {"Process(null, input, output)", nullptr, input.Data(), output.Data()},
        {"Process(context, null, output)", model->context, nullptr, output.Data()},
        {"Process(context, input, null)", model->context, input.Data(), nullptr},
        {"Process(null, null, null)", nullptr, nullptr, nullptr},
    };
    std::size_t accepted = 0;
    for (const Case& c : cases)
    {
        // Announced before the call, since a call that crashes never gets to its evidence line.
        reporter.Step(c.name);
        const int result = driver.Process(static_cast<long>(live.front()), c.context, c.in, c.out);
        reporter.Evidence(std::string(c.name) + " returned " + std::to_string(result));
        // Only 0 counts as accepted. If the four calls return -1, 0, -1 and -1, accepted is 1 and
        // the rule fails.
        accepted += result == 0 ? 1U : 0U;
    }
    driver.Deinit(static_cast<long>(live.front()), model->context);
    if (accepted > 0)
    {
        reporter.End(Verdict::Fail, std::to_string(accepted) + " call(s) with a null pointer returned 0, success");
    }
    else
    {
        reporter.End(Verdict::Pass, "every call with a null pointer returned a failure, without a crash");
    }
}

// The first call on a context gives the reference; calls 2 and 3 repeat it on that context and
// call 4 on a second one. This shows state carried from call to call as well as differences
// between contexts of one record.
void CheckRepeatable(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
    if (!LoadAndBegin(plan, "process-is-repeatable", reporter, driver))
    {
        return;
    }
    std::size_t unstable = 0;
    for (std::size_t index : live)
    {
        const std::unique_ptr<Live> first  = Bring(driver, plan, index, reporter);
        // Not tried when the first Bring failed, as that has already ended the rule. Both contexts
        // exist before the first Process, so they are alive side by side during the calls.
        const std::unique_ptr<Live> second = first ? Bring(driver, plan, index, reporter) : nullptr;
        if (!second)
        {
            return;
        }
        int result = 0;
        reporter.Step("Process of record " + std::to_string(index) + ", first call");
        const std::vector<unsigned char> expected = RunOnce(driver, index, first->context, plan, 11, result);
        std::string                      problem;
        // Stops at the first difference, so the evidence names the earliest call that went wrong.
        for (int call = 2; call <= 4 && problem.empty(); ++call)
        {
            const bool other = call == 4;
            int        again = 0;
            reporter.Step("Process of record " + std::to_string(index) +
                          (other ? " on a second context" : ", call " + std::to_string(call)));
            const std::string difference =
                Difference(expected, RunOnce(driver, index, other ? second->context : first->context, plan, 11, again));
            // Only equality counts: a record for which Process returns the same error and the same
            // output each time is repeatable.
            if (again != result || !difference.empty())
            {
                problem = (other ? "a second context of the same record"
                                 : "call " + std::to_string(call) + " on the same context") +
                          std::string(": result ") + std::to_string(again) + " (first " + std::to_string(result) +
                          "), " + (difference.empty() ? "same output" : difference);
            }
        }
        reporter.Evidence(
            "record " + std::to_string(index) + ": " +
            (problem.empty() ? "4 calls, same result " + std::to_string(result) + " and output" : problem));
        // Counts records, not calls.
        unstable += problem.empty() ? 0U : 1U;
        driver.Deinit(static_cast<long>(index), first->context);
        driver.Deinit(static_cast<long>(index), second->context);
    }
    if (unstable > 0)
    {
        reporter.End(Verdict::Fail,
                     "the same input gives different results: " + std::to_string(unstable) + " record(s)");
    }
    else
    {
        reporter.Note("repeatable", "yes");
        reporter.End(Verdict::Pass,
                     "the same input gives the same result and output, call after call and on a second context");
    }
}

// Gives each thread a context and an input of its own and compares with a call made alone
// beforehand. The comparison tells something about threads only if Process is repeatable in the
// first place.
void CheckConcurrentContexts(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
    if (!LoadAndBegin(plan, "process-concurrent-contexts", reporter, driver))
    {
        return;
    }
    // Sized once for all threads, since the references taken to its elements have to stay valid.
    std::vector<Worker> workers(plan.threads);
    for (unsigned t = 0; t < plan.threads; ++t)
    {
        Worker& worker = workers[t];
        // Deals the live records out in turn. With 3 live records and 4 threads, threads 0 and 3
        // both take the first record, each through its own Bring and so with its own context.
        worker.index   = live[t % live.size()];
        // A different input for each thread, so that data leaking from one context to another
        // shows up as a changed output.
        worker.seed    = 1000 + t;
        worker.model   = Bring(driver, plan, worker.index, reporter);
        if (!worker.model)
        {
            return;
        }
        worker.context = worker.model->context;
        reporter.Step("Process of record " + std::to_string(worker.index) + " alone, for thread " + std::to_string(t));
        // Runs on the context the thread will use, while no other thread is calling the driver, so
        // the reference is undisturbed.
        worker.expected = RunOnce(driver, worker.index, worker.context, plan, worker.seed, worker.expectedResult);
    }
    reporter.Step(std::to_string(plan.threads) + " threads, each on its own context, at once");
    RunWorkers(driver, plan, workers, plan.rounds);
    unsigned bad = 0;
    for (unsigned t = 0; t < plan.threads; ++t)
    {
        const Worker& worker = workers[t];
        // A thread adds one to bad however many of its rounds differed; the evidence line carries
        // the detail.
        if (worker.mismatches + worker.otherResults > 0)
        {
            bad += 1;
            reporter.Evidence("thread " + std::to_string(t) + " (record " + std::to_string(worker.index) +
                              "): " + std::to_string(worker.mismatches) + " of " + std::to_string(plan.rounds) +
                              " outputs and " + std::to_string(worker.otherResults) +
                              " results differ from the call alone");
        }
        driver.Deinit(static_cast<long>(worker.index), worker.context);
    }
    if (bad > 0)
    {
        reporter.End(Verdict::Fail, "calls on separate contexts disturb each other: " + std::to_string(bad) + " of " +
                                        std::to_string(plan.threads) + " threads got other outputs");
    }
    else
    {
        reporter.End(Verdict::Pass, std::to_string(plan.threads) + " threads x " + std::to_string(plan.rounds) +
                                        " calls on separate contexts, each output equal to its call alone");
    }
}

// Two threads share one context of the first live record, so facts.live must not be empty.
// Differences lead to a warning and not a failure, unlike in the check on separate contexts.
void CheckConcurrentOneContext(const Plan& plan, const Facts& facts, Reporter& reporter)
{
    const std::vector<std::size_t>& live = facts.live;
    Driver                          driver;
    if (!LoadAndBegin(plan, "process-concurrent-one-context", reporter, driver))
    {
        return;
    }
    const std::unique_ptr<Live> model = Bring(driver, plan, live.front(), reporter);
    if (!model)
    {
        return;
    }
    std::vector<Worker> workers(2);
    for (unsigned t = 0; t < 2; ++t)
    {
        workers[t].index   = live.front();
        // Seeds 2000 and 2001 give the threads different inputs. With equal inputs, both would
        // write the same values to any working memory in the context, and the clash could go
        // unseen.
        workers[t].seed    = 2000 + t;
        workers[t].context = model->context;
        reporter.Step("Process of record " + std::to_string(live.front()) + " alone, input " + std::to_string(t));
        workers[t].expected =
            RunOnce(driver, live.front(), model->context, plan, workers[t].seed, workers[t].expectedResult);
    }
    reporter.Step("2 threads on one context at once");
    RunWorkers(driver, plan, workers, plan.rounds);
    // Once only, after both threads have been joined: the two workers hold the same context.
    driver.Deinit(static_cast<long>(live.front()), model->context);
    // Adds differing results to differing outputs, so either kind is enough for the warning. With
    // 3 outputs and 1 result off, bad is 4, while the evidence line below counts the 3 outputs.
    const unsigned bad =
        workers[0].mismatches + workers[1].mismatches + workers[0].otherResults + workers[1].otherResults;
    if (bad > 0)
    {
        // Both threads run every round, so 30 rounds make 60 outputs.
        reporter.Evidence(std::to_string(workers[0].mismatches + workers[1].mismatches) + " of " +
                          std::to_string(2 * plan.rounds) + " outputs differ from the call alone");
        reporter.End(Verdict::Warn, "Process is not safe on one context from two threads: the driver has to say so, "
                                    "and callers have to serialise Process per context (the wrapper does not)");
    }
    else
    {
        reporter.End(Verdict::Pass, "2 threads x " + std::to_string(plan.rounds) +
                                        " calls on one context, each output equal to its call alone");
    }
}

} // namespace drivercheck
