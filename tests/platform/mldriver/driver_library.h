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

using Frame = std::vector<std::uint8_t>;

// Opens the driver file for one test and binds its three entry points by name.
class DriverLibrary
{
public:
    DriverLibrary() : handle_(dlopen(MLDRIVER_FILE, RTLD_NOW))
    {
        if (handle_ != nullptr)
        {
            init_    = reinterpret_cast<MLDRIVERINIT>(dlsym(handle_, "Init"));
            process_ = reinterpret_cast<MLDRIVERPROCESS>(dlsym(handle_, "Process"));
            deinit_  = reinterpret_cast<MLDRIVERDEINIT>(dlsym(handle_, "Deinit"));
        }
    }
    ~DriverLibrary()
    {
        if (handle_ != nullptr)
        {
            dlclose(handle_);
        }
    }
    DriverLibrary(const DriverLibrary&)            = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    bool Bound() const { return (init_ != nullptr) && (process_ != nullptr) && (deinit_ != nullptr); }

    int Init(void** ppContext, const Kren::MLDConfigParams& params) const { return init_(ppContext, params); }
    int Process(void* pContext, void* pIn, void* pOut) const { return process_(pContext, pIn, pOut); }
    int Deinit(void* pContext) const { return deinit_(pContext); }

private:
    void*           handle_;
    MLDRIVERINIT    init_    = nullptr;
    MLDRIVERPROCESS process_ = nullptr;
    MLDRIVERDEINIT  deinit_  = nullptr;
};

// Loads the driver before each test; a failed load stops the test with the loader's text.
class DriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* pError = dlerror();
        ASSERT_TRUE(driver_.Bound()) << MLDRIVER_FILE << ": " << (pError != nullptr ? pError : "");
    }

    DriverLibrary driver_;
};

inline Kren::MLDConfigParams MakeParams(Kren::BufferDims in, Kren::BufferDims out,
                                        Kren::MLInputChannelOrder order)
{
    Kren::MLDConfigParams params{};
    params.mlModelName         = "resize";
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = in;
    params.outBufDims          = out;
    params.mlInputChannelOrder = order;
    return params;
}

inline std::size_t FrameBytes(Kren::BufferDims dims)
{
    return static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) *
           mldriver::kBytesPerPixel;
}

// Deterministic pseudo-random frame content, the same on every host.
inline Frame PatternFrame(Kren::BufferDims dims, std::uint32_t seed)
{
    Frame         frame(FrameBytes(dims));
    std::uint32_t state = seed * 2654435761u + 1u;
    for (std::uint8_t& byte : frame)
    {
        state = state * 1664525u + 1013904223u;
        byte  = static_cast<std::uint8_t>(state >> 24);
    }
    return frame;
}

} // namespace mldtest

#endif // ZUVTEST_DRIVER_LIBRARY_H
