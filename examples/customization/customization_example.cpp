// The camera stack's side of libzuvcustomization: load the plug-in, take its hook table, and
// run the initialise and release hooks over a small set of per-sensor capability records.
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "krenmemory.h"
#include "krenstaticcaps.h"
#include "zuvcustomization.h"

namespace
{

using CustomizeEntryFn = VOID (*)(Kren::KRENCustomizeOEMInterface**, Kren::KRENCustomizeKRENInterface*);

// Sets both array lengths and the count given to each hook, so the loops and the plug-in stay
// inside the allocated records. It must be at least 2, because main attaches a block to record 1.
constexpr UINT32 kNumberSensors = 3;

// Callback handed to the plug-in in the kren table. This program has no hardware environment to
// offer, so a caller gets null.
Kren::HwEnvironment* GetHwEnvironment()
{
    return nullptr;
}

// A template because the two record types are only required to have a pExtended pointer in common.
// pCaps must point to at least kNumberSensors records.
template <typename CapsRecord>
void PrintExtensions(const char* pKind, const CapsRecord* pCaps)
{
    for (UINT32 sensor = 0; sensor < kNumberSensors; ++sensor)
    {
        std::printf("  %s[%u].pExtended = %p\n", pKind, sensor, static_cast<const VOID*>(pCaps[sensor].pExtended));
    }
}

// Stops at the first non-null pExtended, so true means that all kNumberSensors records are clear.
template <typename CapsRecord>
bool NoneAttached(const CapsRecord* pCaps)
{
    for (UINT32 sensor = 0; sensor < kNumberSensors; ++sensor)
    {
        if (pCaps[sensor].pExtended != nullptr)
        {
            return false;
        }
    }
    return true;
}

} // namespace

int main()
{
    // RTLD_NOW resolves the plug-in's undefined symbols here, so a missing one is reported by
    // dlerror instead of ending the program at a later hook call. RTLD_LOCAL keeps its symbols
    // from libraries loaded later; dlsym on this handle still finds them.
    VOID* const pLibrary = dlopen(ZUVCUSTOMIZATION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == nullptr)
    {
        std::fprintf(stderr, "cannot load %s: %s\n", ZUVCUSTOMIZATION_LIBRARY, dlerror());
        return 1;
    }
    std::printf("loaded %s\n", ZUVCUSTOMIZATION_LIBRARY);

    // dlsym knows the name but not the signature, so CustomizeEntryFn has to match the plug-in's
    // function exactly; the cast would hide a mismatch.
    const CustomizeEntryFn entry = reinterpret_cast<CustomizeEntryFn>(dlsym(pLibrary, "KRENCustomizeEntry"));
    if (entry == nullptr)
    {
        std::fprintf(stderr, "no KRENCustomizeEntry: %s\n", dlerror());
        dlclose(pLibrary);
        return 1;
    }

    // The empty braces zero every member not assigned below.
    Kren::KRENCustomizeKRENInterface kren{};
    kren.size                             = sizeof(kren);
    kren.pGetHWEnvironment                = GetHwEnvironment;
    Kren::KRENCustomizeOEMInterface* pOEM = nullptr;
    // The table's address comes back through pOEM. main reads the table until dlclose and never
    // frees it.
    entry(&pOEM, &kren);
    std::printf("KRENCustomizeEntry: hook table at %p\n", static_cast<VOID*>(pOEM));
    // The plug-in fills in only the table's hooks: its size and version fields are never set.
    if (pOEM->size == 0 && pOEM->majorVersion == 0 && pOEM->minorVersion == 0)
    {
        std::printf("  size 0, version 0.0: this plug-in never sets its table's size and version fields, so they "
                    "read 0, as they should; only its four hooks are filled in\n");
    }
    else
    {
        std::printf("  size %u, version %u.%u: this plug-in leaves these fields 0; is this the plug-in you meant "
                    "to load?\n",
                    pOEM->size, pOEM->majorVersion, pOEM->minorVersion);
    }
    // Tested before the first hook call, since a call through a null function pointer would crash.
    const bool hooksSet = pOEM->pInitializeExtendedPlatformStaticCaps != nullptr &&
                          pOEM->pReleaseExtendedPlatformStaticCaps != nullptr &&
                          pOEM->pInitializeExtendedHWEnvironmentStaticCaps != nullptr &&
                          pOEM->pReleaseExtendedHWEnvironmentStaticCaps != nullptr;
    if (!hooksSet)
    {
        std::fprintf(stderr, "the table lacks a hook: each of the four must be set\n");
        dlclose(pLibrary);
        return 1;
    }
    std::printf("  hooks: initialise and release for PlatformStaticCaps and for HwEnvironmentStaticCaps, all four "
                "set\n");

    // Value-initialised, so every pExtended starts null, as the stack's own records do.
    const std::unique_ptr<Kren::PlatformStaticCaps[]> pPlatformCaps(new Kren::PlatformStaticCaps[kNumberSensors]());
    const std::unique_ptr<Kren::HwEnvironmentStaticCaps[]> pHwCaps(new Kren::HwEnvironmentStaticCaps[kNumberSensors]());

    pOEM->pInitializeExtendedPlatformStaticCaps(pPlatformCaps.get(), kNumberSensors);
    pOEM->pInitializeExtendedHWEnvironmentStaticCaps(pHwCaps.get(), kNumberSensors);
    std::printf("after the initialise hooks (%u sensors; they attach nothing, so every pExtended stays null):\n",
                kNumberSensors);
    PrintExtensions("PlatformStaticCaps", pPlatformCaps.get());
    PrintExtensions("HwEnvironmentStaticCaps", pHwCaps.get());

    // A vendor extension the stack attached through its own allocator; the release hook
    // gives it back with KrenFree.
    pPlatformCaps[1].pExtended = static_cast<Kren::PlatformStaticCapsExtended*>(
        KrenCalloc(sizeof(Kren::PlatformStaticCapsExtended), KrenMemFlagsNone, __FILE__, __LINE__));
    if (pPlatformCaps[1].pExtended == nullptr)
    {
        std::fprintf(stderr, "KrenCalloc failed\n");
        dlclose(pLibrary);
        return 1;
    }
    std::printf("attached an extension block to PlatformStaticCaps[1]\n");
    PrintExtensions("PlatformStaticCaps", pPlatformCaps.get());

    // Platform records go in as null, block, null, so this call covers both an attached and an
    // absent extension. The hardware records are all null unless their initialise hook attached
    // something.
    pOEM->pReleaseExtendedPlatformStaticCaps(pPlatformCaps.get(), kNumberSensors);
    pOEM->pReleaseExtendedHWEnvironmentStaticCaps(pHwCaps.get(), kNumberSensors);
    std::printf("after the release hooks (each frees an attached extension with KrenFree and clears its "
                "pointer):\n");
    PrintExtensions("PlatformStaticCaps", pPlatformCaps.get());
    PrintExtensions("HwEnvironmentStaticCaps", pHwCaps.get());

    // Reads only this program's arrays. The library can be closed next because no hook is called
    // after this point; the exit status then tells a calling script whether release worked.
    const bool released = NoneAttached(pPlatformCaps.get()) && NoneAttached(pHwCaps.get());
    dlclose(pLibrary);
    if (!released)
    {
        std::fprintf(stderr, "an extension is still attached after release\n");
        return 1;
    }
    std::printf("all extensions released\n");
    return 0;
}
