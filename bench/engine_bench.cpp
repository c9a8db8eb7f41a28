// Benchmarks of the engine driver (ONNX on OpenCV) through the wrapper against the same network
// called through OpenCV directly: Process, the frame conversions, allocations per Process,
// frames per second on 1 to 8 contexts, one stream on worker threads against OpenCV's own
// pool, and Init with the memory a context keeps.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "alloc_counter.h"
#include "frame_convert.h"
#include "krenmldriverinterface.h"
#include "tyxmldwrapper.h"

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int  kMaxContexts = 8;
constexpr char kPoolChild[] = "ZUVBENCH_OPENCV_POOL_CHILD";

struct Model
{
    const char*      name;
    Kren::BufferDims in;  // the camera's frame
    Kren::BufferDims net; // the network's input and output
};

// A 640x480 BGR frame resized to the network's 224x224: the MobileNet-like network, and a
// heavy one of five 3x3 convolutions (about 1.5 G multiply-adds) where the arithmetic is all.
const Model kModels[] = {{"mobilenet_like", {480, 640}, {224, 224}}, {"heavy", {480, 640}, {224, 224}}};

std::string DevicePath(const Model& model)
{
    return std::string("/usr/lib/camera/models/engine/") + model.name + ".onnx";
}

Kren::MLDConfigParams Record(const Model& model)
{
    Kren::MLDConfigParams params{};
    params.mlModelName         = DevicePath(model);
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = model.in;
    params.outBufDims          = model.net;
    params.mlInputChannelOrder = Kren::MLInputChannelOrder::BGR;
    return params;
}

std::size_t FrameBytes(Kren::BufferDims dims)
{
    return static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * 3;
}

