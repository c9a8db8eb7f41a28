// The built libmldriver.so.0, opened with dlopen as the wrapper opens it, and small helpers.
#ifndef ZUVTEST_DRIVER_LIBRARY_H
#define ZUVTEST_DRIVER_LIBRARY_H

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "krenmldriverinterface.h"
#include "loaded_driver.h"
#include "mldriver.h"
#include "test_cases.h"
#include "tyxmldwrapper.h"

// The driver's declared entry points must be callable through the wrapper's pointer types;
// a signature drifting on either side would otherwise only show as a crash at run time.
static_assert(std::is_convertible_v<decltype(&::Init), MLDRIVERINIT>);
static_assert(std::is_convertible_v<decltype(&::Process), MLDRIVERPROCESS>);
static_assert(std::is_convertible_v<decltype(&::Deinit), MLDRIVERDEINIT>);

namespace mldtest
{

using zuvtest::FrameBytes;
using zuvtest::Frame;
using zuvtest::PatternFrame;
static_assert(mldriver::kBytesPerPixel == 3, "frames are interleaved three-channel");

// The reference driver, opened for one test.
class DriverLibrary : public zuvtest::DriverLibrary
{
public:
    DriverLibrary()
        : zuvtest::DriverLibrary(MLDRIVER_FILE)
    {
    }
};

using DriverTest = zuvtest::LoadedDriverTest<DriverLibrary>;

inline Kren::MLDConfigParams MakeParams(Kren::BufferDims in, Kren::BufferDims out, Kren::MLInputChannelOrder order)
{
    Kren::MLDConfigParams params{};
    params.mlModelName         = "resize";
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = in;
    params.outBufDims          = out;
    params.mlInputChannelOrder = order;
    return params;
}

} // namespace mldtest

#endif // ZUVTEST_DRIVER_LIBRARY_H
