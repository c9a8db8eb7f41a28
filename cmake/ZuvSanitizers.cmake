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

if(ZUV_SANITIZE STREQUAL "")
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
unset(zuv_sanitizer_flags)
