// A driver file whose Init calls a function from outside, named by ZUVTEST_EXTERNAL_FUNCTION.
// Built twice: once with nothing defining it (RTLD_NOW has to refuse the file, where lazy
// binding would load it and crash at the first Init), and once linked against a library that
// the device does not have (the loader has to refuse the missing dependency).
#include "krenmldriverinterface.h"

extern "C" int ZUVTEST_EXTERNAL_FUNCTION();

extern "C" int Init(void** ppContext, Kren::MLDConfigParams params)
{
    (void)ppContext;
    (void)params;
    return ZUVTEST_EXTERNAL_FUNCTION();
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
