// Worker threads of one engine context, lent to OpenCV's parallel loops while it runs a frame.
#ifndef ENGINEDRIVER_WORKER_POOL_H
#define ENGINEDRIVER_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace enginedriver
{

// Most threads a context may run a frame on, the caller's included.
constexpr int kMaxContextThreads = 64;

// The context's thread count from ZUV_ENGINE_THREADS: unset or empty is 1 (the caller's
// thread only); otherwise a decimal number from 1 to kMaxContextThreads, nothing else.
// Returns false for any other text.
bool ParseContextThreads(const char* pText, int& threads);

// threads - 1 workers that wait for the loops of one context; the thread running Process is
// the last one. Made in Init, joined in the destructor (Deinit), so no thread outlives its
// context. A loop costs no allocation.
class WorkerPool
{
public:
    using Body = void (*)(int start, int end, void* pData);

    explicit WorkerPool(int threads); // throws std::system_error or std::bad_alloc
    ~WorkerPool();
    WorkerPool(const WorkerPool&)            = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Threads() const
    {
        return static_cast<int>(workers_.size()) + 1;
    }

    // Runs body for every task in [0, tasks) on the workers and the calling thread, and
    // returns when all have finished; the first exception a task threw is rethrown here.
    void Run(int tasks, Body body, void* pData);

private:
    void Work(int index);
    void Take();
    void Stop();
    bool AwaitLoop(std::uint64_t seen);

    // A network runs dozens of loops per frame with a few microseconds of work on the calling
    // thread between them: a worker spins a while for the next one before it sleeps, as
    // OpenCV's own pool does, since waking a sleeping thread costs more than most loops.
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int>           next_{0};
    std::atomic<int>           busy_{0};
    std::atomic<int>           sleepers_{0};
    std::atomic<bool>          stop_{false};
    std::mutex                 lock_;
    std::condition_variable    wake_;
    std::vector<std::thread>   workers_;
    // The loop being run: written before its generation is published, read after it is seen.
    Body               body_  = nullptr;
    void*              pData_ = nullptr;
    int                tasks_ = 0;
    std::exception_ptr failure_; // under lock_
};

// Makes OpenCV's parallel loops run on the pool of the context whose frame the calling thread
// is running (see ContextThreads), and on the calling thread alone everywhere else. Installed
// once per process, at the first context with worker threads. Throws what OpenCV throws.
void UseContextPools();

// While it lives, OpenCV's loops on this thread run on `pool` (none: on this thread alone).
class ContextThreads
{
public:
    explicit ContextThreads(WorkerPool* pPool);
    ~ContextThreads();
    ContextThreads(const ContextThreads&)            = delete;
    ContextThreads& operator=(const ContextThreads&) = delete;

private:
    WorkerPool* pPrevious_;
};

} // namespace enginedriver

#endif // ENGINEDRIVER_WORKER_POOL_H
