# Device roots in the build tree: folders that hold files at their device paths, for running
# target programs as on the device.
#
# Host builds point the loader shim at one ($ZUV_DEVICE_ROOT, or a test's own setting); cross
# builds run target programs under qemu with one as the emulator's root (-L), where it also
# holds the target's C library as /lib.

# The device's driver path, where a root's DRIVER goes.
set(ZUV_DEVICE_DRIVER_PATH "/usr/lib/camera/components/libmldriver.so.0")

# What installs with the device image's components (zuvmldw, zuvcustomization, standins);
# zuv_install_library adds to it. Read when the build is generated, so a root can be declared
# before the install rules.
add_custom_target(zuv_device_image)

# <out>: the command prefix that runs a target program with <dir> as its device root, empty on
# the host. qemu-aarch64 -L opens an absolute path inside the root when the file exists there
# and silently falls back to the host's file otherwise; the roots hold the target's C library
# and the device's /usr/lib/camera, so the unchanged device paths reach target files, and the
# tests of device loading prove that nothing of the host's architecture is ever mapped.
function(zuv_emulator_for_root out dir)
  if(CMAKE_CROSSCOMPILING)
    set(${out} ${ZUV_TARGET_EMULATOR} -L "${dir}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Target programs run with the reference device root unless a target says otherwise. The
# emulator is named by our toolchain file, on the command line, or as CMake's own
# CMAKE_CROSSCOMPILING_EMULATOR by an SDK's toolchain file. Building what ships needs none:
# without one, the tests are built but not registered, since nothing could run them.
if(CMAKE_CROSSCOMPILING)
  if(NOT ZUV_TARGET_EMULATOR AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(ZUV_TARGET_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set(ZUV_TARGET_EMULATOR "${ZUV_TARGET_EMULATOR}" CACHE STRING
      "Emulator that runs target programs in a cross build (e.g. qemu-aarch64); empty: tests are not registered")
  if(ZUV_TARGET_EMULATOR)
    zuv_emulator_for_root(CMAKE_CROSSCOMPILING_EMULATOR "${ZUV_DEVICE_ROOT_DIR}")
    set(ZUV_RUN_TARGET_PROGRAMS ON)
  else()
    set(ZUV_RUN_TARGET_PROGRAMS OFF)
  endif()
else()
  set(ZUV_RUN_TARGET_PROGRAMS ON)
endif()

# zuv_add_device_root(<target> DIR <dir> [DEVICE_IMAGE] [DRIVER <target>]
#                     [FILES <device dir> <file>...] [LINK <device path> <host path>])
# Target <target> (built by default) stages <dir>, from scratch each time, so that a file
# dropped from what goes in leaves the root as well:
#   DEVICE_IMAGE  the device image's runtime files, staged by the project's own install rules so
#                 the root cannot drift from the packages; in cross builds also the target's C
#                 library, with an empty loader cache and preload list so that the host's (of
#                 another architecture) are never read by the target's loader
#   DRIVER        that module at the driver's device path (over the image's reference driver)
#   FILES         files copied into a device folder
#   LINK          a device path that is a link to a folder of the build host
function(zuv_add_device_root target)
  cmake_parse_arguments(ARG "DEVICE_IMAGE" "DIR;DRIVER" "FILES;LINK" ${ARGN})
  if(NOT ARG_DIR OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zuv_add_device_root(${target}): DIR needed; unknown ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(root "${ARG_DIR}")
  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${root}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${root}/usr/lib")
  set(depends "")
  if(ARG_DEVICE_IMAGE)
    if(DEFINED ZUV_TARGET_LIBC_DIR)
      list(APPEND commands
        COMMAND ${CMAKE_COMMAND} -E create_symlink "${ZUV_TARGET_LIBC_DIR}" "${root}/lib"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${root}/etc"
        COMMAND ${CMAKE_COMMAND} -E touch "${root}/etc/ld.so.cache" "${root}/etc/ld.so.preload")
    endif()
    foreach(component IN ITEMS zuvmldw zuvcustomization standins)
      list(APPEND commands
        COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${root}"
                ${CMAKE_COMMAND} --install "${PROJECT_BINARY_DIR}" --component ${component}
                --config $<CONFIG>)
    endforeach()
    list(APPEND depends "$<TARGET_PROPERTY:zuv_device_image,ZUV_INSTALLED_TARGETS>")
  endif()
  if(ARG_LINK)
    list(LENGTH ARG_LINK count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "zuv_add_device_root(${target}): LINK <device path> <host path>")
    endif()
    list(GET ARG_LINK 0 device_path)
    list(GET ARG_LINK 1 host_path)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E create_symlink "${host_path}" "${root}${device_path}")
  endif()
  if(ARG_DRIVER)
    cmake_path(GET ZUV_DEVICE_DRIVER_PATH PARENT_PATH driver_dir)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory "${root}${driver_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${ARG_DRIVER}>" "${root}${ZUV_DEVICE_DRIVER_PATH}")
    list(APPEND depends ${ARG_DRIVER})
  endif()
  if(ARG_FILES)
    list(POP_FRONT ARG_FILES device_dir)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory "${root}${device_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy ${ARG_FILES} "${root}${device_dir}")
    list(APPEND depends ${ARG_FILES})
  endif()
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.stamp")
  add_custom_command(OUTPUT "${stamp}"
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${depends}
    COMMENT "Staging the device root ${root}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
endfunction()
