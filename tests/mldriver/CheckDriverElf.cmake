# Checks the built driver as the loader sees it: its SONAME, and that its defined dynamic
# symbols are exactly the three entry points.
#   cmake -DNM=<nm> -DREADELF=<readelf> -DLIBRARY=<file> -DSONAME=<name> -DEXPORTS=<a;b;c> -P CheckDriverElf.cmake
# The tools are the toolchain's own, run on the build host, so cross builds are checked too.
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D --defined-only failed on ${LIBRARY}: ${nm_error}")
endif()
set(exported "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  # Value, type letter, name; versioned names carry @VERSION, which counts as part of them.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
set(expected ${EXPORTS})
list(SORT expected)

set(failures "")
if(NOT exported STREQUAL expected)
  list(APPEND failures "defined dynamic symbols are [${exported}], expected [${expected}]")
endif()

execute_process(COMMAND "${READELF}" -d -W "${LIBRARY}"
  OUTPUT_VARIABLE dynamic ERROR_VARIABLE readelf_error RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d failed on ${LIBRARY}: ${readelf_error}")
endif()
string(REGEX MATCHALL "\\(SONAME\\)[^\n]*\\[[^]\n]*\\]" sonames "${dynamic}")
list(LENGTH sonames soname_count)
string(REGEX MATCH "\\[([^]]*)\\]" _ "${sonames}")
if(NOT soname_count EQUAL 1 OR NOT CMAKE_MATCH_1 STREQUAL SONAME)
  list(APPEND failures "SONAME entries [${sonames}], expected one: [${SONAME}]")
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: exports [${exported}], SONAME ${SONAME}")
