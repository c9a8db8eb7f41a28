# The modes of the directories an install creates, independent of the installer's umask: the
# first install rule notes which of the install destinations are missing, the last gives those
# that now exist the default directory permissions (cmake/scripts/InstallDirModes.cmake).
# Included before any other install rule.
set(_zuv_dir_modes_script "${CMAKE_CURRENT_LIST_DIR}/scripts/InstallDirModes.cmake")
install(CODE "
include(\"${_zuv_dir_modes_script}\")
zuv_missing_install_dirs(_zuv_dirs_to_create \"${PROJECT_BINARY_DIR}\")" ALL_COMPONENTS)

function(_zuv_install_dir_modes_last)
  install(CODE "
if(COMMAND zuv_set_created_dir_modes)
  zuv_set_created_dir_modes(\"\${_zuv_dirs_to_create}\" \${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
endif()" ALL_COMPONENTS)
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _zuv_install_dir_modes_last)