std::vector<unsigned char> Frame(Kren::BufferDims dims)
{
    std::vector<unsigned char> frame(FrameBytes(dims));
    for (std::size_t i = 0; i < frame.size(); ++i)
    {
        frame[i] = static_cast<unsigned char>((i * 7) ^ (i >> 5));
    }
    return frame;
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

// What a program does that calls OpenCV itself, without the wrapper and the driver: OpenCV's
// own conversions (convertTo, resize, split; merge, convertTo) around the network.
class DirectNet
{
public:
    explicit DirectNet(const Model& model)
        : inSize_(model.in.width, model.in.height)
        , netSize_(model.net.width, model.net.height)
    {
        net_ = cv::dnn::readNetFromONNX(std::string(ZUVBENCH_ENGINE_ROOT) + DevicePath(model));
        net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        const int shape[] = {1, 3, netSize_.height, netSize_.width};
        blob_.create(4, shape, CV_32F);
    }

    void Run(const unsigned char* pIn, unsigned char* pOut)
    {
        Pre(pIn);
        net_.setInput(blob_);
        net_.forward(outputs_);
        Post(outputs_[0], pOut);
    }

    void Pre(const unsigned char* pIn)
    {
        const cv::Mat in(inSize_, CV_8UC3, const_cast<unsigned char*>(pIn));
        in.convertTo(unit_, CV_32F, 1.0 / 255.0);
        cv::resize(unit_, resized_, netSize_, 0, 0, cv::INTER_LINEAR);
        std::vector<cv::Mat> planes;
        for (int c = 0; c < 3; ++c)
        {
            planes.emplace_back(netSize_, CV_32F,
                                blob_.ptr<float>() + static_cast<std::ptrdiff_t>(netSize_.area()) * (2 - c));
        }
        cv::split(resized_, planes);
    }

    void Post(const cv::Mat& output, unsigned char* pOut)
    {
        std::vector<cv::Mat> planes;
        for (int c = 0; c < 3; ++c)
        {
            planes.emplace_back(
                netSize_, CV_32F,
                const_cast<float*>(output.ptr<float>() + static_cast<std::ptrdiff_t>(netSize_.area()) * c));
        }
        cv::merge(planes, interleaved_);
        cv::Mat out(netSize_, CV_8UC3, pOut);
        interleaved_.convertTo(out, CV_8U, 255.0);
    }

    const cv::Mat& Blob() const
    {
        return blob_;
    }

private:
    cv::Size             inSize_;
    cv::Size             netSize_;
    cv::dnn::Net         net_;
    cv::Mat              unit_;
    cv::Mat              resized_;
    cv::Mat              blob_;
    cv::Mat              interleaved_;
    std::vector<cv::Mat> outputs_;
};

// The wrapper bound to the engine driver of the build tree with both models registered;
// further contexts made directly with the driver's Init, one per benchmark thread, and
// contexts with worker threads made on demand.
struct Setup
{
    MLDWrapper*                             wrapper = nullptr;
    std::vector<std::vector<void*>>         contexts; // per model
    std::map<std::pair<int, int>, void*>    workerContexts;
    std::vector<std::vector<unsigned char>> inputs;
    std::vector<std::vector<unsigned char>> outputs;
    std::string                             error;

    Setup()
    {
        setenv("ZUV_DEVICE_ROOT", ZUVBENCH_ENGINE_ROOT, 1);
        unsetenv("ZUV_ENGINE_THREADS");
        wrapper = MLDWrapper::GetInstance();
        std::vector<Kren::MLDConfigParams> records;
        for (const Model& model : kModels)
        {
            records.push_back(Record(model));
        }
        if (wrapper->Initialize(records) != RokResultSuccess)
        {
            error = "Initialize failed";
            return;
        }
        for (const Kren::MLDConfigParams& record : records)
        {
            std::string        name = record.mlModelName;
            std::vector<void*> modelContexts{wrapper->GetContext(name)};
            for (int i = 1; i < kMaxContexts; ++i)
            {
                void* pContext = nullptr;
                if (wrapper->init_func(&pContext, record) != 0)
                {
                    error = "Init failed";
                    return;
                }
                modelContexts.push_back(pContext);
            }
            contexts.push_back(modelContexts);
        }
        for (int i = 0; i < kMaxContexts; ++i)
        {
            inputs.push_back(Frame(kModels[0].in));
            outputs.emplace_back(FrameBytes(kModels[0].net));
        }
    }

    void* WorkerContext(int model, int threads)
    {
        void*& pContext = workerContexts[{model, threads}];
        if (pContext == nullptr)
        {
            setenv("ZUV_ENGINE_THREADS", std::to_string(threads).c_str(), 1);
            if (wrapper->init_func(&pContext, Record(kModels[model])) != 0)
            {
                pContext = nullptr;
            }
            unsetenv("ZUV_ENGINE_THREADS");
        }
        return pContext;
    }
};

Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

// Process through the wrapper and the same frame through OpenCV called directly, in turns on
// one thread with the order swapped every pair; the median of the per-pair ratios is the
// figure held to 1.02.
void BM_ProcessPaired(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.error.empty())
    {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const auto   m   = static_cast<std::size_t>(state.range(0));
    const Model& mod = kModels[m];
    DirectNet    direct(mod);
    void* const  ctx = setup.contexts[m][0];
    const auto&  in  = setup.inputs[0];
    auto&        out = setup.outputs[0];
    MLDWrapper*  w   = setup.wrapper;
    direct.Run(in.data(), out.data());

    std::vector<double> wrapperMs;
    std::vector<double> directMs;
    bool                wrapperFirst = true;
    int                 failures     = 0;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const auto start = Clock::now();
            if (wrapperFirst == (turn == 0))
            {
                failures |= w->Process(ctx, const_cast<unsigned char*>(in.data()), out.data());
                wrapperMs.push_back(MillisecondsSince(start));
            }
            else
            {
                direct.Run(in.data(), out.data());
                directMs.push_back(MillisecondsSince(start));
            }
        }
        wrapperFirst = !wrapperFirst;
    }
    if (failures != 0)
    {
        state.SkipWithError("Process failed");
        return;
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < wrapperMs.size(); ++i)
    {
        ratios.push_back(wrapperMs[i] / directMs[i]);
    }
    state.SetLabel(mod.name);
    state.counters["wrapper_ms"]     = Median(wrapperMs);
    state.counters["direct_ms"]      = Median(directMs);
    state.counters["wrapper/direct"] = Median(ratios);
    state.counters["allocs/Process"] = zuvbench::AllocationsPerCall(
        [&] { benchmark::DoNotOptimize(w->Process(ctx, const_cast<unsigned char*>(in.data()), out.data())); }, 3);
    state.counters["allocs/direct"] = zuvbench::AllocationsPerCall([&] { direct.Run(in.data(), out.data()); }, 3);
}

