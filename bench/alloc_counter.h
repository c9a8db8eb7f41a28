// Heap allocations made by the calling thread, counted by the benchmark program's own malloc.
#ifndef ZUVBENCH_ALLOC_COUNTER_H
#define ZUVBENCH_ALLOC_COUNTER_H

#include <cstdint>

namespace zuvbench
{

// Blocks handed out to this thread so far by malloc, calloc, realloc and the aligned forms,
// operator new included (libstdc++'s new calls malloc). Per thread, so that benchmark
// threads do not see each other's allocations and counting costs no shared cache line.
std::uint64_t ThreadAllocations();

// Allocations per call of fn, over a counted pass of `calls` calls made outside the timed loop.
template <typename Fn>
double AllocationsPerCall(Fn&& fn, unsigned calls = 1000)
{
    const std::uint64_t before = ThreadAllocations();
    for (unsigned i = 0; i < calls; ++i)
    {
        fn();
    }
    return static_cast<double>(ThreadAllocations() - before) / static_cast<double>(calls);
}

} // namespace zuvbench

#endif // ZUVBENCH_ALLOC_COUNTER_H
