# Compares a library's exported interface with its committed baseline (abi/<arch>/*.abi).
#   cmake -DABIDIFF=<abidiff> -DBASELINE=<file.abi> -DLIBRARY=<file> -DSUPPRESSIONS=<file>
#         -P CheckAbi.cmake
# Any difference fails, additions too: a change of the interface is made on purpose, by
# regenerating the baseline in the same commit (scripts/update-abi-baseline.sh).
cmake_minimum_required(VERSION 3.25)
set(regenerate "run scripts/update-abi-baseline.sh and commit abi/ with the change")
if(NOT EXISTS "${BASELINE}")
  message(FATAL_ERROR "no ABI baseline ${BASELINE}: ${regenerate}")
endif()
if(NOT ABIDIFF)
  message(FATAL_ERROR "abidiff not found: install Debian's abigail-tools")
endif()

# Only our own suppressions (the standard library's types, abi/suppressions.abignore), none of
# libabigail's defaults: nothing else of the interface is exempt from the comparison.
execute_process(COMMAND "${ABIDIFF}" --no-default-suppression --suppressions "${SUPPRESSIONS}"
                        "${BASELINE}" "${LIBRARY}"
                OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(STATUS "${LIBRARY}: exported interface as in ${BASELINE}")
  return()
endif()

# abidiff's status is a bit set: 1 error, 2 usage error, 4 change, 8 incompatible change.
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "abidiff did not run: ${rc}\n${errors}")
endif()
math(EXPR toolError "${rc} & 3")
math(EXPR incompatible "${rc} & 8")
if(toolError)
  message(FATAL_ERROR "abidiff failed (status ${rc}) on ${BASELINE} and ${LIBRARY}:\n${errors}${report}")
elseif(incompatible)
  set(kind "an incompatible change")
else()
  set(kind "a change")
endif()
message(FATAL_ERROR "${LIBRARY}: ${kind} of the exported interface against ${BASELINE} "
                    "(abidiff status ${rc}).\nIf it is meant, ${regenerate}.\n\n${report}")