// The conversions alone, 640x480 BGR to the 224x224 tensor and the tensor back to RGB: the
// driver's fused ones (the driver's own source, built with its flags) against OpenCV's
// composed calls.
void BM_PrePostFused(benchmark::State& state)
{
    const Model&                 mod = kModels[0];
    enginedriver::InputConverter input;
    input.Prepare(mod.in.width, mod.in.height, mod.net.width, mod.net.height, true);
    const auto                 in = Frame(mod.in);
    std::vector<float>         tensor(FrameBytes(mod.net));
    std::vector<unsigned char> out(FrameBytes(mod.net));
    auto                       once = [&] {
        input.Convert(in.data(), tensor.data());
        enginedriver::WriteRgb(tensor.data(), mod.net.width, mod.net.height, out.data());
        benchmark::DoNotOptimize(out.data());
    };
    for (auto _ : state)
    {
        once();
    }
    state.counters["allocs/frame"] = zuvbench::AllocationsPerCall(once, 10);
}

void BM_PrePostComposed(benchmark::State& state)
{
    const Model&               mod = kModels[0];
    DirectNet                  direct(mod);
    const auto                 in = Frame(mod.in);
    std::vector<unsigned char> out(FrameBytes(mod.net));
    const cv::Mat&             tensor = direct.Blob();
    auto                       once   = [&] {
        direct.Pre(in.data());
        direct.Post(tensor, out.data());
        benchmark::DoNotOptimize(out.data());
    };
    for (auto _ : state)
    {
        once();
    }
    state.counters["allocs/frame"] = zuvbench::AllocationsPerCall(once, 10);
}

// Each thread on a context of its own, one thread each (the default): frames per second.
void BM_ProcessContexts(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.error.empty())
    {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const auto m = static_cast<std::size_t>(state.range(0));
    const auto i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state)
    {
        if (setup.wrapper->Process(setup.contexts[m][i], setup.inputs[i].data(), setup.outputs[i].data()) != 0)
        {
            state.SkipWithError("Process failed");
            return;
        }
    }
    state.SetLabel(kModels[m].name);
    state.SetItemsProcessed(state.iterations());
}

// One stream on a context given worker threads (ZUV_ENGINE_THREADS), through the wrapper.
void BM_OneStreamWorkers(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.error.empty())
    {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const auto m        = static_cast<int>(state.range(0));
    void*      pContext = setup.WorkerContext(m, static_cast<int>(state.range(1)));
    if (pContext == nullptr)
    {
        state.SkipWithError("Init with worker threads failed");
        return;
    }
    for (auto _ : state)
    {
        if (setup.wrapper->Process(pContext, setup.inputs[0].data(), setup.outputs[0].data()) != 0)
        {
            state.SkipWithError("Process failed");
            return;
        }
    }
    state.SetLabel(kModels[m].name);
    state.SetItemsProcessed(state.iterations());
}

