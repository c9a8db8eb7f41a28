# A device root in the build tree: the runtime files of the device image at their device
# paths, staged by the project's own install rules so it cannot drift from the packages.
#
# Host builds point the loader shim at it ($ZUV_DEVICE_ROOT); cross builds run target
# programs under qemu with it as the emulator's root (-L), where it also holds the target's
# C library as /lib.
if(NOT DEFINED ZUV_DEVICE_ROOT_DIR)
  set(ZUV_DEVICE_ROOT_DIR "${PROJECT_BINARY_DIR}/device-root")
endif()

get_property(_zuv_device_targets GLOBAL PROPERTY ZUV_INSTALLED_TARGETS)
set(_zuv_stamp "${PROJECT_BINARY_DIR}/CMakeFiles/zuv_device_root.stamp")
set(_zuv_install_commands "")
foreach(component IN ITEMS zuvmldw zuvcustomization standins)
  list(APPEND _zuv_install_commands
    COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${ZUV_DEVICE_ROOT_DIR}"
            ${CMAKE_COMMAND} --install "${PROJECT_BINARY_DIR}" --component ${component}
            --config $<CONFIG>)
endforeach()
set(_zuv_libc_commands "")
if(DEFINED ZUV_TARGET_LIBC_DIR)
  # The target's own loader and C library, and an empty loader cache and preload list so
  # that the host's (of another architecture) are never read by the target's loader.
  list(APPEND _zuv_libc_commands
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${ZUV_TARGET_LIBC_DIR}" "${ZUV_DEVICE_ROOT_DIR}/lib"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${ZUV_DEVICE_ROOT_DIR}/etc"
    COMMAND ${CMAKE_COMMAND} -E touch "${ZUV_DEVICE_ROOT_DIR}/etc/ld.so.cache"
                                      "${ZUV_DEVICE_ROOT_DIR}/etc/ld.so.preload")
endif()

# Rebuilt from scratch, so a file dropped from the install rules leaves the root as well.
add_custom_command(OUTPUT "${_zuv_stamp}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${ZUV_DEVICE_ROOT_DIR}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${ZUV_DEVICE_ROOT_DIR}"
  ${_zuv_libc_commands}
  ${_zuv_install_commands}
  COMMAND ${CMAKE_COMMAND} -E touch "${_zuv_stamp}"
  DEPENDS ${_zuv_device_targets}
  COMMENT "Staging the device root in ${ZUV_DEVICE_ROOT_DIR}"
  VERBATIM)
add_custom_target(zuv_device_root ALL DEPENDS "${_zuv_stamp}")
