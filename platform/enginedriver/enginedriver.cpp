// Engine driver: runs an ONNX image-to-image network on OpenCV's dnn module, CPU target.
#include "enginedriver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "onnx_signature.h"
#include "tyxdebugprint.h"
#include "worker_pool.h"

#define MLD_EXPORT __attribute__((visibility("default")))

namespace
{

using enginedriver::kBytesPerPixel;
using enginedriver::kMaxBufferBytes;
using enginedriver::kMaxModelBytes;

constexpr std::int32_t kOnnxFloat = 1; // TensorProto.DataType FLOAT
constexpr int          kChannels  = 3;

// Everything one model needs. Process writes the scratch matrices and the network's own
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

int CheckRecord(const Kren::MLDConfigParams& params)
{
    if ((params.mlInferenceRuntime != Kren::MLRuntime::RuntimeCPU) &&
        (params.mlInferenceRuntime != Kren::MLRuntime::RuntimeGPU))
    {
        return enginedriver::kResultUnsupportedRuntime;
    }
    if ((params.mlInputChannelOrder != Kren::MLInputChannelOrder::BGR) &&
        (params.mlInputChannelOrder != Kren::MLInputChannelOrder::RGB))
    {
        return enginedriver::kResultUnknownChannelOrder;
    }
    if ((params.inBufDims.height <= 0) || (params.inBufDims.width <= 0) || (params.outBufDims.height <= 0) ||
        (params.outBufDims.width <= 0))
    {
        return enginedriver::kResultInvalidDimensions;
    }
    if ((BufferBytes(params.inBufDims) > kMaxBufferBytes) || (BufferBytes(params.outBufDims) > kMaxBufferBytes))
    {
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
int ReadModelFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        return enginedriver::kResultModelUnreadable;
    }
    int         result = enginedriver::kResultSuccess;
    struct stat info
    {
    };
    if ((fstat(fd, &info) != 0) || !S_ISREG(info.st_mode) || (info.st_size <= 0) ||
        (static_cast<std::uint64_t>(info.st_size) > kMaxModelBytes))
    {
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
                result = enginedriver::kResultModelUnreadable;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return result;
}

// The tensor contract: one float32 input 1x3xHxW and one float32 output 1x3xH'xW'. Open
// dimensions are allowed for the batch (taken as 1) and for H and W of the input (taken from
// inBufDims); the output's size is checked after a first run.
bool FitsContract(const enginedriver::TensorSignature& tensor)
{
    if ((tensor.elementType != kOnnxFloat) || !tensor.hasShape || (tensor.dims.size() != 4))
    {
        return false;
    }
    return ((tensor.dims[0] == 1) || (tensor.dims[0] == -1)) && (tensor.dims[1] == kChannels) &&
           (tensor.dims[2] == -1 || tensor.dims[2] <= INT32_MAX) &&
           (tensor.dims[3] == -1 || tensor.dims[3] <= INT32_MAX);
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

int LoadModel(const Kren::MLDConfigParams& params, std::unique_ptr<Context>& result)
{
    std::vector<std::uint8_t> bytes;
    const int                 readResult = ReadModelFile(ModelPath(params.mlModelName), bytes);
    if (readResult != enginedriver::kResultSuccess)
    {
        return readResult;
    }
    enginedriver::ModelSignature signature;
    if (!enginedriver::ReadModelSignature(bytes.data(), bytes.size(), signature))
    {
        return enginedriver::kResultModelNotOnnx;
    }
    if ((signature.inputs.size() != 1) || (signature.outputs.size() != 1) || !FitsContract(signature.inputs[0]) ||
        !FitsContract(signature.outputs[0]))
    {
        return enginedriver::kResultModelContract;
    }
    const enginedriver::TensorSignature& input  = signature.inputs[0];
    const enginedriver::TensorSignature& output = signature.outputs[0];
    const cv::Size                       outSize(params.outBufDims.width, params.outBufDims.height);
    if (((output.dims[2] != -1) && (output.dims[2] != outSize.height)) ||
        ((output.dims[3] != -1) && (output.dims[3] != outSize.width)))
    {
        return enginedriver::kResultOutputMismatch;
    }

    auto context         = std::make_unique<Context>();
    context->swapRedBlue = (params.mlInputChannelOrder == Kren::MLInputChannelOrder::BGR);
    context->inSize      = cv::Size(params.inBufDims.width, params.inBufDims.height);
    context->netInSize   = cv::Size(input.dims[3] == -1 ? context->inSize.width : static_cast<int>(input.dims[3]),
                                  input.dims[2] == -1 ? context->inSize.height : static_cast<int>(input.dims[2]));
    context->outSize = outSize;
    // The input tensor stays under the same cap as a frame, so its sample counts fit an int.
    if (static_cast<std::uint64_t>(context->netInSize.height) * static_cast<std::uint64_t>(context->netInSize.width) *
            kChannels * sizeof(float) >
        kMaxBufferBytes)
    {
        return enginedriver::kResultModelContract;
    }

    {
        QuietEngineLog quiet;
        try
        {
            context->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        catch (const cv::Exception&)
        {
            return enginedriver::kResultModelNotOnnx;
        }
        if (context->net.empty())
        {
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
            return enginedriver::kResultOutOfMemory;
        }
    }
    catch (const cv::Exception&)
    {
        return enginedriver::kResultModelNotOnnx;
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
        return (e.code == cv::Error::StsNoMem) ? enginedriver::kResultOutOfMemory : enginedriver::kResultModelNotOnnx;
    }
    if ((engineOutput.size() != 4) || (engineOutput[0] != 1) || (engineOutput[1] != kChannels))
    {
        return enginedriver::kResultModelContract;
    }
    if ((engineOutput[2] != outSize.height) || (engineOutput[3] != outSize.width))
    {
        return enginedriver::kResultOutputMismatch;
    }
    result = std::move(context);
    return enginedriver::kResultSuccess;
}

} // namespace

extern "C" MLD_EXPORT int Init(void** ppContext, Kren::MLDConfigParams params) noexcept
{
    if (ppContext == nullptr)
    {
        return enginedriver::kResultNullPointer;
    }
    const int checked = CheckRecord(params);
    if (checked != enginedriver::kResultSuccess)
    {
        return checked;
    }
    int         threads       = 1;
    const char* pThreadsValue = std::getenv("ZUV_ENGINE_THREADS");
    if (!enginedriver::ParseContextThreads(pThreadsValue, threads))
    {
        TYX_LOG_ERROR("ZUV_ENGINE_THREADS is \"%.32s\": expected a whole number of threads from 1 to %d for each new "
                      "context (unset: 1, the calling thread only)",
                      pThreadsValue, enginedriver::kMaxContextThreads);
        return enginedriver::kResultInvalidThreads;
    }
    try
    {
        RunEngineOnCallerThreads();
        if ((params.mlInferenceRuntime == Kren::MLRuntime::RuntimeGPU) && !HaveOpenClGpu())
        {
            return enginedriver::kResultGpuUnavailable;
        }
        std::unique_ptr<Context> context;
        const int                result = LoadModel(params, context);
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
    catch (const std::bad_alloc&)
    {
        return enginedriver::kResultOutOfMemory;
    }
    catch (const std::system_error&) // no thread could be started for the context
    {
        return enginedriver::kResultOutOfMemory;
    }
    catch (const cv::Exception& e)
    {
        return (e.code == cv::Error::StsNoMem) ? enginedriver::kResultOutOfMemory : enginedriver::kResultModelNotOnnx;
    }
    catch (...)
    {
        return enginedriver::kResultModelNotOnnx;
    }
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
