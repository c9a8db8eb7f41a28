// Entry points, result codes and limits of the reference inference driver libmldriver.so.0.
#ifndef MLDRIVER_H
#define MLDRIVER_H

#include <cstddef>
#include <cstdint>

#include "krenmldriverinterface.h"

namespace mldriver
{

// Values returned by "Init", "Process" and "Deinit". The wrapper hands them to its caller
// unchanged, so they stay clear of the wrapper's own RokResultEInvalidPointer (5): a caller
// can always tell a driver failure from a wrapper failure.
enum Result : int
{
    kResultSuccess             = 0, // context created, frame written, or context released
    kResultNullPointer         = 1, // a pointer argument is null; nothing was done
    kResultUnsupportedRuntime  = 2, // Init: mlInferenceRuntime is not RuntimeCPU
    kResultUnknownChannelOrder = 3, // Init: mlInputChannelOrder is neither BGR nor RGB
    kResultInvalidDimensions   = 4, // Init: a height or width is zero or negative
    // 5 is left out on purpose: it is RokResultEInvalidPointer of the wrapper.
    kResultBufferTooLarge = 6, // Init: a buffer would exceed kMaxBufferBytes
    kResultOutOfMemory    = 7, // Init: the context could not be allocated
};

// Frames are interleaved 8-bit samples, three per pixel, rows packed without padding.
constexpr std::size_t kBytesPerPixel = 3;

// Largest input or output buffer, in bytes, that Init accepts (2 GiB). Besides keeping
// height * width * 3 far from overflowing a size_t, it lets every byte offset fit 32 bits.
constexpr std::uint64_t kMaxBufferBytes = std::uint64_t{1} << 31;

// Bilinear weights are fixed-point fractions of 2^kWeightBits (1/2048 steps).
constexpr unsigned kWeightBits = 11;

} // namespace mldriver

// The three exported entry points, looked up by these names with dlsym. They throw nothing.
//
// Init: checks the record, then creates a context and writes it to *ppContext. On any
// nonzero result no context exists and *ppContext is left as it was.
// Process: resizes the input frame into the output frame. Reads the context only, so it may
// run on any number of threads at once, on one context or on several.
// Deinit: frees a context that Init created.
extern "C"
{
    int Init(void** ppContext, Kren::MLDConfigParams params) noexcept;
    int Process(void* pContext, void* pInBuf, void* pOutBuf) noexcept;
    int Deinit(void* pContext) noexcept;
}

#endif // MLDRIVER_H
