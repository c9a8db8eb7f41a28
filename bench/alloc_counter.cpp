// The benchmark program's malloc: glibc's own allocator, with a per-thread count of blocks.
// Defined in the executable, these interpose for every library of the process, zuvmldw and
// the drivers included, so an allocation anywhere on a measured path is seen.
#include "alloc_counter.h"

#include <cerrno>
#include <cstddef>

extern "C"
{
    // glibc's allocator under its internal names: forwarding to them needs no dlsym, which would
    // itself allocate before the forwarding is set up.
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pBlock, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void  __libc_free(void* pBlock);
}

namespace
{

// Initial-exec TLS of the executable: one fs-relative add, no allocation of its own.
thread_local std::uint64_t t_allocations = 0;

bool IsPowerOfTwo(std::size_t value)
{
    return (value != 0U) && ((value & (value - 1U)) == 0U);
}

} // namespace

extern "C"
{

    void* malloc(std::size_t size)
    {
        ++t_allocations;
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        ++t_allocations;
        return __libc_calloc(count, size);
    }

    // A realloc that moves or grows a block is an allocation as far as a hot path is concerned.
    void* realloc(void* pBlock, std::size_t size)
    {
        ++t_allocations;
        return __libc_realloc(pBlock, size);
    }

    void free(void* pBlock)
    {
        __libc_free(pBlock);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        ++t_allocations;
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        ++t_allocations;
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** ppBlock, std::size_t alignment, std::size_t size)
    {
        if (!IsPowerOfTwo(alignment) || ((alignment % sizeof(void*)) != 0U))
        {
            return EINVAL;
        }
        ++t_allocations;
        void* pBlock = __libc_memalign(alignment, size);
        if (pBlock == nullptr)
        {
            return ENOMEM;
        }
        *ppBlock = pBlock;
        return 0;
    }

} // extern "C"

namespace zuvbench
{

std::uint64_t ThreadAllocations()
{
    return t_allocations;
}

} // namespace zuvbench
