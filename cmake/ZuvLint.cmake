# The `lint` target: clang-tidy and cppcheck on our own code, and the clang-format check of our
# own sources. Built on purpose only (`cmake --workflow --preset lint`), never by `all`.
#
# clang-tidy reads the flags of each file from compile_commands.json (ZuvPrelude turns it on)
# and the rules from the .clang-tidy nearest to the file: the root one for the libraries,
# tools/.clang-tidy for mldw-config and mldw-run. Generated files, the fuzz corpus and anything
# below build/ are never read.
find_program(ZUV_RUN_CLANG_TIDY run-clang-tidy DOC "run-clang-tidy of Debian's clang-tidy")
find_program(ZUV_CPPCHECK cppcheck DOC "Debian's cppcheck")
find_program(ZUV_CLANG_FORMAT clang-format DOC "Debian's clang-format")
cmake_host_system_information(RESULT _zuv_jobs QUERY NUMBER_OF_LOGICAL_CORES)

# The system's translation units (api/ holds headers only, analysed where they are included),
# and the code of mldw-config and mldw-run; tools/driver-check keeps rules of its own.
set(_zuv_tidy_files "^${PROJECT_SOURCE_DIR}/(core/zuvmldw|staticcaps/src|tools/common|tools/config|tools/run)/[^/]*\\.cpp$")
file(GLOB _zuv_cppcheck_files RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
  core/zuvmldw/*.cpp staticcaps/src/*.cpp tools/common/*.cpp tools/config/*.cpp tools/run/*.cpp)
# Everything of ours in C++, for the format check, relative to the source folder.
file(GLOB_RECURSE _zuv_format_files RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
  core/*.cpp core/*.h api/*.h staticcaps/*.cpp staticcaps/*.h platform/*.cpp platform/*.h
  tools/*.cpp tools/*.h examples/*.cpp tests/*.cpp tests/*.h bench/*.cpp bench/*.h fuzz/*.cpp)

add_custom_target(lint
  # run-clang-tidy echoes each call and clang-tidy counts the warnings it filtered: only the
  # findings are worth reading.
  COMMAND bash -o pipefail -c "\"$0\" -quiet -j ${_zuv_jobs} -p \"$1\" \"$2\" 2>&1 | sed -E '/^(clang-tidy|[0-9]+ warnings? generated)/d'"
          "${ZUV_RUN_CLANG_TIDY}" "${PROJECT_BINARY_DIR}" "${_zuv_tidy_files}"
  # The suppressions name files relative to the source folder, as given here.
  COMMAND "${ZUV_CPPCHECK}" --quiet --std=c++17 --language=c++
          --enable=warning,style,performance,portability,information
          --library=posix --library=gnu --inline-suppr --error-exitcode=1
          --suppressions-list=.cppcheck-suppressions
          -I core/zuvmldw -I api/mld -I api/utils -I staticcaps/src -I platform/camerastack/include
          -I tools/common -I tools/run
          ${_zuv_cppcheck_files}
  COMMAND "${ZUV_CLANG_FORMAT}" --dry-run --Werror ${_zuv_format_files}
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  COMMENT "clang-tidy, cppcheck and the clang-format check of our own code"
  VERBATIM)
