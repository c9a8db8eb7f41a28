// mldw-run's frames: the threads that call Process, progress and the output image.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "latency_histogram.h"
#include "records_output.h"
#include "run_model.h"
#include "test_pattern.h"
#include "stop_signal.h"

namespace mldwtools
{

namespace
{

using Clock = std::chrono::steady_clock;

// The progress line on standard error: on a terminal for runs that take a while, or when asked.
struct Progress
{
    bool              forced   = false;
    bool              terminal = false;
    std::size_t       models   = 0;
    Clock::time_point lastLine{};

    void Update(const ModelRun& run, std::size_t done, std::size_t total, Clock::duration elapsed, bool final)
    {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        // On a terminal only runs that take a while get a line; --progress always gets one.
        if (!forced && (!terminal || seconds < 1.0))
        {
            return;
        }
        const auto now = Clock::now();
        if (!final && !terminal && now - lastLine < std::chrono::seconds(1))
        {
            return;
        }
        lastLine = now;
        char line[512];
        std::snprintf(line, sizeof(line), "mldw-run: model %zu/%zu %s: %zu/%zu frames, %.1f s", run.index + 1, models,
                      NameText(run.params.mlModelName).c_str(), done, total, seconds);
        if (!terminal)
        {
            std::fprintf(stderr, "%s%s\n", line, final ? ", done" : "");
        }
        else
        {
            std::fprintf(stderr, "\r%s\033[K", line);
            if (final)
            {
                // The last line stays when it was asked for; the terminal's own line is cleared.
                std::fputs(forced ? "\n" : "\r\033[K", stderr);
            }
        }
        std::fflush(stderr);
    }
};

using Buffer = std::vector<std::uint8_t>;

// The buffers of every thread: the input in the model's channel order, and room for the output.
// A model whose frames do not fit in memory is reported, with what it needed, and not run: the
// source frame (the input file's or the test pattern), and an input and an output per thread.
bool MakeBuffers(ModelRun& run, const RgbImage* pInput, std::size_t threads, std::vector<Buffer>& inputs,
                 std::vector<Buffer>& outputs)
{
    const auto bytes = [](const Kren::BufferDims& dims) {
        return static_cast<std::uint64_t>(dims.height) * static_cast<std::uint64_t>(dims.width) * 3U;
    };
    const std::uint64_t inBytes  = bytes(run.params.inBufDims);
    const std::uint64_t outBytes = bytes(run.params.outBufDims);
    try
    {
        if (inBytes > std::numeric_limits<std::size_t>::max() || outBytes > std::numeric_limits<std::size_t>::max())
        {
            throw std::bad_alloc();
        }
        Buffer frame = pInput != nullptr ? pInput->rgb : TestPattern(run.params.inBufDims).rgb;
        if (run.params.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR)
        {
            for (std::size_t i = 0; i + 2 < frame.size(); i += 3)
            {
                std::swap(frame[i], frame[i + 2]);
            }
        }
        inputs.assign(threads, frame);
        outputs.assign(threads, Buffer(static_cast<std::size_t>(outBytes)));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        std::vector<Buffer>().swap(inputs);
        std::vector<Buffer>().swap(outputs);
        const double total = static_cast<double>(inBytes) * static_cast<double>(threads + 1) +
                             static_cast<double>(outBytes) * static_cast<double>(threads);
        char needed[64];
        std::snprintf(needed, sizeof(needed), "%.0f", total);
        run.status = Status::NoBuffers;
        run.reason = "cannot allocate its frames, " + std::string(needed) + " bytes: " + std::to_string(threads) +
                     (threads == 1 ? " input" : " inputs") + " of " + std::to_string(inBytes) + " bytes, the frame " +
                     "they are copied from and " + std::to_string(threads) + (threads == 1 ? " output" : " outputs") +
                     " of " + std::to_string(outBytes) + " bytes; not run";
        return false;
    }
}

// What one thread keeps: a fixed-size histogram, so that a soak run stays in constant memory.
struct ThreadTally
{
    LatencyHistogram                 latencies;
    std::map<RokResult, std::size_t> failures;
    std::size_t                      ok         = 0;
    RokResult                        lastResult = RokResultSuccess;
    Clock::time_point                end{};
};

ThreadTally RunThread(MLDWrapper& wrapper, VOID* context, Buffer& input, Buffer& output, std::size_t frames,
                      const std::shared_future<void>& go, std::atomic<std::size_t>& done)
{
    ThreadTally tally;
    go.get(); // throws when the start was abandoned: a thread could not be created
    for (std::size_t f = 0; f < frames && StopSignal() == 0; ++f)
    {
        const auto start       = Clock::now();
        tally.lastResult       = wrapper.Process(context, input.data(), output.data());
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
        tally.latencies.Add(static_cast<std::uint64_t>(nanoseconds.count()));
        if (tally.lastResult == RokResultSuccess)
        {
            ++tally.ok;
        }
        else
        {
            ++tally.failures[tally.lastResult];
        }
        done.fetch_add(1, std::memory_order_relaxed);
    }
    tally.end = Clock::now();
    return tally;
}

void Summarise(ModelRun& run, const std::vector<ThreadTally>& tallies, Clock::time_point start, std::size_t total)
{
    LatencyHistogram  all;
    Clock::time_point end = start;
    for (const ThreadTally& tally : tallies)
    {
        all.Merge(tally.latencies);
        end = std::max(end, tally.end);
        run.processOk += tally.ok;
        for (const auto& [result, count] : tally.failures)
        {
            run.failures[result] += count;
        }
    }
    run.framesRun        = static_cast<std::size_t>(all.Count());
    run.status           = run.framesRun == total ? Status::Ran : Status::Stopped;
    run.medianUs         = all.Percentile(0.5) / 1000.0;
    run.p99Us            = all.Percentile(0.99) / 1000.0;
    const double seconds = std::chrono::duration<double>(end - start).count();
    run.fps              = seconds > 0.0 ? static_cast<double>(run.framesRun) / seconds : 0.0;
}

// DIR/INDEX-NAME.ppm: NAME is the last part of the model's path, any byte of it that could
// surprise a shell or a file system replaced by '_'.
void WriteOutput(ModelRun& run, const std::string& outputDir, const Buffer& output)
{
    const std::string& name = run.params.mlModelName;
    const std::string  base =
        PortableFileName(name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1));
    const std::string file = std::to_string(run.index) + "-" + (base.empty() ? "model" : base) + ".ppm";
    const std::string path = (std::filesystem::path(outputDir) / file).string();
    std::string       error;
    bool              written = false;
    try
    {
        written = WritePpm(path, run.params.outBufDims.width, run.params.outBufDims.height, output.data(), error);
    }
    catch (const std::bad_alloc&)
    {
        error = "out of memory";
    }
    if (written)
    {
        run.outputFile = path;
    }
    else
    {
        run.outputError = NameText(path) + ": " + error;
    }
}

// Starts every thread at once, so that they all run against each other from the first frame,
// and reports progress until the last one is done.
void RunFrames(MLDWrapper& wrapper, ModelRun& run, const RgbImage& input, const RunOptions& options, Progress& progress)
{
    const auto          threads = static_cast<std::size_t>(options.threads);
    const auto          frames  = static_cast<std::size_t>(options.frames);
    std::vector<Buffer> inputs;
    std::vector<Buffer> outputs;
    if (!MakeBuffers(run, options.input.empty() ? nullptr : &input, threads, inputs, outputs))
    {
        return;
    }
    std::atomic<std::size_t> done{0};
    // Declared before the start, so that when a thread cannot be created the start is abandoned
    // first, which lets the threads already waiting for it end before their futures are waited for.
    std::vector<std::future<ThreadTally>> workers;
    std::promise<void>                    start;
    const std::shared_future<void>        go = start.get_future().share();
    workers.reserve(threads); // so that no thread is started whose future could then not be kept
    bool        failed = false;
    std::string notStarted;
    for (std::size_t t = 0; t < threads && !failed; ++t)
    {
        try
        {
            workers.push_back(std::async(std::launch::async, RunThread, std::ref(wrapper), run.context,
                                         std::ref(inputs[t]), std::ref(outputs[t]), frames, go, std::ref(done)));
        }
        catch (const std::system_error& error)
        {
            failed     = true;
            notStarted = error.code().message(); // a process or thread limit, say
        }
    }
    if (failed)
    {
        // Measured on fewer threads the model would not be what was asked for: the threads that
        // started end without a frame, and the model is reported as not run.
        start.set_exception(std::make_exception_ptr(std::runtime_error("the start was abandoned")));
        for (const std::future<ThreadTally>& worker : workers)
        {
            worker.wait();
        }
        run.status         = Status::NoThreads;
        run.threadsStarted = workers.size();
        run.reason         = "only " + std::to_string(workers.size()) + " of its " + std::to_string(threads) +
                     " threads could start (" + notStarted + "); not run";
        return;
    }
    const auto        started = Clock::now();
    const std::size_t total   = threads * frames;
    start.set_value();
    std::vector<ThreadTally> tallies;
    for (std::future<ThreadTally>& worker : workers)
    {
        while (worker.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        {
            progress.Update(run, done.load(std::memory_order_relaxed), total, Clock::now() - started, false);
        }
        tallies.push_back(worker.get());
    }
    Summarise(run, tallies, started, total);
    progress.Update(run, run.framesRun, total, Clock::now() - started, true);
    if (!options.outputDir.empty() && tallies[0].latencies.Count() > 0 && tallies[0].lastResult == RokResultSuccess)
    {
        WriteOutput(run, options.outputDir, outputs[0]);
    }
}

void RunModel(MLDWrapper& wrapper, ModelRun& run, const RgbImage& input, const RunOptions& options, Progress& progress)
{
    const Kren::MLDConfigParams& p = run.params;
    if (StopSignal() != 0)
    {
        run.status = Status::Stopped;
        run.reason = "not run: the run was stopped before this model";
    }
    else if (p.inBufDims.height <= 0 || p.inBufDims.width <= 0 || p.outBufDims.height <= 0 || p.outBufDims.width <= 0)
    {
        run.status = Status::NoBuffers;
        run.reason = "the driver accepted dimensions that are not positive; no buffers to pass";
    }
    else if (!options.input.empty() && (input.width != p.inBufDims.width || input.height != p.inBufDims.height))
    {
        run.status = Status::InputMismatch;
        run.reason = NameText(options.input) + " is " + std::to_string(input.width) + "x" +
                     std::to_string(input.height) + ", the model's input is " + DimsText(p.inBufDims) +
                     " (width x height); not run";
    }
    else
    {
        if (p.mlInputChannelOrder != Kren::MLInputChannelOrder::BGR &&
            p.mlInputChannelOrder != Kren::MLInputChannelOrder::RGB)
        {
            run.reason = "channel order " + std::to_string(static_cast<int>(p.mlInputChannelOrder)) +
                         " is neither BGR nor RGB: frames are passed in RGB order";
        }
        RunFrames(wrapper, run, input, options, progress);
    }
}

} // namespace

void RunModels(MLDWrapper& wrapper, RunReport& report, const RgbImage& input, const RunOptions& options)
{
    Progress progress{options.progress, isatty(STDERR_FILENO) == 1, report.runs.size()};
    for (ModelRun& run : report.runs)
    {
        if (run.context != nullptr)
        {
            RunModel(wrapper, run, input, options, progress);
        }
    }
}

} // namespace mldwtools
