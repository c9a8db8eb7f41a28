// Stand-in for the camera stack's per-sensor static capability records, layout-compatible.
#ifndef KRENSTATICCAPS_H
#define KRENSTATICCAPS_H

#include <cstddef>

#include "krentypes.h"

namespace Kren
{

// Defined by the customization library that hangs them on the records.
struct PlatformStaticCapsExtended;
struct HwEnvironmentStaticCapsExtended;

// The camera stack's hardware environment object; customization code only passes it around.
class HwEnvironment;

// Only the element size and the place of pExtended are relied on by customization code; the
// stack's own fields are opaque bytes here.
struct PlatformStaticCaps
{
    UINT8                       stackFields[10328];
    PlatformStaticCapsExtended* pExtended;
    UINT32                      fieldsAfterExtended[3];
};

struct HwEnvironmentStaticCaps
{
    UINT8                            stackFields[119288];
    HwEnvironmentStaticCapsExtended* pExtended;
};

static_assert(sizeof(PlatformStaticCaps) == 10352, "element size of the stack's PlatformStaticCaps arrays");
static_assert(offsetof(PlatformStaticCaps, pExtended) == 10328, "place of PlatformStaticCaps::pExtended");
static_assert(offsetof(PlatformStaticCaps, fieldsAfterExtended) == 10336, "three 32-bit fields follow pExtended");
static_assert(sizeof(HwEnvironmentStaticCaps) == 119296, "element size of the stack's HwEnvironmentStaticCaps arrays");
static_assert(offsetof(HwEnvironmentStaticCaps, pExtended) == 119288, "pExtended is the record's last field");

} // namespace Kren

#endif // KRENSTATICCAPS_H
