// Concurrency stress of zuvmldw.so.0: 16 threads mix Process, GetContext, GetParams and Deinit
// over 255 models with the logs on, and every result, log line and driver call is checked after.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "wrapper_fixture.h"
#include "test_cases.h"

namespace
{

using zuvtest::WrapperTest;

// Model m belongs to worker m % 16, a rule that RunWorker, CheckGetContext and the buffer check at
// the end all rely on. With 255 models, workers 0 to 14 own 16 each and worker 15 owns 15.
constexpr int         kThreads = 16;
constexpr std::size_t kModels  = 255;
// Bounded in time and in count: the fake driver keeps a record of every Process call.
constexpr auto          kRunTime                = std::chrono::seconds(2);
// Whichever bound is met first ends a worker, so at most 16 * 200000 = 3.2 million calls are made
// by all threads together.
constexpr std::uint64_t kMaxOperationsPerThread = 200000;
constexpr std::size_t   kMaxFailuresKept        = 20;

// Both tags are nine characters long, padding included; DrainSyslogLine cuts exactly nine
// characters, and Enabled compares this prefix.
constexpr char kErrorTag[] = "[ERROR  ]";
constexpr char kInfoTag[]  = "[INFO   ]";

// The attribute lets the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it after the parameter list of a definition.
std::string Format(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* pFormat, ...)
{
    char    text[512];
    va_list args;
    va_start(args, pFormat);
    const int length = std::vsnprintf(text, sizeof(text), pFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what fitted. A 600-character
    // message gives 600 and is cut to the 511 characters stored; a negative error result becomes
    // an empty string.
    return std::string(text, static_cast<std::size_t>(std::max(0, std::min(length, int{sizeof(text) - 1}))));
}

// A log message as both outputs must carry it: level tag, function and formatted message.
using Tally = std::unordered_map<std::string, std::uint64_t>;

// Expected and logged messages are both turned into this form, for example "[ERROR  ] GetParams()
// Invalid index 255", so the two tallies can be compared by key. The tag must stay in front,
// because Enabled reads the level from there.
std::string Key(const char* pLevelTag, const std::string& function, const std::string& message)
{
    return std::string(pLevelTag) + " " + function + "() " + message;
}

// Failures seen off the main thread: counted, and the first few kept for the report.
class Failures
{
public:
    // Called by the workers and by the draining thread. Each failure is counted, but the text is
    // kept only for the first 20, so a fault that repeats on every call cannot flood the report.
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(lock_);
        ++count_;
        if (kept_.size() < kMaxFailuresKept)
        {
            kept_.push_back(what);
        }
    }

    std::uint64_t Count() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return count_;
    }

    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::string                 text;
        for (const std::string& line : kept_)
        {
            text += "  " + line + "\n";
        }
        return text;
    }

private:
    // Mutable so that the const readers Count and Text can take the lock too.
    mutable std::mutex       lock_;
    std::uint64_t            count_ = 0;
    std::vector<std::string> kept_;
};

// Filled in SetUp before any worker exists and not changed afterwards, which is why all threads
// may read it without a lock.
struct Model
{
    std::string           name;
    void*                 context = nullptr;
    Kren::MLDConfigParams record;
};

// Each pass of RunWorker raises exactly one of these, except when GetContext returns a foreign
// context, which is recorded as a failure only.
struct Counts
{
    std::uint64_t processCalls    = 0;
    std::uint64_t processRejected = 0;
    std::uint64_t contextHits     = 0;
    std::uint64_t contextMisses   = 0;
    std::uint64_t paramsValid     = 0;
    std::uint64_t paramsInvalid   = 0;
    std::uint64_t deinits         = 0;
    std::uint64_t deinitsRejected = 0;

    // Covers the workers' calls only; the closing lookups made by the test body are not part of
    // it.
    std::uint64_t Total() const
    {
        return processCalls + processRejected + contextHits + contextMisses + paramsValid + paramsInvalid + deinits +
               deinitsRejected;
    }

    void Add(const Counts& other)
    {
        processCalls += other.processCalls;
        processRejected += other.processRejected;
        contextHits += other.contextHits;
        contextMisses += other.contextMisses;
        paramsValid += other.paramsValid;
        paramsInvalid += other.paramsInvalid;
        deinits += other.deinits;
        deinitsRejected += other.deinitsRejected;
    }
};

