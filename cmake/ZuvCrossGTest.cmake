# GoogleTest for a cross build: Debian's googletest source package compiled for the target,
# under the same target names that find_package(GTest) gives on the host.

set(ZUV_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources built for the target in cross builds (Debian package googletest)")
if(NOT EXISTS "${ZUV_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${ZUV_GTEST_SOURCE_DIR}: install the "
                      "Debian package googletest or set ZUV_GTEST_SOURCE_DIR")
endif()

# Test libraries never ship: keep them out of install rules and packages, and static so the
# test programs need nothing from the device beyond the C and C++ runtime.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
block()
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory("${ZUV_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
endblock()
# googletest (1.11 and later) defines the GTest:: aliases itself.
set(GTest_FOUND TRUE)
