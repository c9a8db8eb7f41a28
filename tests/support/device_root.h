// A throw-away device root: a folder laid out like the device, named by $ZUV_DEVICE_ROOT so
// that the loader shim opens the device's paths inside it.
#ifndef ZUVTEST_DEVICE_ROOT_H
#define ZUVTEST_DEVICE_ROOT_H

#include <string>

#include "scratch_dir.h"

namespace zuvtest
{

class DeviceRoot
{
public:
    // Creates an empty root and points $ZUV_DEVICE_ROOT at it.
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot&)            = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;

    // Copies a driver build into the driver's device path.
    void InstallDriver(const std::string& sourceFile);
    // Writes arbitrary bytes as the driver file, for loader failures on broken files.
    void InstallDriverBytes(const std::string& bytes);

    // The host path of a device path inside this root.
    std::string HostPath(const std::string& devicePath) const;
    std::string DriverHostPath() const;

private:
    ScratchDir        scratch_{"zuv-device-root"};
    const std::string root_ = scratch_.Path();
};

// The device path the wrapper loads its driver from.
extern const char kDriverDevicePath[];

} // namespace zuvtest

#endif // ZUVTEST_DEVICE_ROOT_H
