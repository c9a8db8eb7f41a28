// Programmable stand-in for the inference driver: tests script what Init, Process and Deinit
// return and read back every call the driver saw.
#ifndef ZUVTEST_FAKE_DRIVER_CONTROL_H
#define ZUVTEST_FAKE_DRIVER_CONTROL_H

#include <cstddef>
#include <vector>

#include "krenmldriverinterface.h"

namespace zuvtest::fakemld
{

// What one Init call does. Calls beyond the script succeed with a fresh context.
struct InitStep
{
    int   result        = 0;
    bool  createContext = true;    // write a context through the first argument
    void* context       = nullptr; // that context; null picks a fresh one
    bool  throwError    = false;   // throw std::runtime_error instead of returning
    bool  mutateCopy    = false;   // scribble over the record the driver was handed
};

struct InitCall
{
    Kren::MLDConfigParams params;         // as received, before any scribbling
    void*                 contextOnEntry; // what the context slot held on entry
    void*                 contextWritten; // what the driver wrote (null if nothing)
};

struct ProcessCall
{
    void* context;
    void* inBuf;
    void* outBuf;
};

void Reset();
void ScriptInit(const std::vector<InitStep>& steps);
void SetProcessResult(int result);
void SetDeinitResult(int result);
void SetDeinitThrows(bool throws);

std::vector<InitCall>    InitCalls();
std::vector<ProcessCall> ProcessCalls();
std::size_t              ProcessCallCount();
std::vector<void*>       DeinitCalls();

// A distinct address usable as a context, for scripts that share one context between names.
void* NewContext();

// Entry points of the fake driver libraries, which forward here.
int OnInit(void** ppContext, Kren::MLDConfigParams& params);
int OnProcess(void* pContext, void* pIn, void* pOut);
int OnDeinit(void* pContext);

} // namespace zuvtest::fakemld

#endif // ZUVTEST_FAKE_DRIVER_CONTROL_H
