// The program's operator new and delete: the C allocator's, except for the characters of a
// protectable record, which come from the record's own pages so that they can be protected with
// it. Replacing operator new is the standard's way to own an allocation that std::string makes.
#include "record_arena.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace drivercheck
{

namespace
{

struct Arena
{
    unsigned char* at  = nullptr;
    unsigned char* end = nullptr;
};
thread_local Arena t_arena;

// Ranges whose blocks operator delete must leave alone; few records are protectable at once.
constexpr int               kRanges = 32;
std::atomic<std::uintptr_t> g_begin[kRanges];
std::atomic<std::uintptr_t> g_end[kRanges];
std::atomic<int>            g_ranges{0};

bool InArena(void* pointer)
{
    if (g_ranges.load(std::memory_order_acquire) == 0)
    {
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    for (int i = 0; i < kRanges; ++i)
    {
        if (address >= g_begin[i].load(std::memory_order_acquire) && address < g_end[i].load(std::memory_order_acquire))
        {
            return true;
        }
    }
    return false;
}

void* Allocate(std::size_t size) noexcept
{
    if (t_arena.at != nullptr)
    {
        const std::size_t rounded = (size + 15) & ~static_cast<std::size_t>(15);
        if (static_cast<std::size_t>(t_arena.end - t_arena.at) >= rounded)
        {
            void* const block = t_arena.at;
            t_arena.at += rounded;
            return block;
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

void Release(void* pointer) noexcept
{
    if (pointer != nullptr && !InArena(pointer))
    {
        std::free(pointer);
    }
}

} // namespace

bool BeginArena(unsigned char* begin, unsigned char* end)
{
    if (t_arena.at != nullptr)
    {
        return false;
    }
    for (int i = 0; i < kRanges; ++i)
    {
        // Claimed with an end of 1, a range that holds no block, until the begin is in place.
        std::uintptr_t expected = 0;
        if (g_end[i].compare_exchange_strong(expected, 1))
        {
            g_begin[i].store(reinterpret_cast<std::uintptr_t>(begin), std::memory_order_release);
            g_end[i].store(reinterpret_cast<std::uintptr_t>(end), std::memory_order_release);
            g_ranges.fetch_add(1, std::memory_order_release);
            t_arena = Arena{begin, end};
            return true;
        }
    }
    return false;
}

void EndArena()
{
    t_arena = Arena{};
}

void ForgetArena(unsigned char* begin, unsigned char* end)
{
    for (int i = 0; i < kRanges; ++i)
    {
        if (g_begin[i].load() == reinterpret_cast<std::uintptr_t>(begin) &&
            g_end[i].load() == reinterpret_cast<std::uintptr_t>(end))
        {
            g_end[i].store(1);
            g_begin[i].store(0);
            g_end[i].store(0);
            g_ranges.fetch_sub(1);
        }
    }
}

} // namespace drivercheck

void* operator new(std::size_t size)
{
    void* const block = drivercheck::Allocate(size);
    if (block == nullptr)
    {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    return drivercheck::Allocate(size);
}

void operator delete(void* pointer) noexcept
{
    drivercheck::Release(pointer);
}

void operator delete(void* pointer, std::size_t /*size*/) noexcept
{
    drivercheck::Release(pointer);
}

void operator delete(void* pointer, const std::nothrow_t& /*tag*/) noexcept
{
    drivercheck::Release(pointer);
}
