// A small, correct driver that breaks exactly one rule of the driver contract per build: the
// variant's BROKEN_* definition picks the fault (BROKEN_STATIC_CONTEXTS breaks none: it takes
// its contexts from a fixed pool and never calls the C allocator). Frames are height x width x 3 bytes; the output
// is a fixed function of the input, so that any disturbance shows in it.
#include <fcntl.h>
#include <fenv.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "krenmldriverinterface.h"

#define BROKEN_EXPORT __attribute__((visibility("default")))

namespace
{

struct Context
{
    std::size_t                  inBytes  = 0;
    std::size_t                  outBytes = 0;
    const Kren::MLDConfigParams* pKept    = nullptr;
    const char*                  pName    = nullptr;
    std::atomic<int>             busy{0};
    unsigned                     calls = 0;
    std::atomic<unsigned>        sharedCalls{0}; // counted by every thread that calls at once
};

std::size_t Bytes(const Kren::BufferDims& dims)
{
    return static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * 3U;
}

void Transform(const unsigned char* pIn, std::size_t inBytes, unsigned char* pOut, std::size_t outBytes)
{
    for (std::size_t i = 0; i < outBytes; ++i)
    {
        pOut[i] = static_cast<unsigned char>(pIn[(i * 7U) % inBytes] ^ 0x5AU);
    }
}

#ifdef BROKEN_SIGPIPE
// Loading changes the camera process's SIGPIPE disposition.
__attribute__((constructor)) void IgnoreSigpipe()
{
    signal(SIGPIPE, SIG_IGN);
}
#endif

#ifdef BROKEN_SLOT_ON_FAILURE
int g_placeholder = 0;
#endif

#if defined(BROKEN_LEAKS_HEAP) || defined(BROKEN_LEAKS_HEAP_SLOWLY)
char* volatile g_lastLeak = nullptr;
#endif

#ifdef BROKEN_SHARED_SCRATCH
std::vector<unsigned char> g_scratch; // one for all contexts
#endif

#ifdef BROKEN_DEINIT_DOUBLE_FREE
void* volatile g_lastFreed = nullptr;
#endif

#if defined(BROKEN_UNLOAD_CRASH) || defined(BROKEN_EXIT_CRASH)
// Runs when the library is unloaded, or at exit when it cannot be (the exit variant is linked
// with -z nodelete, as a library with unique symbols effectively is).
__attribute__((destructor)) void CrashOnUnload()
{
    volatile int* volatile pNowhere = nullptr;
    *pNowhere                       = 1;
}
#endif

#ifdef BROKEN_STATIC_CONTEXTS
// Init and Deinit never run at once (the wrapper's lock), so the pool needs no lock.
constexpr std::size_t kPoolSize = 64;
Context               g_pool[kPoolSize];
bool                  g_used[kPoolSize];

Context* Acquire()
{
    for (std::size_t i = 0; i < kPoolSize; ++i)
    {
        if (!g_used[i])
        {
            g_used[i]         = true;
            g_pool[i].inBytes = 0;
            return &g_pool[i];
        }
    }
    return nullptr;
}

void Release(Context* pContext)
{
    g_used[static_cast<std::size_t>(pContext - g_pool)] = false;
}
#endif

int Refuse(void** ppContext, int result)
{
#ifdef BROKEN_SLOT_ON_FAILURE
    *ppContext = &g_placeholder;
#else
    (void)ppContext;
#endif
    return result;
}

} // namespace

#ifdef BROKEN_UNRESOLVED
extern "C" int broken_driver_symbol_nobody_defines();
#endif

#ifdef BROKEN_EXTRA_EXPORT
extern "C" BROKEN_EXPORT int DriverVersion()
{
    return 1;
}
#endif

extern "C" BROKEN_EXPORT int Init(void** ppContext, Kren::MLDConfigParams params)
{
    if (ppContext == nullptr)
    {
        return 1;
    }
#ifdef BROKEN_UNRESOLVED
    if (params.mlModelName.empty())
    {
        return broken_driver_symbol_nobody_defines();
    }
#endif
    if (params.mlInferenceRuntime != Kren::MLRuntime::RuntimeCPU)
    {
        return Refuse(ppContext, 2);
    }
    if (params.mlInputChannelOrder != Kren::MLInputChannelOrder::BGR &&
        params.mlInputChannelOrder != Kren::MLInputChannelOrder::RGB)
    {
        return Refuse(ppContext, 3);
    }
    if (params.inBufDims.height <= 0 || params.inBufDims.width <= 0 || params.outBufDims.height <= 0 ||
        params.outBufDims.width <= 0 || params.inBufDims.height > 4096 || params.inBufDims.width > 4096 ||
        params.outBufDims.height > 4096 || params.outBufDims.width > 4096)
    {
        return Refuse(ppContext, 4);
    }
#ifdef BROKEN_STATIC_CONTEXTS
    Context* pContext = Acquire();
#else
    auto* pContext = new (std::nothrow) Context;
#endif
    if (pContext == nullptr)
    {
        return 7;
    }
    pContext->inBytes  = Bytes(params.inBufDims);
    pContext->outBytes = Bytes(params.outBufDims);
#ifdef BROKEN_KEEPS_RECORD
    pContext->pKept = &params; // the caller destroys the record when Init returns
#endif
#ifdef BROKEN_KEEPS_NAME
    pContext->pName = params.mlModelName.c_str(); // the same, for the name's characters
#endif
#ifdef BROKEN_FP_ROUNDING
    fesetround(FE_UPWARD); // left so for the caller's thread
#endif

#ifdef BROKEN_LEAKS_HEAP
    g_lastLeak = new char[256];
#endif
#ifdef BROKEN_LEAKS_HEAP_SLOWLY
    // Little a round, near the rule's threshold: a leak all the same, however long it runs.
    g_lastLeak = new char[32];
#endif
#ifdef BROKEN_LEAKS_MAPPING
    void* pMapping = mmap(nullptr, 256 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMapping != MAP_FAILED)
    {
        std::memset(pMapping, 1, 256 * 1024);
    }
#endif
#ifdef BROKEN_LEAKS_FD
    (void)open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
#ifdef BROKEN_LEAVES_THREAD
    // A worker per context that Deinit never stops: one more with every context.
    std::thread([] {
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }).detach();
#endif
#ifdef BROKEN_SHARED_SCRATCH
    g_scratch.resize(pContext->outBytes > g_scratch.size() ? pContext->outBytes : g_scratch.size());
#endif
    *ppContext = pContext;
    return 0;
}

