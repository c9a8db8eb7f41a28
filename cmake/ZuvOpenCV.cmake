# OpenCV's dnn module (with core and imgproc) for the engine driver, as target zuv::opencv_dnn.
#
# Host builds use Debian's installed libopencv-{core,imgproc,dnn}-dev. Cross builds use the
# target's packages unpacked into ZUV_OPENCV_SYSROOT (scripts/aarch64-opencv-sysroot.sh),
# never the host's. The -dev packages carry no CMake or pkg-config files of their own (those
# come with the whole of libopencv-dev), so the paths are Debian's multiarch layout. A missing
# part ends the configuration, saying where it comes from.
if(CMAKE_CROSSCOMPILING)
  set(ZUV_OPENCV_SYSROOT "${PROJECT_BINARY_DIR}/opencv-sysroot" CACHE PATH
      "Target's OpenCV packages unpacked by scripts/aarch64-opencv-sysroot.sh")
  set(_zuv_cv_root "${ZUV_OPENCV_SYSROOT}")
  set(_zuv_cv_hint "run scripts/aarch64-opencv-sysroot.sh ${ZUV_OPENCV_SYSROOT}")
  if(NOT EXISTS "${ZUV_OPENCV_SYSROOT}/.complete")
    message(FATAL_ERROR "Engine driver: no target OpenCV in ${ZUV_OPENCV_SYSROOT}: ${_zuv_cv_hint}, "
                        "or configure with -DZUV_BUILD_ENGINE_DRIVER=OFF")
  endif()
else()
  set(_zuv_cv_root "")
  set(_zuv_cv_hint "install libopencv-dnn-dev (scripts/install-deps.sh)")
endif()
set(_zuv_cv_libdir "${_zuv_cv_root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
set(_zuv_cv_libs "")
foreach(module IN ITEMS dnn imgproc core)
  list(APPEND _zuv_cv_libs "${_zuv_cv_libdir}/libopencv_${module}.so")
endforeach()
foreach(file IN LISTS _zuv_cv_libs ITEMS "${_zuv_cv_root}/usr/include/opencv4/opencv2/dnn.hpp")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Engine driver: ${file} not found: ${_zuv_cv_hint}, "
                        "or configure with -DZUV_BUILD_ENGINE_DRIVER=OFF")
  endif()
endforeach()

add_library(zuv_opencv_dnn INTERFACE)
# SYSTEM: OpenCV's headers are not ours to keep free of warnings.
target_include_directories(zuv_opencv_dnn SYSTEM INTERFACE
  "${_zuv_cv_root}/usr/include/opencv4"
  "${_zuv_cv_root}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/opencv4")
target_link_libraries(zuv_opencv_dnn INTERFACE ${_zuv_cv_libs})
if(CMAKE_CROSSCOMPILING)
  # The libraries' own dependencies, for the linker; at run time the engine's device root
  # holds them (platform/enginedriver).
  set(ZUV_OPENCV_RUNTIME_DIR "${_zuv_cv_libdir}")
  target_link_options(zuv_opencv_dnn INTERFACE "LINKER:-rpath-link,${ZUV_OPENCV_RUNTIME_DIR}")
endif()
add_library(zuv::opencv_dnn ALIAS zuv_opencv_dnn)
