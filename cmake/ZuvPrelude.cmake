# Project-wide settings: language level, build options, and the directories of the device.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Tests, packaging and the engine driver (a development stand-in that needs OpenCV) are the
# project's own business: on by default when it is built for itself, off when another project
# adds it as a subdirectory. A device build builds what ships: the engine driver needs the
# target's OpenCV, so there it is built only when asked for (the aarch64 preset does).
option(ZUV_BUILD_TESTS "Build the test suite" ${PROJECT_IS_TOP_LEVEL})
option(ZUV_BUILD_BENCHMARKS "Build the benchmarks (Google Benchmark) and their smoke test" OFF)
option(ZUV_ENABLE_PACKAGING "Debian packages of the install components (CPack)" ${PROJECT_IS_TOP_LEVEL})
if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CROSSCOMPILING)
  set(_zuv_engine_driver_default ON)
else()
  set(_zuv_engine_driver_default OFF)
endif()
option(ZUV_BUILD_ENGINE_DRIVER
       "Build the engine driver (OpenCV dnn and python3-onnx required; off by default in cross builds)"
       ${_zuv_engine_driver_default})
unset(_zuv_engine_driver_default)
# mldw-run's contact sheets need OpenCV's imgproc, which comes with the development stack of
# the engine driver, and libpng for the PNG; without them mldw-run says that it writes none.
option(ZUV_CONTACT_SHEET
       "mldw-run writes a contact sheet (PNG), drawn with OpenCV's imgproc and encoded with libpng (default: as the engine driver)"
       ${ZUV_BUILD_ENGINE_DRIVER})

# Where the camera stack keeps its own libraries (libzuvlog, libkrencommonutils) on the device.
# Both deliverables carry it as their RUNPATH, in the build tree as well as when installed,
# so what the tests load is byte for byte what ships.
set(ZUV_CAMERA_LIBDIR "/usr/lib/camera" CACHE PATH
    "Camera stack library directory on the device; RUNPATH of both deliverables")

# The device roots in the build tree (cmake/ZuvDeviceRoot.cmake): the device's runtime files at
# their device paths with the reference driver, and the same with the engine driver and its
# models (in cross builds also the target's OpenCV).
set(ZUV_DEVICE_ROOT_DIR "${PROJECT_BINARY_DIR}/device-root")
set(ZUV_ENGINE_DEVICE_ROOT_DIR "${PROJECT_BINARY_DIR}/engine-device-root")

# Directories that installing creates get 0755 whatever the installer's umask, in a DESTDIR
# staging and in the Debian packages alike: a world-writable camera library directory would let
# any local user plant the driver that the camera process loads. Set before any install rule.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
