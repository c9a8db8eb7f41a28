// Loads the installed plug-in as the camera stack does: by path, through its one entry.
#include <dlfcn.h>

#include <cstdio>

#include "zuvcustomization.h"

// Exits with 2 on wrong usage, 1 on a failed load or an incomplete table, 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <libzuvcustomization.so.0>\n", argv[0]);
        return 2;
    }
    // RTLD_NOW binds every function symbol here, so an unresolved one fails the load instead of a
    // later call.
    void* pHandle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr)
    {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    using EntryFn                          = decltype(&KRENCustomizeEntry);
    auto                             entry = reinterpret_cast<EntryFn>(dlsym(pHandle, "KRENCustomizeEntry"));
    Kren::KRENCustomizeOEMInterface* pOem  = nullptr;
    // Without the symbol pOem stays null, which the check below reports as incomplete.
    if (entry != nullptr)
    {
        entry(&pOem, nullptr);
    }
    const bool complete = (pOem != nullptr) && (pOem->pReleaseExtendedPlatformStaticCaps != nullptr) &&
                          (pOem->pReleaseExtendedHWEnvironmentStaticCaps != nullptr);
    std::printf("plug-in entry %s\n", complete ? "complete" : "incomplete");
    return complete ? 0 : 1;
}
