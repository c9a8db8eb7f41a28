// KRENCustomizeEntry and the hook table it hands to the camera stack.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "customization_fixture.h"

namespace
{

using zuvtest::CustomizationTest;

class CustomizeEntryTest : public CustomizationTest
{
};

std::string FileOf(const VOID* pAddress)
{
    Dl_info info{};
    if (dladdr(pAddress, &info) == 0 || info.dli_fname == nullptr)
    {
        return "<no module>";
    }
    const std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

// The camera stack may call the entry before it has a table of its own to offer.
TEST_F(CustomizeEntryTest, AcceptsNullKrenInterface)
{
    Kren::KRENCustomizeOEMInterface* pTable = nullptr;
    entry_(&pTable, nullptr);
    ASSERT_NE(pTable, nullptr);
    EXPECT_NE(pTable->pReleaseExtendedPlatformStaticCaps, nullptr);
}

// The entry must not read the stack's table: here it lies on a page that cannot be read.
TEST_F(CustomizeEntryTest, DoesNotReadKrenInterface)
{
    const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    VOID* const       pPage    = mmap(nullptr, pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pPage, MAP_FAILED);

    Kren::KRENCustomizeOEMInterface* pTable = nullptr;
    entry_(&pTable, static_cast<Kren::KRENCustomizeKRENInterface*>(pPage));
    EXPECT_NE(pTable, nullptr);

    EXPECT_EQ(munmap(pPage, pageSize), 0);
}

// The header fields are never set, and each hook field holds its own function of the library.
TEST_F(CustomizeEntryTest, TableHasZeroHeaderAndFourDistinctHooks)
{
    const Kren::KRENCustomizeOEMInterface& table = Table();

    unsigned char header[16];
    std::memcpy(header, &table, sizeof(header));
    for (std::size_t i = 0; i < sizeof(header); ++i)
    {
        EXPECT_EQ(header[i], 0U) << "table byte " << i;
    }
    EXPECT_EQ(table.size, 0U);
    EXPECT_EQ(table.majorVersion, 0U);
    EXPECT_EQ(table.minorVersion, 0U);

    const VOID* const hooks[] = {
        reinterpret_cast<const VOID*>(table.pInitializeExtendedPlatformStaticCaps),
        reinterpret_cast<const VOID*>(table.pReleaseExtendedPlatformStaticCaps),
        reinterpret_cast<const VOID*>(table.pInitializeExtendedHWEnvironmentStaticCaps),
        reinterpret_cast<const VOID*>(table.pReleaseExtendedHWEnvironmentStaticCaps),
    };
    std::set<const VOID*> distinct;
    for (const VOID* pHook : hooks)
    {
        EXPECT_NE(pHook, nullptr);
        EXPECT_EQ(FileOf(pHook), "libzuvcustomization.so.0");
        distinct.insert(pHook);
    }
    EXPECT_EQ(distinct.size(), 4U);
    EXPECT_EQ(FileOf(&table), "libzuvcustomization.so.0");
}

// The stack may call the entry again and keep either answer: both must be the one table, unchanged.
TEST_F(CustomizeEntryTest, RepeatedCallsHandOutTheSameTable)
{
    Kren::KRENCustomizeOEMInterface* pFirst = nullptr;
    entry_(&pFirst, nullptr);
    ASSERT_NE(pFirst, nullptr);
    unsigned char firstContent[sizeof(Kren::KRENCustomizeOEMInterface)];
    std::memcpy(firstContent, pFirst, sizeof(firstContent));

    Kren::KRENCustomizeOEMInterface* pSecond = nullptr;
    entry_(&pSecond, nullptr);

    EXPECT_EQ(pSecond, pFirst);
    EXPECT_EQ(std::memcmp(pSecond, firstContent, sizeof(firstContent)), 0);
}

} // namespace
