# OpenCV for the development stack, as interface targets: zuv::opencv_dnn (dnn, imgproc, core)
# for the engine driver, zuv::opencv_imgproc (imgproc, core) for mldw-run's contact sheets.
#
# Host builds use Debian's installed libopencv-*-dev. Cross builds use the target's packages
# unpacked into ZUV_OPENCV_SYSROOT (scripts/aarch64-opencv-sysroot.sh), never the host's. The
# -dev packages carry no CMake or pkg-config files of their own (those come with the whole of
# libopencv-dev), so the paths are Debian's multiarch layout. A missing part ends the
# configuration, saying where it comes from and which switch builds without it.
include_guard(GLOBAL)

# Read by every folder that includes this file: cached, as include_guard reads it once.
if(CMAKE_CROSSCOMPILING)
  set(ZUV_OPENCV_SYSROOT "${PROJECT_BINARY_DIR}/opencv-sysroot" CACHE PATH
      "Target's OpenCV packages unpacked by scripts/aarch64-opencv-sysroot.sh")
  set(ZUV_OPENCV_ROOT "${ZUV_OPENCV_SYSROOT}" CACHE INTERNAL "")
else()
  set(ZUV_OPENCV_ROOT "" CACHE INTERNAL "")
endif()
if(CMAKE_CROSSCOMPILING)
  # The libraries' own dependencies, for the linker; at run time the device roots that run
  # programs linked with OpenCV hold them (platform/enginedriver, the top-level root).
  set(ZUV_OPENCV_RUNTIME_DIR "${ZUV_OPENCV_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE INTERNAL "")
endif()

#   zuv_opencv_target(<name> FOR <who> SWITCH <-Dswitch=OFF> HEADER <opencv2 header>
#                     DEV <Debian -dev package> MODULES <module>...)
# Defines zuv::<name>, linking the MODULES (highest first, as the linker wants them).
function(zuv_opencv_target name)
  cmake_parse_arguments(ARG "" "FOR;SWITCH;HEADER;DEV" "MODULES" ${ARGN})
  if(TARGET zuv::${name})
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(hint "run scripts/aarch64-opencv-sysroot.sh ${ZUV_OPENCV_SYSROOT}")
    if(NOT EXISTS "${ZUV_OPENCV_SYSROOT}/.complete")
      message(FATAL_ERROR "${ARG_FOR}: no target OpenCV in ${ZUV_OPENCV_SYSROOT}: ${hint}, "
                          "or configure with ${ARG_SWITCH}")
    endif()
  else()
    set(hint "install ${ARG_DEV} (scripts/install-deps.sh)")
  endif()
  set(root "${ZUV_OPENCV_ROOT}")
  set(libs "")
  foreach(module IN LISTS ARG_MODULES)
    list(APPEND libs "${root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libopencv_${module}.so")
  endforeach()
  foreach(file IN LISTS libs ITEMS "${root}/usr/include/opencv4/opencv2/${ARG_HEADER}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${ARG_FOR}: ${file} not found: ${hint}, or configure with ${ARG_SWITCH}")
    endif()
  endforeach()
  add_library(zuv_${name} INTERFACE)
  # SYSTEM: OpenCV's headers are not ours to keep free of warnings.
  target_include_directories(zuv_${name} SYSTEM INTERFACE
    "${root}/usr/include/opencv4"
    "${root}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/opencv4")
  target_link_libraries(zuv_${name} INTERFACE ${libs})
  if(CMAKE_CROSSCOMPILING)
    target_link_options(zuv_${name} INTERFACE "LINKER:-rpath-link,${ZUV_OPENCV_RUNTIME_DIR}")
  endif()
  add_library(zuv::${name} ALIAS zuv_${name})
endfunction()
