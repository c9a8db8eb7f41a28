# ONNX's C++ library (parser, checker) for the engine driver, as target zuv::onnx.
#
# Host builds use Debian's installed libonnx-dev and libprotobuf-dev. Cross builds use the
# target's packages unpacked into the same sysroot as OpenCV (scripts/aarch64-opencv-sysroot.sh),
# never the host's: the headers are the same, the libraries are arm64. ONNX's CMake package
# names the host's paths, so the cross build names the sysroot's files itself.
# ZUV_ONNX_FOUND says whether it was found; the engine driver needs it.
set(ZUV_ONNX_FOUND FALSE)

if(CMAKE_CROSSCOMPILING)
  if(NOT DEFINED ZUV_OPENCV_SYSROOT OR NOT EXISTS "${ZUV_OPENCV_SYSROOT}/.complete")
    return()
  endif()
  set(_zuv_onnx_root "${ZUV_OPENCV_SYSROOT}")
else()
  set(_zuv_onnx_root "")
endif()
set(_zuv_onnx_libdir "${_zuv_onnx_root}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
set(_zuv_onnx_libs "")
foreach(library IN ITEMS onnx onnx_proto protobuf)
  if(NOT EXISTS "${_zuv_onnx_libdir}/lib${library}.so")
    return()
  endif()
  list(APPEND _zuv_onnx_libs "${_zuv_onnx_libdir}/lib${library}.so")
endforeach()
if(NOT EXISTS "${_zuv_onnx_root}/usr/include/onnx/onnx_pb.h" OR
   NOT EXISTS "${_zuv_onnx_root}/usr/include/google/protobuf/message.h")
  return()
endif()

add_library(zuv_onnx INTERFACE)
# SYSTEM: ONNX's and protobuf's headers are not ours to keep free of warnings.
target_include_directories(zuv_onnx SYSTEM INTERFACE "${_zuv_onnx_root}/usr/include")
# As ONNX's own CMake package sets them: the ONNX-ML flavour of the protos, namespace onnx.
target_compile_definitions(zuv_onnx INTERFACE ONNX_NAMESPACE=onnx ONNX_ML=1)
target_link_libraries(zuv_onnx INTERFACE ${_zuv_onnx_libs})
if(CMAKE_CROSSCOMPILING)
  # protobuf's own dependencies (zlib) are in the sysroot too, for the linker of a program.
  target_link_options(zuv_onnx INTERFACE "LINKER:-rpath-link,${_zuv_onnx_libdir}")
endif()
add_library(zuv::onnx ALIAS zuv_onnx)
set(ZUV_ONNX_FOUND TRUE)
