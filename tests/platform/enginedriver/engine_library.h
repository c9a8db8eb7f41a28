// The built engine driver, opened with dlopen as the wrapper opens it, and frame helpers.
#ifndef ZUVTEST_ENGINE_LIBRARY_H
#define ZUVTEST_ENGINE_LIBRARY_H

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "enginedriver.h"
#include "krenmldriverinterface.h"
#include "loaded_driver.h"
#include "test_cases.h"
#include "tyxmldwrapper.h"

// Fixes what the engine driver's tests share: the driver library to open, the model files and the
// records passed to Init. The assertions run at compile time because a symbol looked up by name
// carries no type, so a changed signature would otherwise show only when called. Tests reach the
// driver through the fixture's driver_ and pair MakeParams with a model path.
static_assert(std::is_convertible_v<decltype(&::Init), MLDRIVERINIT>);
static_assert(std::is_convertible_v<decltype(&::Process), MLDRIVERPROCESS>);
static_assert(std::is_convertible_v<decltype(&::Deinit), MLDRIVERDEINIT>);

namespace enginetest
{

using zuvtest::FrameBytes;
using zuvtest::Frame;
using zuvtest::PatternFrame;

inline std::string ModelFile(const std::string& name)
{
    // The bare name gets its folder and extension here; a missing file shows only when it is
    // opened.
    return std::string(ENGINE_MODEL_DIR) + "/" + name + ".onnx";
}

inline std::string RefusedModelFile(const std::string& name)
{
    return std::string(ENGINE_REFUSED_MODEL_DIR) + "/" + name + ".onnx";
}

// The engine driver, opened for one test.
class EngineLibrary : public zuvtest::DriverLibrary
{
public:
    EngineLibrary()
        : zuvtest::DriverLibrary(ENGINEDRIVER_FILE)
    {
    }
};

using EngineTest = zuvtest::LoadedDriverTest<EngineLibrary>;

inline Kren::MLDConfigParams MakeParams(const std::string& path, Kren::BufferDims in, Kren::BufferDims out,
                                        Kren::MLInputChannelOrder order = Kren::MLInputChannelOrder::RGB)
{
    // Value-initialised first, so that a field not assigned below holds no leftover stack
    // contents.
    Kren::MLDConfigParams params{};
    params.mlModelName         = path;
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = in;
    params.outBufDims          = out;
    params.mlInputChannelOrder = order;
    return params;
}

} // namespace enginetest

#endif // ZUVTEST_ENGINE_LIBRARY_H
