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

# Target programs run under qemu-aarch64, with a device root of the build tree as its -L
# (zuv_emulator_for_root in cmake/ZuvDeviceRoot.cmake).
set(ZUV_TARGET_EMULATOR qemu-aarch64)
