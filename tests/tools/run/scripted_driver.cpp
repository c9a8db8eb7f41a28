// A libmldriver.so.0 whose Init does what the model's name says, for mldw-run's report of what
// each record's Init did: "silent" returns 0 without a context, "mute-fail" returns 9 without
// a word, "fail" returns 9 and logs the engine driver's refusal line naming the input width,
// "flaky" fails so at input width 8 only, anything else gets a context. Built without a build id;
// with SCRIPTED_WITHOUT_DEINIT it lacks its Deinit entry point.
#include <string>

#include "krenmldriverinterface.h"
#include "tyxdebugprint.h"

namespace
{

constexpr int kRefused = 9;

char     g_contexts[256]; // distinct addresses; Init runs under the wrapper's lock
unsigned g_next = 0;

} // namespace

extern "C" __attribute__((visibility("default"))) int Init(void** ppContext, Kren::MLDConfigParams params)
{
    const std::string& name = params.mlModelName;
    if (name.find("silent") != std::string::npos)
    {
        return 0;
    }
    if (name.find("mute-fail") != std::string::npos)
    {
        return kRefused;
    }
    if (name.find("fail") != std::string::npos ||
        (name.find("flaky") != std::string::npos && params.inBufDims.width == 8))
    {
        TYX_LOG_ERROR("Init refused %s (result %d): refused at width %d", name.c_str(), kRefused,
                      static_cast<int>(params.inBufDims.width));
        return kRefused;
    }
    *ppContext = &g_contexts[g_next++ % sizeof(g_contexts)];
    return 0;
}

extern "C" __attribute__((visibility("default"))) int Process(void* pContext, void* pInBuf, void* pOutBuf)
{
    (void)pContext;
    (void)pInBuf;
    (void)pOutBuf;
    return 0;
}

#ifndef SCRIPTED_WITHOUT_DEINIT
extern "C" __attribute__((visibility("default"))) int Deinit(void* pContext)
{
    (void)pContext;
    return 0;
}
#endif
