// Benchmarks of the wrapper carrying the engine driver (ONNX on OpenCV): Process through the
// wrapper against a direct call, Init per model, memory per context, allocations per Process,
// and Process on 1..N contexts from N threads.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "krenmldriverinterface.h"
#include "tyxmldwrapper.h"

namespace
{

constexpr int kMaxContexts = 4;

struct Model
{
    const char*      name;
    Kren::BufferDims in;
    Kren::BufferDims out;
};

const Model kMobileNet{"mobilenet_like", {480, 640}, {224, 224}};
const Model kModels[] = {kMobileNet, {"chain", {240, 320}, {32, 48}}, {"blur", {16, 16}, {16, 16}}};

Kren::MLDConfigParams Record(const Model& model)
{
    Kren::MLDConfigParams params{};
    params.mlModelName         = std::string("/usr/lib/camera/models/engine/") + model.name + ".onnx";
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = model.in;
    params.outBufDims          = model.out;
    params.mlInputChannelOrder = Kren::MLInputChannelOrder::BGR;
    return params;
}

std::vector<unsigned char> Frame(Kren::BufferDims dims)
{
    std::vector<unsigned char> frame(static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * 3);
    for (std::size_t i = 0; i < frame.size(); ++i)
    {
        frame[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
    }
    return frame;
}

// Resident memory of the process in bytes.
long ResidentBytes()
{
    long  pages = 0;
    long  size  = 0;
    FILE* pFile = std::fopen("/proc/self/statm", "r");
    if (pFile != nullptr)
    {
        if (std::fscanf(pFile, "%ld %ld", &size, &pages) != 2)
        {
            pages = 0;
        }
        std::fclose(pFile);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// The wrapper, bound to the engine driver of the build tree, with one MobileNet-like context
// registered; further contexts made directly with the driver's Init, one per benchmark thread.
struct Setup
{
    MLDWrapper*                             wrapper = nullptr;
    std::vector<void*>                      contexts;
    std::vector<std::vector<unsigned char>> inputs;
    std::vector<std::vector<unsigned char>> outputs;
    std::string                             error;

    Setup()
    {
        setenv("ZUV_DEVICE_ROOT", ZUVBENCH_ENGINE_ROOT, 1);
        wrapper = MLDWrapper::GetInstance();
        std::vector<Kren::MLDConfigParams> records{Record(kMobileNet)};
        if (wrapper->Initialize(records) != RokResultSuccess)
        {
            error = "Initialize failed";
            return;
        }
        std::string name = records[0].mlModelName;
        contexts.push_back(wrapper->GetContext(name));
        for (int i = 1; i < kMaxContexts; ++i)
        {
            void* pContext = nullptr;
            if (wrapper->init_func(&pContext, Record(kMobileNet)) != 0)
            {
                error = "Init failed";
                return;
            }
            contexts.push_back(pContext);
        }
        for (int i = 0; i < kMaxContexts; ++i)
        {
            inputs.push_back(Frame(kMobileNet.in));
            outputs.emplace_back(static_cast<std::size_t>(224 * 224 * 3));
        }
    }
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Pairs of one call through the wrapper and one direct call, alternating which goes first; the
// median of the per-pair ratios is the wrapper's share.
void BM_ProcessPaired(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.error.empty())
    {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    using Clock             = std::chrono::steady_clock;
    void* const         ctx = setup.contexts[0];
    void* const         in  = setup.inputs[0].data();
    void* const         out = setup.outputs[0].data();
    MLDWrapper*         w   = setup.wrapper;
    std::vector<double> wrapperNs;
    std::vector<double> directNs;
    bool                wrapperFirst = true;
    int                 failures     = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        failures |= wrapperFirst ? w->Process(ctx, in, out) : w->process_func(ctx, in, out);
        const auto middle = Clock::now();
        failures |= wrapperFirst ? w->process_func(ctx, in, out) : w->Process(ctx, in, out);
        const auto   stop = Clock::now();
        const double a    = std::chrono::duration<double, std::nano>(middle - start).count();
        const double b    = std::chrono::duration<double, std::nano>(stop - middle).count();
        wrapperNs.push_back(wrapperFirst ? a : b);
        directNs.push_back(wrapperFirst ? b : a);
        wrapperFirst = !wrapperFirst;
    }
    if (failures != 0)
    {
        state.SkipWithError("Process failed");
        return;
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < wrapperNs.size(); ++i)
    {
        ratios.push_back(wrapperNs[i] / directNs[i]);
    }
    state.counters["wrapper_ms"]     = Median(wrapperNs) * 1e-6;
    state.counters["direct_ms"]      = Median(directNs) * 1e-6;
    state.counters["wrapper/direct"] = Median(ratios);
    state.counters["allocs/Process"] =
        zuvbench::AllocationsPerCall([&] { benchmark::DoNotOptimize(w->Process(ctx, in, out)); }, 3);
}

// Each thread on a context of its own: how Process scales over contexts.
void BM_ProcessContexts(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.error.empty())
    {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const auto i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state)
    {
        if (setup.wrapper->Process(setup.contexts[i], setup.inputs[i].data(), setup.outputs[i].data()) != 0)
        {
            state.SkipWithError("Process failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Init and Deinit of one model: what a caller of Initialize waits for, per record, while the
// wrapper's lock is held; and the memory a context keeps.
void BM_InitDeinit(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.error.empty())
    {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const Model& model  = kModels[state.range(0)];
    const auto   record = Record(model);
    for (auto _ : state)
    {
        void* pContext = nullptr;
        if (setup.wrapper->init_func(&pContext, record) != 0)
        {
            state.SkipWithError("Init failed");
            return;
        }
        setup.wrapper->deinit_func(pContext);
    }
    state.SetLabel(model.name);
    // Resident memory of eight more contexts, per context.
    std::vector<void*> extra(8, nullptr);
    const long         before = ResidentBytes();
    for (void*& pContext : extra)
    {
        setup.wrapper->init_func(&pContext, record);
    }
    const long after = ResidentBytes();
    for (void* pContext : extra)
    {
        setup.wrapper->deinit_func(pContext);
    }
    state.counters["KiB/context"] = static_cast<double>(after - before) / 8.0 / 1024.0;
}

BENCHMARK(BM_ProcessPaired)
    ->Name("Engine/Process/mobilenet_like_640x480/paired")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProcessContexts)
    ->Name("Engine/Process/mobilenet_like_640x480/contexts")
    ->ThreadRange(1, kMaxContexts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InitDeinit)->Name("Engine/InitDeinit")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
