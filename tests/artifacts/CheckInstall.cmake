# Installs the project from the build tree, as a device image is staged and component by
# component, and checks the result against the device's layout: a plain install writes only the
# device packages' files and leaves the device's own files (the camera stack's libraries and
# driver) untouched; all components together give exactly the expected files; every directory
# the install creates is 0755 and every file 0644 or 0755 whether the installer's umask is 000,
# 027 or 077, while directories the device already has keep their modes; and the libraries'
# RUNPATH is the camera library directory.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<dir> -DMANIFEST=<file> -DREADELF=<readelf>
#         -DCAMERA_LIBDIR=<RUNPATH> -DCAMERA_DEVICE_DIR=<its device path> -DRUNPATH_REQUIRED=<device paths>
#         -DDEVICE_PACKAGES=<packages> -DNAMED_COMPONENTS=<components> -P CheckInstall.cmake
# MANIFEST has one "package device-path" line per installed file.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/CheckElf.cmake")  # zuv_elf_dynamic
file(REMOVE_RECURSE "${WORK_DIR}")

set(failures "")

# Installs into root under the umask ZUV_UMASK (000 unless set), so that any mode taken from the
# umask shows: too open under 000, closed to all but the installer under 077.
set(ZUV_UMASK 000)
function(zuv_install root)
  execute_process(COMMAND sh -c "umask ${ZUV_UMASK} && exec \"$@\"" sh
                          ${CMAKE_COMMAND} -E env "DESTDIR=${root}" ${CMAKE_COMMAND} --install "${BUILD_DIR}" ${ARGN}
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install ${ARGN} failed:\n${log}")
  endif()
endfunction()

# Files below root as device paths, sorted.
function(zuv_installed_files out root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(TRANSFORM files PREPEND "/")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

macro(zuv_compare what expected actual)
  set(_expected "${expected}")
  set(_actual "${actual}")
  set(_missing ${_expected})
  if(_actual)
    list(REMOVE_ITEM _missing ${_actual})
  endif()
  set(_extra ${_actual})
  if(_expected)
    list(REMOVE_ITEM _extra ${_expected})
  endif()
  foreach(path IN LISTS _missing)
    list(APPEND failures "${what}: not installed: ${path}")
  endforeach()
  foreach(path IN LISTS _extra)
    list(APPEND failures "${what}: installed but not expected: ${path}")
  endforeach()
endmacro()

macro(zuv_check_modes what root)
  execute_process(COMMAND find "${root}" -mindepth 1 -printf "%y %m %P\\n"
                  OUTPUT_VARIABLE modes RESULT_VARIABLE rc)
  string(REPLACE "\n" ";" modes "${modes}")
  foreach(entry IN LISTS modes)
    if(entry MATCHES "^d (.*) (.*)$" AND NOT CMAKE_MATCH_1 STREQUAL "755")
      list(APPEND failures "${what}: directory /${CMAKE_MATCH_2} has mode ${CMAKE_MATCH_1}, not 755")
    elseif(entry MATCHES "^f (.*) (.*)$" AND NOT CMAKE_MATCH_1 MATCHES "^(644|755)$")
      list(APPEND failures "${what}: file /${CMAKE_MATCH_2} has mode ${CMAKE_MATCH_1}, not 644 or 755")
    endif()
  endforeach()
endmacro()

file(STRINGS "${MANIFEST}" lines)
set(expected "")
set(device_files "")
set(other_files "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([^ ]+) (.*)$" _ "${line}")
  list(APPEND expected "${CMAKE_MATCH_2}")
  if(CMAKE_MATCH_1 IN_LIST DEVICE_PACKAGES)
    list(APPEND device_files "${CMAKE_MATCH_2}")
  else()
    list(APPEND other_files "${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT expected)

# A device image: the camera stack's own files are already there. The plain install, as the
# device image is staged, must write the device packages' files and nothing else.
set(image "${WORK_DIR}/device-image")
foreach(path IN LISTS other_files)
  file(WRITE "${image}${path}" "the device's own ${path}\n")
endforeach()
# The device's own directories are the integrator's: the camera library directory here is for
# a group of its own, and the install must leave it so.
set(ZUV_UMASK 077)
set(device_dir_mode "")
if(IS_DIRECTORY "${image}${CAMERA_DEVICE_DIR}")
  file(CHMOD "${image}${CAMERA_DEVICE_DIR}" PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  set(device_dir_mode 750)
endif()
zuv_install("${image}")
set(ZUV_UMASK 000)
if(device_dir_mode)
  execute_process(COMMAND stat -c %a "${image}${CAMERA_DEVICE_DIR}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL device_dir_mode)
    list(APPEND failures "plain install: changed the device's ${CAMERA_DEVICE_DIR} from ${device_dir_mode} to ${mode}")
  endif()
endif()
zuv_installed_files(image_files "${image}")
set(image_expected ${device_files} ${other_files})
list(SORT image_expected)
zuv_compare("plain install" "${image_expected}" "${image_files}")
foreach(path IN LISTS other_files)
  file(READ "${image}${path}" content)
  if(NOT content STREQUAL "the device's own ${path}\n")
    list(APPEND failures "plain install: overwrote the device's own ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${image}")
foreach(ZUV_UMASK IN ITEMS 000 027 077)
  set(image "${WORK_DIR}/device-image-${ZUV_UMASK}")
  zuv_install("${image}")
  zuv_check_modes("plain install under umask ${ZUV_UMASK}" "${image}")

  # Every component, the device's by the plain install and the others by name.
  set(root "${WORK_DIR}/root-${ZUV_UMASK}")
  zuv_install("${root}")
  foreach(component IN LISTS NAMED_COMPONENTS)
    zuv_install("${root}" --component ${component})
  endforeach()
  zuv_installed_files(installed "${root}")
  zuv_compare("all components under umask ${ZUV_UMASK}" "${expected}" "${installed}")
  zuv_check_modes("all components under umask ${ZUV_UMASK}" "${root}")
endforeach()

foreach(path IN LISTS installed)
  file(READ "${root}${path}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  zuv_elf_dynamic(elf "${root}${path}")
  set(runpath "${elf_RUNPATH}")
  if(elf_HAS_RPATH)
    list(APPEND failures "${path}: carries a DT_RPATH")
  endif()
  # The build tree is gone on the device; a path into it would be searched first there.
  if(NOT runpath STREQUAL "" AND NOT runpath STREQUAL CAMERA_LIBDIR)
    list(APPEND failures "${path}: RUNPATH '${runpath}', expected '${CAMERA_LIBDIR}' or none")
  endif()
  if(path IN_LIST RUNPATH_REQUIRED AND NOT runpath STREQUAL CAMERA_LIBDIR)
    list(APPEND failures "${path}: RUNPATH '${runpath}', expected '${CAMERA_LIBDIR}'")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "install from ${BUILD_DIR}:\n  ${text}")
endif()
list(LENGTH installed count)
list(LENGTH device_files device_count)
message(STATUS "${device_count} files by the plain install, ${count} with ${NAMED_COMPONENTS} as the "
               "device's layout; modes 0755/0644 under umask 000, 027 and 077, RUNPATH ${CAMERA_LIBDIR}")
