# Read by the install scripts themselves: gives every directory that an install creates the
# default directory permissions, whatever the installer's umask.
# file(INSTALL) creates missing directories with mkdir(), whose mode the umask still narrows,
# so under umask 077 an install or a Debian package made one would leave /usr/lib/camera to
# root alone and a camera service running as another user could not load the libraries.
# Directories that existed before the install keep their modes: they are the system's.

# Every directory that the install rules of the project would create, absent so far: the
# destinations in the given install scripts and their parents, inside DESTDIR.
function(zuv_missing_install_dirs out scripts)
  set(missing "")
  set(root "$ENV{DESTDIR}")
  string(REGEX REPLACE "/+$" "" root "${root}")
  foreach(script IN LISTS scripts)
    if(NOT EXISTS "${script}")
      continue()
    endif()
    file(STRINGS "${script}" lines REGEX "file\\(INSTALL DESTINATION \"[^\"]*\"")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "file\\(INSTALL DESTINATION \"([^\"]*)\"" _ "${line}")
      string(CONFIGURE "${CMAKE_MATCH_1}" dir)
      if(NOT IS_ABSOLUTE "${dir}")
        continue()
      endif()
      set(dir "${root}${dir}")
      cmake_path(NORMAL_PATH dir)
      string(REGEX REPLACE "/+$" "" dir "${dir}")
      while(NOT EXISTS "${dir}" AND NOT dir STREQUAL root AND NOT dir STREQUAL "")
        list(APPEND missing "${dir}")
        cmake_path(GET dir PARENT_PATH dir)
      endwhile()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

# The directories of dirs that the install has created since, with the given permissions.
function(zuv_set_created_dir_modes dirs)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
      file(CHMOD "${dir}" PERMISSIONS ${ARGN})
    endif()
  endforeach()
endfunction()
