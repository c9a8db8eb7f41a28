# Cross toolchain for the device (64-bit Arm Linux): Debian's g++-aarch64-linux-gnu, with
# target programs run under qemu-aarch64 so that CTest runs the whole suite on the build host.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian's cross toolchain keeps the target's C library, libstdc++ and headers here.
set(ZUV_TARGET_SYSROOT "/usr/aarch64-linux-gnu")
set(CMAKE_FIND_ROOT_PATH "${ZUV_TARGET_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's C library as the device root's /lib (see cmake/ZuvDeviceRoot.cmake).
set(ZUV_TARGET_LIBC_DIR "${ZUV_TARGET_SYSROOT}/lib")

# qemu-aarch64 -L opens an absolute path inside the device root when the file exists there
# and silently falls back to the host's file otherwise. The device root in the build tree
# holds the target's C library and the device's /usr/lib/camera, so the unchanged device
# paths of the libraries reach aarch64 files; the tests in tests/device prove that nothing
# of the host's architecture is ever mapped.
if(NOT DEFINED ZUV_DEVICE_ROOT_DIR)
  set(ZUV_DEVICE_ROOT_DIR "${CMAKE_BINARY_DIR}/device-root")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${ZUV_DEVICE_ROOT_DIR}")
