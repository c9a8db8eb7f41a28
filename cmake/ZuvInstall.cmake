# Install rules: the device's layout, the CMake package and the pkg-config files.
#
# Components (one Debian package each, see cmake/ZuvPackaging.cmake):
#   zuvmldw           zuvmldw.so.0
#   zuvcustomization  libzuvcustomization.so.0
#   development       headers of both deliverables, CMake package, pkg-config files
#   standins          stand-ins for the camera stack (libzuvlog, libkrencommonutils, headers)
#                     and the reference driver; a device with the real camera stack has its own
# A plain `cmake --install` writes only the device components (ZUV_DEVICE_COMPONENTS), so that
# staging a device image never overwrites the camera stack's own files; every other component
# is installed only when named (--component, and each Debian package). Rules of other
# components therefore carry EXCLUDE_FROM_ALL.
include(CMakePackageConfigHelpers)
set(ZUV_DEVICE_COMPONENTS zuvmldw zuvcustomization)

# The prefix defaults to the device's /usr. Every directory below is relative to the prefix, so
# another prefix (a user's own, without root) gets the whole layout below it; the device
# packages always install below /usr (cmake/ZuvPackaging.cmake). The shipped libraries keep the
# device's paths whatever the prefix: their RUNPATH is ZUV_CAMERA_LIBDIR and the wrapper loads
# its driver from the device's fixed path.
set(ZUV_DEVICE_PREFIX "/usr")
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${ZUV_DEVICE_PREFIX}" CACHE PATH "Install prefix; the device's layout is below /usr" FORCE)
endif()

# The camera library directory as the device has it below its /usr, placed below the prefix.
cmake_path(IS_PREFIX ZUV_DEVICE_PREFIX "${ZUV_CAMERA_LIBDIR}" NORMALIZE _zuv_libdir_in_prefix)
if(_zuv_libdir_in_prefix)
  cmake_path(RELATIVE_PATH ZUV_CAMERA_LIBDIR BASE_DIRECTORY "${ZUV_DEVICE_PREFIX}"
             OUTPUT_VARIABLE _zuv_camera_libdir_default)
else()
  set(_zuv_camera_libdir_default "${ZUV_CAMERA_LIBDIR}")
endif()

# The development files are per architecture: in Debian's multiarch folders, so that the
# packages of two architectures can be installed side by side.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(_zuv_arch_libdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(_zuv_arch_libdir "lib")
endif()

# Directories relative to CMAKE_INSTALL_PREFIX (absolute paths are taken as they are).
set(ZUV_INSTALL_CAMERA_LIBDIR "${_zuv_camera_libdir_default}" CACHE STRING
    "Camera stack library directory: libzuvlog, libkrencommonutils (default: ZUV_CAMERA_LIBDIR as below the device's /usr, lib/camera)")
set(ZUV_INSTALL_WRAPPER_DIR "${ZUV_INSTALL_CAMERA_LIBDIR}" CACHE STRING
    "zuvmldw.so.0, linked by the camera pipeline code (default: the camera library directory)")
set(ZUV_INSTALL_PLUGIN_DIR "${ZUV_INSTALL_CAMERA_LIBDIR}" CACHE STRING
    "libzuvcustomization.so.0, loaded by the camera stack (default: the camera library directory)")
set(ZUV_INSTALL_DRIVER_DIR "${ZUV_INSTALL_CAMERA_LIBDIR}/components" CACHE STRING
    "Reference driver libmldriver.so.0; the wrapper loads it from /usr/lib/camera/components (default lib/camera/components)")
set(ZUV_INSTALL_INCLUDEDIR "include" CACHE STRING
    "Headers of the deliverables, in subdirectories zuvmldw/ and zuvcustomization/ (default include)")
set(ZUV_INSTALL_CAMERA_INCLUDEDIR "include/camera" CACHE STRING
    "Stand-in camera stack headers (krentypes.h, ...) (default include/camera)")
set(ZUV_INSTALL_CMAKEDIR "${_zuv_arch_libdir}/cmake/zuvmldw" CACHE STRING
    "CMake package zuvmldw (default lib/<multiarch triplet>/cmake/zuvmldw)")
