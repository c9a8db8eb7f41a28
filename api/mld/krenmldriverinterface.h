// Model parameter record shared between the ML driver wrapper and the inference driver.
#ifndef KRENMLDRIVERINTERFACE_H
#define KRENMLDRIVERINTERFACE_H

#include <cstdint>
#include <string>

namespace Kren
{

/// Processor on which the driver runs the model.
enum class MLRuntime : int32_t
{
    RuntimeCPU = 0,
    RuntimeDSP = 1,
    RuntimeGPU = 2,
};

/// Order of the colour channels in the input buffer.
enum class MLInputChannelOrder : int32_t
{
    BGR = 0,
    RGB = 1,
};

/// Dimensions of one buffer. Height first, also in brace lists: {480, 640} is 480 high.
struct BufferDims
{
    int32_t height;
    int32_t width;
};

/// Parameters of one model. A plain aggregate on purpose: drivers built against this header
/// receive it by value, and a value-initialised record is the all-zero record.
struct MLDConfigParams
{
    std::string         mlModelName;          ///< "model_path" value; registry key of the context
    MLRuntime           mlInferenceRuntime;
    BufferDims          inBufDims;
    BufferDims          outBufDims;
    MLInputChannelOrder mlInputChannelOrder;
};

} // namespace Kren

#endif // KRENMLDRIVERINTERFACE_H
