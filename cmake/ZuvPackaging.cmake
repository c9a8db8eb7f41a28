# Debian packages of the install components (cmake/ZuvInstall.cmake), for amd64 and arm64:
#   zuvmldw0              zuvmldw.so.0
#   libzuvcustomization0  libzuvcustomization.so.0
#   zuvcamera-dev         headers, CMake package and pkg-config files of both, bring-up tools
#   zuvcamera-standins    stand-ins for the camera stack and the reference driver, for
#                         development hosts; never for a device with the real camera stack
# `cpack --config build/<preset>/CPackConfig.cmake` (or the package target) writes them.
# Debian's own files of each package (copyright, changelog, lintian overrides) and the modes of
# its directories come from cmake/packaging/ (DebianFiles.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/scripts/PackageVersion.cmake")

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
# A build's version names its commit (cmake/scripts/PackageVersion.cmake); a distribution
# building from a source archive sets its own.
zuv_package_version(_zuv_build_version _zuv_source_time "${PROJECT_SOURCE_DIR}" "${PROJECT_VERSION}")
set(ZUV_PACKAGE_VERSION "" CACHE STRING
    "Upstream version of the Debian packages (default: the release version and the build's commit)")
if(ZUV_PACKAGE_VERSION)
  # dpkg's syntax of an upstream version; "-1" follows it.
  if(NOT ZUV_PACKAGE_VERSION MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
    message(FATAL_ERROR "ZUV_PACKAGE_VERSION '${ZUV_PACKAGE_VERSION}' is not a Debian upstream version: "
                        "a digit, then letters, digits and . + ~ - only (for example 0.1.0+vendor1)")
  endif()
  set(CPACK_PACKAGE_VERSION "${ZUV_PACKAGE_VERSION}")
else()
  set(CPACK_PACKAGE_VERSION "${_zuv_build_version}")
  # A new commit is a new version: configure again when HEAD moves.
  find_program(ZUV_GIT git)
  if(ZUV_GIT)
    execute_process(COMMAND "${ZUV_GIT}" -C "${PROJECT_SOURCE_DIR}" rev-parse --path-format=absolute --git-path logs/HEAD
                    OUTPUT_VARIABLE _zuv_head_log RESULT_VARIABLE _zuv_rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_zuv_rc EQUAL 0 AND EXISTS "${_zuv_head_log}")
      set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zuv_head_log}")
    endif()
  endif()
endif()
set(CPACK_ZUV_SOURCE_TIME "${_zuv_source_time}")
set(CPACK_ZUV_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}/packaging")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/packaging/DebianFiles.cmake")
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
set(CPACK_DEBIAN_PACKAGE_SOURCE zuvcamera)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# dpkg-shlibdeps cannot read a cross build's libraries, so the dependencies are written out
# here, from the symbol versions the libraries import in any build type (the same on amd64
# and arm64: GLIBC_2.34, GLIBCXX_3.4.29, GCC_3.0 at most). package.Debian checks them against
# the packaged files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(_zuv_version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

# What the camera stack brings, by virtual package names: its packages on a device provide
# them (or carry them as their names), and so do our stand-ins on a development host.
#   libzuvlog0           /usr/lib/camera/libzuvlog.so.0
#   libkrencommonutils0  /usr/lib/camera/libkrencommonutils.so.0
#   camera-stack-dev     the camera stack's headers (krentypes.h, ...), which ours include
set(ZUV_DEBIAN_ZUVLOG libzuvlog0)
set(ZUV_DEBIAN_KRENCOMMONUTILS libkrencommonutils0)
set(ZUV_DEBIAN_CAMERA_DEV camera-stack-dev)