extern "C" BROKEN_EXPORT int Process(void* pContextArg, void* pInBuf, void* pOutBuf)
{
#if defined(BROKEN_NULL_ABORT)
    if (pContextArg == nullptr || pInBuf == nullptr || pOutBuf == nullptr)
    {
        std::abort();
    }
#elif !defined(BROKEN_NULL_CRASH)
    if (pContextArg == nullptr || pInBuf == nullptr || pOutBuf == nullptr)
    {
        return 1;
    }
#endif
    Context&             context  = *static_cast<Context*>(pContextArg);
    unsigned char* const pIn      = static_cast<unsigned char*>(pInBuf);
    unsigned char* const pOut     = static_cast<unsigned char*>(pOutBuf);
    std::size_t          outBytes = context.outBytes;
#ifdef BROKEN_KEEPS_RECORD
    const std::int64_t height = context.pKept->outBufDims.height;
    const std::int64_t width  = context.pKept->outBufDims.width;
    outBytes =
        height > 0 && width > 0 && height <= 4096 && width <= 4096 ? static_cast<std::size_t>(height * width * 3) : 0;
#endif
#ifdef BROKEN_READS_PAST_INPUT
    // A look-ahead one byte too far, as an unrolled loop might do.
    volatile unsigned char lookAhead = pIn[context.inBytes];
    (void)lookAhead;
#endif
#ifdef BROKEN_WRITES_BEFORE_OUTPUT
    pOut[-1] = 0;
#endif
#ifdef BROKEN_WRITES_PAST_OUTPUT_SOMETIMES
    // An edge case of the tiling hit on every 7th call only.
    if (++context.sharedCalls % 7 == 0)
    {
        pOut[outBytes] = 0;
    }
#endif
#ifdef BROKEN_THREAD_NAME
    pthread_setname_np(pthread_self(), "drv-worker");
#endif
#ifdef BROKEN_THREAD_NICE
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) + 1);
#endif
#ifdef BROKEN_WRITES_INPUT
    // Scratch use of the input, undone at once: the caller could never see it, a read-only
    // or shared input faults or races all the same.
    volatile unsigned char* const pScratch = pIn;
    pScratch[0]                            = static_cast<unsigned char>(pScratch[0] ^ 0xFFU);
    pScratch[0]                            = static_cast<unsigned char>(pScratch[0] ^ 0xFFU);
#endif
#ifdef BROKEN_SAME_CONTEXT_HANG
    // A context that assumes one caller at a time: a second caller at once never returns.
    if (context.busy.exchange(1) != 0)
    {
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
#endif
#ifdef BROKEN_SHARED_SCRATCH
    Transform(pIn, context.inBytes, g_scratch.data(), outBytes);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::memcpy(pOut, g_scratch.data(), outBytes);
#else
    Transform(pIn, context.inBytes, pOut, outBytes);
#endif
#ifdef BROKEN_UNSTABLE
    pOut[0] = static_cast<unsigned char>(context.calls++);
#endif
#ifdef BROKEN_KEEPS_NAME
    // A weak use of the name: a wrong character changes one output byte in 256.
    pOut[0] = static_cast<unsigned char>(pOut[0] ^ (context.pName[0] == '/' ? 0 : 1));
#endif
#ifdef BROKEN_SAME_CONTEXT_HANG
    context.busy.store(0);
#endif
    return 0;
}

#ifndef BROKEN_NO_DEINIT
extern "C" BROKEN_EXPORT int Deinit(void* pContext)
{
    if (pContext == nullptr)
    {
        return 1;
    }
#ifdef BROKEN_DEINIT_DOUBLE_FREE
    g_lastFreed = pContext;
#endif
#ifdef BROKEN_STATIC_CONTEXTS
    Release(static_cast<Context*>(pContext));
#else
    delete static_cast<Context*>(pContext);
#endif
#ifdef BROKEN_DEINIT_DOUBLE_FREE
    // The context freed a second time, as by two owners that each think it theirs. The C library
    // aborts, AddressSanitizer reports and exits; ThreadSanitizer's allocator would go on with
    // a corrupted heap, so there the abort is made explicit.
#if defined(__SANITIZE_THREAD__)
    std::abort();
#else
    delete static_cast<Context*>(g_lastFreed);
#endif
#endif
#ifdef BROKEN_SIGNAL_MASK
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
#endif
#ifdef BROKEN_DEINIT_FAILS
    return 3;
#else
    return 0;
#endif
}
#endif
