// The program's malloc, calloc and realloc: count when asked, then hand on to glibc's. Symbols
// of the executable come first in every library's lookup, the driver's included, and
// libstdc++'s operator new calls malloc, so allocations of the driver under test are counted.
// Not built with the sanitizers, which bring allocators of their own (and hooks to count with).
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void  __libc_free(void* pointer);

namespace drivercheck
{
void CountAllocation();
bool CountingAllocatorLinked()
{
    return true;
}
} // namespace drivercheck

extern "C" void* malloc(std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size) noexcept
{
    drivercheck::CountAllocation();
    return __libc_realloc(pointer, size);
}

extern "C" void free(void* pointer) noexcept
{
    __libc_free(pointer);
}
