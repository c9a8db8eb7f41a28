// A small library in four builds, for the test that the ABI check fails on each kind of
// change of ours and on nothing else: ABI_FIXTURE_VARIANT 0 is the baseline.
#include <cstdint>
#include <string>

#if ABI_FIXTURE_VARIANT == 1
using Width = std::int64_t; // a member changes its type
#else
using Width = std::int32_t;
#endif

struct FixtureRecord
{
    std::string  name; // a standard type, as in the model record
    Width        width;
    std::int32_t height;
};

#define FIXTURE_EXPORT __attribute__((visibility("default")))

FIXTURE_EXPORT std::int64_t FixtureArea(const FixtureRecord& record)
{
    return static_cast<std::int64_t>(record.width) * record.height;
}

#if ABI_FIXTURE_VARIANT != 3 // an export goes away
FIXTURE_EXPORT std::size_t FixtureNameLength(const FixtureRecord& record)
{
    return record.name.size();
}
#endif

#if ABI_FIXTURE_VARIANT == 2 // an export is added
FIXTURE_EXPORT bool FixtureIsEmpty(const FixtureRecord& record)
{
    return record.name.empty();
}
#endif
