# Per-target settings, so consumers of our libraries never inherit our flags.

# Warnings are errors in our own code; stand-ins and tests get the same treatment.
function(zuv_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Wformat=2 -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference)
endfunction()

# Compile-time hardening of code that ships: stack canaries in every function with a local
# array or an address-taken local, and checked libc calls wherever the optimiser knows a
# buffer's size (_FORTIFY_SOURCE does nothing without optimisation, so not in Debug). Link-time
# hardening (RELRO, BIND_NOW, no executable stack) is part of zuv_shipped_library.
function(zuv_target_hardening target)
  target_compile_options(${target} PRIVATE
    -fstack-protector-strong
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endfunction()

# A shared library as it ships to the device: hidden symbols unless exported on purpose,
# the given SONAME, and the camera stack's library directory as RUNPATH (never a build path).
# VERSION_SCRIPT pins the exported symbol table; template instantiations of standard
# library types would otherwise leak out with default visibility.
function(zuv_shipped_library target)
  cmake_parse_arguments(ARG "" "SONAME;VERSION_SCRIPT" "" ${ARGN})
  zuv_target_warnings(${target})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    NO_SONAME ON
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${ZUV_CAMERA_LIBDIR}")
  target_link_options(${target} PRIVATE
    "LINKER:-soname,${ARG_SONAME}"
    "LINKER:--no-undefined"
    "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack"
    "LINKER:--enable-new-dtags")
  if(ARG_VERSION_SCRIPT)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${ARG_VERSION_SCRIPT}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${ARG_VERSION_SCRIPT}")
  endif()
  zuv_target_hardening(${target})
endfunction()
