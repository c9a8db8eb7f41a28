// Worker threads of one engine context, and the OpenCV parallel backend that hands them out.
#include "worker_pool.h"

#include <dlfcn.h>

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
        stop_ = true;
    }
    start_.notify_all();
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
    {
        const std::lock_guard<std::mutex> hold(lock_);
        body_    = body;
        pData_   = pData;
        tasks_   = tasks;
        next_    = 0;
        busy_    = static_cast<int>(workers_.size());
        failure_ = nullptr;
        ++generation_;
    }
    start_.notify_all();
    Take();
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return busy_ == 0; });
    if (failure_)
    {
        std::exception_ptr failure = failure_;
        failure_                   = nullptr;
        hold.unlock();
        std::rethrow_exception(failure);
    }
}

// Takes tasks of the current loop until none is left.
void WorkerPool::Take()
{
    for (;;)
    {
        Body  body  = nullptr;
        void* pData = nullptr;
        int   task  = 0;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (next_ >= tasks_)
            {
                return;
            }
            task  = next_++;
            body  = body_;
            pData = pData_;
        }
        try
        {
            body(task, task + 1, pData);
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

void WorkerPool::Work(int index)
{
    t_threadIndex      = index;
    std::uint64_t seen = 0;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> hold(lock_);
            start_.wait(hold, [&] { return stop_ || (generation_ != seen); });
            if (stop_)
            {
                return;
            }
            seen = generation_;
        }
        Take();
        const std::lock_guard<std::mutex> hold(lock_);
        if (--busy_ == 0)
        {
            finished_.notify_one();
        }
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
        // OpenCV hands a loop to its backend only while its own count is above 1.
        cv::setNumThreads(kMaxContextThreads);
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
