// Entry points and result codes of the engine driver libmldriver.so.0: ONNX models on OpenCV.
#ifndef ENGINEDRIVER_H
#define ENGINEDRIVER_H

#include <cstddef>
#include <cstdint>

#include "krenmldriverinterface.h"

namespace enginedriver
{

// Values returned by "Init", "Process" and "Deinit". 1 to 7 mean what they mean for the
// reference driver; 5 stays free because it is the wrapper's own RokResultEInvalidPointer.
enum Result : int
{
    kResultSuccess             = 0, // context created, frame written, or context released
    kResultNullPointer         = 1, // a pointer argument is null; nothing was done
    kResultUnsupportedRuntime  = 2, // Init: mlInferenceRuntime is DSP or not a listed value
    kResultUnknownChannelOrder = 3, // Init: mlInputChannelOrder is neither BGR nor RGB
    kResultInvalidDimensions   = 4, // Init: a height or width is zero or negative
    // 5 is left out on purpose: it is RokResultEInvalidPointer of the wrapper.
    kResultBufferTooLarge = 6,  // Init: a buffer would exceed kMaxBufferBytes
    kResultOutOfMemory    = 7,  // Init: the context or the model's memory could not be
                                // allocated, or would exceed kMaxNetworkBytes for this frame
    kResultGpuUnavailable  = 8, // Init: RuntimeGPU, but no OpenCL GPU device is available
    kResultModelUnreadable = 9, // Init: the model file cannot be opened or read, is not a
                                // regular file, is empty or exceeds kMaxModelBytes
    kResultModelNotOnnx = 10,   // Init: the file is not an ONNX model the driver takes (its
                                // versions, tensors, operators, sizes), or the engine cannot
                                // load or run it
    kResultModelContract = 11,  // Init: the network does not take one float32 1x3xHxW tensor
                                // and give one float32 1x3xH'xW' tensor
    kResultOutputMismatch = 12, // Init: the network's output size for this frame is not
                                // outBufDims
    kResultEngineFailure = 13,  // Process: the engine failed on this frame; the output
                                // buffer may have been written in part
    kResultInvalidThreads = 14, // Init: ZUV_ENGINE_THREADS is set to anything but a number
                                // of threads from 1 to 64
};

// Frames are interleaved 8-bit samples, three per pixel, rows packed without padding.
constexpr std::size_t kBytesPerPixel = 3;

// Largest input or output buffer, in bytes, that Init accepts (2 GiB), as for the reference
// driver.
constexpr std::uint64_t kMaxBufferBytes = std::uint64_t{1} << 31;

// Most memory, in bytes, that a network may need for one frame (1 GiB): its stored tensors as
// OpenCV holds them while importing, every value of one run and the context's frame buffers.
// Init refuses a model that would need more with kResultOutOfMemory.
constexpr std::uint64_t kMaxNetworkBytes = std::uint64_t{1} << 30;

// Largest model file Init reads (1 GiB); the file is read into memory whole.
constexpr std::uint64_t kMaxModelBytes = std::uint64_t{1} << 30;

} // namespace enginedriver

// The three exported entry points, looked up by these names with dlsym. They throw nothing.
//
// Init: checks the record, loads the ONNX model named by mlModelName, checks it against the
// record, runs it once on a blank frame, and writes the new context to *ppContext. On any
// nonzero result no context exists, *ppContext is left as it was, and the reason is logged
// through libzuvlog at error level as "Init refused MODEL (result N): REASON".
// Process: runs one frame. Calls on one context are serialised by the context's own lock;
// calls on different contexts run at the same time.
// Deinit: frees a context that Init created.
extern "C"
{
    int Init(void** ppContext, Kren::MLDConfigParams params) noexcept;
    int Process(void* pContext, void* pInBuf, void* pOutBuf) noexcept;
    int Deinit(void* pContext) noexcept;
}

#endif // ENGINEDRIVER_H
