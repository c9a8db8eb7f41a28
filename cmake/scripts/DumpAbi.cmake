# Writes a library's ABI description as the committed baselines hold it.
#   cmake -DABIDW=<abidw> -DLIBRARY=<file> -DOUTPUT=<file.abi> -DSUPPRESSIONS=<file>
#         -DSOURCE_DIR=<checkout> -P DumpAbi.cmake
# No source paths or line numbers: the baseline describes the interface, not the checkout.
# The suppressions drop the standard library's types, which belong to the toolchain.
cmake_minimum_required(VERSION 3.25)
if(NOT ABIDW)
  message(FATAL_ERROR "abidw not found: install Debian's abigail-tools")
endif()
execute_process(COMMAND "${ABIDW}" --no-corpus-path --no-comp-dir-path --no-show-locs
                        --suppressions "${SUPPRESSIONS}" "${LIBRARY}"
                OUTPUT_VARIABLE abi ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "abidw failed (${rc}) on ${LIBRARY}:\n${errors}")
endif()
string(REPLACE "path='${SOURCE_DIR}/" "path='" abi "${abi}")
file(WRITE "${OUTPUT}" "${abi}")