// One worker's own state: its buffers, the models it owns, what it expects to have been logged.
struct Worker
{
    int                                      index = 0;
    pid_t                                    tid   = 0;
    // The buffers' addresses identify the worker: the driver's record of a call must show the pair
    // that belongs to the owner of the context.
    std::array<char, 64>                     in{};
    std::array<char, 64>                     out{};
    // Process takes its contexts from this list alone, so no thread passes on a context that
    // another thread may be releasing.
    std::vector<std::size_t>                 owned;    // model indices, still live
    std::vector<std::size_t>                 released; // in the order of release
    Counts                                   counts;
    // Written by one thread without a lock and merged by the test body after the join.
    Tally                                    expected;
    std::unordered_map<void*, std::uint64_t> processPerContext;
};

using zuvtest::operator<<; // a case prints as its name

struct LogCase
{
    const char* name;
    UINT32      mask;
    BOOL        systemLog;
};

// The state shared between threads is split by how it is protected: models_ and the two function
// pointers are fixed before the workers start, releaseStarted_ is atomic, failures_ has its own
// lock, and the log tallies belong to one thread at a time.
class StressTest : public WrapperTest, public ::testing::WithParamInterface<LogCase>
{
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        std::vector<Kren::MLDConfigParams> records;
        for (std::size_t i = 0; i < kModels; ++i)
        {
            // For i = 4 the record gets the sizes {5, 11} and {9, 19}, runtime 4 % 3 = 1 and
            // channel order 4 % 2 = 0.
            const INT32 n = static_cast<INT32>(i);
            // Distinct fields per record, so a copy of the wrong record or a torn copy shows.
            records.push_back(zuvtest::Record("model-" + std::to_string(i), {n + 1, 2 * n + 3}, {n + 5, 3 * n + 7},
                                              static_cast<Kren::MLRuntime>(n % 3),
                                              static_cast<Kren::MLInputChannelOrder>(n % 2)));
        }
        ASSERT_EQ(InitializeWithFakeDriver(records), RokResultSuccess);
        ASSERT_EQ(zuvtest::fakemld::InitCalls().size(), kModels);
        for (std::size_t i = 0; i < kModels; ++i)
        {
            Model model;
            model.name    = records[i].mlModelName;
            model.record  = records[i];
            // The registry's own answer, taken while nothing runs in parallel, is the reference
            // for later lookups. It must not be null, because null is what a failed lookup
            // returns.
            model.context = Wrapper().GetContext(model.name);
            ASSERT_NE(model.context, nullptr) << model.name;
            models_.push_back(model);
        }
        // The rejection messages of Process and Deinit print these pointers with %p, so the
        // expected text needs the same values.
        processFunc_ = reinterpret_cast<void*>(Wrapper().process_func);
        deinitFunc_  = reinterpret_cast<void*>(Wrapper().deinit_func);
        // Drops what the initialization and the 255 lookups above have logged; otherwise those
        // messages would be counted as unexpected ones.
        zuvtest::ClearLogs();
    }

    void RunWorker(Worker& worker, std::chrono::steady_clock::time_point start);
    void CheckGetContext(Worker& worker, std::size_t modelIndex, void* got, const std::string& name);
    void Drain();
    void DrainSyslogLine(int priority, const std::string& line);

    std::vector<Model>                     models_;
    // Goes from false to true once, set by the owning worker just before it calls Deinit, and is
    // not cleared during the test.
    std::array<std::atomic<bool>, kModels> releaseStarted_{};
    void*                                  processFunc_ = nullptr;
    void*                                  deinitFunc_  = nullptr;
    Failures                               failures_;

    // Filled by the draining thread, read once it has stopped.
    Tally           loggedLogSystem_;
    Tally           loggedSyslog_;
    std::set<pid_t> knownTids_;
    // Counts both outputs, so a message that goes to LogSystem and to syslog adds two.
    std::uint64_t   drainedMessages_ = 0;
};

