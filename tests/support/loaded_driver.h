// An inference driver file opened with dlopen as the wrapper opens it, for the tests of the
// drivers themselves, and the frames they are fed.
#ifndef ZUVTEST_LOADED_DRIVER_H
#define ZUVTEST_LOADED_DRIVER_H

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "krenmldriverinterface.h"
#include "tyxmldwrapper.h"

namespace zuvtest
{

using Frame = std::vector<std::uint8_t>;

// Opens the driver file for one test and binds its three entry points by name.
class DriverLibrary
{
public:
    explicit DriverLibrary(const char* pFile)
        : pFile_(pFile)
        , handle_(dlopen(pFile, RTLD_NOW))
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

    const char* File() const
    {
        return pFile_;
    }
    bool Bound() const
    {
        return (init_ != nullptr) && (process_ != nullptr) && (deinit_ != nullptr);
    }

    int Init(void** ppContext, const Kren::MLDConfigParams& params) const
    {
        return init_(ppContext, params);
    }
    // The driver's input is not written; the entry point's type just says void*.
    int Process(void* pContext, const void* pIn, void* pOut) const
    {
        return process_(pContext, const_cast<void*>(pIn), pOut);
    }
    int Deinit(void* pContext) const
    {
        return deinit_(pContext);
    }

private:
    const char*     pFile_;
    void*           handle_;
    MLDRIVERINIT    init_    = nullptr;
    MLDRIVERPROCESS process_ = nullptr;
    MLDRIVERDEINIT  deinit_  = nullptr;
};

// Loads the driver before each test; a failed load stops the test with the loader's text.
template <typename Library>
class LoadedDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* pError = dlerror();
        ASSERT_TRUE(driver_.Bound()) << driver_.File() << ": " << (pError != nullptr ? pError : "");
    }

    Library driver_;
};

// Bytes of an interleaved three-channel frame (BGR or RGB), the format of both drivers.
inline std::size_t FrameBytes(Kren::BufferDims dims)
{
    return static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * 3;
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

} // namespace zuvtest

#endif // ZUVTEST_LOADED_DRIVER_H
