# The Debian upstream version of a build: the release version, then what identifies the build,
# "+git<commits>.<commit>", so that a build of a later commit has a greater version and
# `apt-get install ./*.deb` upgrades every package, not just those whose names changed. The
# commit count comes first because dpkg compares it as a number. Outside a git work tree (a
# source archive) there is nothing to identify the build by, and the release version stands
# alone, as it does for sources inside another project's repository. Also the commit's time, for the
# dates in the packages (SOURCE_DATE_EPOCH if set, the build's time without a commit).
#   include(): zuv_package_version(VERSION_VAR TIME_VAR SOURCE_DIR RELEASE)
#   cmake -DSOURCE_DIR=<dir> -DRELEASE=<x.y.z> -P PackageVersion.cmake: prints "version time"
function(zuv_package_version out_version out_time source_dir release)
  set(version "${release}")
  set(time "")
  find_program(ZUV_GIT git)
  # Only the sources' own repository identifies them: sources unpacked or vendored inside
  # another repository would otherwise take that one's commits.
  set(toplevel "")
  if(ZUV_GIT)
    execute_process(COMMAND "${ZUV_GIT}" -C "${source_dir}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE toplevel ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  file(REAL_PATH "${source_dir}" source_real)
  if(NOT toplevel STREQUAL "")
    file(REAL_PATH "${toplevel}" toplevel)
  endif()
  if(ZUV_GIT AND toplevel STREQUAL source_real)
    execute_process(COMMAND "${ZUV_GIT}" -C "${source_dir}" log -1 --format=%ct%n%H
                    OUTPUT_VARIABLE head RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND "${ZUV_GIT}" -C "${source_dir}" rev-list --count HEAD
                    OUTPUT_VARIABLE count RESULT_VARIABLE rc_count ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND rc_count EQUAL 0 AND head MATCHES "^([0-9]+)\n([0-9a-f]+)$")
      set(time "${CMAKE_MATCH_1}")
      string(SUBSTRING "${CMAKE_MATCH_2}" 0 12 commit)
      set(version "${release}+git${count}.${commit}")
      # A shallow clone counts only the commits it holds: its version would sort below that of
      # an earlier commit built from a whole clone, and dpkg would keep the older packages.
      execute_process(COMMAND "${ZUV_GIT}" -C "${source_dir}" rev-parse --is-shallow-repository
                      OUTPUT_VARIABLE shallow ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(shallow STREQUAL "true")
        message(WARNING "Package version ${version}: this is a shallow clone, whose commit count is "
                        "not the project's, so packages built from it may not upgrade those of an "
                        "earlier build. Run 'git fetch --unshallow', or set -DZUV_PACKAGE_VERSION=...")
      endif()
    endif()
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(time "$ENV{SOURCE_DATE_EPOCH}")
  elseif(time STREQUAL "")
    # No commit to date the packages by: the time of the build, never 1970, which dpkg and
    # lintian take for a broken clock.
    string(TIMESTAMP time "%s" UTC)
  endif()
  set(${out_version} "${version}" PARENT_SCOPE)
  set(${out_time} "${time}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  zuv_package_version(version time "${SOURCE_DIR}" "${RELEASE}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version} ${time}")
endif()
