# OpenCV's dnn module (with core and imgproc) for the engine driver, as target zuv::opencv_dnn.
#
# Host builds use Debian's installed libopencv-{core,imgproc,dnn}-dev. Cross builds use the
# target's packages unpacked into ZUV_OPENCV_SYSROOT (scripts/aarch64-opencv-sysroot.sh),
# never the host's. The -dev packages carry no CMake or pkg-config files of their own (those
# come with the whole of libopencv-dev), so the paths are Debian's multiarch layout.
# ZUV_OPENCV_FOUND says whether it was found; without it the engine driver is left out.
set(ZUV_OPENCV_FOUND FALSE)
if(TARGET zuv::opencv_dnn)
  set(ZUV_OPENCV_FOUND TRUE)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  set(ZUV_OPENCV_SYSROOT "${PROJECT_BINARY_DIR}/opencv-sysroot" CACHE PATH
      "Target's OpenCV packages unpacked by scripts/aarch64-opencv-sysroot.sh")
  if(NOT EXISTS "${ZUV_OPENCV_SYSROOT}/.complete")
    return()
  endif()
  set(_zuv_cv_root "${ZUV_OPENCV_SYSROOT}")
else()
  set(_zuv_cv_root "")
endif()
set(_zuv_cv_libdir "${_zuv_cv_root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
set(_zuv_cv_libs "")
foreach(module IN ITEMS dnn imgproc core)
  if(NOT EXISTS "${_zuv_cv_libdir}/libopencv_${module}.so")
    return()
  endif()
  list(APPEND _zuv_cv_libs "${_zuv_cv_libdir}/libopencv_${module}.so")
endforeach()
if(NOT EXISTS "${_zuv_cv_root}/usr/include/opencv4/opencv2/dnn.hpp")
  return()
endif()

add_library(zuv_opencv_dnn INTERFACE)
# SYSTEM: OpenCV's headers are not ours to keep free of warnings.
target_include_directories(zuv_opencv_dnn SYSTEM INTERFACE
  "${_zuv_cv_root}/usr/include/opencv4"
  "${_zuv_cv_root}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}/opencv4")
target_link_libraries(zuv_opencv_dnn INTERFACE ${_zuv_cv_libs})
if(CMAKE_CROSSCOMPILING)
  # The libraries' own dependencies, for the linker; at run time the engine's device root
  # holds them (cmake/ZuvEngineDeviceRoot.cmake).
  # A cache entry: the device root is staged from the top-level directory.
  set(ZUV_OPENCV_RUNTIME_DIRS "${_zuv_cv_libdir}" CACHE INTERNAL "")
  foreach(dir IN LISTS ZUV_OPENCV_RUNTIME_DIRS)
    target_link_options(zuv_opencv_dnn INTERFACE "LINKER:-rpath-link,${dir}")
  endforeach()
endif()
add_library(zuv::opencv_dnn ALIAS zuv_opencv_dnn)
set(ZUV_OPENCV_FOUND TRUE)
