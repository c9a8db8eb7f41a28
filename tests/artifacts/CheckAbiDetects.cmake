# The ABI check against a baseline catches each kind of change of ours: a baseline is dumped
# from the fixture library's first build, then every build is checked against it.
#   cmake -DABIDW=<abidw> -DABIDIFF=<abidiff> -DSUPPRESSIONS=<file> -DSOURCE_DIR=<checkout>
#         -DWORK_DIR=<dir> -DCASES=<name=library=expected|...> -P CheckAbiDetects.cmake
# expected is "same", "change" (a changed type, an added export: abidiff status 4) or
# "incompatible" (a removed export: status 8 and more); every one but "same" fails the check.
cmake_minimum_required(VERSION 3.25)
set(here "${CMAKE_CURRENT_LIST_DIR}")
set(failures "")
set(baseline "${WORK_DIR}/fixture.abi")
string(REPLACE "|" ";" cases "${CASES}")
foreach(case IN LISTS cases)
  string(REPLACE "=" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 expected)
  if(name STREQUAL "baseline")
    execute_process(COMMAND "${CMAKE_COMMAND}" -DABIDW=${ABIDW} -DLIBRARY=${library}
                            -DOUTPUT=${baseline} -DSUPPRESSIONS=${SUPPRESSIONS}
                            -DSOURCE_DIR=${SOURCE_DIR} -P "${SOURCE_DIR}/cmake/scripts/DumpAbi.cmake"
                    RESULT_VARIABLE rc ERROR_VARIABLE errors)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot dump the fixture's baseline: ${errors}")
    endif()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DABIDIFF=${ABIDIFF} -DBASELINE=${baseline}
                          -DLIBRARY=${library} -DSUPPRESSIONS=${SUPPRESSIONS}
                          -P "${here}/CheckAbi.cmake"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE report)
  # abidiff's status bits, as the check reports them: 4 a change, 8 an incompatible one.
  string(REGEX MATCH "abidiff[ \n]+status[ \n]+([0-9]+)" _ "${report}")
  set(status "${CMAKE_MATCH_1}")
  if(rc EQUAL 0)
    set(seen same)
  elseif(status MATCHES "^(12|8)$")
    set(seen incompatible)
  elseif(status STREQUAL "4")
    set(seen change)
  else()
    set(seen "a failure of the check itself")
  endif()
  if(seen STREQUAL expected)
    message(STATUS "${name}: ${seen}, as expected")
  else()
    list(APPEND failures "${name}: expected ${expected}, the check said ${seen}:\n${report}")
  endif()
endforeach()
if(failures)
  string(JOIN "\n" text ${failures})
  message(FATAL_ERROR "${text}")
endif()
