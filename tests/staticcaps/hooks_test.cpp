// The four extended-caps hooks, over arrays of both record kinds.
#include <cstring>
#include <vector>

#include "customization_fixture.h"

namespace
{

using zuvtest::CustomizationTest;
using zuvtest::KrenFreeCall;
using zuvtest::KrenFreeCalls;
using zuvtest::NewExtensionBlock;
using zuvtest::RecordArray;
using zuvtest::RecordKind;

class ExtendedCapsHookTest : public CustomizationTest, public ::testing::WithParamInterface<RecordKind>
{
protected:
    const RecordKind& Kind() const
    {
        return GetParam();
    }

    VOID Initialise(VOID* pCaps, UINT32 numberSensors)
    {
        Kind().initialise(Table(), pCaps, numberSensors);
    }

    VOID Release(VOID* pCaps, UINT32 numberSensors)
    {
        Kind().release(Table(), pCaps, numberSensors);
    }

    // A record array where each record has the given extension, or none for null.
    RecordArray Records(const std::vector<VOID*>& extensions)
    {
        RecordArray records(Kind(), extensions.size());
        for (std::size_t i = 0; i < extensions.size(); ++i)
        {
            records.SetExtended(i, extensions[i]);
        }
        return records;
    }
};

// The stack's allocator is told nothing but the block: no flags and no source line.
::testing::AssertionResult IsPlainFreeOf(const KrenFreeCall& call, const VOID* pExtension)
{
    if ((call.pMem == pExtension) && (call.flags == KrenMemFlagsNone) && (call.pFileName == nullptr) &&
        (call.lineNum == 0U))
    {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "KrenFree(" << call.pMem << ", " << call.flags << ", "
                                         << static_cast<const VOID*>(call.pFileName) << ", " << call.lineNum
                                         << "), expected KrenFree(" << pExtension << ", 0, nullptr, 0)";
}

std::vector<VOID*> FreedPointers()
{
    std::vector<VOID*> freed;
    for (const KrenFreeCall& call : KrenFreeCalls())
    {
        freed.push_back(call.pMem);
    }
    return freed;
}

// A release hook must not dereference a missing array, whatever count comes with it.
TEST_P(ExtendedCapsHookTest, ReleaseOfNullArrayFreesNothing)
{
    Release(nullptr, 0);
    Release(nullptr, 3);
    EXPECT_TRUE(KrenFreeCalls().empty());
}

// A count of 0 means no records, even though the pointer leads to one with an extension.
TEST_P(ExtendedCapsHookTest, ReleaseOfZeroRecordsChangesNothing)
{
    RecordArray                      records = Records({NewExtensionBlock(1)});
    const std::vector<unsigned char> before  = records.Bytes();

    Release(records.Data(), 0);

    EXPECT_TRUE(KrenFreeCalls().empty());
    EXPECT_TRUE(records.Unchanged(before));
}

// Only an attached extension is freed, with exactly the arguments the stack's allocator
// expects, and only its pointer is cleared; the stack's own fields around it stay as they were.
TEST_P(ExtendedCapsHookTest, ReleaseFreesTheOneAttachedExtensionAndClearsIt)
{
    VOID* const pExtension = NewExtensionBlock(1);
    RecordArray records    = Records({nullptr, pExtension, nullptr});
    RecordArray expected   = Records({nullptr, nullptr, nullptr});

    Release(records.Data(), 3);

    const std::vector<KrenFreeCall> calls = KrenFreeCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_TRUE(IsPlainFreeOf(calls[0], pExtension));
    EXPECT_EQ(records.Extended(1), nullptr);
    EXPECT_TRUE(records.Unchanged(expected.Bytes()));
}

// A pointer left behind after its block was freed would be freed again by the next release.
TEST_P(ExtendedCapsHookTest, SecondReleaseFreesNothing)
{
    RecordArray records = Records({nullptr, NewExtensionBlock(1), nullptr});
    Release(records.Data(), 3);
    ASSERT_EQ(KrenFreeCalls().size(), 1U);
    const std::vector<unsigned char> afterFirst = records.Bytes();

    Release(records.Data(), 3);

    EXPECT_EQ(KrenFreeCalls().size(), 1U);
    EXPECT_TRUE(records.Unchanged(afterFirst));
}

// The hooks must find pExtended at the stack's offset and step by the stack's element size,
// in ascending order, and stop at the count: the record after the last one is not theirs.
TEST_P(ExtendedCapsHookTest, ReleaseWalksTheStacksLayoutUpToTheCount)
{
    VOID* const pFirst   = NewExtensionBlock(1);
    VOID* const pSecond  = NewExtensionBlock(1);
    VOID* const pBeyond  = NewExtensionBlock(1);
    RecordArray records  = Records({pFirst, pSecond, pBeyond});
    RecordArray expected = Records({nullptr, nullptr, pBeyond});

    Release(records.Data(), 2);

    EXPECT_EQ(FreedPointers(), (std::vector<VOID*>{pFirst, pSecond}));
    for (const KrenFreeCall& call : KrenFreeCalls())
    {
        EXPECT_TRUE(IsPlainFreeOf(call, call.pMem));
    }
    EXPECT_EQ(records.Extended(0), nullptr);
    EXPECT_EQ(records.Extended(1), nullptr);
    EXPECT_EQ(records.Extended(2), pBeyond);
    EXPECT_TRUE(records.Unchanged(expected.Bytes()));
}

// Initialising attaches nothing and touches no field, pExtended included: not one holding
// garbage, not a null one, not one that already carries a real block.
TEST_P(ExtendedCapsHookTest, InitialiseChangesNoByte)
{
    RecordArray       records(Kind(), 3);
    const VOID* const pGarbage = records.Extended(0);
    ASSERT_NE(pGarbage, nullptr);
    records.SetExtended(1, nullptr);
    records.SetExtended(2, NewExtensionBlock(1));
    const std::vector<unsigned char> before = records.Bytes();

    Initialise(records.Data(), 3);
    Initialise(records.Data(), 0);

    EXPECT_TRUE(records.Unchanged(before));
    EXPECT_TRUE(KrenFreeCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(RecordKinds, ExtendedCapsHookTest,
                         ::testing::Values(zuvtest::kPlatformStaticCaps, zuvtest::kHwEnvironmentStaticCaps),
                         zuvtest::CaseName());

} // namespace
