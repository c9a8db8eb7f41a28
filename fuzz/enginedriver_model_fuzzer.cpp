// Fuzz target of the engine driver's model loading: the input is the model file given to Init.
//
// The bytes go into an anonymous in-memory file, named to Init by its /proc/self/fd path, so
// that the driver reads them through its ordinary file path. A model that loads also runs one
// frame and is released again.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "krenmldriverinterface.h"
#include "tyxmldwrapper.h"

namespace
{

struct Driver
{
    MLDRIVERINIT    init    = nullptr;
    MLDRIVERPROCESS process = nullptr;
    MLDRIVERDEINIT  deinit  = nullptr;

    Driver()
    {
        void* pHandle = dlopen(ENGINEDRIVER_FILE, RTLD_NOW);
        if (pHandle == nullptr)
        {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        init    = reinterpret_cast<MLDRIVERINIT>(dlsym(pHandle, "Init"));
        process = reinterpret_cast<MLDRIVERPROCESS>(dlsym(pHandle, "Process"));
        deinit  = reinterpret_cast<MLDRIVERDEINIT>(dlsym(pHandle, "Deinit"));
        if (init == nullptr || process == nullptr || deinit == nullptr)
        {
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t size)
{
    static const Driver driver;
    const int           fd = memfd_create("model.onnx", MFD_CLOEXEC);
    if (fd < 0)
    {
        std::abort();
    }
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = write(fd, pData + done, size - done);
        if (n <= 0)
        {
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    Kren::MLDConfigParams params{};
    params.mlModelName         = "/proc/self/fd/" + std::to_string(fd);
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = {16, 16};
    params.outBufDims          = {16, 16};
    params.mlInputChannelOrder = Kren::MLInputChannelOrder::RGB;
    void* pContext             = nullptr;
    if (driver.init(&pContext, params) == 0)
    {
        std::vector<std::uint8_t> in(16 * 16 * 3, 128);
        std::vector<std::uint8_t> out(in.size());
        driver.process(pContext, in.data(), out.data());
        if (driver.deinit(pContext) != 0)
        {
            std::abort();
        }
    }
    else if (pContext != nullptr)
    {
        std::abort(); // a refused model must leave the slot as it was
    }
    close(fd);
    return 0;
}
