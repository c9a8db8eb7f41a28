# The engine driver's install rules and its device root in the build tree.
#
# The engine driver is also called libmldriver.so.0, so it never goes where a device's
# driver lives. Installed (component enginedriver, only when named), it gets a device root of
# its own below the prefix, lib/zuvcamera/engine-root, for `mldw-run --device-root` on a
# development host; its example models go beside it, at their device paths.
#
# In the build tree, ZUV_ENGINE_DEVICE_ROOT_DIR is a whole device root like the reference
# one (cmake/ZuvDeviceRoot.cmake), with the engine driver and the models in place of the
# reference driver; in cross builds also the target's OpenCV, for qemu-aarch64 -L.
if(NOT TARGET enginedriver)
  return()
endif()

set(ZUV_INSTALL_ENGINE_ROOT "lib/zuvcamera/engine-root" CACHE STRING
    "Device root of the engine driver for development hosts (default lib/zuvcamera/engine-root)")
set(ZUV_ENGINE_MODEL_DEVICE_DIR "/usr/lib/camera/models/engine")
install(TARGETS enginedriver
  LIBRARY DESTINATION "${ZUV_INSTALL_ENGINE_ROOT}/usr/lib/camera/components"
  COMPONENT enginedriver EXCLUDE_FROM_ALL NAMELINK_SKIP)
install(FILES ${ZUV_ENGINE_MODEL_FILES}
  DESTINATION "${ZUV_INSTALL_ENGINE_ROOT}${ZUV_ENGINE_MODEL_DEVICE_DIR}"
  COMPONENT enginedriver EXCLUDE_FROM_ALL)

set(ZUV_ENGINE_DEVICE_ROOT_DIR "${PROJECT_BINARY_DIR}/engine-device-root")
set(_zuv_engine_root "${ZUV_ENGINE_DEVICE_ROOT_DIR}")
set(_zuv_engine_stamp "${PROJECT_BINARY_DIR}/CMakeFiles/zuv_engine_device_root.stamp")
set(_zuv_engine_commands "")
foreach(component IN ITEMS zuvmldw zuvcustomization standins)
  list(APPEND _zuv_engine_commands
    COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${_zuv_engine_root}"
            ${CMAKE_COMMAND} --install "${PROJECT_BINARY_DIR}" --component ${component}
            --config $<CONFIG>)
endforeach()
if(DEFINED ZUV_TARGET_LIBC_DIR)
  list(APPEND _zuv_engine_commands
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${ZUV_TARGET_LIBC_DIR}" "${_zuv_engine_root}/lib"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_zuv_engine_root}/etc"
    COMMAND ${CMAKE_COMMAND} -E touch "${_zuv_engine_root}/etc/ld.so.cache"
                                      "${_zuv_engine_root}/etc/ld.so.preload")
endif()
if(ZUV_OPENCV_RUNTIME_DIRS)
  list(APPEND _zuv_engine_commands
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${ZUV_OPENCV_RUNTIME_DIRS}"
            "${_zuv_engine_root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
add_custom_command(OUTPUT "${_zuv_engine_stamp}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_zuv_engine_root}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_zuv_engine_root}/usr/lib"
  ${_zuv_engine_commands}
  COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:enginedriver>"
          "${_zuv_engine_root}/usr/lib/camera/components/libmldriver.so.0"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_zuv_engine_root}${ZUV_ENGINE_MODEL_DEVICE_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy ${ZUV_ENGINE_MODEL_FILES} "${_zuv_engine_root}${ZUV_ENGINE_MODEL_DEVICE_DIR}"
  COMMAND ${CMAKE_COMMAND} -E touch "${_zuv_engine_stamp}"
  DEPENDS ${_zuv_device_targets} enginedriver ${ZUV_ENGINE_MODEL_FILES}
  COMMENT "Staging the engine driver's device root in ${_zuv_engine_root}"
  VERBATIM)
add_custom_target(zuv_engine_device_root ALL DEPENDS "${_zuv_engine_stamp}")
