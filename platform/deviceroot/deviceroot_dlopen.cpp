// dlopen() interposer: a device path under /usr/lib/camera/ opens the file of the same path
// below $ZUV_DEVICE_ROOT instead. It never falls back to the host's own /usr/lib/camera, so a
// missing file in the device root is a real loader failure with the loader's own error text.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

using DlopenFn = void* (*)(const char*, int);

constexpr char kDevicePrefix[] = "/usr/lib/camera/";

DlopenFn RealDlopen()
{
    static const DlopenFn real = reinterpret_cast<DlopenFn>(dlsym(RTLD_NEXT, "dlopen"));
    return real;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* pFile, int mode)
{
    const char* pRoot = std::getenv("ZUV_DEVICE_ROOT");
    if ((pFile != nullptr) && (pRoot != nullptr) && (*pRoot != '\0') &&
        (std::strncmp(pFile, kDevicePrefix, sizeof(kDevicePrefix) - 1) == 0))
    {
        char      mapped[4096];
        const int length = std::snprintf(mapped, sizeof(mapped), "%s%s", pRoot, pFile);
        if ((length > 0) && (static_cast<size_t>(length) < sizeof(mapped)))
        {
            return RealDlopen()(mapped, mode);
        }
        // A path that does not fit must not reach the host's file of the same name.
        return RealDlopen()("/nonexistent/device-root-path-too-long", mode);
    }
    return RealDlopen()(pFile, mode);
}
