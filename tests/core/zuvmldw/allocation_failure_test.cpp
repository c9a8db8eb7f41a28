// Memory exhaustion inside Initialize: the exception reaches the caller, the lock is released
// and the stored list is not left half copied.
#include <atomic>
#include <cstdlib>
#include <new>

#include "wrapper_fixture.h"

// The replacement pairs malloc with free on purpose; the compiler cannot see that pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{

// Allocations counted down from an armed value; the one that reaches zero fails.
std::atomic<long> g_allocationsUntilFailure{-1};

} // namespace

void* operator new(std::size_t size)
{
    if (g_allocationsUntilFailure.load() > 0 && --g_allocationsUntilFailure == 0)
    {
        throw std::bad_alloc();
    }
    if (void* pBlock = std::malloc(size == 0 ? 1 : size))
    {
        return pBlock;
    }
    throw std::bad_alloc();
}

void operator delete(void* pBlock) noexcept
{
    std::free(pBlock);
}

void operator delete(void* pBlock, std::size_t) noexcept
{
    std::free(pBlock);
}

namespace
{

using zuvtest::Record;
using zuvtest::WrapperTest;

class AllocationFailureTest : public WrapperTest, public ::testing::WithParamInterface<long>
{
};

// Whichever allocation of the list copy fails, the earlier list stays whole and usable.
TEST_P(AllocationFailureTest, FailedCopyKeepsTheEarlierList)
{
    const std::string longName = "a model name too long for the short string buffer ";
    ASSERT_EQ(InitializeWithFakeDriver({Record(longName + "0"), Record(longName + "1")}), RokResultSuccess);
    std::vector<Kren::MLDConfigParams> next{Record(longName + "x"), Record(longName + "y"), Record(longName + "z")};
    const size_t                       initsBefore = zuvtest::fakemld::InitCalls().size();

    g_allocationsUntilFailure = GetParam();
    EXPECT_THROW(Wrapper().Initialize(next), std::bad_alloc);
    g_allocationsUntilFailure = -1;

    EXPECT_EQ(zuvtest::fakemld::InitCalls().size(), initsBefore) << "no Init after a failed copy";
    std::string name = longName + "0";
    EXPECT_NE(Wrapper().GetContext(name), nullptr) << "the lock was released";
    Kren::MLDConfigParams got{};
    Wrapper().GetParams(1, got);
    EXPECT_EQ(got.mlModelName, longName + "1");
    Kren::MLDConfigParams untouched = Record("sentinel");
    Wrapper().GetParams(2, untouched);
    EXPECT_EQ(untouched.mlModelName, "sentinel") << "still two records stored";
}

// 1: the vector's storage; 2-4: each record's name.
INSTANTIATE_TEST_SUITE_P(NthAllocation, AllocationFailureTest, ::testing::Values(1L, 2L, 3L, 4L));

} // namespace