set(ZUV_INSTALL_PKGCONFIGDIR "${_zuv_arch_libdir}/pkgconfig" CACHE STRING
    "pkg-config files zuvmldw.pc and zuvcustomization.pc (default lib/<multiarch triplet>/pkgconfig)")

# The wrapper's driver path is a constant of the library, not a setting: warn when the
# reference driver would land anywhere else than that path below the prefix.
set(_zuv_driver_dir "${ZUV_INSTALL_DRIVER_DIR}")
if(IS_ABSOLUTE "${_zuv_driver_dir}")
  cmake_path(RELATIVE_PATH _zuv_driver_dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
endif()
cmake_path(NORMAL_PATH _zuv_driver_dir)
string(REGEX REPLACE "/$" "" _zuv_driver_dir "${_zuv_driver_dir}")
if(NOT _zuv_driver_dir STREQUAL "lib/camera/components")
  message(WARNING "The reference driver installs to ${CMAKE_INSTALL_PREFIX}/${_zuv_driver_dir}, but "
                  "zuvmldw.so.0 loads /usr/lib/camera/components/libmldriver.so.0")
endif()

# Targets installed here, for the device roots (zuv_device_image, cmake/ZuvDeviceRoot.cmake).
function(zuv_install_library target destination component)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "zuv_install_library: no target ${target}")
  endif()
  set(only_by_name "")
  if(NOT component IN_LIST ZUV_DEVICE_COMPONENTS)
    set(only_by_name EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS ${target}
    LIBRARY DESTINATION "${destination}" COMPONENT ${component} NAMELINK_SKIP ${only_by_name})
  set_property(TARGET zuv_device_image APPEND PROPERTY ZUV_INSTALLED_TARGETS ${target})
endfunction()

# The deliverables.
zuv_install_library(zuvmldw "${ZUV_INSTALL_WRAPPER_DIR}" zuvmldw)
zuv_install_library(zuvcustomization "${ZUV_INSTALL_PLUGIN_DIR}" zuvcustomization)
install(FILES "${PROJECT_SOURCE_DIR}/staticcaps/src/zuvcustomization.h"
  DESTINATION "${ZUV_INSTALL_INCLUDEDIR}/zuvcustomization" COMPONENT development EXCLUDE_FROM_ALL)

install(FILES
    "${PROJECT_SOURCE_DIR}/core/zuvmldw/tyxmldwrapper.h"
    "${PROJECT_SOURCE_DIR}/api/mld/krenmldriverinterface.h"
    "${PROJECT_SOURCE_DIR}/api/utils/tyxdebugprint.h"
  DESTINATION "${ZUV_INSTALL_INCLUDEDIR}/zuvmldw" COMPONENT development EXCLUDE_FROM_ALL)

# The stand-ins, each where the camera stack keeps it.
zuv_install_library(zuvlog "${ZUV_INSTALL_CAMERA_LIBDIR}" standins)
zuv_install_library(krencommonutils "${ZUV_INSTALL_CAMERA_LIBDIR}" standins)
zuv_install_library(mldriver "${ZUV_INSTALL_DRIVER_DIR}" standins)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/platform/camerastack/include/"
  DESTINATION "${ZUV_INSTALL_CAMERA_INCLUDEDIR}" COMPONENT standins EXCLUDE_FROM_ALL
  FILES_MATCHING PATTERN "*.h")

# The CMake package and the pkg-config files name directories relative to the prefix they
# were installed to, found from their own location, so a DESTDIR staging or a sysroot works.
# prefix_ref is how each file spells its prefix; absolute directories stay as they are.
function(_zuv_prefixed_path out prefix_ref dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix_ref}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
cmake_path(RELATIVE_PATH CMAKE_INSTALL_PREFIX BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}/${ZUV_INSTALL_CMAKEDIR}"
           OUTPUT_VARIABLE ZUV_CMAKEDIR_TO_PREFIX)
