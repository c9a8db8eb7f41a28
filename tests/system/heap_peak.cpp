// Counting replacement of operator new and delete for the whole program (see heap_peak.h).
#include "heap_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free on purpose; the compiler cannot see that pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_base{0};

void NoteAllocation(std::size_t size)
{
    const std::size_t live = g_live.fetch_add(size) + size;
    std::size_t       peak = g_peak.load();
    while ((live > peak) && !g_peak.compare_exchange_weak(peak, live))
    {
    }
}

} // namespace

void* operator new(std::size_t size)
{
    void* pBlock = std::malloc((size == 0) ? 1 : size);
    if (pBlock == nullptr)
    {
        throw std::bad_alloc();
    }
    NoteAllocation(malloc_usable_size(pBlock));
    return pBlock;
}

void operator delete(void* pBlock) noexcept
{
    if (pBlock != nullptr)
    {
        g_live.fetch_sub(malloc_usable_size(pBlock));
        std::free(pBlock);
    }
}

void operator delete(void* pBlock, std::size_t) noexcept
{
    operator delete(pBlock);
}

namespace zuvtest
{

void ResetHeapPeak()
{
    g_base = g_live.load();
    g_peak = g_base.load();
}

std::size_t HeapPeakSinceReset()
{
    return g_peak.load() - g_base.load();
}

} // namespace zuvtest
