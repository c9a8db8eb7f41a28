// mldw-run's frames: the test pattern, the threads that call Process, and the output image.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "latency_histogram.h"
#include "progress.h"
#include "run_model.h"

namespace mldwtools
{

namespace
{

std::uint64_t FrameBytes(const Kren::BufferDims& dims)
{
    return static_cast<std::uint64_t>(dims.height) * static_cast<std::uint64_t>(dims.width) * 3U;
}

std::string OutputName(std::size_t index, const std::string& modelName)
{
    std::string base = modelName.substr(modelName.rfind('/') == std::string::npos ? 0 : modelName.rfind('/') + 1);
    for (char& byte : base)
    {
        const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
        byte = keep ? byte : '_';
    }
    return std::to_string(index) + "-" + (base.empty() ? "model" : base) + ".ppm";
}

// What one thread keeps: a fixed-size histogram, so that a soak run stays in constant memory.
struct ThreadTally
{
    LatencyHistogram                 latencies;
    std::map<RokResult, std::size_t> failures;
    RokResult                        lastResult = RokResultSuccess;
    std::size_t                      frames     = 0;
    Clock::time_point                end{};
};

// The buffers of every thread: the input in the model's channel order, and room for the output.
bool MakeBuffers(ModelRun& run, const RgbImage& input, std::size_t threads,
                 std::vector<std::vector<std::uint8_t>>& inputs, std::vector<std::vector<std::uint8_t>>& outputs)
{
    std::vector<std::uint8_t> frame = input.rgb;
    if (run.params.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR)
    {
        for (std::size_t i = 0; i + 2 < frame.size(); i += 3)
        {
            std::swap(frame[i], frame[i + 2]);
        }
    }
    const std::uint64_t outBytes = FrameBytes(run.params.outBufDims);
    try
    {
        if (outBytes > std::numeric_limits<std::size_t>::max())
        {
            throw std::bad_alloc();
        }
        inputs.assign(threads, frame);
        outputs.assign(threads, std::vector<std::uint8_t>(static_cast<std::size_t>(outBytes)));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        run.status = Status::NoBuffers;
        run.reason = "cannot allocate " + std::to_string(threads) + " input and output buffers of " +
                     std::to_string(frame.size()) + " and " + std::to_string(outBytes) + " bytes";
        return false;
    }
}

void Summarise(ModelRun& run, const std::vector<ThreadTally>& tallies, Clock::time_point start, std::size_t total)
{
    LatencyHistogram  all;
    Clock::time_point end = start;
    for (const ThreadTally& tally : tallies)
    {
        all.Merge(tally.latencies);
        end = std::max(end, tally.end);
        for (const auto& [result, count] : tally.failures)
        {
            run.failures[result] += count;
        }
    }
    std::size_t failed = 0;
    for (const auto& entry : run.failures)
    {
        failed += entry.second;
    }
    run.framesRun        = static_cast<std::size_t>(all.Count());
    run.processOk        = run.framesRun - failed;
    run.status           = run.framesRun == total ? Status::Ran : Status::Stopped;
    run.medianUs         = all.Percentile(0.5) / 1000.0;
    run.p99Us            = all.Percentile(0.99) / 1000.0;
    const double seconds = std::chrono::duration<double>(end - start).count();
    run.fps              = seconds > 0.0 ? static_cast<double>(run.framesRun) / seconds : 0.0;
}

void WriteOutput(ModelRun& run, const RunOptions& options, const std::vector<std::uint8_t>& output)
{
    const Kren::MLDConfigParams& p = run.params;
    const std::string path = (std::filesystem::path(options.outputDir) / OutputName(run.index, p.mlModelName)).string();
    std::string       error;
    if (WritePpm(path, p.outBufDims.width, p.outBufDims.height, output.data(), error))
    {
        run.outputFile = path;
    }
    else
    {
        run.outputError = path + ": " + error;
    }
}

} // namespace

RgbImage TestPattern(const Kren::BufferDims& dims)
{
    RgbImage image;
    image.width       = dims.width;
    image.height      = dims.height;
    const auto width  = static_cast<std::size_t>(dims.width);
    const auto height = static_cast<std::size_t>(dims.height);
    image.rgb.resize(width * height * 3U);
    for (std::size_t y = 0; y < height; ++y)
    {
        for (std::size_t x = 0; x < width; ++x)
        {
            std::uint8_t* pixel = &image.rgb[(y * width + x) * 3U];
            pixel[0]            = static_cast<std::uint8_t>(width > 1 ? (x * 255U) / (width - 1) : 0U);
            pixel[1]            = static_cast<std::uint8_t>(height > 1 ? (y * 255U) / (height - 1) : 0U);
            pixel[2]            = 96;
        }
    }
    return image;
}

void RunFrames(MLDWrapper& wrapper, ModelRun& run, const RgbImage& input, const RunOptions& options, Progress& progress)
{
    const auto                             threads = static_cast<std::size_t>(options.threads);
    const auto                             frames  = static_cast<std::size_t>(options.frames);
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<std::vector<std::uint8_t>> outputs;
    if (!MakeBuffers(run, input, threads, inputs, outputs))
    {
        return;
    }
    std::vector<ThreadTally> tallies(threads);
    std::atomic<std::size_t> done{0};
    std::atomic<bool>        go{false}; // all threads start together, after they exist
    std::mutex               finishedLock;
    std::condition_variable  finishedSignal;
    std::size_t              running = threads;
    VOID* const              context = run.context;

    const auto worker = [&](std::size_t t) {
        ThreadTally& tally = tallies[t];
        while (!go.load(std::memory_order_acquire))
        {
            std::this_thread::yield();
        }
        for (std::size_t f = 0; f < frames && StopSignal() == 0; ++f)
        {
            const auto      start  = Clock::now();
            const RokResult result = wrapper.Process(context, inputs[t].data(), outputs[t].data());
            tally.latencies.Add(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
            if (result != RokResultSuccess)
            {
                ++tally.failures[result];
            }
            tally.lastResult = result;
            ++tally.frames;
            done.fetch_add(1, std::memory_order_relaxed);
        }
        tally.end = Clock::now();
        const std::lock_guard<std::mutex> lock(finishedLock);
        if (--running == 0)
        {
            finishedSignal.notify_one();
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t)
    {
        pool.emplace_back(worker, t);
    }
    const auto        start = Clock::now();
    const std::size_t total = threads * frames;
    go.store(true, std::memory_order_release);
    {
        std::unique_lock<std::mutex> lock(finishedLock);
        while (!finishedSignal.wait_for(lock, std::chrono::milliseconds(100), [&running] { return running == 0; }))
        {
            progress.Update(run, done.load(std::memory_order_relaxed), total, Clock::now() - start, false);
        }
    }
    for (std::thread& thread : pool)
    {
        thread.join();
    }
    Summarise(run, tallies, start, total);
    progress.Update(run, run.framesRun, total, Clock::now() - start, true);
    if (!options.outputDir.empty() && tallies[0].frames > 0 && tallies[0].lastResult == RokResultSuccess)
    {
        WriteOutput(run, options, outputs[0]);
    }
}

} // namespace mldwtools
