// mldw-run: brings the models of a configuration file up through the wrapper and runs frames.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config_lint.h"
#include "config_model.h"
#include "json_writer.h"
#include "ppm.h"
#include "records_output.h"
#include "tyxmldwrapper.h"
#include "wrapper_read.h"

namespace
{

using Clock = std::chrono::steady_clock;

// These have to stay non-negative, because Parse returns -1 to say that the run should go on.
constexpr int kExitClean    = 0;
constexpr int kExitFindings = 1;
constexpr int kExitUsage    = 2;

// The wrapper counts models with an 8-bit index and initialises at most this many.
constexpr std::size_t kMaxModels = 255;

// Printed as it stands by --help. The defaults and limits quoted here are set elsewhere, in
// Options and Parse, and have to be changed together with them.
const char kUsage[] =
    "usage: mldw-run [OPTIONS] CONFIG_FILE\n"
    "\n"
    "Reads CONFIG_FILE with MLDWrapper::ReadConfiguration, brings every model up with Initialize,\n"
    "and runs each model that got a context through GetParams, GetContext, Process and Deinit.\n"
    "Frames are interleaved 8-bit 3-channel buffers, rows packed: the model's input dimensions\n"
    "in its channel order in, its output dimensions out.\n"
    "\n"
    "  --device-root DIR  set ZUV_DEVICE_ROOT=DIR for the loader shim: the driver's device path\n"
    "                     /usr/lib/camera/components/libmldriver.so.0 is opened below DIR\n"
    "                     (default: ZUV_DEVICE_ROOT from the environment; unset, the device path\n"
    "                     itself is opened, as on the device)\n"
    "  --input FILE       frames from a binary PPM (P6, 8-bit RGB), whose size must equal the\n"
    "                     model's input dimensions; converted to BGR for BGR models\n"
    "                     (default: a generated test pattern)\n"
    "  --output-dir DIR   write each model's last output frame as DIR/INDEX-NAME.ppm\n"
    "  --frames N         frames per thread and model (default 10)\n"
    "  --threads N        threads per model running Process at once, each on its own frames\n"
    "                     (default 1)\n"
    "  --json             one JSON document on standard output instead of the table\n"
    "  --progress         a progress line on standard error even when it is not a terminal\n"
    "  --allow-rejected   a model whose Init failed (no context) is reported but does not make\n"
    "                     the exit status 1; for configurations that list models for other runtimes\n"
    "  --help             this text\n"
    "\n"
    "The wrapper's own log lines (e.g. \"Init failed: %d\") go to standard error through libzuvlog.\n"
    "Exit status: 0 every model ran every frame successfully, 1 anything else (a model without a\n"
    "context, a failed Process or Deinit, an input that does not fit, a file that does not read),\n"
    "2 bad usage.\n";

// Returns the status so that a caller can print and leave in one statement.
int UsageError(const std::string& message)
{
    std::fprintf(stderr, "mldw-run: %s\nTry 'mldw-run --help'.\n", message.c_str());
    return kExitUsage;
}

// Parse checks the ranges of frames and threads, and RunFrames relies on both being at least 1: it
// casts them to unsigned sizes and takes percentiles of the resulting calls.
struct Options
{
    std::string config;
    std::string deviceRoot;
    std::string input;
    std::string outputDir;
    long        frames   = 10;
    long        threads  = 1;
    bool        json     = false;
    bool        progress = false;
    bool        allowRejected = false;  // a model the driver refused does not fail the run
};

// The one final state of a record. Ran means that the frames went through Process, not that they
// succeeded; ModelRun::Good looks at the results as well.
enum class Status
{
    Ran,
    DriverNotBound,
    NoContext,
    Duplicate,
    NotInitialised,
    InputMismatch,
    NoBuffers,
};

// These words appear as "status" in the JSON output, so changing one changes what consumers of
// that output match on.
const char* StatusName(Status status)
{
    switch (status)
    {
        case Status::Ran: return "ran";
        case Status::DriverNotBound: return "driver-not-bound";
        case Status::NoContext: return "no-context";
        case Status::Duplicate: return "duplicate-name";
        case Status::NotInitialised: return "not-initialised";
        case Status::InputMismatch: return "input-mismatch";
        case Status::NoBuffers: return "no-buffers";
    }
    return "";
}

// One record's way through the run. Run first fills in parameters, context and init result,
// RunFrames adds counts and timings, then the Deinit result follows; the printers read it only
// after that.
struct ModelRun
{
    std::size_t           index = 0;
    Kren::MLDConfigParams params{};
    // For a duplicate name this is the context of the earlier record, so a non-null pointer does
    // not mean it may be run or released. ownContext decides that.
    VOID*                 context     = nullptr;
    bool                  ownContext  = false;  // the registry holds this record's own context
    std::size_t           duplicateOf = mldwtools::kNone;
    // While this is false, initResult is only its default and must not be shown as a result; the
    // table prints "?" and the JSON null.
    bool                  initKnown   = false;
    RokResult             initResult  = RokResultSuccess;
    // Starts as a failure, so a record that no later step marks as Ran cannot count as good.
    Status                status      = Status::NoContext;
    std::string           reason;

