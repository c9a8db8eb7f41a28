// Shared set-up of customization tests: the shipped plug-in loaded as the camera stack loads it.
#ifndef ZUVTEST_CUSTOMIZATION_FIXTURE_H
#define ZUVTEST_CUSTOMIZATION_FIXTURE_H

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "krenfree_recorder.h"
#include "test_cases.h"
#include "zuvcustomization.h"

namespace zuvtest
{

using CustomizeEntryFn = VOID (*)(Kren::KRENCustomizeOEMInterface**, Kren::KRENCustomizeKRENInterface*);

// Opens the built libzuvcustomization.so.0 by its path and finds its entry.
class CustomizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearKrenFreeCalls();
        handle_ = dlopen(ZUVCUSTOMIZATION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        entry_ = reinterpret_cast<CustomizeEntryFn>(dlsym(handle_, "KRENCustomizeEntry"));
        ASSERT_NE(entry_, nullptr) << dlerror();
    }

    void TearDown() override
    {
        FreeOutstandingBlocks();
        if (handle_ != nullptr)
        {
            EXPECT_EQ(dlclose(handle_), 0) << dlerror();
        }
    }

    // The table as the camera stack obtains it, with a filled-in table of its own.
    Kren::KRENCustomizeOEMInterface& Table()
    {
        Kren::KRENCustomizeKRENInterface kren{};
        kren.size                               = sizeof(kren);
        kren.majorVersion                       = 1;
        kren.pGetHWEnvironment                  = []() -> Kren::HwEnvironment* { return nullptr; };
        Kren::KRENCustomizeOEMInterface* pTable = nullptr;
        entry_(&pTable, &kren);
        EXPECT_NE(pTable, nullptr);
        return *pTable;
    }

    VOID*            handle_ = nullptr;
    CustomizeEntryFn entry_  = nullptr;
};

// One of the camera stack's two record kinds, with its layout written out in numbers here, so
// that a wrong stand-in declaration cannot make the hooks and the tests agree by accident.
struct RecordKind
{
    const char* name;
    std::size_t elementSize;
    std::size_t extendedOffset;
    VOID (*initialise)(const Kren::KRENCustomizeOEMInterface& table, VOID* pCaps, UINT32 numberSensors);
    VOID (*release)(const Kren::KRENCustomizeOEMInterface& table, VOID* pCaps, UINT32 numberSensors);
};

inline const RecordKind kPlatformStaticCaps{
    "PlatformStaticCaps", 10352, 10328,
    [](const Kren::KRENCustomizeOEMInterface& table, VOID* pCaps, UINT32 numberSensors) {
        table.pInitializeExtendedPlatformStaticCaps(static_cast<Kren::PlatformStaticCaps*>(pCaps), numberSensors);
    },
    [](const Kren::KRENCustomizeOEMInterface& table, VOID* pCaps, UINT32 numberSensors) {
        table.pReleaseExtendedPlatformStaticCaps(static_cast<Kren::PlatformStaticCaps*>(pCaps), numberSensors);
    }};

inline const RecordKind kHwEnvironmentStaticCaps{
    "HwEnvironmentStaticCaps", 119296, 119288,
    [](const Kren::KRENCustomizeOEMInterface& table, VOID* pCaps, UINT32 numberSensors) {
        table.pInitializeExtendedHWEnvironmentStaticCaps(static_cast<Kren::HwEnvironmentStaticCaps*>(pCaps),
                                                         numberSensors);
    },
    [](const Kren::KRENCustomizeOEMInterface& table, VOID* pCaps, UINT32 numberSensors) {
        table.pReleaseExtendedHWEnvironmentStaticCaps(static_cast<Kren::HwEnvironmentStaticCaps*>(pCaps),
                                                      numberSensors);
    }};

// An array of records on the heap (one HwEnvironmentStaticCaps is 116 KiB), every byte set to
// a pattern that varies with its position, so any stray write shows and any 8 bytes read from
// a wrong place form a non-null pointer.
class RecordArray
{
public:
    RecordArray(const RecordKind& kind, std::size_t count)
        : kind_(kind)
        , bytes_(kind.elementSize * count)
    {
        for (std::size_t i = 0; i < bytes_.size(); ++i)
        {
            bytes_[i] = static_cast<unsigned char>((i * 37U + 11U) % 251U + 1U);
        }
    }

    VOID* Data()
    {
        return bytes_.data();
    }

    VOID SetExtended(std::size_t index, const VOID* pExtended)
    {
        std::memcpy(&bytes_[ExtendedPosition(index)], &pExtended, sizeof(pExtended));
    }

    VOID* Extended(std::size_t index) const
    {
        VOID* pExtended = nullptr;
        std::memcpy(&pExtended, &bytes_[ExtendedPosition(index)], sizeof(pExtended));
        return pExtended;
    }

    std::vector<unsigned char> Bytes() const
    {
        return bytes_;
    }

    // Byte-for-byte equality with an earlier copy, naming the first record and offset that differ.
    ::testing::AssertionResult Unchanged(const std::vector<unsigned char>& before) const
    {
        for (std::size_t i = 0; i < bytes_.size(); ++i)
        {
            if (bytes_[i] != before[i])
            {
                return ::testing::AssertionFailure()
                       << kind_.name << " record " << i / kind_.elementSize << " changed at offset "
                       << i % kind_.elementSize << ": " << static_cast<int>(before[i]) << " became "
                       << static_cast<int>(bytes_[i]);
            }
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::size_t ExtendedPosition(std::size_t index) const
    {
        return index * kind_.elementSize + kind_.extendedOffset;
    }

    const RecordKind&          kind_;
    std::vector<unsigned char> bytes_;
};

} // namespace zuvtest

#endif // ZUVTEST_CUSTOMIZATION_FIXTURE_H