set(CPACK_DEBIAN_ZUVMLDW_PACKAGE_NAME zuvmldw0)
set(CPACK_DEBIAN_ZUVMLDW_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ZUVMLDW_PACKAGE_DEPENDS
    "${ZUV_DEBIAN_ZUVLOG}, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
string(CONCAT CPACK_COMPONENT_ZUVMLDW_DESCRIPTION
    "ML driver wrapper of the camera stack\n"
    "zuvmldw.so.0 binds the camera pipeline code to the inference driver\n"
    "/usr/lib/camera/components/libmldriver.so.0. It needs the camera stack's\n"
    "libzuvlog.so.0.")

set(CPACK_DEBIAN_ZUVCUSTOMIZATION_PACKAGE_NAME libzuvcustomization0)
set(CPACK_DEBIAN_ZUVCUSTOMIZATION_PACKAGE_SECTION libs)
# The plug-in calls nothing but the camera stack's KrenFree: no Debian library at all.
set(CPACK_DEBIAN_ZUVCUSTOMIZATION_PACKAGE_DEPENDS "${ZUV_DEBIAN_KRENCOMMONUTILS}")
string(CONCAT CPACK_COMPONENT_ZUVCUSTOMIZATION_DESCRIPTION
    "Static-caps customization plug-in of the camera stack\n"
    "libzuvcustomization.so.0 hands the camera stack its extended static-caps\n"
    "hooks through KRENCustomizeEntry. It needs the camera stack's\n"
    "libkrencommonutils.so.0.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME zuvcamera-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# With the camera stack's headers that ours include, and what the bring-up tools (tools/),
# which install with this component, load: libzuvlog and the C and C++ runtime.
# mldw-run built with contact sheets also loads OpenCV's imgproc and core, at the versions their
# shlibs files give, and libpng: its shlibs file gives 1.6.2-1 for the library as a whole, but
# png_image_write_to_memory, which encodes the sheet, came with 1.6.22.
set(_zuv_tool_libraries "")
if(ZUV_CONTACT_SHEET)
  set(_zuv_tool_libraries
      "libopencv-imgproc406 (>= 4.6.0+dfsg), libopencv-core406 (>= 4.6.0+dfsg), libpng16-16 (>= 1.6.22), ")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "zuvmldw0 (= ${_zuv_version}), libzuvcustomization0 (= ${_zuv_version}), ${ZUV_DEBIAN_CAMERA_DEV}, ${ZUV_DEBIAN_ZUVLOG}, ${_zuv_tool_libraries}libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Development files and bring-up tools of zuvmldw and libzuvcustomization\n"
    "Headers, the CMake package zuvmldw (find_package(zuvmldw CONFIG)), the\n"
    "pkg-config files zuvmldw and zuvcustomization, and the tools mldw-config,\n"
    "mldw-run and mldw-driver-check. The headers need the camera stack's own.")

set(CPACK_DEBIAN_STANDINS_PACKAGE_NAME zuvcamera-standins)
set(CPACK_DEBIAN_STANDINS_PACKAGE_SECTION misc)
# A Debug build of the reference driver keeps standard library code out of line that an
# optimised one inlines, and then needs what zuvmldw0 needs.
set(CPACK_DEBIAN_STANDINS_PACKAGE_DEPENDS "libc6 (>= 2.17), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
# The stand-ins provide what the camera stack provides, and as its files are theirs, dpkg keeps
# the two apart: one or the other, never both (Debian's form for one provider of a name).
set(_zuv_camera_stack "${ZUV_DEBIAN_ZUVLOG}, ${ZUV_DEBIAN_KRENCOMMONUTILS}, ${ZUV_DEBIAN_CAMERA_DEV}")
set(CPACK_DEBIAN_STANDINS_PACKAGE_PROVIDES "${_zuv_camera_stack}")
set(CPACK_DEBIAN_STANDINS_PACKAGE_CONFLICTS "${_zuv_camera_stack}")
set(CPACK_DEBIAN_STANDINS_PACKAGE_REPLACES "${_zuv_camera_stack}")
string(CONCAT CPACK_COMPONENT_STANDINS_DESCRIPTION
    "Stand-ins for the camera stack, for development hosts only\n"
    "libzuvlog.so.0, libkrencommonutils.so.0 and the camera stack headers, and a\n"
    "reference inference driver libmldriver.so.0, for development hosts and\n"
    "emulation: never for a device with the real camera stack, whose own libraries\n"
    "and driver these files would replace.")

# The engine driver, for development hosts only: its device root of its own (see
# platform/enginedriver), never the device's driver path. Not among the packages
# written by default; `cpack -D CPACK_COMPONENTS_ALL=enginedriver --config ...` writes it.
set(CPACK_DEBIAN_ENGINEDRIVER_PACKAGE_NAME zuvcamera-enginedriver)
set(CPACK_DEBIAN_ENGINEDRIVER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_ENGINEDRIVER_PACKAGE_DEPENDS
    "libopencv-dnn406, libopencv-imgproc406, libopencv-core406, libonnx1, libprotobuf32, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
string(CONCAT CPACK_COMPONENT_ENGINEDRIVER_DESCRIPTION
    "Inference driver on OpenCV's dnn engine, for development hosts only\n"
    "libmldriver.so.0 that runs ONNX image-to-image networks on the CPU, with\n"
    "example models, in a device root of its own below\n"
    "/usr/lib/zuvcamera/engine-root for mldw-run --device-root. It never replaces a\n"
    "device's driver; do not install it on a device.")

include(CPack)