// A caller's own context is either live (GetContext finds it) or released (it does not); a
// context owned by another thread may vanish at any moment, but only once its release started.
void StressTest::CheckGetContext(Worker& worker, std::size_t modelIndex, void* got, const std::string& name)
{
    const Model& model = models_[modelIndex];
    // For example, model-37 belongs to worker 5, since 37 % 16 = 5.
    const bool   own   = (modelIndex % kThreads) == static_cast<std::size_t>(worker.index);
    // Only this thread writes its released list, so for its own models the state is known exactly
    // and either wrong answer is a failure.
    const bool   ownReleased =
        own && (std::find(worker.released.begin(), worker.released.end(), modelIndex) != worker.released.end());
    // A hit on another worker's model is accepted even if its release has started, because the
    // lookup may have come before the removal.
    if (got == model.context)
    {
        if (ownReleased)
        {
            failures_.Add("GetContext found the released " + name);
        }
        ++worker.counts.contextHits;
        ++worker
              .expected[Key(kInfoTag, "GetContext", Format("Context %p associated with model %s", got, name.c_str()))];
    }
    else if (got == nullptr)
    {
        // The flag is read after the lookup has returned. The owner raises it before Deinit, so a
        // miss with the flag still down means that a live model was lost; reading it earlier would
        // report false failures.
        if (own ? !ownReleased : !releaseStarted_[modelIndex].load(std::memory_order_acquire))
        {
            failures_.Add("GetContext lost the live " + name);
        }
        ++worker.counts.contextMisses;
        ++worker.expected[Key(kErrorTag, "GetContext",
                              Format("Failed to get context associated with model %s", name.c_str()))];
    }
    else
    {
        failures_.Add("GetContext returned a foreign context for " + name);
    }
}

