# Per-target settings, so consumers of our libraries never inherit our flags.

# The same warnings for all our code, stand-ins and tests included. They are errors in the
# developer and CI presets only: a packager's newer compiler may warn where ours does not, and
# that must not break a build of released sources.
option(ZUV_WARNINGS_AS_ERRORS "Treat warnings in our own code as errors (the developer and CI presets)" OFF)
function(zuv_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wformat=2 -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
    $<$<BOOL:${ZUV_WARNINGS_AS_ERRORS}>:-Werror>)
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

# A program that ships to development hosts and devices (the bring-up tools), hardened as the
# libraries are: checked libc calls and canaries, and a dynamic section that is read-only once
# every symbol has been bound at start.
function(zuv_hardened_program target)
  zuv_target_hardening(${target})
  target_link_options(${target} PRIVATE "LINKER:-z,relro" "LINKER:-z,now" "LINKER:-z,noexecstack")
endfunction()

# Every program and library the project builds, from dir down, in the order of the folders.
function(zuv_project_binaries out dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  set(binaries "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND binaries ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zuv_project_binaries(more "${subdir}")
    list(APPEND binaries ${more})
  endforeach()
  set(${out} "${binaries}" PARENT_SCOPE)
endfunction()

# Build-tree folders of the project's shared libraries that target links, directly or through
# the libraries it links: where the build-tree copy finds them.
function(_zuv_build_library_dirs out target)
  set(dirs "")
  set(seen "")
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending "")
  endif()
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND dirs "$<TARGET_FILE_DIR:${item}>")
    endif()
    get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      get_target_property(more ${item} LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
    endif()
  endwhile()
  list(REMOVE_DUPLICATES dirs)
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

# CMake links a program or library whose search path changes at install with its build-tree
# search path and one empty entry more, room it keeps for its own edit at install; the loader
# reads an empty entry as the current directory, so a libm.so.6 planted there would run inside
# a build-tree tool. Such targets are therefore linked with their build-tree folders alone, as
# their install search path, and the install rules change that to the real one (INSTALL_RPATH
# as the target set it) in each installed copy, for every component. Called once the whole
# project has been read.
function(zuv_install_rpath_without_empty_entry)
  zuv_project_binaries(binaries "${PROJECT_SOURCE_DIR}")
  set(code "")
  foreach(target IN LISTS binaries)
    get_target_property(device_rpath ${target} INSTALL_RPATH)
    get_target_property(with_install_rpath ${target} BUILD_WITH_INSTALL_RPATH)
    get_target_property(skip_build_rpath ${target} SKIP_BUILD_RPATH)
    if(NOT device_rpath OR with_install_rpath OR skip_build_rpath)
      continue()
    endif()
    _zuv_build_library_dirs(build_dirs ${target})
    get_target_property(extra_dirs ${target} BUILD_RPATH)
    if(extra_dirs)
      list(APPEND build_dirs ${extra_dirs})
    endif()
    if(NOT build_dirs)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_dirs}")
    list(JOIN build_dirs ":" build_rpath)
    list(JOIN device_rpath ":" device_rpath)
    string(APPEND code "
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  get_filename_component(name \"\${file}\" NAME)
  if(name STREQUAL \"$<TARGET_FILE_NAME:${target}>\" AND EXISTS \"\$ENV{DESTDIR}\${file}\")
    file(RPATH_CHANGE FILE \"\$ENV{DESTDIR}\${file}\" OLD_RPATH \"${build_rpath}\" NEW_RPATH \"${device_rpath}\")
  endif()
endforeach()")
  endforeach()
  if(code)
    install(CODE "${code}" ALL_COMPONENTS)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL zuv_install_rpath_without_empty_entry)

# A program in the camera process's role on the build host: a tool, an example, a test or a
# benchmark. The shipped libraries find libzuvlog and libkrencommonutils through the device's
# library directory (their RUNPATH), which the build host does not have; so the program links
# them itself (or test doubles with their SONAMEs), found through its own build RUNPATH, and the
# loader reuses them by SONAME. --no-as-needed keeps them NEEDED where the program calls nothing
# of them. Installed, such a program finds them in the camera library directory.
function(zuv_host_program target)
  zuv_target_warnings(${target})
  target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ZUV_CAMERA_LIBDIR}")
endfunction()
