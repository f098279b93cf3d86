# Writes the Windows modules' fixture from the modules in MEX_DIR and demands
# that it equals the committed windows/fixture/module_outputs.txt, so that the
# Windows modules, held to that file under Wine, compute what these compute.
# Run with cmake -P and -D OCTAVE, MEX_DIR, SOURCE_DIR, OUT.
set(committed ${SOURCE_DIR}/windows/fixture/module_outputs.txt)
execute_process(
  COMMAND ${OCTAVE} -f -q --eval
    "addpath('${SOURCE_DIR}/windows/fixture'); write_module_fixture('${MEX_DIR}', '${OUT}')"
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "write_module_fixture failed (${status}):\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${committed} RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff ${committed} ${OUT} OUTPUT_VARIABLE difference)
  string(SUBSTRING "${difference}" 0 4000 difference)
  message(FATAL_ERROR "The modules no longer give the committed fixture's results:\n${difference}\n"
    "If the change is meant, copy ${OUT} to ${committed} and run make windows.")
endif()
message(STATUS "${OUT} equals the committed fixture")
