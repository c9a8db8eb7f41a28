// The reference driver's Init when memory runs out: a result code, no exception, no leak.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "driver_library.h"

// The replacement pairs malloc with free on purpose; the compiler cannot see that pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{

// The program's own operator new, which the dlopened driver binds to as well. Once armed it
// fails the allocation with the given number, counting from 1, and keeps a tally of live
// blocks so that a leak on the failure path shows.
std::atomic<long> g_failAt{0};
std::atomic<long> g_allocations{0};
std::atomic<long> g_live{0};

void Arm(long failAt)
{
    g_allocations = 0;
    g_failAt      = failAt;
}

void Disarm()
{
    g_failAt = 0;
}

} // namespace

void* operator new(std::size_t size)
{
    const long failAt = g_failAt.load();
    if ((failAt != 0) && (++g_allocations == failAt))
    {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    ++g_live;
    return p;
}

void operator delete(void* p) noexcept
{
    if (p != nullptr)
    {
        --g_live;
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace
{

using mldtest::DriverTest;

// Catches bad_alloc escaping Init through the C entry point (which would end the camera
// process), the wrong result code, a context written although none exists, and memory of
// a half-built context left behind. Every allocation Init makes is failed once in turn.
TEST_F(DriverTest, EachFailedAllocationInInitIsReportedAndLeaksNothing)
{
    // A name short enough for the string's inline buffer: copying the record for the call
    // then allocates nothing, and every counted allocation is the driver's own.
    const Kren::MLDConfigParams params = mldtest::MakeParams({1080, 1920}, {480, 640}, Kren::MLInputChannelOrder::BGR);

    long failAt = 1;
    for (; failAt < 100; ++failAt)
    {
        int        marker   = 0;
        void*      pContext = &marker;
        const long before   = g_live.load();
        Arm(failAt);
        const int result = driver_.Init(&pContext, params);
        Disarm();
        if (result == mldriver::kResultSuccess)
        {
            EXPECT_NE(pContext, &marker);
            EXPECT_EQ(driver_.Deinit(pContext), mldriver::kResultSuccess);
            EXPECT_EQ(g_live.load(), before) << "Deinit left memory behind";
            break;
        }
        EXPECT_EQ(result, mldriver::kResultOutOfMemory) << "allocation " << failAt;
        EXPECT_EQ(pContext, &marker) << "allocation " << failAt;
        EXPECT_EQ(g_live.load(), before) << "allocation " << failAt << " leaked";
    }
    EXPECT_GT(failAt, 1) << "Init allocated nothing through operator new";
    EXPECT_LT(failAt, 100) << "Init never succeeded";
}

} // namespace
