// A driver file whose Init needs a function that no library defines: dlopen with RTLD_NOW has
// to refuse it, where a lazy binding would load it and crash at the first Init.
#include "krenmldriverinterface.h"

extern "C" int zuvtest_symbol_nobody_defines();

extern "C" int Init(void** ppContext, Kren::MLDConfigParams params)
{
    (void)ppContext;
    (void)params;
    return zuvtest_symbol_nobody_defines();
}

extern "C" int Process(void* pContext, void* pIn, void* pOut)
{
    (void)pContext;
    (void)pIn;
    (void)pOut;
    return 0;
}

extern "C" int Deinit(void* pContext)
{
    (void)pContext;
    return 0;
}
