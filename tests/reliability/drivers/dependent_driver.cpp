// A driver file that needs a library the device does not have (libzuvtest_absent.so.0).
#include "krenmldriverinterface.h"

extern "C" int zuvtest_absent_dependency();

extern "C" int Init(void** ppContext, Kren::MLDConfigParams params)
{
    (void)ppContext;
    (void)params;
    return zuvtest_absent_dependency();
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
