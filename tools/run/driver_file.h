// The driver library as the process loaded it: which file, how big, which build.
#ifndef MLDWTOOLS_DRIVER_FILE_H
#define MLDWTOOLS_DRIVER_FILE_H

#include <cstdint>
#include <optional>
#include <string>

namespace mldwtools
{

// The device path the wrapper loads its driver from; the loader shim maps it below the device root.
constexpr char kDriverDevicePath[] = "/usr/lib/camera/components/libmldriver.so.0";

struct DriverFile
{
    bool                         loaded = false;
    std::string                  path;         // the name the loader opened, after the device-root mapping
    std::string                  resolvedPath; // the same file without symbolic links, where that differs
    std::optional<std::uint64_t> size;
    std::string                  buildId = "none"; // hex of NT_GNU_BUILD_ID, "none" where the file has none
    std::string                  unknown;          // what could not be learnt, and why
};

// The driver that this process has loaded from the device path, if it has; asks the loader, not
// /proc, so that it holds in a chroot or a container without it.
DriverFile LoadedDriverFile();

} // namespace mldwtools

#endif // MLDWTOOLS_DRIVER_FILE_H
