// Drivers built the way real inference runtimes are, each of which keeps every rule of the
// driver contract: the variant's SOUND_* definition picks the design. What they keep for their
// life (threads, a runtime's heap) is not a leak; the check must pass all of them.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifdef SOUND_OPENCV_POOL
#include <opencv2/core.hpp>
#endif

#include "krenmldriverinterface.h"

#define SOUND_EXPORT __attribute__((visibility("default")))

namespace
{

struct Context
{
    std::size_t inBytes  = 0;
    std::size_t outBytes = 0;
    std::string name; // taken over from the record, which is the driver's by value
};

std::size_t Bytes(const Kren::BufferDims& dims)
{
    return static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * 3U;
}

unsigned char Sample(const unsigned char* pIn, std::size_t inBytes, std::size_t i)
{
    return static_cast<unsigned char>(pIn[(i * 7U) % inBytes] ^ 0x5AU);
}

#ifdef SOUND_CONSTRUCTOR_POOL
// A worker pool started when the library loads and joined when it unloads; Process hands the
// second half of every frame to it.
class Pool
{
public:
    Pool()
        : worker_([this] { Run(); })
    {
    }
    ~Pool()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    Pool(const Pool&)            = delete;
    Pool& operator=(const Pool&) = delete;

    void RunAndWait(const std::function<void()>& job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        jobs_.push_back(&job);
        changed_.notify_all();
        changed_.wait(lock, [&] { return finished_ == &job; });
        finished_ = nullptr;
        changed_.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            changed_.wait(lock, [&] { return stop_ || (!jobs_.empty() && finished_ == nullptr); });
            if (stop_)
            {
                return;
            }
            const std::function<void()>* pJob = jobs_.front();
            jobs_.erase(jobs_.begin());
            lock.unlock();
            (*pJob)();
            lock.lock();
            finished_ = pJob;
            changed_.notify_all();
        }
    }

    std::mutex                                mutex_;
    std::condition_variable                   changed_; // a job queued or finished, or stop
    std::vector<const std::function<void()>*> jobs_;
    const std::function<void()>*              finished_ = nullptr;
    bool                                      stop_     = false;
    std::thread                               worker_;
};
Pool g_pool;
#endif

#ifdef SOUND_TUNING_CACHE
// A runtime that tunes itself at widening intervals (on calls 1, 2, 4, ... 4096) and keeps each
// tuning's 1 KiB profile for its life: its heap grows by a like amount in blocks of a few hundred
// calls, and stops. A runtime's free lists filling under load grow the same way, by time.
std::mutex                           g_tuningMutex;
unsigned                             g_calls = 0;
std::vector<std::unique_ptr<char[]>> g_profiles;

void Tune()
{
    const std::lock_guard<std::mutex> lock(g_tuningMutex);
    ++g_calls;
    if ((g_calls & (g_calls - 1)) == 0 && g_calls <= 4096)
    {
        g_profiles.push_back(std::make_unique<char[]>(1024));
    }
}
#endif

} // namespace

extern "C" SOUND_EXPORT int Init(void** ppContext, Kren::MLDConfigParams params)
{
    if (ppContext == nullptr)
    {
        return 1;
    }
    if (params.mlInferenceRuntime != Kren::MLRuntime::RuntimeCPU)
    {
        return 2;
    }
    if (params.mlInputChannelOrder != Kren::MLInputChannelOrder::BGR &&
        params.mlInputChannelOrder != Kren::MLInputChannelOrder::RGB)
    {
        return 3;
    }
    if (params.inBufDims.height <= 0 || params.inBufDims.width <= 0 || params.outBufDims.height <= 0 ||
        params.outBufDims.width <= 0 || params.inBufDims.height > 4096 || params.inBufDims.width > 4096 ||
        params.outBufDims.height > 4096 || params.outBufDims.width > 4096)
    {
        return 4;
    }
#ifdef SOUND_SLOW_INIT
    // Loading a large network: every Init takes its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
#endif
    auto* pContext = new (std::nothrow) Context;
    if (pContext == nullptr)
    {
        return 7;
    }
    pContext->inBytes  = Bytes(params.inBufDims);
    pContext->outBytes = Bytes(params.outBufDims);
    // Moved, not copied: the characters the record held are the context's from now on.
    pContext->name = std::move(params.mlModelName);
    *ppContext     = pContext;
    return 0;
}

extern "C" SOUND_EXPORT int Process(void* pContextArg, void* pInBuf, void* pOutBuf)
{
    if (pContextArg == nullptr || pInBuf == nullptr || pOutBuf == nullptr)
    {
        return 1;
    }
    const Context&    context = *static_cast<const Context*>(pContextArg);
    const auto* const pIn     = static_cast<const unsigned char*>(pInBuf);
    auto* const       pOut    = static_cast<unsigned char*>(pOutBuf);
    const std::size_t in      = context.inBytes;
    const std::size_t out     = context.outBytes;
    if (context.name.empty() || context.name[0] != '/')
    {
        return 1;
    }
#ifdef SOUND_TUNING_CACHE
    Tune();
#endif
#if defined(SOUND_CONSTRUCTOR_POOL)
    const std::function<void()> half = [&] {
        for (std::size_t i = out / 2; i < out; ++i)
        {
            pOut[i] = Sample(pIn, in, i);
        }
    };
    g_pool.RunAndWait(half);
    for (std::size_t i = 0; i < out / 2; ++i)
    {
        pOut[i] = Sample(pIn, in, i);
    }
#elif defined(SOUND_OPENMP)
    const auto count = static_cast<long>(out);
#pragma omp parallel for num_threads(2)
    for (long i = 0; i < count; ++i)
    {
        pOut[i] = Sample(pIn, in, static_cast<std::size_t>(i));
    }
#elif defined(SOUND_OPENCV_POOL)
    cv::parallel_for_(cv::Range(0, static_cast<int>(out)), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
        {
            pOut[i] = Sample(pIn, in, static_cast<std::size_t>(i));
        }
    });
#else
    for (std::size_t i = 0; i < out; ++i)
    {
        pOut[i] = Sample(pIn, in, i);
    }
#endif
    return 0;
}

extern "C" SOUND_EXPORT int Deinit(void* pContext)
{
    if (pContext == nullptr)
    {
        return 1;
    }
    delete static_cast<Context*>(pContext);
    return 0;
}
