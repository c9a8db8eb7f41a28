# Helpers of the test suite and the benchmarks: test programs and fake inference drivers.

# A test program: warnings as errors, GoogleTest, and one process per test case, because
# the wrapper is one object per process that no test can reset. PRE_TEST discovery keeps
# cross builds from running target binaries at build time.
function(zuv_add_test_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  zuv_host_program(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${ARG_PROPERTIES})
endfunction()

# A fake libmldriver.so.0: a complete shared object as a vendor ships it, loaded with dlopen
# only, so a module. Every symbol must resolve at link time unless ALLOW_UNDEFINED: a driver
# that needs one nobody defines is itself a case the loader has to refuse.
#   zuv_fake_driver(<target> SOURCES ... [DEFINITIONS ...] [LIBRARIES ...]
#                   [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir] [ALLOW_UNDEFINED])
function(zuv_fake_driver target)
  cmake_parse_arguments(ARG "ALLOW_UNDEFINED" "OUTPUT_NAME;OUTPUT_DIRECTORY" "SOURCES;DEFINITIONS;LIBRARIES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  zuv_target_warnings(${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/api/mld")
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  if(NOT ARG_ALLOW_UNDEFINED)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${ARG_OUTPUT_NAME}")
  endif()
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  endif()
endfunction()

# A shared object's interface as the loader sees it, checked by tests/artifacts/CheckElf.cmake:
#   zuv_add_elf_interface_test(<test> <target> SONAME <name> [RUNPATH <path>]
#                              [EXPORTS <symbol>...] [NEEDED <library>...] [ABSENT_FLAGS <flag>...])
function(zuv_add_elf_interface_test test target)
  cmake_parse_arguments(ARG "" "SONAME;RUNPATH" "EXPORTS;NEEDED;ABSENT_FLAGS" ${ARGN})
  set(args -DREADELF=${CMAKE_READELF} -DLIBRARY=$<TARGET_FILE:${target}> -DSONAME=${ARG_SONAME})
  if(DEFINED ARG_RUNPATH)
    list(APPEND args -DRUNPATH=${ARG_RUNPATH})
  endif()
  foreach(field IN ITEMS EXPORTS NEEDED ABSENT_FLAGS)
    if(ARG_${field})
      string(REPLACE ";" "\\;" value "${ARG_${field}}")
      list(APPEND args "-D${field}=${value}")
    endif()
  endforeach()
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} ${args} -DMODE=interface -P "${PROJECT_SOURCE_DIR}/tests/artifacts/CheckElf.cmake")
endfunction()
