// A fake libmldriver.so.0. Built several times, leaving out one entry point per build, so
// tests meet real missing symbols. $FAKEMLD_TRACE names a file that records each call and
// the library's unloading, which tests read after the process has ended.
#include <cstdio>
#include <cstdlib>

#include "fake_driver_control.h"

namespace
{

void Trace(const char* pEvent)
{
    if (const char* pPath = std::getenv("FAKEMLD_TRACE"))
    {
        if (FILE* pFile = std::fopen(pPath, "a"))
        {
            std::fprintf(pFile, "%s\n", pEvent);
            std::fclose(pFile);
        }
    }
}

__attribute__((destructor)) void TraceUnload()
{
    Trace("driver unloaded");
}

} // namespace

#ifndef FAKEMLD_WITHOUT_INIT
extern "C" int Init(void** ppContext, Kren::MLDConfigParams params)
{
    Trace("Init");
    return zuvtest::fakemld::OnInit(ppContext, params);
}
#endif

#ifndef FAKEMLD_WITHOUT_PROCESS
extern "C" int Process(void* pContext, void* pIn, void* pOut)
{
    return zuvtest::fakemld::OnProcess(pContext, pIn, pOut);
}
#endif

#ifndef FAKEMLD_WITHOUT_DEINIT
extern "C" int Deinit(void* pContext)
{
    Trace("Deinit");
    return zuvtest::fakemld::OnDeinit(pContext);
}
#endif