void StressTest::RunWorker(Worker& worker, std::chrono::steady_clock::time_point start)
{
    // The fixed seed gives each worker the same sequence of random numbers in every run; the
    // interleaving of the threads still varies.
    std::mt19937 random(static_cast<std::mt19937::result_type>(1000 + worker.index));

    // Half of the owned models are released, at moments spread over the run; after its release
    // no thread passes a context to Process or Deinit again.
    std::vector<std::size_t> releasePlan = worker.owned;
    std::shuffle(releasePlan.begin(), releasePlan.end(), random);
    // Sixteen owned models give 8 releases and fifteen give 7, so at most 15 * 8 + 7 = 127
    // contexts are released. The other half stays live, so Process always has a context to use.
    releasePlan.resize(releasePlan.size() / 2);
    std::size_t nextRelease = 0;

    // Near misses of the real names model-0 to model-254: one past the last index, another case, a
    // space before or after, a bare prefix, a leading zero. A lookup that trims, folds case or
    // matches prefixes would find one of them.
    const std::vector<std::string> absentNames{"model-255", "MODEL-1", "model-1 ", " model-1",
                                               "",          "model-",  "absent",   "model-01"};

    for (std::uint64_t operation = 0; operation < kMaxOperationsPerThread; ++operation)
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= kRunTime)
        {
            break;
        }

        // Release k of n is due at k/n of the run, in time or in operations, whichever comes first.
        const bool releaseDue = (nextRelease < releasePlan.size()) &&
                                ((elapsed >= kRunTime * nextRelease / releasePlan.size()) ||
                                 (operation >= kMaxOperationsPerThread * nextRelease / releasePlan.size()));
        // With 8 planned releases, number 0 is due on the first pass and number 4 after 1 second
        // or at operation 100000. A worker that falls behind catches up with one release per pass.
        if (releaseDue)
        {
            const std::size_t modelIndex = releasePlan[nextRelease++];
            const Model&      model      = models_[modelIndex];
            // The model leaves the owned list before its context is released, so later Process
            // calls of this worker cannot pick it.
            worker.owned.erase(std::find(worker.owned.begin(), worker.owned.end(), modelIndex));
            // Must come before Deinit: another thread may miss the model as soon as the registry
            // drops it, and CheckGetContext accepts that miss only with the flag up.
            releaseStarted_[modelIndex].store(true, std::memory_order_release);
            const RokResult result = Wrapper().Deinit(model.context);
            if (result != RokResultSuccess)
            {
                failures_.Add("Deinit of " + model.name + " returned " + std::to_string(result));
            }
            worker.released.push_back(modelIndex);
            ++worker.counts.deinits;
            // A successful removal is logged with the error tag, so this message is expected in
            // the ErrorsOnly case as well.
            ++worker.expected[Key(
                kErrorTag, "Deinit",
                Format("Removing context %p associated with model %s", model.context, model.name.c_str()))];
            continue;
        }

        // Out of 100 draws, 0 to 34 call Process, 35 to 64 GetContext, 65 to 94 GetParams, and 95
        // to 99 Deinit with a null context.
        const auto choice = static_cast<unsigned>(random() % 100U);
        if ((choice < 35U) && !worker.owned.empty())
        {
            const Model& model = models_[worker.owned[random() % worker.owned.size()]];
            // One call in twenty leaves out a buffer, which must stop before the driver.
            const auto      nullBuffer = static_cast<unsigned>(random() % 40U);
            // Of 40 values, 0 drops the input and 1 drops the output, which makes two in forty;
            // both are never null in the same call.
            void*           in         = (nullBuffer == 0U) ? nullptr : worker.in.data();
            void*           out        = (nullBuffer == 1U) ? nullptr : worker.out.data();
            const RokResult result     = Wrapper().Process(model.context, in, out);
            if ((in == nullptr) || (out == nullptr))
            {
                if (result != RokResultEInvalidPointer)
                {
                    failures_.Add("Process with a null buffer returned " + std::to_string(result));
                }
                ++worker.counts.processRejected;
                ++worker.expected[Key(kErrorTag, "Process",
                                      Format("Error: process func %p, context %p, inBufPtr %p, outBufPtr %p",
                                             processFunc_, model.context, in, out))];
            }
            else
            {
                if (result != RokResultSuccess)
                {
                    failures_.Add("Process returned " + std::to_string(result));
                }
                // An accepted Process call adds nothing to the expected messages, so any line
                // logged for it shows up as a difference.
                ++worker.counts.processCalls;
                ++worker.processPerContext[model.context];
            }
        }
        else if (choice < 65U)
        {
            if (random() % 5U == 0U)
            {
                std::string name = absentNames[random() % absentNames.size()];
                void*       got  = Wrapper().GetContext(name);
                if (got != nullptr)
                {
                    failures_.Add("GetContext found the absent name \"" + name + "\"");
                }
                ++worker.counts.contextMisses;
                ++worker.expected[Key(kErrorTag, "GetContext",
                                      Format("Failed to get context associated with model %s", name.c_str()))];
            }
            else
            {
                // Picks from all models, including those of other workers and those already
                // released, which is what makes lookups race with removals.
                const std::size_t modelIndex = random() % kModels;
                std::string       name       = models_[modelIndex].name;
                CheckGetContext(worker, modelIndex, Wrapper().GetContext(name), name);
            }
        }
        else if (choice < 95U)
        {
            // Index 255 is one past the last record: the only invalid index an 8-bit value has.
            const UINT8           index = (random() % 5U == 0U) ? UINT8{255} : static_cast<UINT8>(random() % kModels);
            // The sizes of -9 occur in no real record, whose sizes start at 1, so a field that
            // GetParams leaves unwritten is noticed.
            Kren::MLDConfigParams got   = zuvtest::Record("sentinel", {-9, -9}, {-9, -9});
            const Kren::MLDConfigParams before = got;
            Wrapper().GetParams(index, got);
            // Releases play no part here: GetParams must still deliver the record of a model whose
            // context has been released. A valid index is expected to log nothing.
            if (index < kModels)
            {
                if (!(got == models_[index].record))
                {
                    failures_.Add("GetParams(" + std::to_string(index) + ") delivered another record");
                }
                ++worker.counts.paramsValid;
            }
            else
            {
                if (!(got == before))
                {
                    failures_.Add("GetParams(255) changed the caller's record");
                }
                ++worker.counts.paramsInvalid;
                ++worker.expected[Key(kErrorTag, "GetParams", Format("Invalid index %d", int{index}))];
            }
        }
        else
        {
            // The null context must be refused by the wrapper itself; the comparison of the
            // driver's Deinit calls at the end would show one that got through.
            const RokResult result = Wrapper().Deinit(nullptr);
            if (result != RokResultEInvalidPointer)
            {
                failures_.Add("Deinit(nullptr) returned " + std::to_string(result));
            }
            ++worker.counts.deinitsRejected;
            ++worker
                  .expected[Key(kErrorTag, "Deinit",
                                Format("Error: deinit func %p, context %p", deinitFunc_, static_cast<void*>(nullptr)))];
        }
    }
}

