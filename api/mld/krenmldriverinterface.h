// Model parameter record shared between the ML driver wrapper and the inference driver.
#ifndef KRENMLDRIVERINTERFACE_H
#define KRENMLDRIVERINTERFACE_H

#include <cstdint>
#include <string>
#include <type_traits>

// The record holds a std::string and crosses into zuvmldw.so.0 and the driver, both built with
// libstdc++'s C++11 string. Code built with the old string layout would link all the same
// (Initialize and GetParams carry no ABI tag) and pass records the libraries misread.
#if defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "zuvmldw needs the C++11 std::string layout of libstdc++: do not build with _GLIBCXX_USE_CXX11_ABI=0"
#endif

namespace Kren
{

/// Processor on which the driver runs the model.
enum class MLRuntime : int32_t
{
    RuntimeCPU = 0,
    RuntimeDSP = 1,
    RuntimeGPU = 2,
};
// Drivers and configuration files know the runtimes by these numbers.
static_assert(sizeof(MLRuntime) == 4, "MLRuntime is a 32-bit number in the record");
static_assert(static_cast<int32_t>(MLRuntime::RuntimeGPU) == 2, "MLRuntime numbering");

/// Order of the colour channels in the input buffer.
enum class MLInputChannelOrder : int32_t
{
    BGR = 0,
    RGB = 1,
};
static_assert(sizeof(MLInputChannelOrder) == 4, "MLInputChannelOrder is a 32-bit number in the record");
static_assert(static_cast<int32_t>(MLInputChannelOrder::RGB) == 1, "MLInputChannelOrder numbering");

/// Dimensions of one buffer. Height first, also in brace lists: {480, 640} is 480 high.
struct BufferDims
{
    int32_t height;
    int32_t width;
};
static_assert(sizeof(BufferDims) == 8 && std::is_standard_layout_v<BufferDims>, "two 32-bit numbers");

/// Parameters of one model. A plain aggregate on purpose: drivers built against this header
/// receive it by value, and a value-initialised record is the all-zero record.
struct MLDConfigParams
{
    std::string         mlModelName; ///< "model_path" value; registry key of the context
    MLRuntime           mlInferenceRuntime;
    BufferDims          inBufDims;
    BufferDims          outBufDims;
    MLInputChannelOrder mlInputChannelOrder;
};
static_assert(std::is_aggregate_v<MLDConfigParams>, "brace-initialised by callers and drivers");
// The numeric fields follow the name without padding between them; drivers read them at these
// places relative to the name, whatever the size of the standard library's string.
static_assert(sizeof(MLDConfigParams) == sizeof(std::string) + 24, "name, runtime, two dims, channel order");

} // namespace Kren

#endif // KRENMLDRIVERINTERFACE_H
