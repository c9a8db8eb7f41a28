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
#include "test_cases.h"
#include "tyxmldwrapper.h"

static_assert(std::is_convertible_v<decltype(&::Init), MLDRIVERINIT>);
static_assert(std::is_convertible_v<decltype(&::Process), MLDRIVERPROCESS>);
static_assert(std::is_convertible_v<decltype(&::Deinit), MLDRIVERDEINIT>);

namespace enginetest
{

using Frame = std::vector<std::uint8_t>;

inline std::string ModelFile(const std::string& name)
{
    return std::string(ENGINE_MODEL_DIR) + "/" + name + ".onnx";
}

inline std::string RefusedModelFile(const std::string& name)
{
    return std::string(ENGINE_REFUSED_MODEL_DIR) + "/" + name + ".onnx";
}

class EngineLibrary
{
public:
    EngineLibrary() : handle_(dlopen(ENGINEDRIVER_FILE, RTLD_NOW))
    {
        if (handle_ != nullptr)
        {
            init_    = reinterpret_cast<MLDRIVERINIT>(dlsym(handle_, "Init"));
            process_ = reinterpret_cast<MLDRIVERPROCESS>(dlsym(handle_, "Process"));
            deinit_  = reinterpret_cast<MLDRIVERDEINIT>(dlsym(handle_, "Deinit"));
        }
    }
    ~EngineLibrary()
    {
        if (handle_ != nullptr)
        {
            dlclose(handle_);
        }
    }
    EngineLibrary(const EngineLibrary&)            = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    bool Bound() const { return (init_ != nullptr) && (process_ != nullptr) && (deinit_ != nullptr); }

    int Init(void** ppContext, const Kren::MLDConfigParams& params) const { return init_(ppContext, params); }
    int Process(void* pContext, const void* pIn, void* pOut) const
    {
        return process_(pContext, const_cast<void*>(pIn), pOut);
    }
    int Deinit(void* pContext) const { return deinit_(pContext); }

private:
    void*           handle_;
    MLDRIVERINIT    init_    = nullptr;
    MLDRIVERPROCESS process_ = nullptr;
    MLDRIVERDEINIT  deinit_  = nullptr;
};

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* pError = dlerror();
        ASSERT_TRUE(driver_.Bound()) << ENGINEDRIVER_FILE << ": " << (pError != nullptr ? pError : "");
    }

    EngineLibrary driver_;
};

inline Kren::MLDConfigParams MakeParams(const std::string& path, Kren::BufferDims in, Kren::BufferDims out,
                                        Kren::MLInputChannelOrder order = Kren::MLInputChannelOrder::RGB)
{
    Kren::MLDConfigParams params{};
    params.mlModelName         = path;
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = in;
    params.outBufDims          = out;
    params.mlInputChannelOrder = order;
    return params;
}

inline std::size_t FrameBytes(Kren::BufferDims dims)
{
    return static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * 3;
}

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

} // namespace enginetest

#endif // ZUVTEST_ENGINE_LIBRARY_H
