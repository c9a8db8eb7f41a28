# The modes of the directories an install creates, independent of the installer's umask: the
# first install rule notes which of the install destinations are missing, the last gives those
# that now exist the default directory permissions (cmake/scripts/InstallDirModes.cmake).
# Included before any other install rule.
set(_zuv_dir_modes_script "${CMAKE_CURRENT_LIST_DIR}/scripts/InstallDirModes.cmake")
# The install scripts of all the project's folders, known once the whole project has been read.
set(_zuv_install_scripts_file "${PROJECT_BINARY_DIR}/zuv_install_scripts.cmake")
install(CODE "
include(\"${_zuv_dir_modes_script}\")
include(\"${_zuv_install_scripts_file}\")
zuv_missing_install_dirs(_zuv_dirs_to_create \"\${_zuv_install_scripts}\")" ALL_COMPONENTS)

function(_zuv_binary_dirs out dir)
  get_property(binary_dir DIRECTORY "${dir}" PROPERTY BINARY_DIR)
  set(dirs "${binary_dir}")
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _zuv_binary_dirs(more "${subdir}")
    list(APPEND dirs ${more})
  endforeach()
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

function(_zuv_install_dir_modes_last)
  _zuv_binary_dirs(dirs "${PROJECT_SOURCE_DIR}")
  list(TRANSFORM dirs APPEND "/cmake_install.cmake")
  file(CONFIGURE OUTPUT "${_zuv_install_scripts_file}" CONTENT "set(_zuv_install_scripts \"@dirs@\")\n" @ONLY)
  install(CODE "
if(COMMAND zuv_set_created_dir_modes)
  zuv_set_created_dir_modes(\"\${_zuv_dirs_to_create}\" \${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
endif()" ALL_COMPONENTS)
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _zuv_install_dir_modes_last)
