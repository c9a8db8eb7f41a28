// Uses both installed deliverables and the log calls through their installed headers and
// reports which files the loader took them from.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"
#include "zuvcustomization.h"

namespace
{

const char* FileOf(void* pAddress)
{
    Dl_info info{};
    return ((dladdr(pAddress, &info) != 0) && (info.dli_fname != nullptr)) ? info.dli_fname : "?";
}

} // namespace

int main()
{
    MLDWrapper* pWrapper = MLDWrapper::GetInstance();
    if ((pWrapper == nullptr) || (pWrapper != MLDWrapper::GetInstance()))
    {
        std::fprintf(stderr, "GetInstance did not give one wrapper\n");
        return 1;
    }
    // Logs through the camera stack's libzuvlog, so that library is reached as well.
    std::string name = "consumer-model";
    if (pWrapper->GetContext(name) != nullptr)
    {
        std::fprintf(stderr, "a context for a model that was never initialised\n");
        return 1;
    }

    Kren::KRENCustomizeOEMInterface* pOem = nullptr;
    KRENCustomizeEntry(&pOem, nullptr);
    if ((pOem == nullptr) || (pOem->pInitializeExtendedPlatformStaticCaps == nullptr) ||
        (pOem->pReleaseExtendedPlatformStaticCaps == nullptr) ||
        (pOem->pInitializeExtendedHWEnvironmentStaticCaps == nullptr) ||
        (pOem->pReleaseExtendedHWEnvironmentStaticCaps == nullptr))
    {
        std::fprintf(stderr, "KRENCustomizeEntry gave an incomplete hook table\n");
        return 1;
    }

    // The log calls reach libzuvlog's switches and entry, so the consumer links libzuvlog itself.
    g_enableTyxLogs |= TYX_LOG_ERROR_MASK;
    TYX_LOG_ERROR("consumer log call %d", 1);

    std::printf("zuvmldw: %s\n", FileOf(reinterpret_cast<void*>(&MLDWrapper::GetInstance)));
    std::printf("zuvcustomization: %s\n", FileOf(reinterpret_cast<void*>(&KRENCustomizeEntry)));
    return 0;
}
