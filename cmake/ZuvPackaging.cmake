# Debian packages of the install components (cmake/ZuvInstall.cmake), for amd64 and arm64:
#   zuvmldw0              zuvmldw.so.0
#   libzuvcustomization0  libzuvcustomization.so.0
#   zuvcamera-dev         headers, CMake package and pkg-config files of both, bring-up tools
#   zuvcamera-standins    stand-ins for the camera stack and the reference driver, for
#                         development hosts; never for a device with the real camera stack
# `cpack --config build/<preset>/CPackConfig.cmake` (or the package target) writes them.

# Debian's names for the architectures we build for.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(ZUV_DEBIAN_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(ZUV_DEBIAN_ARCH amd64)
else()
  set(ZUV_DEBIAN_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuvcamera)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# CPackDeb puts a non-default summary in front of every component's description; with the
# default it takes each description's first line as that package's synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_CONTACT "zuvcamera maintainers <maintainers@zuvcamera.invalid>")
# The device's layout whatever prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX "${ZUV_DEVICE_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zuvmldw zuvcustomization development standins)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${ZUV_DEBIAN_ARCH}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# dpkg-shlibdeps cannot read a cross build's libraries, so the dependencies are written out
# here, from the symbol versions the libraries import in any build type (the same on amd64
# and arm64: GLIBC_2.34, GLIBCXX_3.4.29, GCC_3.0 at most). package.Debian checks them against
# the packaged files. The camera stack's libzuvlog and libkrencommonutils are not named: on a
# device the camera stack provides them, outside any package of ours.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(_zuv_version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_ZUVMLDW_PACKAGE_NAME zuvmldw0)
set(CPACK_DEBIAN_ZUVMLDW_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ZUVMLDW_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
string(CONCAT CPACK_COMPONENT_ZUVMLDW_DESCRIPTION
    "ML driver wrapper of the camera stack\n"
    "zuvmldw.so.0 binds the camera pipeline code to the inference driver\n"
    "/usr/lib/camera/components/libmldriver.so.0. It needs the camera stack's libzuvlog.so.0.")

set(CPACK_DEBIAN_ZUVCUSTOMIZATION_PACKAGE_NAME libzuvcustomization0)
set(CPACK_DEBIAN_ZUVCUSTOMIZATION_PACKAGE_SECTION libs)
# The plug-in calls nothing but the camera stack's KrenFree: no Debian library at all.
string(CONCAT CPACK_COMPONENT_ZUVCUSTOMIZATION_DESCRIPTION
    "Static-caps customization plug-in of the camera stack\n"
    "libzuvcustomization.so.0 hands the camera stack its extended static-caps hooks through\n"
    "KRENCustomizeEntry. It needs the camera stack's libkrencommonutils.so.0.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zuvcamera-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# With the C and C++ runtime of the bring-up tools (tools/), which install with this component.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "zuvmldw0 (= ${_zuv_version}), libzuvcustomization0 (= ${_zuv_version}), libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Development files and bring-up tools of zuvmldw and libzuvcustomization\n"
    "Headers, the CMake package zuvmldw (find_package(zuvmldw CONFIG)), the pkg-config\n"
    "files zuvmldw and zuvcustomization, and the tools mldw-config and mldw-run.\n"
    "The headers need the camera stack's own.")

set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME zuvcamera-standins)
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION misc)
# A Debug build of the reference driver keeps standard library code out of line that an
# optimised one inlines, and then needs what zuvmldw0 needs.
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "libc6 (>= 2.17), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
string(CONCAT CPACK_COMPONENT_STANDINS_DESCRIPTION
    "Stand-ins for the camera stack, for development hosts only\n"
    "libzuvlog.so.0, libkrencommonutils.so.0 and the camera stack headers, and a reference\n"
    "inference driver libmldriver.so.0, for development hosts and emulation: never for a device\n"
    "with the real camera stack, whose own libraries and driver these files would replace.")

# The engine driver, for development hosts only: its device root of its own (see
# platform/enginedriver), never the device's driver path. Not among the packages
# written by default; `cpack -D CPACK_COMPONENTS_ALL=enginedriver --config ...` writes it.
set(CPACK_DEBIAN_ENGINEDRIVER_PACKAGE_NAME zuvcamera-enginedriver)
set(CPACK_DEBIAN_ENGINEDRIVER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_ENGINEDRIVER_PACKAGE_DEPENDS
    "libopencv-dnn406, libopencv-imgproc406, libopencv-core406, libonnx1, libprotobuf32, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
string(CONCAT CPACK_COMPONENT_ENGINEDRIVER_DESCRIPTION
    "Inference driver on OpenCV's dnn engine, for development hosts only\n"
    "libmldriver.so.0 that runs ONNX image-to-image networks on the CPU, with example models,\n"
    "in a device root of its own below /usr/lib/zuvcamera/engine-root for\n"
    "mldw-run --device-root. It never replaces a device's driver; do not install it on a device.")

include(CPack)
