// A do-nothing libmldriver.so.0 for the benchmarks: Init hands out a context at once and
// Process returns at once, so what is left of a measured call is the wrapper's own cost.
#include "krenmldriverinterface.h"

namespace
{

// Contexts are slots of a static pool: distinct addresses, one cache line each, no heap.
// Init runs under the wrapper's lock, so the plain counter needs no synchronisation.
constexpr unsigned kContextSlots = 1024;
alignas(64) char g_contexts[kContextSlots][64];
unsigned g_nextContext = 0;

} // namespace

extern "C" __attribute__((visibility("default"))) int Init(void** ppContext, Kren::MLDConfigParams params)
{
    (void)params;
    *ppContext    = g_contexts[g_nextContext % kContextSlots];
    g_nextContext = g_nextContext + 1U;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int Process(void* pContext, void* pInBuf, void* pOutBuf)
{
    (void)pContext;
    (void)pInBuf;
    (void)pOutBuf;
    return 0;
}

extern "C" __attribute__((visibility("default"))) int Deinit(void* pContext)
{
    (void)pContext;
    return 0;
}
