// Hook tables shared with the camera stack, the extension records and the customization entry.
#ifndef ZUVCUSTOMIZATION_H
#define ZUVCUSTOMIZATION_H

#include <cstddef>

#include "krenstaticcaps.h"
#include "krentypes.h"

#define ZUVCUSTOMIZATION_API __attribute__((visibility("default")))

namespace Kren
{

// What this library hangs on the stack's records through pExtended. Nothing yet: the library
// never creates one, it only frees what is found attached.
struct PlatformStaticCapsExtended
{
};

struct HwEnvironmentStaticCapsExtended
{
};

typedef VOID (*PFNINITIALIZEEXTENDEDPLATFORMSTATICCAPS)(PlatformStaticCaps* pCaps, UINT32 numberSensors);
typedef VOID (*PFNRELEASEEXTENDEDPLATFORMSTATICCAPS)(PlatformStaticCaps* pCaps, UINT32 numberSensors);
typedef VOID (*PFNINITIALIZEEXTENDEDHWENVIRONMENTSTATICCAPS)(HwEnvironmentStaticCaps* pCaps, UINT32 numberSensors);
typedef VOID (*PFNRELEASEEXTENDEDHWENVIRONMENTSTATICCAPS)(HwEnvironmentStaticCaps* pCaps, UINT32 numberSensors);
typedef HwEnvironment* (*PFNGETHWENVIRONMENTINSTANCE)();

// The table this library hands to the camera stack. The stack reads it in place, so the
// layout is fixed field by field.
struct KRENCustomizeOEMInterface
{
    UINT32                                       size;
    UINT32                                       majorVersion;
    UINT32                                       minorVersion;
    PFNINITIALIZEEXTENDEDPLATFORMSTATICCAPS      pInitializeExtendedPlatformStaticCaps;
    PFNRELEASEEXTENDEDPLATFORMSTATICCAPS         pReleaseExtendedPlatformStaticCaps;
    PFNINITIALIZEEXTENDEDHWENVIRONMENTSTATICCAPS pInitializeExtendedHWEnvironmentStaticCaps;
    PFNRELEASEEXTENDEDHWENVIRONMENTSTATICCAPS    pReleaseExtendedHWEnvironmentStaticCaps;
};

// The table the camera stack passes to the entry. This library does not read it.
struct KRENCustomizeKRENInterface
{
    UINT32                      size;
    UINT32                      majorVersion;
    UINT32                      minorVersion;
    PFNGETHWENVIRONMENTINSTANCE pGetHWEnvironment;
};

static_assert(sizeof(KRENCustomizeOEMInterface) == 48, "KRENCustomizeOEMInterface is shared with the camera stack");
static_assert(offsetof(KRENCustomizeOEMInterface, size) == 0, "KRENCustomizeOEMInterface::size");
static_assert(offsetof(KRENCustomizeOEMInterface, majorVersion) == 4, "KRENCustomizeOEMInterface::majorVersion");
static_assert(offsetof(KRENCustomizeOEMInterface, minorVersion) == 8, "KRENCustomizeOEMInterface::minorVersion");
static_assert(offsetof(KRENCustomizeOEMInterface, pInitializeExtendedPlatformStaticCaps) == 16,
              "KRENCustomizeOEMInterface::pInitializeExtendedPlatformStaticCaps");
static_assert(offsetof(KRENCustomizeOEMInterface, pReleaseExtendedPlatformStaticCaps) == 24,
              "KRENCustomizeOEMInterface::pReleaseExtendedPlatformStaticCaps");
static_assert(offsetof(KRENCustomizeOEMInterface, pInitializeExtendedHWEnvironmentStaticCaps) == 32,
              "KRENCustomizeOEMInterface::pInitializeExtendedHWEnvironmentStaticCaps");
static_assert(offsetof(KRENCustomizeOEMInterface, pReleaseExtendedHWEnvironmentStaticCaps) == 40,
              "KRENCustomizeOEMInterface::pReleaseExtendedHWEnvironmentStaticCaps");

static_assert(sizeof(KRENCustomizeKRENInterface) == 24, "KRENCustomizeKRENInterface is shared with the camera stack");
static_assert(offsetof(KRENCustomizeKRENInterface, size) == 0, "KRENCustomizeKRENInterface::size");
static_assert(offsetof(KRENCustomizeKRENInterface, majorVersion) == 4, "KRENCustomizeKRENInterface::majorVersion");
static_assert(offsetof(KRENCustomizeKRENInterface, minorVersion) == 8, "KRENCustomizeKRENInterface::minorVersion");
static_assert(offsetof(KRENCustomizeKRENInterface, pGetHWEnvironment) == 16,
              "KRENCustomizeKRENInterface::pGetHWEnvironment");

// The hooks walk the stack's arrays with these strides and offsets.
static_assert(sizeof(PlatformStaticCaps) == 10352, "element size of PlatformStaticCaps arrays");
static_assert(offsetof(PlatformStaticCaps, pExtended) == 10328, "place of PlatformStaticCaps::pExtended");
static_assert(sizeof(HwEnvironmentStaticCaps) == 119296, "element size of HwEnvironmentStaticCaps arrays");
static_assert(offsetof(HwEnvironmentStaticCaps, pExtended) == 119288, "place of HwEnvironmentStaticCaps::pExtended");

} // namespace Kren

// The library's one export, looked up by the camera stack under this undecorated name.
extern "C" ZUVCUSTOMIZATION_API VOID KRENCustomizeEntry(Kren::KRENCustomizeOEMInterface** ppOEMInterface,
                                                        Kren::KRENCustomizeKRENInterface* pKRENInterface);

#endif // ZUVCUSTOMIZATION_H
