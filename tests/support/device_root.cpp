// Throw-away device roots for tests.
#include "device_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zuvtest
{

const char kDriverDevicePath[] = "/usr/lib/camera/components/libmldriver.so.0";

DeviceRoot::DeviceRoot()
{
    // Neither copy_file nor ofstream creates missing parent folders, so they must exist before a
    // driver is installed.
    std::filesystem::create_directories(HostPath("/usr/lib/camera/components"));
    // The final 1 replaces a value already set, so the root built last is the one in effect.
    setenv("ZUV_DEVICE_ROOT", root_.c_str(), 1);
}

DeviceRoot::~DeviceRoot() = default;

void DeviceRoot::InstallDriver(const std::string& sourceFile)
{
    std::filesystem::copy_file(sourceFile, DriverHostPath(), std::filesystem::copy_options::overwrite_existing);
}

void DeviceRoot::InstallDriverBytes(const std::string& bytes)
{
    std::ofstream file(DriverHostPath(), std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string DeviceRoot::HostPath(const std::string& devicePath) const
{
    // Plain concatenation, so devicePath must start with a slash; joining with the path operator /
    // would drop the root for an absolute path.
    return root_ + devicePath;
}

std::string DeviceRoot::DriverHostPath() const
{
    return HostPath(kDriverDevicePath);
}

} // namespace zuvtest