    // Calls of Process over the threads together: 10 frames on 4 threads give 40.
    std::size_t                       framesRun = 0;
    std::size_t                       processOk = 0;
    std::map<RokResult, std::size_t>  failures;  // nonzero Process result -> count
    double                            medianUs = 0.0;
    double                            p99Us    = 0.0;
    double                            fps      = 0.0;

    bool        deinitCalled = false;
    RokResult   deinitResult = RokResultSuccess;
    std::string outputFile;
    std::string outputError;

    bool Good() const
    {
        // Deinit must have been called as well as have succeeded, since deinitResult starts out as
        // success. A failed output file also spoils the result, whereas reason does not, as it may
        // hold a mere remark about a model that ran.
        return status == Status::Ran && failures.empty() && processOk == framesRun && deinitCalled &&
               deinitResult == RokResultSuccess && outputError.empty();
    }
};

// Widened before multiplying: 40000 x 40000 x 3 is 4,800,000,000, more than 32 bits hold. The
// dimensions must be positive, which Run checks before it asks for frames.
std::uint64_t FrameBytes(const Kren::BufferDims& dims)
{
    return static_cast<std::uint64_t>(dims.height) * static_cast<std::uint64_t>(dims.width) * 3U;
}

// Red rises left to right, green top to bottom, blue is constant: a channel mix-up or a
// flipped axis shows at a glance in the output.
mldwtools::RgbImage TestPattern(const Kren::BufferDims& dims)
{
    mldwtools::RgbImage image;
    image.width  = dims.width;
    image.height = dims.height;
    const auto width  = static_cast<std::size_t>(dims.width);
    const auto height = static_cast<std::size_t>(dims.height);
    image.rgb.resize(width * height * 3U);
    for (std::size_t y = 0; y < height; ++y)
    {
        for (std::size_t x = 0; x < width; ++x)
        {
            // Rows are packed without padding: in an image 4 pixels wide, x 1 and y 2 give pixel
            // 9, which starts at byte 27.
            std::uint8_t* pixel = &image.rgb[(y * width + x) * 3U];
            // Multiplying before dividing keeps the integer ramp: a width of 5 gives 0, 63, 127,
            // 191 and 255. A width or height of 1 would divide by zero and gets 0 instead.
            pixel[0]            = static_cast<std::uint8_t>(width > 1 ? (x * 255U) / (width - 1) : 0U);
            pixel[1]            = static_cast<std::uint8_t>(height > 1 ? (y * 255U) / (height - 1) : 0U);
            pixel[2]            = 96;
        }
    }
    return image;
}

// Index 2 and "/models/my net.bin" give "2-my_net.bin.ppm". The index keeps names apart when two
// models share a base name or become equal through the replacement. No "/" is left in the result,
// so the file lands directly in the output directory.
std::string OutputName(std::size_t index, const std::string& modelName)
{
    std::string base = modelName.substr(modelName.rfind('/') == std::string::npos ? 0 : modelName.rfind('/') + 1);
    // Works on bytes, so a character of several UTF-8 bytes becomes as many underscores.
    for (char& byte : base)
    {
        const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          byte == '.' || byte == '_' || byte == '-';
        byte = keep ? byte : '_';
    }
    // A name that is empty or ends in "/" leaves no base, and "model" takes its place.
    return std::to_string(index) + "-" + (base.empty() ? "model" : base) + ".ppm";
}

// Update is called only from the thread that runs RunFrames, not from its workers, so lastLine_
// needs no lock.
class Progress
{
public:
    Progress(bool forced, std::size_t models)
        : forced_(forced)
        , terminal_(isatty(STDERR_FILENO) == 1)
        , models_(models)
    {
    }

    bool Enabled() const { return forced_ || terminal_; }