// "ZUVUSECASE <pid> <tid> <tag> tyxmldwrapper.cpp:<line> <function>() <message>\n"
void StressTest::DrainSyslogLine(int priority, const std::string& line)
{
    // %n stores how many characters were read and does not count towards the result of sscanf,
    // hence the 2; an offset still at 0 means the scan never got that far. For "ZUVUSECASE 12 34
    // [INFO   ] ..." the offset is 17, where the tag starts.
    int pid    = 0;
    int tid    = 0;
    int offset = 0;
    if ((std::sscanf(line.c_str(), "ZUVUSECASE %d %d %n", &pid, &tid, &offset) != 2) || (offset == 0) ||
        (line.size() < static_cast<std::size_t>(offset) + 10U) || (line.back() != '\n'))
    {
        failures_.Add("malformed system-log line: " + line);
        return;
    }
    const std::string tag = line.substr(static_cast<std::size_t>(offset), 9);
    // Ten characters are skipped for the tag and the space after it; the eleventh taken off the
    // length is the closing line feed.
    const std::string rest =
        line.substr(static_cast<std::size_t>(offset) + 10U, line.size() - static_cast<std::size_t>(offset) - 11U);
    const std::string file          = "tyxmldwrapper.cpp:";
    // In "tyxmldwrapper.cpp:120 Deinit() Error: ..." the first space ends the line number and the
    // first "() " ends the function name. A later "() " inside the message does no harm.
    const std::size_t functionStart = rest.find(' ');
    const std::size_t functionEnd   = rest.find("() ");
    // The process id, the thread id, the file name and the match of tag and syslog priority are
    // all checked; the source line number is not, so it may change freely. Both positions are
    // known to be valid past this point.
    if ((pid != getpid()) || (knownTids_.count(tid) == 0) || (rest.compare(0, file.size(), file) != 0) ||
        (functionStart == std::string::npos) || (functionEnd == std::string::npos) || (functionEnd < functionStart) ||
        !((tag == kErrorTag && priority == LOG_ERR) || (tag == kInfoTag && priority == LOG_INFO)))
    {
        failures_.Add("system-log line with a wrong field: " + line);
        return;
    }
    const std::string function = rest.substr(functionStart + 1, functionEnd - functionStart - 1);
    ++loggedSyslog_[Key(tag.c_str(), function, rest.substr(functionEnd + 3))];
}

// Run by the draining thread during the stress and by the test body after that thread has been
// joined, never by both at once; the tallies therefore need no lock.
void StressTest::Drain()
{
    for (const zuvtest::LogSystemCall& call : zuvtest::TakeLogSystemCalls())
    {
        const bool error = (call.levelTag == kErrorTag) && (call.levelLetter == "E");
        const bool info  = (call.levelTag == kInfoTag) && (call.levelLetter == "I");
        if ((!error && !info) || (call.fileName != "tyxmldwrapper.cpp"))
        {
            failures_.Add("LogSystem call with a wrong field: " + call.levelTag + " " + call.fileName + " " +
                          call.message);
        }
        // A call with a wrong field is still tallied, whereas DrainSyslogLine leaves a rejected
        // line out, so that line also appears as missing in the comparison.
        ++loggedLogSystem_[Key(call.levelTag.c_str(), call.functionName, call.message)];
        ++drainedMessages_;
    }
    for (const zuvtest::SyslogCall& call : zuvtest::TakeSyslogCalls())
    {
        DrainSyslogLine(call.priority, call.line);
        ++drainedMessages_;
    }
}

// Lists the first differences between what should have been logged and what was.
std::string Difference(const Tally& expected, const Tally& logged)
{
    std::string text;
    // Shared by both loops, so ten differences are shown in all. It is raised only for a real
    // difference, since the count is compared first.
    int         shown = 0;
    for (const auto& [key, count] : expected)
    {
        const auto          found = logged.find(key);
        const std::uint64_t got   = (found == logged.end()) ? 0 : found->second;
        if ((got != count) && (shown++ < 10))
        {
            text += "  expected " + std::to_string(count) + ", logged " + std::to_string(got) + ": " + key + "\n";
        }
    }
    // Keys present on both sides were compared above; what remains are messages that nobody
    // expected.
    for (const auto& [key, count] : logged)
    {
        if ((expected.count(key) == 0) && (shown++ < 10))
        {
            text += "  expected 0, logged " + std::to_string(count) + ": " + key + "\n";
        }
    }
    return text;
}

