# CPack runs this over its staging trees, one per component, before it writes the packages:
# each package gets Debian's files of its own (the copyright file, a changelog, the lintian
# overrides), and every directory the mode it has on any Debian system. The staging trees'
# directories are CPack's and ours alone, made under the packager's umask, which must not reach
# the packages: under umask 077 /usr/lib/camera would be root's alone on every device.
set(_zuv_dir_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_zuv_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The changelog's date is the commit's, so that two builds of one commit give the same packages.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_ZUV_SOURCE_TIME}")
string(TIMESTAMP _zuv_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_zuv_version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(stage "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${stage}")
    continue()
  endif()
  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")

  set(doc "${stage}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY_FILE "${CPACK_ZUV_PACKAGING_DIR}/copyright" "${doc}/copyright")
  file(WRITE "${doc}/changelog.Debian"
       "${CPACK_DEBIAN_PACKAGE_SOURCE} (${_zuv_version}) unstable; urgency=medium\n\n"
       "  * Build ${CPACK_PACKAGE_VERSION} of ${CPACK_DEBIAN_PACKAGE_SOURCE}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${_zuv_date}\n")
  # -n keeps the file's name and time out of the archive, so that it is the same in every build.
  execute_process(COMMAND gzip -9nf "${doc}/changelog.Debian" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${doc}/changelog.Debian failed")
  endif()
  set(added "${doc}/copyright" "${doc}/changelog.Debian.gz")

  set(overrides "${CPACK_ZUV_PACKAGING_DIR}/lintian-overrides/${package}")
  if(EXISTS "${overrides}")
    file(MAKE_DIRECTORY "${stage}/usr/share/lintian/overrides")
    file(COPY_FILE "${overrides}" "${stage}/usr/share/lintian/overrides/${package}")
    list(APPEND added "${stage}/usr/share/lintian/overrides/${package}")
  endif()
  file(CHMOD ${added} PERMISSIONS ${_zuv_file_mode})

  file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${stage}/*")
  foreach(dir IN ITEMS "${stage}" LISTS dirs)
    if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
      file(CHMOD "${dir}" PERMISSIONS ${_zuv_dir_mode})
    endif()
  endforeach()
endforeach()
