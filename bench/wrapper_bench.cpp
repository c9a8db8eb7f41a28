// Benchmarks of zuvmldw.so.0 as it ships: Process against a direct driver call, the log
// calls, the lookups, Initialize and ReadConfiguration, side by side in one run.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_support.h"
#include "counting_zuvlog.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"

namespace
{

using zuvbench::Driver;

constexpr Kren::BufferDims kVga{480, 640};
constexpr Kren::BufferDims kQvga{240, 320};
constexpr Kren::BufferDims kFullHd{1080, 1920};

// What a case's set-up left for its body. Set-up runs once per run, before the run's threads
// start and while no other case runs, so the bodies only read these.
std::string                             g_setupError;
std::vector<VOID*>                      g_contexts;  // one per benchmark thread
std::vector<std::vector<unsigned char>> g_inFrames;  // one per benchmark thread
std::vector<std::vector<unsigned char>> g_outFrames; // one per benchmark thread
Kren::BufferDims                        g_inDims{};
Kren::BufferDims                        g_outDims{};
std::vector<std::string>                g_names;   // registered model names
std::vector<Kren::MLDConfigParams>      g_records; // the list handed to Initialize
std::string                             g_configPath;
std::uintmax_t                          g_configBytes = 0;

MLDWrapper& Wrapper()
{
    return *MLDWrapper::GetInstance();
}

int CoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

bool SkipIfSetupFailed(benchmark::State& state)
{
    if (!g_setupError.empty())
    {
        state.SkipWithError(g_setupError.c_str());
        return true;
    }
    return false;
}

// The best of the repetitions: on a shared machine other work only ever adds time, so the
// minimum is the closest to the cost of the call itself. Reported beside mean and median.
double Minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

benchmark::internal::Benchmark* Add(const std::string& name, void (*body)(benchmark::State&))
{
    return benchmark::RegisterBenchmark(name.c_str(), body)->ComputeStatistics("min", Minimum);
}

// ---- Process ------------------------------------------------------------------------------

// One registered model per benchmark thread, so that each thread runs on its own context and
// its own buffers, as concurrent pipelines would.
void SetupProcess(const benchmark::State& state, Driver driver, Kren::BufferDims in, Kren::BufferDims out)
{
    const auto                         threads = static_cast<std::size_t>(state.threads());
    std::vector<Kren::MLDConfigParams> records;
    for (std::size_t i = 0; i < threads; ++i)
    {
        records.push_back(zuvbench::ReferenceRecord(zuvbench::ModelName("process", i), in, out));
    }
    g_setupError = zuvbench::PrepareWrapper(driver, records);
    g_contexts.clear();
    g_inFrames.clear();
    g_outFrames.clear();
    g_inDims  = in;
    g_outDims = out;
    for (Kren::MLDConfigParams& record : records)
    {
        g_contexts.push_back(Wrapper().GetContext(record.mlModelName));
        g_inFrames.push_back(zuvbench::Frame(in));
        g_outFrames.push_back(zuvbench::Frame(out));
    }
}

void SetupNoopProcess(const benchmark::State& state)
{
    // The no-op driver reads neither buffer; tiny frames keep a fork of this process cheap.
    SetupProcess(state, Driver::kNoop, {1, 1}, {1, 1});
}

void SetupReferenceVga(const benchmark::State& state)
{
    SetupProcess(state, Driver::kReference, kVga, kQvga);
}

void SetupReferenceFullHd(const benchmark::State& state)
{
    SetupProcess(state, Driver::kReference, kFullHd, kVga);
}

void TeardownProcess(const benchmark::State&)
{
    g_inFrames.clear();
    g_outFrames.clear();
    g_contexts.clear();
}

double Megapixels(Kren::BufferDims dims)
{
    return static_cast<double>(dims.height) * static_cast<double>(dims.width) / 1e6;
}

// kThroughWrapper false calls the very entry the wrapper bound, through its public
// process_func, loaded once before the loop as a caller that bypasses the wrapper would.
template <bool kThroughWrapper>
void BM_Process(benchmark::State& state)
{
    if (SkipIfSetupFailed(state))
    {
        return;
    }
    const auto            thread  = static_cast<std::size_t>(state.thread_index());
    VOID* const           context = g_contexts[thread];
    VOID* const           in      = g_inFrames[thread].data();
    VOID* const           out     = g_outFrames[thread].data();
    MLDWrapper* const     wrapper = &Wrapper();
    const MLDRIVERPROCESS direct  = wrapper->process_func;

    const auto call = [&]() { return kThroughWrapper ? wrapper->Process(context, in, out) : direct(context, in, out); };

    for (auto _ : state)
    {
        const RokResult result = call();
        benchmark::DoNotOptimize(result);
    }

    if (const RokResult result = call(); result != RokResultSuccess)
    {
        state.SkipWithError(("Process returned " + std::to_string(result)).c_str());
        return;
    }
    // Frame-sized cases take milliseconds per call; a few calls count as exactly as many.
    const unsigned countedCalls   = (Megapixels(g_inDims) > 0.01) ? 8U : 1000U;
    const double   allocations    = zuvbench::AllocationsPerCall(call, countedCalls);
    state.counters["allocs/call"] = benchmark::Counter(allocations, benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
    if (Megapixels(g_inDims) > 0.01)
    {
        const auto frames         = static_cast<double>(state.iterations());
        state.counters["inMP/s"]  = benchmark::Counter(frames * Megapixels(g_inDims), benchmark::Counter::kIsRate);
        state.counters["outMP/s"] = benchmark::Counter(frames * Megapixels(g_outDims), benchmark::Counter::kIsRate);
    }
}

// Wrapper and direct call in turns on the same context and frames, each call timed on its
// own, the order swapped every pass so that neither always meets the other's warm cache. A
// busy machine slows both members of a pair alike, so the median of the per-pair ratios
// holds where two separate runs would differ by their share of the machine.
void BM_ProcessPaired(benchmark::State& state)
{
    if (SkipIfSetupFailed(state))
    {
        return;
    }
    using Clock                   = std::chrono::steady_clock;
    VOID* const           context = g_contexts[0];
    VOID* const           in      = g_inFrames[0].data();
    VOID* const           out     = g_outFrames[0].data();
    MLDWrapper* const     wrapper = &Wrapper();
    const MLDRIVERPROCESS direct  = wrapper->process_func;

    std::vector<double> wrapperNs;
    std::vector<double> directNs;
    wrapperNs.reserve(static_cast<std::size_t>(state.max_iterations));
    directNs.reserve(static_cast<std::size_t>(state.max_iterations));
    bool      wrapperFirst = true;
    RokResult failures     = RokResultSuccess;
    for (auto _ : state)
    {
        const Clock::time_point start  = Clock::now();
        const RokResult         first  = wrapperFirst ? wrapper->Process(context, in, out) : direct(context, in, out);
        const Clock::time_point middle = Clock::now();
        const RokResult         second = wrapperFirst ? direct(context, in, out) : wrapper->Process(context, in, out);
        const Clock::time_point stop   = Clock::now();
        failures |= first | second;
        const double firstNs  = std::chrono::duration<double, std::nano>(middle - start).count();
        const double secondNs = std::chrono::duration<double, std::nano>(stop - middle).count();
        wrapperNs.push_back(wrapperFirst ? firstNs : secondNs);
        directNs.push_back(wrapperFirst ? secondNs : firstNs);
        wrapperFirst = !wrapperFirst;
    }
    if (failures != RokResultSuccess)
    {
        state.SkipWithError("Process failed");
        return;
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < wrapperNs.size(); ++i)
    {
        ratios.push_back(wrapperNs[i] / directNs[i]);
    }
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    state.counters["wrapper_ns"]     = median(wrapperNs);
    state.counters["direct_ns"]      = median(directNs);
    state.counters["wrapper/direct"] = median(ratios);
    state.counters["pairs"]          = static_cast<double>(ratios.size());
}

void RegisterProcess(const std::string& name, void (*setup)(const benchmark::State&), const std::vector<int>& threads)
{
    for (const bool throughWrapper : {true, false})
    {
        benchmark::internal::Benchmark* pBenchmark = Add(name + (throughWrapper ? "/wrapper" : "/direct"),
                                                         throughWrapper ? BM_Process<true> : BM_Process<false>);
        pBenchmark->Setup(setup)->Teardown(TeardownProcess)->UseRealTime();
        for (const int count : threads)
        {
            pBenchmark->Threads(count);
        }
    }
}

// ---- Log calls ----------------------------------------------------------------------------

// The baseline: the loop and the compiler barrier that the log cases carry as well. The
// barrier makes every pass read g_enableTyxLogs afresh, as a log statement on a hot path does.
void BM_LogEmptyStatement(benchmark::State& state)
{
    for (auto _ : state)
    {
        benchmark::ClobberMemory();
    }
}

void LogLoop(benchmark::State& state)
{
    const int value = static_cast<int>(state.max_iterations);
    for (auto _ : state)
    {
        TYX_LOG_ERROR("Process failed: %d", value);
        benchmark::ClobberMemory();
    }
}

void BM_LogDisabled(benchmark::State& state)
{
    g_enableTyxLogs   = 0;
    g_enableSystemLog = 0;
    LogLoop(state);
}

void BM_LogEnabledSystemLogOff(benchmark::State& state)
{
    g_enableTyxLogs                 = TYX_LOG_ERROR_MASK;
    g_enableSystemLog               = 0;
    const unsigned long callsBefore = zuvtest::countinglog::LogSystemCalls();
    LogLoop(state);
    const unsigned long calls       = zuvtest::countinglog::LogSystemCalls() - callsBefore;
    const double        allocations = zuvbench::AllocationsPerCall([]() { TYX_LOG_ERROR("Process failed: %d", 3); });
    g_enableTyxLogs                 = 0;
    state.counters["LogSystem/stmt"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
    state.counters["allocs/stmt"] = allocations;
}

// ---- Lookups ------------------------------------------------------------------------------

void SetupRegistry(const benchmark::State& state)
{
    const auto models = static_cast<std::size_t>(state.range(0));
    g_records         = zuvbench::NoopRecords("registry", models);
    g_setupError      = zuvbench::PrepareWrapper(Driver::kNoop, g_records);
    g_names.clear();
    for (const Kren::MLDConfigParams& record : g_records)
    {
        g_names.push_back(record.mlModelName);
    }
}

// Walks through all registered names in turn, so every depth of the tree is met.
void BM_GetContext(benchmark::State& state)
{
    if (SkipIfSetupFailed(state))
    {
        return;
    }
    MLDWrapper&       wrapper = Wrapper();
    const std::size_t count   = g_names.size();
    std::size_t       next    = 0;
    for (auto _ : state)
    {
        VOID* context = wrapper.GetContext(g_names[next]);
        benchmark::DoNotOptimize(context);
        next = (next + 1 == count) ? 0 : next + 1;
    }
    std::size_t index             = 0;
    state.counters["allocs/call"] = zuvbench::AllocationsPerCall([&]() {
        VOID* context = wrapper.GetContext(g_names[index]);
        benchmark::DoNotOptimize(context);
        index = (index + 1 == count) ? 0 : index + 1;
    });
    state.counters["models"]      = static_cast<double>(count);
}

// The caller keeps one record and reads into it again and again, so its name's storage is
// reused once it has grown to the longest name.
void BM_GetParams(benchmark::State& state)
{
    if (SkipIfSetupFailed(state))
    {
        return;
    }
    MLDWrapper&           wrapper = Wrapper();
    const std::size_t     count   = g_records.size();
    Kren::MLDConfigParams params{};
    wrapper.GetParams(0, params);
    std::size_t next = 0;
    for (auto _ : state)
    {
        wrapper.GetParams(static_cast<UINT8>(next), params);
        benchmark::DoNotOptimize(params);
        next = (next + 1 == count) ? 0 : next + 1;
    }
    std::size_t index             = 0;
    state.counters["allocs/call"] = zuvbench::AllocationsPerCall([&]() {
        wrapper.GetParams(static_cast<UINT8>(index), params);
        benchmark::DoNotOptimize(params);
        index = (index + 1 == count) ? 0 : index + 1;
    });
    state.counters["models"]      = static_cast<double>(count);
}

// ---- Initialize ---------------------------------------------------------------------------

// Every timed call is a repeated Initialize of the same list: the set-up has registered every
// name already, so each pass copies the list, reopens the loaded driver, binds it, and calls
// Init for every record, but registers nothing (the earlier contexts stay, by design).
void BM_InitializeRepeated(benchmark::State& state)
{
    if (SkipIfSetupFailed(state))
    {
        return;
    }
    MLDWrapper& wrapper = Wrapper();
    RokResult   result  = RokResultSuccess;
    for (auto _ : state)
    {
        result = wrapper.Initialize(g_records);
        benchmark::DoNotOptimize(result);
    }
    if (result != RokResultSuccess)
    {
        state.SkipWithError(("Initialize returned " + std::to_string(result)).c_str());
        return;
    }
    state.counters["allocs/call"] = zuvbench::AllocationsPerCall([&]() { (VOID) wrapper.Initialize(g_records); }, 20);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_records.size()));
}

void SetupInitializeFresh(const benchmark::State& state)
{
    g_records    = zuvbench::NoopRecords("fresh", static_cast<std::size_t>(state.range(0)));
    g_setupError = zuvbench::PrepareWrapper(Driver::kNoop, {});
}

// The first Initialize of a process: each pass forks, and the child times one Initialize that
// loads a driver file this process never loaded and registers every name anew. The fork,
// the pipe and the child's exit lie outside the measured time; the child's copy-on-write page
// faults inside it, as a fresh process would meet its first touches of memory.
void BM_InitializeFirstCall(benchmark::State& state)
{
    if (SkipIfSetupFailed(state))
    {
        return;
    }
    struct Outcome
    {
        std::int64_t nanoseconds;
        RokResult    result;
    };
    for (auto _ : state)
    {
        int channel[2];
        if (pipe(channel) != 0)
        {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0)
        {
            close(channel[0]);
            zuvbench::SelectDriver(Driver::kNoopUnloaded);
            const auto      start  = std::chrono::steady_clock::now();
            const RokResult result = Wrapper().Initialize(g_records);
            const auto      stop   = std::chrono::steady_clock::now();
            const Outcome   outcome{std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count(), result};
            const ssize_t   written = write(channel[1], &outcome, sizeof(outcome));
            _exit(written == static_cast<ssize_t>(sizeof(outcome)) ? 0 : 1);
        }
        close(channel[1]);
        Outcome       outcome{0, -1};
        const ssize_t got = (child > 0) ? read(channel[0], &outcome, sizeof(outcome)) : -1;
        close(channel[0]);
        int status = 0;
        if (child > 0)
        {
            (VOID) waitpid(child, &status, 0);
        }
        if ((got != static_cast<ssize_t>(sizeof(outcome))) || (outcome.result != RokResultSuccess))
        {
            state.SkipWithError(("child Initialize failed: " + std::to_string(outcome.result)).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(outcome.nanoseconds) * 1e-9);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g_records.size()));
}

// ---- ReadConfiguration --------------------------------------------------------------------

void SetupConfiguration(const benchmark::State& state)
{
    g_setupError  = "";
    g_configPath  = zuvbench::ConfigurationFile(static_cast<std::size_t>(state.range(0)));
    g_configBytes = std::filesystem::file_size(g_configPath);
}

void BM_ReadConfiguration(benchmark::State& state)
{
    if (SkipIfSetupFailed(state))
    {
        return;
    }
    MLDWrapper& wrapper = Wrapper();
    std::size_t models  = 0;
    for (auto _ : state)
    {
        std::vector<Kren::MLDConfigParams> list = wrapper.ReadConfiguration(g_configPath);
        models                                  = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    if (models != static_cast<std::size_t>(state.range(0)))
    {
        state.SkipWithError(("read " + std::to_string(models) + " models").c_str());
        return;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_configBytes));
    state.counters["allocs/call"] = zuvbench::AllocationsPerCall(
        [&]() {
            std::vector<Kren::MLDConfigParams> list = wrapper.ReadConfiguration(g_configPath);
            benchmark::DoNotOptimize(list.data());
        },
        10);
    state.counters["bytes"]  = static_cast<double>(g_configBytes);
    state.counters["models"] = static_cast<double>(models);
}

void RegisterAll()
{
    const int        cores = CoreCount();
    std::vector<int> threads{1};
    for (const int count : {2, 4, 8, cores})
    {
        if ((count <= cores) && (count > threads.back()))
        {
            threads.push_back(count);
        }
    }

    RegisterProcess("Process/noop", SetupNoopProcess, threads);
    RegisterProcess("Process/reference_640x480_to_320x240", SetupReferenceVga, threads);
    RegisterProcess("Process/reference_1920x1080_to_640x480", SetupReferenceFullHd, {1});
    Add("Process/reference_640x480_to_320x240/paired", BM_ProcessPaired)
        ->Setup(SetupReferenceVga)
        ->Teardown(TeardownProcess)
        ->UseRealTime();
    Add("Process/reference_1920x1080_to_640x480/paired", BM_ProcessPaired)
        ->Setup(SetupReferenceFullHd)
        ->Teardown(TeardownProcess)
        ->UseRealTime();

    Add("Log/empty_statement", BM_LogEmptyStatement);
    Add("Log/error_disabled", BM_LogDisabled);
    Add("Log/error_enabled_syslog_off", BM_LogEnabledSystemLogOff);

    const std::vector<std::int64_t> modelCounts{1, 4, 16, 64, 255};
    benchmark::internal::Benchmark* pGetContext = Add("GetContext", BM_GetContext);
    benchmark::internal::Benchmark* pGetParams  = Add("GetParams", BM_GetParams);
    benchmark::internal::Benchmark* pRepeated   = Add("Initialize/repeated", BM_InitializeRepeated);
    benchmark::internal::Benchmark* pFirst      = Add("Initialize/first_call", BM_InitializeFirstCall);
    pGetContext->Setup(SetupRegistry)->ArgName("models");
    pGetParams->Setup(SetupRegistry)->ArgName("models");
    pRepeated->Setup(SetupRegistry)->ArgName("models");
    pFirst->Setup(SetupInitializeFresh)->ArgName("models")->UseManualTime();
    for (const std::int64_t count : modelCounts)
    {
        pGetContext->Arg(count);
        pGetParams->Arg(count);
        pRepeated->Arg(count);
        pFirst->Arg(count);
    }

    benchmark::internal::Benchmark* pRead = Add("ReadConfiguration", BM_ReadConfiguration);
    pRead->Setup(SetupConfiguration)->ArgName("models");
    for (const std::int64_t count : {1, 4, 16, 64, 255, 1024})
    {
        pRead->Arg(count);
    }

    benchmark::AddCustomContext("cores", std::to_string(cores));
}

} // namespace

int main(int argc, char** argv)
{
    // Every timing case runs with logs off unless it measures a log call itself.
    g_enableTyxLogs   = 0;
    g_enableSystemLog = 0;

    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
