// The program's allocator entry points: count when asked and keep the bytes in use, then hand
// on to glibc's. Symbols of the executable come first in every library's lookup, the driver's
// included, and libstdc++'s operator new calls malloc, so allocations of the driver under test
// are counted. Not built with the sanitizers, which bring allocators of their own (and hooks to
// count with).
//
// The bytes in use are kept here rather than read from mallinfo2(): glibc counts the blocks its
// per-thread cache holds after free as in use, so a driver that frees blocks of many sizes
// (a network's load) would seem to grow for many rounds without keeping anything.
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void* __libc_valloc(std::size_t size);
extern "C" void* __libc_pvalloc(std::size_t size);
extern "C" void  __libc_free(void* pointer);

namespace
{

// Signed: blocks allocated before the program's first call (by the loader) may be freed later.
std::atomic<std::int64_t> g_bytesInUse{0};

void* Allocated(void* pointer)
{
    if (pointer != nullptr)
    {
        g_bytesInUse.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)), std::memory_order_relaxed);
    }
    return pointer;
}

} // namespace

namespace drivercheck
{
void CountAllocation();
bool CountingAllocatorLinked()
{
    return true;
}
std::int64_t CountedBytesInUse()
{
    return g_bytesInUse.load(std::memory_order_relaxed);
}
} // namespace drivercheck

extern "C" void* malloc(std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return Allocated(__libc_malloc(size));
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return Allocated(__libc_calloc(count, size));
}

extern "C" void* realloc(void* pointer, std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    const std::size_t before = (pointer != nullptr) ? malloc_usable_size(pointer) : 0;
    void* const       moved  = __libc_realloc(pointer, size);
    // A null result with a size keeps the old block; with size 0 the old block is freed.
    if ((moved != nullptr) || (size == 0))
    {
        g_bytesInUse.fetch_sub(static_cast<std::int64_t>(before), std::memory_order_relaxed);
    }
    return Allocated(moved);
}

// Every way to get a block that free() gives back, so that the bytes in use stay exact.
extern "C" int posix_memalign(void** ppResult, std::size_t alignment, std::size_t size) noexcept
{
    if ((alignment == 0) || ((alignment & (alignment - 1)) != 0) || ((alignment % sizeof(void*)) != 0))
    {
        return 22; // EINVAL
    }
    drivercheck::CountAllocation();
    void* const pointer = Allocated(__libc_memalign(alignment, size));
    if (pointer == nullptr)
    {
        return 12; // ENOMEM
    }
    *ppResult = pointer;
    return 0;
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return Allocated(__libc_memalign(alignment, size));
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return Allocated(__libc_memalign(alignment, size));
}

extern "C" void* valloc(std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return Allocated(__libc_valloc(size));
}

extern "C" void* pvalloc(std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return Allocated(__libc_pvalloc(size));
}

extern "C" void free(void* pointer) noexcept
{
    if (pointer != nullptr)
    {
        g_bytesInUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)), std::memory_order_relaxed);
    }
    __libc_free(pointer);
}
