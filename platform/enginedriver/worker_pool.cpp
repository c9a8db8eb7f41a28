// Worker threads of one engine context, and the OpenCV parallel backend that hands them out.
#include "worker_pool.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

namespace enginedriver
{
namespace
{

// The pool of the context whose frame this thread is running, and this thread's index in it.
thread_local WorkerPool* t_pPool       = nullptr;
thread_local int         t_threadIndex = 0;

// OpenCV asks its backend for the thread count when it cuts a layer into stripes, and hands it
// the stripes; answering per thread lets each context have its own count, and a context
// without workers (the default) cut and run its layers as with one thread. Loops nested in a
// task never get here: OpenCV runs those inline itself.
class ContextBackend final : public cv::parallel::ParallelForAPI
{
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* pData) override
    {
        WorkerPool* pPool = t_pPool;
        if ((pPool == nullptr) || (tasks < 2))
        {
            body(0, tasks, pData);
            return;
        }
        pPool->Run(tasks, body, pData);
    }
    int getThreadNum() const override
    {
        return t_threadIndex;
    }
    int getNumThreads() const override
    {
        return (t_pPool != nullptr) ? t_pPool->Threads() : 1;
    }
    int setNumThreads(int /*nThreads*/) override
    {
        // The count belongs to each context; OpenCV's process-wide setting does not change it.
        return 1;
    }
    const char* getName() const override
    {
        return "zuvcamera-context-threads";
    }
};

// A hint to the core that this thread spins.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

bool ParseContextThreads(const char* pText, int& threads)
{
    if ((pText == nullptr) || (*pText == '\0'))
    {
        threads = 1;
        return true;
    }
    const std::size_t length = std::strlen(pText);
    if (length > 2)
    {
        return false;
    }
    int value = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        if ((pText[i] < '0') || (pText[i] > '9'))
        {
            return false;
        }
        value = value * 10 + (pText[i] - '0');
    }
    if ((value < 1) || (value > kMaxContextThreads))
    {
        return false;
    }
    threads = value;
    return true;
}

WorkerPool::WorkerPool(int threads)
{
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    try
    {
        for (int i = 1; i < threads; ++i)
        {
            workers_.emplace_back([this, i] { Work(i); });
        }
    }
    catch (...)
    {
        Stop();
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    Stop();
}

void WorkerPool::Stop()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_.store(true);
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
    {
        if (worker.joinable())
        {
            worker.join();
        }
    }
    workers_.clear();
}

void WorkerPool::Run(int tasks, Body body, void* pData)
{
    body_  = body;
    pData_ = pData;
    tasks_ = tasks;
    next_.store(0, std::memory_order_relaxed);
    busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1); // publishes the loop
    if (sleepers_.load() > 0)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        wake_.notify_all();
    }
    Take();
    // The tasks are all taken; only those still running on workers are waited for.
    while (busy_.load(std::memory_order_acquire) != 0)
    {
        std::this_thread::yield();
    }
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        failure.swap(failure_);
    }
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}

// Takes tasks of the current loop until none is left.
void WorkerPool::Take()
{
    for (int task = next_.fetch_add(1, std::memory_order_relaxed); task < tasks_;
         task     = next_.fetch_add(1, std::memory_order_relaxed))
    {
        try
        {
            body_(task, task + 1, pData_);
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!failure_)
            {
                failure_ = std::current_exception();
            }
        }
    }
}

// Waits for a loop after generation `seen`; false when the pool stops.
bool WorkerPool::AwaitLoop(std::uint64_t seen)
{
    using Clock            = std::chrono::steady_clock;
    constexpr auto kSpin   = std::chrono::microseconds(200);
    const auto     spinEnd = Clock::now() + kSpin;
    for (unsigned round = 0;; ++round)
    {
        if (stop_.load(std::memory_order_relaxed))
        {
            return false;
        }
        if (generation_.load(std::memory_order_acquire) != seen)
        {
            return true;
        }
        if (((round % 64U) == 0U) && (Clock::now() > spinEnd))
        {
            break;
        }
        CpuRelax();
    }
    std::unique_lock<std::mutex> hold(lock_);
    sleepers_.fetch_add(1);
    wake_.wait(hold, [&] { return stop_.load() || (generation_.load() != seen); });
    sleepers_.fetch_sub(1);
    return !stop_.load();
}

void WorkerPool::Work(int index)
{
    t_threadIndex      = index;
    std::uint64_t seen = 0;
    while (AwaitLoop(seen))
    {
        seen = generation_.load(std::memory_order_acquire);
        Take();
        busy_.fetch_sub(1, std::memory_order_release);
    }
}

void UseContextPools()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // OpenCV keeps the backend until the process exits and calls it for every loop: the
        // driver's code must stay mapped that long, even after the host has closed it.
        Dl_info self{};
        if ((dladdr(reinterpret_cast<void*>(&UseContextPools), &self) == 0) || (self.dli_fname == nullptr) ||
            (dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr))
        {
            throw std::runtime_error("the engine driver cannot keep itself loaded");
        }
        cv::parallel::setParallelForBackend(std::make_shared<ContextBackend>(), false);
        // OpenCV hands a loop to its backend only while its own count is above 1; the count
        // itself reaches the backend, which ignores it, and OpenCV's own pool, which is never
        // given a loop again.
        cv::setNumThreads(2);
    });
}

ContextThreads::ContextThreads(WorkerPool* pPool)
    : pPrevious_(t_pPool)
{
    t_pPool = pPool;
}

ContextThreads::~ContextThreads()
{
    t_pPool = pPrevious_;
}

} // namespace enginedriver
