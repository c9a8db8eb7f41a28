# Sanitizer builds: ZUV_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer) or
# ZUV_SANITIZE=thread (ThreadSanitizer) instruments every target of this build.
#
# This is a property of the whole build, not a usage requirement of any target: the options are
# set for this directory tree only and never reach a consumer through an INTERFACE property.
# It has to cover every target, the stand-ins and test doubles included, because ThreadSanitizer
# reports false races on memory touched by uninstrumented code, and AddressSanitizer misses
# overflows into objects allocated by code it cannot see. The shipped libraries then depend on
# the sanitizer runtime (libasan, libubsan, libtsan), so such a build is for testing only.
set(ZUV_SANITIZE "" CACHE STRING "Instrument the whole build: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set_property(CACHE ZUV_SANITIZE PROPERTY STRINGS "" address thread)

# What the build is instrumented with, as the compiler sees it: the same whether it comes from
# ZUV_SANITIZE, the fuzzing build or -fsanitize= in CMAKE_CXX_FLAGS (as a distribution's
# sanitizer build or a consumer gives it). Everything that depends on a sanitizer reads
# ZUV_SANITIZED ("", address or thread), never the option or the compiler's macros on its own.
function(_zuv_detect_sanitizer)
  include(CheckCXXSourceCompiles)
  get_directory_property(options COMPILE_OPTIONS)
  list(JOIN options " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(detected "")
  foreach(kind IN ITEMS address thread)
    string(TOUPPER "${kind}" macro)
    # The compiler's flags can change between runs: never a cached answer.
    unset(ZUV_COMPILER_SANITIZES_${kind} CACHE)
    check_cxx_source_compiles("
#if defined(__has_feature)
#if __has_feature(${kind}_sanitizer)
#define ZUV_FOUND 1
#endif
#endif
#if defined(__SANITIZE_${macro}__)
#define ZUV_FOUND 1
#endif
#if !defined(ZUV_FOUND)
#error not instrumented
#endif
int zuv_instrumented;" ZUV_COMPILER_SANITIZES_${kind})
    if(ZUV_COMPILER_SANITIZES_${kind})
      set(detected ${kind})
    endif()
  endforeach()
  set(ZUV_SANITIZED "${detected}" PARENT_SCOPE)
endfunction()

if(ZUV_SANITIZE STREQUAL "")
  _zuv_detect_sanitizer()
  if(ZUV_SANITIZED)
    message(STATUS "Sanitizer from the compiler flags: ${ZUV_SANITIZED}")
  endif()
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(FATAL_ERROR "ZUV_SANITIZE needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
endif()

if(ZUV_SANITIZE STREQUAL "address")
  # Every finding ends the process: a report that only prints would let a test pass.
  set(zuv_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(ZUV_SANITIZE STREQUAL "thread")
  set(zuv_sanitizer_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "ZUV_SANITIZE is '${ZUV_SANITIZE}'; expected empty, 'address' or 'thread'")
endif()

# Frame pointers give the runtimes' reports whole stacks at little cost.
add_compile_options(${zuv_sanitizer_flags} -fno-omit-frame-pointer)
add_link_options(${zuv_sanitizer_flags})
message(STATUS "Sanitizers: ${zuv_sanitizer_flags}")
_zuv_detect_sanitizer()
unset(zuv_sanitizer_flags)
