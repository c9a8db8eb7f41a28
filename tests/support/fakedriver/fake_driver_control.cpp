// State of the fake inference driver. A shared library of its own, so the driver files the
// wrapper loads and the test program see one and the same state.
#include "fake_driver_control.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace zuvtest::fakemld
{
namespace
{

// Guards everything below except the two atomics, which OnProcess and ProcessCallCount use outside
// it.
std::mutex               g_lock;
std::vector<InitStep>    g_initScript;
std::vector<InitCall>    g_initCalls;
std::vector<ProcessCall> g_processCalls;
std::vector<void*>       g_deinitCalls;
std::atomic<int>         g_processResult{0};
std::atomic<std::size_t> g_processCount{0};
int                      g_deinitResult = 0;
bool                     g_deinitThrows = false;

// Contexts are addresses inside this pool: real, distinct and never freed.
char        g_contextPool[1 << 16];
std::size_t g_nextContext = 0;

// The caller must hold g_lock. OnInit already does, and std::mutex is not recursive, so it calls
// this rather than NewContext.
void* NewContextLocked()
{
    // Slots lie 16 bytes apart: the calls give offsets 0, 16, 32 and so on, and after 65536 / 16 =
    // 4096 contexts the first address comes round again.
    void* context = &g_contextPool[(g_nextContext++ * 16) % sizeof(g_contextPool)];
    return context;
}

} // namespace

// Leaves g_nextContext alone, so contexts handed out after a reset carry on from the earlier ones.
void Reset()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_initScript.clear();
    g_initCalls.clear();
    g_processCalls.clear();
    g_deinitCalls.clear();
    g_processResult = 0;
    g_processCount  = 0;
    g_deinitResult  = 0;
    g_deinitThrows  = false;
}

void ScriptInit(const std::vector<InitStep>& steps)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Steps are matched to calls counted since the last Reset, so a script set after one Init call
    // starts at its second step.
    g_initScript = steps;
}

void SetProcessResult(int result)
{
    g_processResult = result;
}

void SetDeinitResult(int result)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_deinitResult = result;
}

void SetDeinitThrows(bool throws)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_deinitThrows = throws;
}

std::vector<InitCall> InitCalls()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_initCalls;
}

std::vector<ProcessCall> ProcessCalls()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_processCalls;
}

std::size_t ProcessCallCount()
{
    return g_processCount;
}

std::vector<void*> DeinitCalls()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_deinitCalls;
}

void* NewContext()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return NewContextLocked();
}

int OnInit(void** ppContext, Kren::MLDConfigParams& params)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const std::size_t           callIndex = g_initCalls.size();
    // With two steps scripted, calls 0 and 1 take them and call 2 gets the default InitStep.
    const InitStep              step      = (callIndex < g_initScript.size()) ? g_initScript[callIndex] : InitStep{};
    // Recorded before the step acts, so a throwing call still counts and uses up its step.
    g_initCalls.push_back(InitCall{params, *ppContext, nullptr});
    if (step.throwError)
    {
        throw std::runtime_error("fake driver Init failure");
    }
    // Independent of step.result: a step that returns an error still writes a context unless
    // createContext is false.
    if (step.createContext)
    {
        *ppContext                        = (step.context != nullptr) ? step.context : NewContextLocked();
        g_initCalls.back().contextWritten = *ppContext;
    }
    // params refers to the by-value parameter of the driver's Init, so the scribbling lands in the
    // copy the driver was handed.
    if (step.mutateCopy)
    {
        params.mlModelName         = "scribbled by the driver";
        params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeGPU;
        params.inBufDims           = {-1, -1};
        params.outBufDims          = {-2, -2};
        params.mlInputChannelOrder = Kren::MLInputChannelOrder::RGB;
    }
    return step.result;
}

int OnProcess(void* pContext, void* pIn, void* pOut)
{
    // Counted before the call is listed, so another thread may briefly see a count ahead of
    // ProcessCalls.
    ++g_processCount;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_processCalls.push_back(ProcessCall{pContext, pIn, pOut});
    }
    return g_processResult;
}

int OnDeinit(void* pContext)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Listed before the throw, so a failing Deinit is still seen by DeinitCalls.
    g_deinitCalls.push_back(pContext);
    if (g_deinitThrows)
    {
        throw std::runtime_error("fake driver Deinit failure");
    }
    return g_deinitResult;
}

} // namespace zuvtest::fakemld