// The same stream on OpenCV called directly with its own pool of N threads. That pool is
// process-wide and this process's OpenCV runs the driver's parallel backend once a context
// has workers, so the run happens in a fresh copy of this program (see main).
void BM_OneStreamOpenCvPool(benchmark::State& state)
{
    const std::string request = std::to_string(state.range(0)) + ":" + std::to_string(state.range(1));
    for (auto _ : state)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
        {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0)
        {
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            setenv(kPoolChild, request.c_str(), 1);
            execl("/proc/self/exe", "zuvmldw_engine_bench", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        char          text[64] = {};
        const ssize_t got      = read(pipeEnds[0], text, sizeof(text) - 1);
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        double ms = 0;
        if ((got <= 0) || (std::sscanf(text, "%lf", &ms) != 1) || !WIFEXITED(status) || (WEXITSTATUS(status) != 0))
        {
            state.SkipWithError("the OpenCV child failed");
            return;
        }
        state.SetIterationTime(ms * 1e-3);
    }
    state.SetLabel(kModels[state.range(0)].name);
    state.SetItemsProcessed(state.iterations());
}

// In the fresh copy: OpenCV's pool of N threads, the network called directly; prints the
// median milliseconds per frame.
int RunOpenCvPoolChild(const char* pRequest)
{
    int model   = 0;
    int threads = 1;
    if (std::sscanf(pRequest, "%d:%d", &model, &threads) != 2)
    {
        return 2;
    }
    cv::setNumThreads(threads);
    DirectNet                  direct(kModels[model]);
    const auto                 in = Frame(kModels[model].in);
    std::vector<unsigned char> out(FrameBytes(kModels[model].net));
    for (int i = 0; i < 3; ++i)
    {
        direct.Run(in.data(), out.data());
    }
    std::vector<double> ms;
    for (int i = 0; i < 15; ++i)
    {
        const auto start = Clock::now();
        direct.Run(in.data(), out.data());
        ms.push_back(MillisecondsSince(start));
    }
    std::printf("%.6f\n", Median(ms));
    return 0;
}

// Init and Deinit of one model, the first Process after Init, and the memory a context keeps:
// what a caller of Initialize waits for per record, under the wrapper's lock.
void BM_InitDeinit(benchmark::State& state)
{
    Setup& setup = TheSetup();
    if (!setup.error.empty())
    {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const Model&        model  = kModels[state.range(0)];
    const auto          record = Record(model);
    std::vector<double> firstMs;
    for (auto _ : state)
    {
        void* pContext = nullptr;
        if (setup.wrapper->init_func(&pContext, record) != 0)
        {
            state.SkipWithError("Init failed");
            return;
        }
        state.PauseTiming();
        const auto start = Clock::now();
        setup.wrapper->process_func(pContext, setup.inputs[0].data(), setup.outputs[0].data());
        firstMs.push_back(MillisecondsSince(start));
        state.ResumeTiming();
        setup.wrapper->deinit_func(pContext);
    }
    state.SetLabel(model.name);
    state.counters["first_Process_ms"] = Median(firstMs);
    // Resident memory of four more contexts, per context.
    std::vector<void*> extra(4, nullptr);
    const long         before = ResidentBytes();
    for (void*& pContext : extra)
    {
        setup.wrapper->init_func(&pContext, record);
        setup.wrapper->process_func(pContext, setup.inputs[0].data(), setup.outputs[0].data());
    }
    const long after = ResidentBytes();
    for (void* pContext : extra)
    {
        setup.wrapper->deinit_func(pContext);
    }
    state.counters["KiB/context"] = static_cast<double>(after - before) / 4.0 / 1024.0;
}

BENCHMARK(BM_ProcessPaired)->Name("Engine/Process/640x480/paired")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrePostFused)->Name("Engine/PrePost/640x480_to_224x224/fused")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrePostComposed)->Name("Engine/PrePost/640x480_to_224x224/composed")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessContexts)
    ->Name("Engine/Contexts/640x480")
    ->DenseRange(0, 1)
    ->ThreadRange(1, kMaxContexts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OneStreamWorkers)
    ->Name("Engine/OneStream/workers")
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OneStreamOpenCvPool)
    ->Name("Engine/OneStream/opencv_pool")
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitDeinit)->Name("Engine/InitDeinit")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (const char* pRequest = std::getenv(kPoolChild))
    {
        return RunOpenCvPoolChild(pRequest);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
