// Engine driver: runs an ONNX image-to-image network on OpenCV's dnn module, CPU target.
#include "enginedriver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>

#include "frame_convert.h"
#include "model_check.h"
#include "tyxdebugprint.h"
#include "worker_pool.h"

#define MLD_EXPORT __attribute__((visibility("default")))

namespace
{

using enginedriver::kBytesPerPixel;
using enginedriver::kMaxBufferBytes;
using enginedriver::kMaxModelBytes;

constexpr int kChannels = 3;

// Everything one model needs. Process writes the tensor, the conversion's rows and the network's own
// buffers, so one context serves one frame at a time: its lock serialises Process on it.
struct Context
{
    std::mutex                   lock;
    cv::dnn::Net                 net;
    bool                         swapRedBlue = false;
    cv::Size                     inSize;    // the input buffer, width x height
    cv::Size                     netInSize; // the network's input
    cv::Size                     outSize;   // the output buffer and the network's output
    enginedriver::InputConverter input;     // its tables and row buffers, made once in Init
    cv::Mat                      blob;      // 1x3xHxW float32
    std::vector<cv::Mat>         outputs;
    // Worker threads of this context's frames (ZUV_ENGINE_THREADS); none by default.
    std::unique_ptr<enginedriver::WorkerPool> pool;
};

std::uint64_t BufferBytes(const Kren::BufferDims& dims)
{
    return static_cast<std::uint64_t>(dims.height) * static_cast<std::uint64_t>(dims.width) * kBytesPerPixel;
}

// Width x height, as every reason gives a size.
std::string SizeText(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string DimsText(const Kren::BufferDims& dims)
{
    return SizeText(dims.width, dims.height);
}

int CheckRecord(const Kren::MLDConfigParams& params, std::string& reason)
{
    if ((params.mlInferenceRuntime != Kren::MLRuntime::RuntimeCPU) &&
        (params.mlInferenceRuntime != Kren::MLRuntime::RuntimeGPU))
    {
        reason = "mlInferenceRuntime " + std::to_string(static_cast<int>(params.mlInferenceRuntime)) +
                 ": the engine runs on the CPU, or on an OpenCL GPU";
        return enginedriver::kResultUnsupportedRuntime;
    }
    if ((params.mlInputChannelOrder != Kren::MLInputChannelOrder::BGR) &&
        (params.mlInputChannelOrder != Kren::MLInputChannelOrder::RGB))
    {
        reason = "mlInputChannelOrder " + std::to_string(static_cast<int>(params.mlInputChannelOrder)) +
                 " is neither BGR nor RGB";
        return enginedriver::kResultUnknownChannelOrder;
    }
    if ((params.inBufDims.height <= 0) || (params.inBufDims.width <= 0) || (params.outBufDims.height <= 0) ||
        (params.outBufDims.width <= 0))
    {
        reason = "inBufDims " + DimsText(params.inBufDims) + " and outBufDims " + DimsText(params.outBufDims) +
                 " (width x height) must all be 1 or more";
        return enginedriver::kResultInvalidDimensions;
    }
    if ((BufferBytes(params.inBufDims) > kMaxBufferBytes) || (BufferBytes(params.outBufDims) > kMaxBufferBytes))
    {
        reason = "inBufDims " + DimsText(params.inBufDims) + " or outBufDims " + DimsText(params.outBufDims) +
                 " is a buffer over the 2 GiB the driver takes";
        return enginedriver::kResultBufferTooLarge;
    }
    return enginedriver::kResultSuccess;
}

// OpenCV falls back to the CPU with only a warning when its OpenCL target has no device; a
// model configured for the GPU must not silently run somewhere else, so ask first.
bool HaveOpenClGpu()
{
    if (!cv::ocl::haveOpenCL())
    {
        return false;
    }
    const cv::ocl::Device& device = cv::ocl::Device::getDefault();
    return device.available() && ((device.type() & static_cast<int>(cv::ocl::Device::TYPE_GPU)) != 0);
}

// A model file under the camera's directory is looked up in the device root of a development
// host ($ZUV_DEVICE_ROOT), as the loader shim does for the driver itself; so one configuration
// names models by their device paths on the host, under emulation and on the device.
std::string ModelPath(const std::string& name)
{
    static constexpr char kDevicePrefix[] = "/usr/lib/camera/";
    const char*           pRoot           = std::getenv("ZUV_DEVICE_ROOT");
    if ((pRoot != nullptr) && (*pRoot != '\0') && (name.compare(0, sizeof(kDevicePrefix) - 1, kDevicePrefix) == 0))
    {
        return std::string(pRoot) + name;
    }
    return name;
}

// Reads the whole model file. Folders, devices and pipes are refused before anything is read.
int ReadModelFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        // error_code's message, unlike strerror, is safe on several threads at once.
        reason = "cannot open " + enginedriver::Printable(path, 256) + ": " +
                 std::error_code(errno, std::generic_category()).message();
        return enginedriver::kResultModelUnreadable;
    }
    int         result = enginedriver::kResultSuccess;
    struct stat info
    {
    };
    if ((fstat(fd, &info) != 0) || !S_ISREG(info.st_mode) || (info.st_size <= 0) ||
        (static_cast<std::uint64_t>(info.st_size) > kMaxModelBytes))
    {
        reason = enginedriver::Printable(path, 256) + " is not a regular file of 1 byte to 1 GiB";
        result = enginedriver::kResultModelUnreadable;
    }
    else
    {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
            {
                continue;
            }
            if (n <= 0)
            {
                // Shrunk while being read, or a read error: either way not the whole model.
                reason = "cannot read the whole of " + enginedriver::Printable(path, 256);
                result = enginedriver::kResultModelUnreadable;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return result;
}

// OpenCV's log goes to standard output for its informational lines; the driver prints
// nothing, so its calls into the engine run with the log silenced, and the caller's level is
// put back afterwards.
class QuietEngineLog
{
public:
    QuietEngineLog()
        : previous_(cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT))
    {
    }
    ~QuietEngineLog()
    {
        cv::utils::logging::setLogLevel(previous_);
    }
    QuietEngineLog(const QuietEngineLog&)            = delete;
    QuietEngineLog& operator=(const QuietEngineLog&) = delete;

private:
    cv::utils::logging::LogLevel previous_;
};

// Process runs on the calling thread only: OpenCV's thread pool would keep threads alive
// after the last Deinit and compete with the camera pipeline's own threads. Parallelism comes
// from contexts on the caller's threads instead. The setting is process-wide; set once.
void RunEngineOnCallerThreads()
{
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

// Input frame (8-bit, interleaved, the configured order) to the network's 1x3xHxW tensor.
void FillBlob(Context& context, const std::uint8_t* pIn)
{
    context.input.Convert(pIn, context.blob.ptr<float>());
}

// The network's 1x3xH'xW' output to the interleaved 8-bit RGB output buffer.
void WriteOutput(const Context& context, const cv::Mat& output, std::uint8_t* pOut)
{
    enginedriver::WriteRgb(output.ptr<float>(), context.outSize.width, context.outSize.height, pOut);
}

int RunNetwork(Context& context, const std::uint8_t* pIn, std::uint8_t* pOut)
{
    FillBlob(context, pIn);
    const enginedriver::ContextThreads threads(context.pool.get());
    context.net.setInput(context.blob);
    context.net.forward(context.outputs);
    if (context.outputs.size() != 1)
    {
        return enginedriver::kResultEngineFailure;
    }
    const cv::Mat& output = context.outputs[0];
    if ((output.dims != 4) || (output.type() != CV_32F) || (output.size[0] != 1) || (output.size[1] != kChannels) ||
        (output.size[2] != context.outSize.height) || (output.size[3] != context.outSize.width) ||
        !output.isContinuous())
    {
        return enginedriver::kResultEngineFailure;
    }
    WriteOutput(context, output, pOut);
    return enginedriver::kResultSuccess;
}

// The engine sets up every layer at its first run: its buffers, the layers' checks of their
// parameters and weights. Init has that done now, so that a model the engine cannot set up
// fails under Init and not at the first frame, but stops the run after the first layer: the
// rest of a whole frame's arithmetic would be spent under the wrapper's lock for nothing. The
// output's size comes from the engine's own shape computation (the one its set-up allocates
// by); Process checks the real output of every frame again. Returns that size, 1x3xH'xW' for
// a network under the contract.
cv::dnn::MatShape SetUpEngine(Context& context)
{
    const std::vector<cv::String> layers = context.net.getLayerNames();
    if (layers.empty())
    {
        return {};
    }
    context.blob.setTo(0);
    context.net.setInput(context.blob);
    context.net.forward(context.outputs, layers.front());

    const cv::dnn::MatShape        input{1, kChannels, context.netInSize.height, context.netInSize.width};
    std::vector<cv::dnn::MatShape> inShapes;
    std::vector<cv::dnn::MatShape> outShapes;
    context.net.getLayerShapes(input, context.net.getLayerId(layers.back()), inShapes, outShapes);
    return (outShapes.size() == 1) ? outShapes[0] : cv::dnn::MatShape{};
}

// OpenCV reports memory that ran out as StsNoMem, or, from inside its importer, as an error
// whose text says so; either is result 7, anything else the engine failing on the model.
int EngineFailureResult(const cv::Exception& e)
{
    const bool outOfMemory = (e.code == cv::Error::StsNoMem) ||
                             (e.err.find("Failed to allocate") != std::string::npos) ||
                             (e.err.find("Insufficient memory") != std::string::npos);
    return outOfMemory ? enginedriver::kResultOutOfMemory : enginedriver::kResultModelNotOnnx;
}

std::string EngineMessage(const cv::Exception& e)
{
    return enginedriver::Printable(e.err, 400);
}

// The bytes the context keeps of its own: the network's input tensor, and the conversion's
// tables and two rows of float samples at the network's input width (a generous bound of them).
// Counted with the network's memory, so that a small frame resized to a huge network input
// cannot pass the cap.
std::uint64_t ContextBufferBytes(const enginedriver::NetworkPlan& plan)
{
    const std::uint64_t floatSample = kBytesPerPixel * sizeof(float);
    const auto          netWidth    = static_cast<std::uint64_t>(plan.inWidth);
    const auto          netHeight   = static_cast<std::uint64_t>(plan.inHeight);
    const std::uint64_t netIn       = netHeight * netWidth;
    const std::uint64_t tables      = 4 * (netWidth + netHeight) * sizeof(float);
    return netIn * floatSample + 2 * netWidth * floatSample + tables;
}

// Whole MiB, rounded up, or KiB below one MiB: a reason never says 0 of what is there.
std::string MiB(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    if (bytes < kMiB)
    {
        return std::to_string((bytes + 1023) >> 10) + " KiB";
    }
    return std::to_string((bytes + kMiB - 1) >> 20) + " MiB";
}

// Loads and checks the model; on a refusal, reason says why in words a user can act on.
int LoadModel(const Kren::MLDConfigParams& params, std::unique_ptr<Context>& result, std::string& reason)
{
    std::vector<std::uint8_t> bytes;
    const int                 readResult = ReadModelFile(ModelPath(params.mlModelName), bytes, reason);
    if (readResult != enginedriver::kResultSuccess)
    {
        return readResult;
    }
    enginedriver::NetworkPlan plan;
    {
        const enginedriver::Refusal refusal = enginedriver::CheckModel(
            bytes.data(), bytes.size(), {params.inBufDims.height, params.inBufDims.width}, plan);
        if (refusal.result != enginedriver::kResultSuccess)
        {
            reason = refusal.reason;
            return refusal.result;
        }
    }
    // While importing, OpenCV holds its own parse of the file, its matrices of every stored
    // tensor and the layers' copies of them beside the file's bytes (measured: a model of 400 MB
    // of weights peaks at 4 times its file), so stored tensors count three times; the values of
    // one run and the context's buffers once. Init then peaks within the file's size and the cap.
    constexpr std::uint64_t kStoredCopies = 3;
    const std::uint64_t     needed = kStoredCopies * plan.storedBytes + plan.valueBytes + ContextBufferBytes(plan);
    if (needed > enginedriver::kMaxNetworkBytes)
    {
        reason = "the network needs " + MiB(needed) + " for this frame (" + MiB(plan.storedBytes) +
                 " stored in the file, held three times while importing, " + MiB(plan.valueBytes) +
                 " of values for one run, the rest the driver's frame buffers); the driver takes " +
                 MiB(enginedriver::kMaxNetworkBytes);
        return enginedriver::kResultOutOfMemory;
    }
    const cv::Size outSize(params.outBufDims.width, params.outBufDims.height);
    if ((plan.outHeight != outSize.height) || (plan.outWidth != outSize.width))
    {
        reason = "the network gives " + SizeText(plan.outWidth, plan.outHeight) + " (width x height) for a " +
                 DimsText(params.inBufDims) + " frame; outBufDims is " + DimsText(params.outBufDims);
        return enginedriver::kResultOutputMismatch;
    }

    auto context         = std::make_unique<Context>();
    context->swapRedBlue = (params.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR);
    context->inSize      = cv::Size(params.inBufDims.width, params.inBufDims.height);
    context->netInSize   = cv::Size(static_cast<int>(plan.inWidth), static_cast<int>(plan.inHeight));
    context->outSize     = outSize;

    {
        QuietEngineLog quiet;
        try
        {
            context->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        catch (const cv::Exception& e)
        {
            reason = "OpenCV's importer cannot load the model: " + EngineMessage(e);
            return EngineFailureResult(e);
        }
        if (context->net.empty())
        {
            reason = "OpenCV's importer made an empty network of the model";
            return enginedriver::kResultModelNotOnnx;
        }
    }
    bytes = std::vector<std::uint8_t>(); // the engine has its own copy of the weights

    context->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    context->net.setPreferableTarget(params.mlInferenceRuntime == Kren::MLRuntime::RuntimeGPU
                                         ? cv::dnn::DNN_TARGET_OPENCL
                                         : cv::dnn::DNN_TARGET_CPU);
    const int blobShape[] = {1, kChannels, context->netInSize.height, context->netInSize.width};

    // The layers' sizes come from the file: a padding or a size of millions would have the
    // first run allocate that much. The engine's own shape computation says how much first.
    try
    {
        QuietEngineLog quiet;
        std::size_t    weightBytes = 0;
        std::size_t    blobBytes   = 0;
        context->net.getMemoryConsumption(cv::dnn::MatShape(blobShape, blobShape + 4), weightBytes, blobBytes);
        if (blobBytes > enginedriver::kMaxNetworkBytes)
        {
            reason = "OpenCV's engine would need " + MiB(blobBytes) + " for one run; the driver takes " +
                     MiB(enginedriver::kMaxNetworkBytes);
            return enginedriver::kResultOutOfMemory;
        }
    }
    catch (const cv::Exception& e)
    {
        reason = "OpenCV's engine cannot size the network: " + EngineMessage(e);
        return EngineFailureResult(e);
    }
    context->blob.create(4, blobShape, CV_32F);
    context->input.Prepare(context->inSize.width, context->inSize.height, context->netInSize.width,
                           context->netInSize.height, context->swapRedBlue);

    cv::dnn::MatShape engineOutput;
    try
    {
        QuietEngineLog quiet;
        engineOutput = SetUpEngine(*context);
    }
    catch (const cv::Exception& e)
    {
        reason = "OpenCV's engine cannot set the network up: " + EngineMessage(e);
        return EngineFailureResult(e);
    }
    if ((engineOutput.size() != 4) || (engineOutput[0] != 1) || (engineOutput[1] != kChannels))
    {
        reason = "OpenCV's engine gives other than one float32 1x3xH'xW' output";
        return enginedriver::kResultModelContract;
    }
    if ((engineOutput[2] != outSize.height) || (engineOutput[3] != outSize.width))
    {
        reason = "OpenCV's engine gives " + SizeText(engineOutput[3], engineOutput[2]) +
                 " (width x height); outBufDims is " + DimsText(params.outBufDims);
        return enginedriver::kResultOutputMismatch;
    }
    result = std::move(context);
    return enginedriver::kResultSuccess;
}

// The worker threads of a new context (ZUV_ENGINE_THREADS), read at every Init so that the
// setting applies to the contexts made after it changes.
int ReadThreadsSetting(int& threads, std::string& reason)
{
    const char* pValue = std::getenv("ZUV_ENGINE_THREADS");
    if (enginedriver::ParseContextThreads(pValue, threads))
    {
        return enginedriver::kResultSuccess;
    }
    reason = "ZUV_ENGINE_THREADS is \"" + enginedriver::Printable(pValue, 32) +
             "\": expected a whole number of threads from 1 to " + std::to_string(enginedriver::kMaxContextThreads) +
             " for each new context (unset: 1, the calling thread only)";
    return enginedriver::kResultInvalidThreads;
}

// The GPU check, the model and the context's workers, for a record CheckRecord passed.
int CreateContext(const Kren::MLDConfigParams& params, int threads, void** ppContext, std::string& reason)
{
    RunEngineOnCallerThreads();
    if ((params.mlInferenceRuntime == Kren::MLRuntime::RuntimeGPU) && !HaveOpenClGpu())
    {
        reason = "mlInferenceRuntime GPU, and OpenCV sees no OpenCL GPU device";
        return enginedriver::kResultGpuUnavailable;
    }
    std::unique_ptr<Context> context;
    const int                result = LoadModel(params, context, reason);
    if (result != enginedriver::kResultSuccess)
    {
        return result;
    }
    if (threads > 1)
    {
        enginedriver::UseContextPools();
        context->pool = std::make_unique<enginedriver::WorkerPool>(threads);
    }
    *ppContext = context.release();
    return result;
}

// The model's name as it can go into a log line: printable, bounded, and without allocating,
// since it also names a model whose loading ran out of memory.
struct LoggedName
{
    char text[256];

    explicit LoggedName(const std::string& name) noexcept
    {
        std::size_t length = 0;
        for (const char c : name)
        {
            if (length + 1 == sizeof(text))
            {
                break;
            }
            text[length++] = (std::isprint(static_cast<unsigned char>(c)) != 0) ? c : '?';
        }
        text[length] = '\0';
    }
};

} // namespace

// Every refusal is logged through the camera stack's log with the wrapper's error call, so that
// its reason stands beside the wrapper's own "Init failed" line; the model's name says whose.
extern "C" MLD_EXPORT int Init(void** ppContext, Kren::MLDConfigParams params) noexcept
{
    if (ppContext == nullptr)
    {
        TYX_LOG_ERROR("%s", "Init refused: the context slot is a null pointer");
        return enginedriver::kResultNullPointer;
    }
    int         result  = enginedriver::kResultSuccess;
    const char* pReason = nullptr;
    std::string reason;
    try
    {
        result      = CheckRecord(params, reason);
        int threads = 1;
        if (result == enginedriver::kResultSuccess)
        {
            result = ReadThreadsSetting(threads, reason);
        }
        if (result == enginedriver::kResultSuccess)
        {
            result = CreateContext(params, threads, ppContext, reason);
        }
        pReason = reason.c_str();
    }
    catch (const std::bad_alloc&)
    {
        result  = enginedriver::kResultOutOfMemory;
        pReason = "memory ran out while loading the model";
    }
    catch (const std::system_error&)
    {
        result  = enginedriver::kResultOutOfMemory;
        pReason = "no worker thread could be started for the context";
    }
    catch (const cv::Exception& e)
    {
        result  = EngineFailureResult(e);
        pReason = "OpenCV failed while loading the model";
    }
    catch (...)
    {
        result  = enginedriver::kResultModelNotOnnx;
        pReason = "loading the model failed";
    }
    if (result != enginedriver::kResultSuccess)
    {
        const LoggedName name(params.mlModelName);
        TYX_LOG_ERROR("Init refused %s (result %d): %s", name.text, result, pReason);
    }
    return result;
}

extern "C" MLD_EXPORT int Process(void* pContext, void* pInBuf, void* pOutBuf) noexcept
{
    if ((pContext == nullptr) || (pInBuf == nullptr) || (pOutBuf == nullptr))
    {
        return enginedriver::kResultNullPointer;
    }
    auto& context = *static_cast<Context*>(pContext);
    try
    {
        const std::lock_guard<std::mutex> hold(context.lock);
        return RunNetwork(context, static_cast<const std::uint8_t*>(pInBuf), static_cast<std::uint8_t*>(pOutBuf));
    }
    catch (...)
    {
        return enginedriver::kResultEngineFailure;
    }
}

extern "C" MLD_EXPORT int Deinit(void* pContext) noexcept
{
    if (pContext == nullptr)
    {
        return enginedriver::kResultNullPointer;
    }
    delete static_cast<Context*>(pContext);
    return enginedriver::kResultSuccess;
}
