// The customization entry, its static hook table and the four extended-caps hooks.
#include "zuvcustomization.h"

#include "krenmemory.h"

namespace Kren
{

// Zero until the first KRENCustomizeEntry; the header fields are never set. The camera stack
// keeps its address for as long as the library stays loaded.
static KRENCustomizeOEMInterface g_oemInterface;

// Frees whatever extension the camera stack left attached to each of the first numberSensors
// records and clears the pointer, so that a second release finds nothing to free. Only
// pExtended is touched: the rest of each record belongs to the stack.
template <typename CapsRecord>
static VOID ReleaseExtensions(CapsRecord* pCaps, UINT32 numberSensors)
{
    if ((nullptr == pCaps) || (0 == numberSensors))
    {
        return;
    }

    for (UINT sensorIndex = 0; sensorIndex < numberSensors; sensorIndex++)
    {
        if (nullptr != pCaps[sensorIndex].pExtended)
        {
            KrenFree(pCaps[sensorIndex].pExtended, KrenMemFlagsNone, nullptr, 0);
            pCaps[sensorIndex].pExtended = nullptr;
        }
    }
}

// No extension is attached at start-up: the records stay exactly as the stack filled them.
static VOID InitializeExtendedPlatformStaticCaps(PlatformStaticCaps* pCaps, UINT32 numberSensors)
{
    (VOID) pCaps;
    (VOID) numberSensors;
}

static VOID ReleaseExtendedPlatformStaticCaps(PlatformStaticCaps* pCaps, UINT32 numberSensors)
{
    ReleaseExtensions(pCaps, numberSensors);
}

static VOID InitializeExtendedHwEnvironmentStaticCaps(HwEnvironmentStaticCaps* pCaps, UINT32 numberSensors)
{
    (VOID) pCaps;
    (VOID) numberSensors;
}

static VOID ReleaseExtendedHwEnvironmentStaticCaps(HwEnvironmentStaticCaps* pCaps, UINT32 numberSensors)
{
    ReleaseExtensions(pCaps, numberSensors);
}

} // namespace Kren

/// Fills the hook fields of the library's one table and hands its address to the camera
/// stack. Neither argument is checked: ppOEMInterface must point to writable storage for one
/// pointer, and pKRENInterface is not read at all, so it may be null. Every call stores the
/// same values and the same address; the table stays valid while the library is loaded.
VOID KRENCustomizeEntry(Kren::KRENCustomizeOEMInterface** ppOEMInterface,
                        Kren::KRENCustomizeKRENInterface* pKRENInterface)
{
    (VOID) pKRENInterface;

    Kren::g_oemInterface.pInitializeExtendedPlatformStaticCaps      = Kren::InitializeExtendedPlatformStaticCaps;
    Kren::g_oemInterface.pReleaseExtendedPlatformStaticCaps         = Kren::ReleaseExtendedPlatformStaticCaps;
    Kren::g_oemInterface.pInitializeExtendedHWEnvironmentStaticCaps = Kren::InitializeExtendedHwEnvironmentStaticCaps;
    Kren::g_oemInterface.pReleaseExtendedHWEnvironmentStaticCaps    = Kren::ReleaseExtendedHwEnvironmentStaticCaps;

    *ppOEMInterface = &Kren::g_oemInterface;
}