if(IS_ABSOLUTE "${ZUV_INSTALL_CMAKEDIR}")
  set(ZUV_CMAKEDIR_TO_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
_zuv_prefixed_path(ZUV_PKG_WRAPPER_DIR "\${_zuvmldw_prefix}" "${ZUV_INSTALL_WRAPPER_DIR}")
_zuv_prefixed_path(ZUV_PKG_PLUGIN_DIR "\${_zuvmldw_prefix}" "${ZUV_INSTALL_PLUGIN_DIR}")
_zuv_prefixed_path(ZUV_PKG_CAMERA_LIBDIR "\${_zuvmldw_prefix}" "${ZUV_INSTALL_CAMERA_LIBDIR}")
_zuv_prefixed_path(ZUV_PKG_INCLUDEDIR "\${_zuvmldw_prefix}" "${ZUV_INSTALL_INCLUDEDIR}")
_zuv_prefixed_path(ZUV_PKG_CAMERA_INCLUDEDIR "\${_zuvmldw_prefix}" "${ZUV_INSTALL_CAMERA_INCLUDEDIR}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/zuvmldwConfig.cmake.in"
               "${PROJECT_BINARY_DIR}/package/zuvmldwConfig.cmake" @ONLY)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/zuvmldwConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/package/zuvmldwConfig.cmake"
    "${PROJECT_BINARY_DIR}/package/zuvmldwConfigVersion.cmake"
  DESTINATION "${ZUV_INSTALL_CMAKEDIR}" COMPONENT development EXCLUDE_FROM_ALL)

# pkg-config files: prefix is the prefix they are installed to, known only at install time
# (`cmake --install --prefix`, and cpack's /usr); consumers of a staged tree use --define-prefix.
set(ZUV_PC_PREFIX "@CMAKE_INSTALL_PREFIX@")
_zuv_prefixed_path(ZUV_PC_WRAPPER_DIR "\${prefix}" "${ZUV_INSTALL_WRAPPER_DIR}")
_zuv_prefixed_path(ZUV_PC_PLUGIN_DIR "\${prefix}" "${ZUV_INSTALL_PLUGIN_DIR}")
_zuv_prefixed_path(ZUV_PC_CAMERA_LIBDIR "\${prefix}" "${ZUV_INSTALL_CAMERA_LIBDIR}")
_zuv_prefixed_path(ZUV_PC_INCLUDEDIR "\${prefix}" "${ZUV_INSTALL_INCLUDEDIR}")
_zuv_prefixed_path(ZUV_PC_CAMERA_INCLUDEDIR "\${prefix}" "${ZUV_INSTALL_CAMERA_INCLUDEDIR}")
# The camera library directory in the search path too, where it differs from the library's own.
set(ZUV_PC_WRAPPER_CAMERA_RUNPATH "")
if(NOT ZUV_INSTALL_CAMERA_LIBDIR STREQUAL ZUV_INSTALL_WRAPPER_DIR)
  set(ZUV_PC_WRAPPER_CAMERA_RUNPATH " -Wl,-rpath,\${camera_libdir}")
endif()
set(ZUV_PC_PLUGIN_CAMERA_RUNPATH "")
if(NOT ZUV_INSTALL_CAMERA_LIBDIR STREQUAL ZUV_INSTALL_PLUGIN_DIR)
  set(ZUV_PC_PLUGIN_CAMERA_RUNPATH " -Wl,-rpath,\${camera_libdir}")
endif()
foreach(pc IN ITEMS zuvmldw zuvcustomization)
  set(template "${PROJECT_BINARY_DIR}/package/${pc}.pc.in")
  set(generated "${PROJECT_BINARY_DIR}/package/${pc}.pc")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in" "${template}" @ONLY)
  install(CODE "configure_file(\"${template}\" \"${generated}\" @ONLY)"
    COMPONENT development EXCLUDE_FROM_ALL)
  install(FILES "${generated}"
    DESTINATION "${ZUV_INSTALL_PKGCONFIGDIR}" COMPONENT development EXCLUDE_FROM_ALL)
endforeach()