    void Update(const ModelRun& run, std::size_t done, std::size_t total, Clock::duration elapsed, bool final)
    {
        if (!Enabled())
        {
            return;
        }
        const double seconds = std::chrono::duration<double>(elapsed).count();
        // On a terminal only runs that take a while get a line; --progress always gets one.
        if (!forced_ && seconds < 1.0)
        {
            return;
        }
        // When standard error is not a terminal, lines are at least a second apart so that a log
        // does not fill up. A terminal line is redrawn in place on each call, and the final line
        // is not held back.
        const auto now = Clock::now();
        if (!final && !terminal_ && now - lastLine_ < std::chrono::seconds(1))
        {
            return;
        }
        lastLine_ = now;
        char line[512];
        // The index is shown from 1. snprintf cuts a long model name off at the buffer's size
        // instead of writing past it.
        std::snprintf(line, sizeof(line), "mldw-run: model %zu/%zu %s: %zu/%zu frames, %.1f s", run.index + 1,
                      models_, mldwtools::NameText(run.params.mlModelName).c_str(), done, total, seconds);
        if (terminal_)
        {
            // The carriage return goes back to the start of the line, and the escape sequence
            // clears what a longer earlier text left behind.
            std::fprintf(stderr, "\r%s\033[K", line);
            if (final)
            {
                // With --progress the last state stays on the screen; without it the line is
                // wiped, so only the report remains.
                std::fputs(forced_ ? "\n" : "\r\033[K", stderr);
            }
        }
        else
        {
            std::fprintf(stderr, "%s%s\n", line, final ? ", done" : "");
        }
        std::fflush(stderr);
    }

private:
    bool              forced_;
    bool              terminal_;
    std::size_t       models_;
    Clock::time_point lastLine_{};
};

// Runs Process on threads at once, each on buffers of its own.
void RunFrames(MLDWrapper& wrapper, ModelRun& run, const mldwtools::RgbImage& input, const Options& options,
               Progress& progress)
{
    const Kren::MLDConfigParams& p         = run.params;
    const auto                   threads   = static_cast<std::size_t>(options.threads);
    const auto                   frames    = static_cast<std::size_t>(options.frames);
    const std::uint64_t          outBytes  = FrameBytes(p.outBufDims);

    // The input in the model's channel order, then one copy per thread.
    std::vector<std::uint8_t> frame = input.rgb;
    // Swaps the first and third byte of each pixel, so 10, 20, 30 becomes 30, 20, 10. Any other
    // channel order value keeps the RGB bytes.
    if (p.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR)
    {
        for (std::size_t i = 0; i + 2 < frame.size(); i += 3)
        {
            std::swap(frame[i], frame[i + 2]);
        }
    }
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<std::vector<std::uint8_t>> outputs;
    try
    {
        // Matters where size_t is narrower than 64 bits: the cast below would cut the size short
        // and Process would get a buffer that is too small. Throwing here uses the same handler as
        // a real allocation failure.
        if (outBytes > std::numeric_limits<std::size_t>::max())
        {
            throw std::bad_alloc();
        }
        inputs.assign(threads, frame);
        outputs.assign(threads, std::vector<std::uint8_t>(static_cast<std::size_t>(outBytes)));
    }
    catch (const std::bad_alloc&)
    {
        // Only this model is given up; Run goes on with the next one and still calls Deinit for
        // this context.
        run.status = Status::NoBuffers;
        run.reason = "cannot allocate " + std::to_string(threads) + " input and output buffers of " +
                     std::to_string(frame.size()) + " and " + std::to_string(outBytes) + " bytes";
        return;
    }

    // Sized in advance and split by thread: a worker writes only to its own row, so the loop needs
    // no lock and does not grow the vector between calls. If this allocation fails, Run catches it
    // and reports NoBuffers.
    std::vector<std::vector<std::int64_t>>            latencies(threads, std::vector<std::int64_t>(frames));
    std::vector<std::map<RokResult, std::size_t>>     failures(threads);
    std::vector<RokResult>                            lastResult(threads, RokResultSuccess);
    std::vector<Clock::time_point>                    ends(threads);
    std::atomic<bool>                                 go{false};
    // Feeds the progress line only, which is why relaxed ordering is enough; the final counts come
    // from the threads' own results.
    std::atomic<std::size_t>                          done{0};
    std::mutex                                        finishedLock;
    std::condition_variable                           finishedSignal;
    // Guarded by finishedLock: workers decrement it under the lock and the waiting thread tests it
    // under the same lock.
    std::size_t                                       running = threads;
    VOID* const                                       context = run.context;

    const auto worker = [&](std::size_t t) {
        // Workers wait here until the pool is complete, so they start together and thread creation
        // is not part of the measured time. The acquire load pairs with the release store that
        // opens the gate.
        while (!go.load(std::memory_order_acquire))
        {
            std::this_thread::yield();
        }
        for (std::size_t f = 0; f < frames; ++f)
        {
            // The clock readings enclose just the Process call; the bookkeeping after it is left
            // out of the latency.
            const auto      start  = Clock::now();
            // The same output buffer is used for each frame of a thread, so in the end it holds
            // what the last call left there.
            const RokResult result = wrapper.Process(context, inputs[t].data(), outputs[t].data());
            const auto      end    = Clock::now();
            latencies[t][f] = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
            if (result != RokResultSuccess)
            {
                // operator[] starts an unseen result code at 0, so the first failure counts as 1.
                ++failures[t][result];
            }
            lastResult[t] = result;
            done.fetch_add(1, std::memory_order_relaxed);
        }
        // Taken before the lock, so that waiting for other workers to finish does not lengthen
        // this thread's time.
        ends[t] = Clock::now();
        const std::lock_guard<std::mutex> lock(finishedLock);
        // The count changes under the lock, so the waiting thread cannot miss the signal between
        // testing the count and going to sleep.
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
    // Read before the gate opens; otherwise a fast worker could begin its first frame before the
    // start time.
    const auto        start = Clock::now();
    const std::size_t total = threads * frames;
    go.store(true, std::memory_order_release);
    {
        std::unique_lock<std::mutex> lock(finishedLock);
        // wait_for returns the predicate's value: false after 100 ms with workers still running,
        // which refreshes the progress line, and true once the count is 0. Without the predicate a
        // spurious wake-up would look like the end.
        while (!finishedSignal.wait_for(lock, std::chrono::milliseconds(100), [&running] { return running == 0; }))
        {
            progress.Update(run, done.load(std::memory_order_relaxed), total, Clock::now() - start, false);
        }
    }
    // A count of 0 does not mean that the threads have left the lambda, which still uses the lock
    // and other locals of this function. They must be joined before those go away, and destroying
    // a joinable std::thread would end the program.
    for (std::thread& thread : pool)
    {
        thread.join();
    }
    // The end is the moment the slowest worker finished, not when this thread woke up and joined
    // the pool.
    const auto end = *std::max_element(ends.begin(), ends.end());
    progress.Update(run, total, total, end - start, true);

    run.status    = Status::Ran;
    run.framesRun = total;
    std::vector<std::int64_t> all;
    all.reserve(total);
    for (std::size_t t = 0; t < threads; ++t)
    {
        all.insert(all.end(), latencies[t].begin(), latencies[t].end());
        for (const auto& [result, count] : failures[t])
        {
            run.failures[result] += count;
        }
    }
    // Successes are what the failures leave: 2 threads with 10 frames make 20 calls, and 3
    // failures leave 17.
    std::size_t failed = 0;
    for (const auto& entry : run.failures)
    {
        failed += entry.second;
    }
    run.processOk = total - failed;
    std::sort(all.begin(), all.end());
    // Nearest rank: the smallest latency that at least this share of the calls did not exceed.
    const auto rank = [&all](double share) {
        // With 20 calls the median is rank 10, index 9; for the 99th percentile 19.8 rounds up to
        // rank 20, the slowest call. The vector must be sorted and not empty, which at least one
        // thread and one frame ensure. Dividing by 1000 turns nanoseconds into microseconds.
        const auto k = static_cast<std::size_t>(std::ceil(share * static_cast<double>(all.size())));
        return static_cast<double>(all[std::max<std::size_t>(k, 1) - 1]) / 1000.0;
    };
    run.medianUs = rank(0.5);
    run.p99Us    = rank(0.99);
    // Throughput of the threads together over elapsed time, not the inverse of a latency: 20
    // frames in half a second are 40 fps, however many threads shared them.
    const double seconds = std::chrono::duration<double>(end - start).count();
    run.fps              = seconds > 0.0 ? static_cast<double>(total) / seconds : 0.0;

    // The file shows the first thread's last frame. If that call failed, the buffer may hold an
    // older or incomplete frame, so nothing is written; the failure itself is already counted.
    if (!options.outputDir.empty() && lastResult[0] == RokResultSuccess)
    {
        const std::string path = (std::filesystem::path(options.outputDir) / OutputName(run.index, p.mlModelName)).string();
        std::string       error;
        if (mldwtools::WritePpm(path, p.outBufDims.width, p.outBufDims.height, outputs[0].data(), error))
        {
            run.outputFile = path;
        }
        else
        {
            // A non-empty outputError makes Good() false, so a file that cannot be written also
            // fails the run.
            run.outputError = path + ": " + error;
        }
    }
}

std::string InitText(const ModelRun& run)
{
    return run.initKnown ? std::to_string(run.initResult) : "?";
}

std::string ContextText(const ModelRun& run)
{
    // For these two states GetContext was never asked, so "no" would claim something that was not
    // checked.
    if (run.status == Status::NotInitialised || run.status == Status::DriverNotBound)
    {
        return "-";
    }
    if (run.duplicateOf != mldwtools::kNone)
    {
        // A duplicate shows whose context its name leads to, for example "#0's".
        return "#" + std::to_string(run.duplicateOf) + "'s";
    }
    return run.ownContext ? "yes" : "no";
}

// Gives for example "17/20 ok, 3x 5" when result 5 came back three times. Failure codes are listed
// in ascending order, as the map keeps them sorted.
std::string ProcessText(const ModelRun& run)
{
    if (run.status != Status::Ran)
    {
        return "not run";
    }
    std::string text = std::to_string(run.processOk) + "/" + std::to_string(run.framesRun) + " ok";
    for (const auto& [result, count] : run.failures)
    {
        text += ", " + std::to_string(count) + "x " + std::to_string(result);
    }
    return text;
}

// std::to_string has a fixed six decimals, so the precision is set through snprintf: 12.34 with
// one decimal gives "12.3".
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// Complete before printing starts, so the table and the JSON document are two views of the same
// results.
struct RunReport
{
    std::string           config;
    std::string           deviceRoot;  // as ZUV_DEVICE_ROOT holds it for this run
    std::string           input;
    RokResult             initializeResult = RokResultSuccess;
    bool                  driverBound      = false;
    // Number of records the file gave, including those past the wrapper's limit.
    std::size_t           records          = 0;
    std::vector<ModelRun> runs;
};

// Both printers call this, so the explanations read the same in text and JSON. The order is the
// driver first, then the records by index, then the general remark on unknown init results.
std::vector<std::string> Notes(const RunReport& report)
{
    std::vector<std::string> notes;
    if (!report.driverBound)
    {
        std::string note = "Initialize returned " + std::to_string(report.initializeResult) +
                           ": the driver was not loaded or lacks an entry point (see the wrapper's \"dlopen "
                           "failed\" or \"dlsym failed\" line on standard error)";
        note += report.deviceRoot.empty()
                    ? "; no device root is set: on a development host pass --device-root DIR or set ZUV_DEVICE_ROOT"
                    : "; the driver is looked for at " + report.deviceRoot +
                          "/usr/lib/camera/components/libmldriver.so.0";
        notes.push_back(note);
    }
    bool initUnknown = false;
    for (const ModelRun& run : report.runs)
    {
        const std::string who = "#" + std::to_string(run.index) + " " + mldwtools::NameText(run.params.mlModelName) + ": ";
        if (!run.reason.empty())
        {
            notes.push_back(who + run.reason);
        }
        // Only remembered here, so that the long explanation after the loop appears once, however
        // many models need it.
        if (run.status == Status::NoContext && !run.initKnown)
        {
            initUnknown = true;
        }
        // One note per distinct result code, not per failed frame.
        for (const auto& [result, count] : run.failures)
        {
            notes.push_back(who + "Process returned " + std::to_string(result) + " for " + std::to_string(count) +
                            " of " + std::to_string(run.framesRun) + " frames");
        }
        if (run.deinitCalled && run.deinitResult != RokResultSuccess)
        {
            notes.push_back(who + "Deinit returned " + std::to_string(run.deinitResult));
        }
        if (!run.outputError.empty())
        {
            notes.push_back(who + "cannot write the output: " + run.outputError);
        }
        else if (!run.outputFile.empty())
        {
            notes.push_back(who + "output written to " + run.outputFile);
        }
    }
    if (initUnknown)
    {
        notes.push_back("init \"?\": Initialize returns only the last model's Init result. A model without a "
                        "context either failed its Init, which the wrapper logs as \"Init failed: %d\" on "
                        "standard error, or its Init returned 0 without a context");
    }
    return notes;
}

void PrintText(const RunReport& report, const Options& options)
{
    std::string out = report.config + ": " + std::to_string(report.records) +
                      (report.records == 1 ? " model" : " models") + ", Initialize returned " +
                      std::to_string(report.initializeResult) + "\n";
    out += "device root: " + (report.deviceRoot.empty() ? std::string("none (the device's own paths)") : report.deviceRoot) +
           "; frames: " + std::to_string(options.frames) + " per thread, " + std::to_string(options.threads) +
           (options.threads == 1 ? " thread" : " threads") +
           "; input: " + (report.input.empty() ? std::string("test pattern") : report.input) + "\n\n";

    mldwtools::TextTable table({"#", "model", "runtime", "input", "output", "order", "context", "init", "process",
                                "median_us", "p99_us", "fps"});
    // Zero-based positions of "#", "init", "median_us", "p99_us" and "fps" in the header list
    // above; they must be moved along when a column is added.
    for (std::size_t column : {0U, 7U, 9U, 10U, 11U})
    {
        table.AlignRight(column);
    }
    for (const ModelRun& run : report.runs)
    {
        const Kren::MLDConfigParams& p     = run.params;
        // Timings of a model that did not run are still 0.0 and would look like measurements, so
        // the table shows "-".
        const bool                   timed = run.status == Status::Ran;
        table.AddRow({std::to_string(run.index), mldwtools::NameText(p.mlModelName),
                      mldwtools::RuntimeText(p.mlInferenceRuntime), mldwtools::DimsText(p.inBufDims),
                      mldwtools::DimsText(p.outBufDims), mldwtools::ChannelOrderText(p.mlInputChannelOrder),
                      ContextText(run), InitText(run), ProcessText(run), timed ? Fixed(run.medianUs, 1) : "-",
                      timed ? Fixed(run.p99Us, 1) : "-", timed ? Fixed(run.fps, 1) : "-"});
    }
    out += table.Text();

    const std::vector<std::string> notes = Notes(report);
    if (!notes.empty())
    {
        out += "\n";
        for (const std::string& note : notes)
        {
            out += note + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
}

// Values are written in document order, and a Key call has to be followed by exactly one value.
// Whatever is absent is written as null instead of being left out, so the models have the same
// members whatever their status.
void PrintJson(const RunReport& report, const Options& options)
{
    mldwtools::JsonWriter json;
    json.BeginObject();
    json.Member("config", report.config);
    json.Key("device_root");
    report.deviceRoot.empty() ? json.Null() : json.String(report.deviceRoot);
    json.Key("input");
    report.input.empty() ? json.Null() : json.String(report.input);
    json.Member("frames_per_thread", static_cast<std::int64_t>(options.frames));
    json.Member("threads", static_cast<std::int64_t>(options.threads));
    json.Member("records", report.records);
    json.Member("initialize_result", static_cast<std::int64_t>(report.initializeResult));
    json.Member("driver_bound", report.driverBound);
    json.Key("models");
    json.BeginArray();
    for (const ModelRun& run : report.runs)
    {
        json.BeginObject();
        json.Member("index", run.index);
        mldwtools::WriteRecordMembers(json, run.params);
        json.Member("context", run.ownContext);
        json.Key("duplicate_of");
        run.duplicateOf == mldwtools::kNone ? json.Null() : json.Int(static_cast<std::int64_t>(run.duplicateOf));
        json.Key("init_result");
        run.initKnown ? json.Int(run.initResult) : json.Null();
        json.Member("status", StatusName(run.status));
        json.Key("reason");
        run.reason.empty() ? json.Null() : json.String(run.reason);
        json.Member("frames", run.framesRun);
        json.Member("process_ok", run.processOk);
        json.Key("process_failures");
        // An array of result and count pairs keeps the codes as numbers; as member names they
        // would have to be strings.
        json.BeginArray();
        for (const auto& [result, count] : run.failures)
        {
            json.BeginObject();
            json.Member("result", static_cast<std::int64_t>(result));
            json.Member("count", count);
            json.EndObject();
        }
        json.EndArray();
        // The same condition as in the text table, here giving null for both latency_us and fps.
        const bool timed = run.status == Status::Ran;
        json.Key("latency_us");
        if (timed)
        {
            json.BeginObject();
            json.Key("median");
            json.Double(run.medianUs, 3);
            json.Key("p99");
            json.Double(run.p99Us, 3);
            json.EndObject();
        }
        else
        {
            json.Null();
        }
        json.Key("fps");
        timed ? json.Double(run.fps, 3) : json.Null();
        json.Key("deinit_result");
        run.deinitCalled ? json.Int(run.deinitResult) : json.Null();
        json.Key("output");
        run.outputFile.empty() ? json.Null() : json.String(run.outputFile);
        json.Key("output_error");
        run.outputError.empty() ? json.Null() : json.String(run.outputError);
        // The verdict of Good(), without the leniency of --allow-rejected, so a rejected model is
        // false here even when the exit status is 0.
        json.Member("ok", run.Good());
        json.EndObject();
    }
    json.EndArray();
    json.Key("notes");
    json.BeginArray();
    for (const std::string& note : Notes(report))
    {
        json.String(note);
    }
    json.EndArray();
    json.EndObject();
    std::fputs(json.Text().c_str(), stdout);
}

// Says where in the file the reader's conversion fails, as mldw-config does.
void ReportReadFailure(const Options& options, const mldwtools::ReadOutcome& outcome)
{
    std::fprintf(stderr, "mldw-run: %s: ReadConfiguration threw %s (\"%s\"); nothing to run\n", options.config.c_str(),
                 mldwtools::ExceptionName(outcome.kind), outcome.what.c_str());
    std::string bytes;
    std::string error;
    // An exception of this kind is not tied to a value in the file, so there is no place to point
    // at. Otherwise the file is read again for the scan, and if that fails the message above has
    // to do.
    if (outcome.kind == mldwtools::ReadOutcome::Kind::OtherException ||
        !mldwtools::ReadFileBytes(options.config, bytes, error))
    {
        return;
    }
    const mldwtools::ConfigModel model = mldwtools::ScanConfiguration(std::move(bytes));
    // ConversionFailure is asked only when the scan found a failing conversion, as there is no
    // entry to describe otherwise.
    if (model.Throws())
    {
        std::fprintf(stderr, "%s\n", mldwtools::FormatDiagnostic(options.config, mldwtools::ConversionFailure(model)).c_str());
        std::fprintf(stderr, "mldw-run: run mldw-config %s for every finding in the file\n", options.config.c_str());
    }
    else
    {
        std::fprintf(stderr, "mldw-run: INTERNAL ERROR: the tools' model of the reader does not see this failure; "
                             "please report it with the file attached\n");
    }
}

// Returns -1 to go on, or the exit status to end with. Options may come before or after the file
// name, and a repeated value option keeps the last value.
int Parse(int argc, char** argv, Options& options)
{
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // Empty arguments and a lone "-" are taken as the file name, and "--" makes this true for
        // whatever follows it.
        if (optionsDone || arg.size() < 2 || arg[0] != '-')
        {
            if (!options.config.empty())
            {
                return UsageError("one configuration file at a time ('" + options.config + "' and '" + arg + "')");
            }
            options.config = arg;
            continue;
        }
        if (arg == "--")
        {
            optionsDone = true;
            continue;
        }
        if (arg == "--help" || arg == "-h")
        {
            std::fputs(kUsage, stdout);
            return kExitClean;
        }
        if (arg == "--json")
        {
            options.json = true;
            continue;
        }
        if (arg == "--progress")
        {
            options.progress = true;
            continue;
        }
        if (arg == "--allow-rejected")
        {
            options.allowRejected = true;
            continue;
        }
        // Options with a value: "--name VALUE" or "--name=VALUE".
        std::string       value;
        const std::size_t equals = arg.find('=');
        bool              inlineValue = false;
        if (equals != std::string::npos)
        {
            // The value has to be copied out before arg is cut down to the name. Only the first
            // "=" separates, so "--input=a=b" gives the value "a=b".
            value       = arg.substr(equals + 1);
            arg         = arg.substr(0, equals);
            inlineValue = true;
        }
        const bool takesValue = arg == "--device-root" || arg == "--input" || arg == "--output-dir" ||
                                arg == "--frames" || arg == "--threads";
        if (!takesValue)
        {
            // Quotes argv[i] because arg may have lost its "=VALUE" by now. A flag with a value,
            // such as "--json=1", ends here too.
            return UsageError("unknown option '" + std::string(argv[i]) + "'");
        }
        if (!inlineValue)
        {
            if (i + 1 >= argc)
            {
                return UsageError("option '" + arg + "' needs a value");
            }
            // Takes the next argument as it is, even if it begins with "-", and moves i on so that
            // the loop does not read it again.
            value = argv[++i];
        }
        if (value.empty())
        {
            return UsageError("option '" + arg + "' needs a value");
        }
        if (arg == "--device-root")
        {
            options.deviceRoot = value;
        }
        else if (arg == "--input")
        {
            options.input = value;
        }
        else if (arg == "--output-dir")
        {
            options.outputDir = value;
        }
        else if (arg == "--frames" && !mldwtools::ParseCount(value, 1, 1000000000L, options.frames))
        {
            return UsageError("--frames needs a whole number from 1 to 1000000000, not '" + value + "'");
        }
        else if (arg == "--threads" && !mldwtools::ParseCount(value, 1, 256, options.threads))
        {
            return UsageError("--threads needs a whole number from 1 to 256, not '" + value + "'");
        }
    }
    if (options.config.empty())
    {
        return UsageError("no configuration file given");
    }
    return -1;
}

// Checks what can fail without the driver first, namely the input image, the output directory and
// the configuration, so that Initialize is reached only when there is something to run.
int Run(const Options& options)
{
    mldwtools::RgbImage input;
    if (!options.input.empty())
    {
        std::string error;
        if (!mldwtools::ReadPpm(options.input, input, error))
        {
            std::fprintf(stderr, "mldw-run: %s: %s\n", options.input.c_str(), error.c_str());
            return kExitFindings;
        }
    }
    if (!options.outputDir.empty())
    {
        // With an error_code, create_directories reports failure without throwing, and a directory
        // that already exists is no error.
        std::error_code error;
        std::filesystem::create_directories(options.outputDir, error);
        if (error || !std::filesystem::is_directory(options.outputDir))
        {
            std::fprintf(stderr, "mldw-run: %s: cannot create the output directory%s%s\n", options.outputDir.c_str(),
                         error ? ": " : "", error ? error.message().c_str() : "");
            return kExitFindings;
        }
    }

    mldwtools::ReadOutcome outcome = mldwtools::ReadThroughWrapper(options.config);
    if (outcome.kind != mldwtools::ReadOutcome::Kind::Records)
    {
        ReportReadFailure(options, outcome);
        return kExitFindings;
    }
    // Zero records would otherwise pass for success, since all_of over an empty list is true.
    if (outcome.records.empty())
    {
        std::fprintf(stderr, "mldw-run: %s: ReadConfiguration returned no records: the wrapper cannot open the file "
                             "(see its log line above)\n", options.config.c_str());
        return kExitFindings;
    }

    RunReport report;
    report.config  = options.config;
    report.input   = options.input;
    report.records = outcome.records.size();
    if (!options.deviceRoot.empty())
    {
        report.deviceRoot = options.deviceRoot;
    }
    else if (const char* pRoot = std::getenv("ZUV_DEVICE_ROOT"))
    {
        report.deviceRoot = pRoot;
    }

    MLDWrapper& wrapper     = *MLDWrapper::GetInstance();
    report.initializeResult = wrapper.Initialize(outcome.records);
    // Whether the driver is usable is read from the three entry points. The result of Initialize
    // cannot tell, because it may just as well be the last model's Init result.
    report.driverBound = wrapper.init_func != nullptr && wrapper.process_func != nullptr && wrapper.deinit_func != nullptr;

    // With 300 records this is 255, and records 255 to 299 are listed as not initialised instead
    // of being dropped from the report.
    const std::size_t initialised = std::min(outcome.records.size(), kMaxModels);
    std::map<std::string, std::size_t> firstOfName;
    for (std::size_t i = 0; i < outcome.records.size(); ++i)
    {
        ModelRun run;
        run.index = i;
        if (i >= initialised)
        {
            run.params = outcome.records[i];
            run.status = Status::NotInitialised;
            run.reason = "beyond the " + std::to_string(kMaxModels) + " models the wrapper initialises";
            report.runs.push_back(std::move(run));
            continue;
        }
        // The index is below 255 here, so the cast to 8 bits keeps its value. The parameters are
        // asked back from the wrapper, so the report and the buffers follow what it holds, not
        // what was passed in.
        wrapper.GetParams(static_cast<UINT8>(i), run.params);
        if (!report.driverBound)
        {
            run.status = Status::DriverNotBound;
            report.runs.push_back(std::move(run));
            continue;
        }
        // try_emplace leaves an existing entry alone, so the map keeps the index of the first
        // record with a name, and inserted is false for later ones.
        const auto [first, inserted] = firstOfName.try_emplace(run.params.mlModelName, i);
        run.context = wrapper.GetContext(run.params.mlModelName);
        if (!inserted)
        {
            // The registry keeps the first context under a name; whatever this record's Init
            // created stays with the driver.
            run.duplicateOf = first->second;
            run.status      = Status::Duplicate;
            run.reason      = "same model name as #" + std::to_string(first->second) +
                         ": GetContext returns that model's context, and this record has none of its own; not run";
        }
        else if (run.context != nullptr)
        {
            // The wrapper registers a context only when Init returned 0.
            run.ownContext = true;
            run.initKnown  = true;
            run.initResult = RokResultSuccess;
        }
        // Initialize's result belongs to the last record, and only if that record was initialised
        // at all: with 256 records the result is that of a model in the middle of the list, and no
        // record gets it here.
        const bool last = i + 1 == outcome.records.size() && outcome.records.size() <= kMaxModels;
        if (last)
        {
            run.initKnown  = true;
            run.initResult = report.initializeResult;
        }
        // A duplicate already has its own status and reason, which must not be overwritten. What
        // is left are records whose name led to no context.
        if (run.status != Status::Duplicate && !run.ownContext)
        {
            run.status = Status::NoContext;
            run.reason = run.initKnown ? (run.initResult == RokResultSuccess
                                              ? "no context: its Init returned 0 without one"
                                              : "no context: its Init returned " + std::to_string(run.initResult) +
                                                    " (Initialize returns the last model's Init result)")
                                       : "no context; not run";
        }
        report.runs.push_back(std::move(run));
    }

    // Starts after the registry loop, when the number of models for the "1/N" display is known.
    Progress progress(options.progress, report.runs.size());
    for (ModelRun& run : report.runs)
    {
        // Skips duplicates too, whose context pointer may be set: running them would run the first
        // record's model again under the wrong parameters.
        if (!run.ownContext)
        {
            continue;
        }
        const Kren::MLDConfigParams& p = run.params;
        // Must come before frames are made: a negative dimension cast to an unsigned size would
        // ask for an enormous buffer.
        if (p.inBufDims.height <= 0 || p.inBufDims.width <= 0 || p.outBufDims.height <= 0 || p.outBufDims.width <= 0)
        {
            run.status = Status::NoBuffers;
            run.reason = "the driver accepted dimensions that are not positive; no buffers to pass";
        }
        else if (!options.input.empty() && (input.width != p.inBufDims.width || input.height != p.inBufDims.height))
        {
            run.status = Status::InputMismatch;
            run.reason = options.input + " is " + std::to_string(input.width) + "x" + std::to_string(input.height) +
                         ", the model's input is " + mldwtools::DimsText(p.inBufDims) + " (width x height); not run";
        }
        else
        {
            if (p.mlInputChannelOrder != Kren::MLInputChannelOrder::BGR &&
                p.mlInputChannelOrder != Kren::MLInputChannelOrder::RGB)
            {
                // Only a remark: the model still runs, and the text turns up among the notes
                // without affecting Good().
                run.reason = "channel order " + std::to_string(static_cast<int>(p.mlInputChannelOrder)) +
                             " is neither BGR nor RGB: frames are passed in RGB order";
            }
            // Covers the test pattern and those allocations of RunFrames that lie outside its own
            // handler, so one oversized model does not end the whole run.
            try
            {
                RunFrames(wrapper, run, options.input.empty() ? TestPattern(p.inBufDims) : input, options, progress);
            }
            catch (const std::bad_alloc&)
            {
                run.status = Status::NoBuffers;
                run.reason = "cannot allocate the frames";
            }
        }
    }

    // Each context the registry holds for a record of its own goes back to the driver once.
    for (ModelRun& run : report.runs)
    {
        // Goes by ownership, not by status: a model that was skipped for a size mismatch still
        // holds a context and has to be released. A duplicate must be left out, or the shared
        // context would be released twice.
        if (run.ownContext)
        {
            run.deinitCalled = true;
            run.deinitResult = wrapper.Deinit(run.context);
        }
    }

    // Printed after the Deinit loop, because both reports include its results.
    options.json ? PrintJson(report, options) : PrintText(report, options);

    // --allow-rejected excuses only a missing context. Duplicates, mismatched input, failed frames
    // and records beyond the limit still give exit status 1, and so does a driver that is not
    // bound.
    const bool good = report.driverBound &&
                      std::all_of(report.runs.begin(), report.runs.end(), [&options](const ModelRun& run) {
                          return run.Good() || (options.allowRejected && run.status == Status::NoContext);
                      });
    return good ? kExitClean : kExitFindings;
}

} // namespace

int main(int argc, char** argv)
{
    Options   options;
    const int parsed = Parse(argc, argv, options);
    if (parsed >= 0)
    {
        return parsed;
    }
    if (!options.deviceRoot.empty())
    {
        struct stat status{};
        // stat follows symbolic links, so a link to a directory is accepted. A wrong path is
        // reported as a usage error before the wrapper is touched.
        if (stat(options.deviceRoot.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        {
            return UsageError("--device-root " + options.deviceRoot + ": not a directory");
        }
        // The shim reads it at every dlopen of a device path; absolute, so that it does not
        // depend on the working directory of whoever loads later.
        const std::string root = std::filesystem::absolute(options.deviceRoot).lexically_normal().string();
        // Replaces a value inherited from the environment, so the option wins. It has to happen
        // before Run, which calls Initialize and starts threads, since setenv must not race with
        // other threads reading the environment.
        setenv("ZUV_DEVICE_ROOT", root.c_str(), 1);
    }
    // Failures that Run does not handle itself, such as running out of memory while the report is
    // built, end with a message and status 1 instead of std::terminate.
    try
    {
        return Run(options);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "mldw-run: %s\n", error.what());
        return kExitFindings;
    }
}
