# Runs the model generator again into WORK_DIR and compares every file with MODEL_DIR,
# REFUSED_DIR and UNUSUAL_DIR byte for byte, and the files with the generator's --list and the
# list the build was configured with (LIST_FILE).
file(REMOVE_RECURSE "${WORK_DIR}")
# The build takes its list of models from the generator when it configures (LIST_FILE): that
# list must still be the generator's, and the generator must write exactly what it lists.
execute_process(COMMAND /usr/bin/python3 "${GENERATOR}" --list
  OUTPUT_VARIABLE listed RESULT_VARIABLE result)
file(READ "${LIST_FILE}" configured)
if(result OR NOT listed STREQUAL configured)
  message(FATAL_ERROR "the generator lists (${result}):\n${listed}\nthe build was configured with:\n${configured}"
                      "\nconfigure again")
endif()
execute_process(COMMAND /usr/bin/python3 "${GENERATOR}" "${WORK_DIR}/models" "${WORK_DIR}/refused" "${WORK_DIR}/unusual"
  RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "generator failed: ${result}")
endif()
foreach(pair IN ITEMS "models|${MODEL_DIR}" "refused|${REFUSED_DIR}" "unusual|${UNUSUAL_DIR}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 again)
  list(GET pair 1 built)
  file(GLOB files RELATIVE "${built}" "${built}/*.onnx")
  file(GLOB files_again RELATIVE "${WORK_DIR}/${again}" "${WORK_DIR}/${again}/*.onnx")
  if(NOT files STREQUAL files_again OR files STREQUAL "")
    message(FATAL_ERROR "different model files: [${files}] built, [${files_again}] now")
  endif()
  foreach(file IN LISTS files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${built}/${file}" "${WORK_DIR}/${again}/${file}"
      RESULT_VARIABLE differs)
    if(differs)
      message(FATAL_ERROR "${file}: not the same bytes as the build's")
    endif()
  endforeach()
endforeach()
file(GLOB_RECURSE written RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
string(REGEX REPLACE "\n$" "" listed "${listed}")
string(REPLACE "\n" ";" listed "${listed}")
list(SORT written)
list(SORT listed)
if(NOT written STREQUAL listed)
  message(FATAL_ERROR "the generator wrote [${written}] but lists [${listed}]")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