bool Enabled(const std::string& key, UINT32 mask)
{
    // A key without the error tag is taken as an info message. With a mask of 0 neither kind is
    // enabled.
    const bool error = key.compare(0, sizeof(kErrorTag) - 1, kErrorTag) == 0;
    return (mask & (error ? TYX_LOG_ERROR_MASK : TYX_LOG_INFO_MASK)) != 0U;
}

// Faults caught: a registry race (a lookup that misses a live model or finds a released one,
// a lost or doubled removal), a torn record copy in the unlocked GetParams, a Process or
// Deinit call lost or duplicated on the way to the driver, a log line with arguments of
// another call or missing from one of the two outputs, and, under ThreadSanitizer, any data race.
TEST_P(StressTest, MixedCallsKeepRegistryDriverAndLogsConsistent)
{
    const LogCase logCase = GetParam();
    zuvtest::SetLogSwitches(logCase.mask, logCase.systemLog);

    // Created at full size and never resized, because the threads hold pointers to the elements
    // and the buffer addresses are compared after the run.
    std::vector<Worker> workers(kThreads);
    for (int t = 0; t < kThreads; ++t)
    {
        workers[static_cast<std::size_t>(t)].index = t;
        // Steps by the number of threads: worker 5 gets models 5, 21, 37 and so on up to 245.
        for (std::size_t m = static_cast<std::size_t>(t); m < kModels; m += kThreads)
        {
            workers[static_cast<std::size_t>(t)].owned.push_back(m);
        }
    }

    // Every thread starts at once, and the drain thread knows all their ids before it reads.
    std::mutex              startLock;
    std::condition_variable startSignal;
    int                     ready = 0;
    bool                    go    = false;
    std::atomic<bool>       stopDrain{false};
    auto                    start = std::chrono::steady_clock::now();

    std::vector<std::thread> threads;
    for (Worker& worker : workers)
    {
        threads.emplace_back([&, pWorker = &worker] {
            // Stored before ready is raised under the lock, so the test body sees every id once it
            // has counted all the threads.
            pWorker->tid = gettid();
            std::unique_lock<std::mutex> lock(startLock);
            ++ready;
            // Workers and the test body wait on the same condition variable for different
            // conditions, so waking a single thread could wake the wrong one.
            startSignal.notify_all();
            startSignal.wait(lock, [&] { return go; });
            const auto runStart = start;
            // Without this unlock the workers would run one after another, each holding the lock
            // for its whole run.
            lock.unlock();
            RunWorker(*pWorker, runStart);
        });
    }
    {
        std::unique_lock<std::mutex> lock(startLock);
        startSignal.wait(lock, [&] { return ready == kThreads; });
        for (const Worker& worker : workers)
        {
            knownTids_.insert(worker.tid);
        }
        // The closing lookups are made from this thread, so its id must be accepted in the system
        // log too.
        knownTids_.insert(gettid());
        // Taken once all threads are ready, so the time spent creating them does not count against
        // the two seconds.
        start = std::chrono::steady_clock::now();
        go    = true;
        startSignal.notify_all();
    }
    std::thread drainer([&] {
        while (!stopDrain.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Drain();
        }
    });
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // The drainer is stopped only after all workers have ended, and joined before the test body
    // touches the tallies. Messages it did not pick up are left for the last Drain.
    stopDrain = true;
    drainer.join();

    // The registry holds exactly the contexts that were not released.
    Counts                                   total;
    Tally                                    expected;
    std::vector<void*>                       releasedContexts;
    std::set<std::size_t>                    released;
    std::unordered_map<void*, std::uint64_t> processPerContext;
    for (const Worker& worker : workers)
    {
        total.Add(worker.counts);
        for (const auto& [key, count] : worker.expected)
        {
            expected[key] += count;
        }
        for (std::size_t modelIndex : worker.released)
        {
            released.insert(modelIndex);
            releasedContexts.push_back(models_[modelIndex].context);
        }
        for (const auto& [context, count] : worker.processPerContext)
        {
            processPerContext[context] += count;
        }
    }
    // These 255 lookups are logged as well, so each adds its expected message, and they must come
    // before the last Drain.
    for (std::size_t i = 0; i < kModels; ++i)
    {
        std::string name = models_[i].name;
        void*       got  = Wrapper().GetContext(name);
        if (released.count(i) != 0)
        {
            EXPECT_EQ(got, nullptr) << name << " was released";
            ++expected[Key(kErrorTag, "GetContext",
                           Format("Failed to get context associated with model %s", name.c_str()))];
        }
        else
        {
            EXPECT_EQ(got, models_[i].context) << name << " was never released";
            ++expected[Key(kInfoTag, "GetContext", Format("Context %p associated with model %s", got, name.c_str()))];
        }
    }
    Drain();

    EXPECT_EQ(failures_.Count(), 0U) << failures_.Text();

    // The driver saw every call that passed the wrapper's checks, once, and nothing else.
    EXPECT_EQ(zuvtest::fakemld::InitCalls().size(), kModels);
    EXPECT_EQ(zuvtest::fakemld::ProcessCallCount(), total.processCalls);
    std::unordered_map<void*, std::uint64_t> driverProcessPerContext;
    std::uint64_t                            wrongBuffers = 0;
    for (const zuvtest::fakemld::ProcessCall& call : zuvtest::fakemld::ProcessCalls())
    {
        ++driverProcessPerContext[call.context];
        const auto owner =
            std::find_if(models_.begin(), models_.end(), [&](const Model& m) { return m.context == call.context; });
        // The same modulo rule as for ownership finds the worker. A context that matches no model
        // gives position 255, which maps to worker 15 and stays in range; the comparison per
        // context below reports such a call.
        const Worker& worker = workers[static_cast<std::size_t>(owner - models_.begin()) % kThreads];
        wrongBuffers += (call.inBuf != worker.in.data() || call.outBuf != worker.out.data()) ? 1U : 0U;
    }
    EXPECT_EQ(driverProcessPerContext, processPerContext);
    EXPECT_EQ(wrongBuffers, 0U) << "Process reached the driver with another thread's buffers";
    std::vector<void*> driverDeinits = zuvtest::fakemld::DeinitCalls();
    // The order of the releases across threads is not fixed, so both lists are sorted. Duplicates
    // remain, so a context passed to the driver twice still makes them differ.
    std::sort(driverDeinits.begin(), driverDeinits.end());
    std::sort(releasedContexts.begin(), releasedContexts.end());
    EXPECT_EQ(driverDeinits, releasedContexts) << "each released context reached the driver's Deinit once";

    // Both outputs carry exactly the messages of the calls made, as far as they are enabled.
    Tally expectedLogSystem;
    for (const auto& [key, count] : expected)
    {
        if (Enabled(key, logCase.mask))
        {
            expectedLogSystem[key] = count;
        }
    }
    // Syslog must carry the same messages as LogSystem when the switch is on, and none at all when
    // it is off.
    const Tally expectedSyslog = (logCase.systemLog == 1) ? expectedLogSystem : Tally{};
    EXPECT_TRUE(loggedLogSystem_ == expectedLogSystem) << "ZuvLog::LogSystem:\n"
                                                       << Difference(expectedLogSystem, loggedLogSystem_);
    EXPECT_TRUE(loggedSyslog_ == expectedSyslog) << "syslog:\n" << Difference(expectedSyslog, loggedSyslog_);

    // Keeps the test from passing when no worker made a call and every comparison was between
    // empty sets.
    EXPECT_GT(total.Total(), 0U);
    std::cout << "stress " << logCase.name << ": " << total.Total() << " calls checked (Process " << total.processCalls
              << " + " << total.processRejected << " rejected, GetContext " << total.contextHits << " found + "
              << total.contextMisses << " missing, GetParams " << total.paramsValid << " + " << total.paramsInvalid
              << " invalid, Deinit " << total.deinits << " + " << total.deinitsRejected << " rejected), "
              << drainedMessages_ << " log messages checked, " << released.size() << " of " << kModels
              << " contexts released\n";
    RecordProperty("calls", std::to_string(total.Total()));
    RecordProperty("log_messages", std::to_string(drainedMessages_));
}

// ErrorsOnly drops the messages about contexts found but keeps failed lookups and removals. Silent
// leaves the system log switched on with an empty mask, so both outputs must stay empty.
INSTANTIATE_TEST_SUITE_P(Logs, StressTest,
                         ::testing::Values(LogCase{"BothOutputs", TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK, 1},
                                           LogCase{"LogSystemOnly", TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK, 0},
                                           LogCase{"ErrorsOnly", TYX_LOG_ERROR_MASK, 1}, LogCase{"Silent", 0, 1}),
                         zuvtest::CaseName());

} // namespace
