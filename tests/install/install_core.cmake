# Installs the build tree into a scratch prefix, then configures, builds and
# runs a small consumer that finds the core with find_package(ivc).
# Run with cmake -P and -D BUILD_DIR, WORK_DIR, CONSUMER_DIR, CXX, CXX_FLAGS.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed include/ivc/model/coder_types.h include/ivc/model/build_cf.h
                  include/ivc/encoder/interval_encoder.h include/ivc/decoder/interval_decoder.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# The library's own workings stay inside it.
foreach(internal include/ivc/model/build_cf_tiled.h include/ivc/model/renormalisation.h
                 include/ivc/model/row_walk.h)
  if(EXISTS ${prefix}/${internal})
    message(FATAL_ERROR "installed, but not part of the public face: ${internal}")
  endif()
endforeach()
file(GLOB_RECURSE config_files ${prefix}/*/ivcConfig.cmake)
file(GLOB_RECURSE libraries ${prefix}/*/libivc_core.a)
if(NOT config_files OR NOT libraries)
  message(FATAL_ERROR "the package config or libivc_core.a is missing under ${prefix}")
endif()

run_step("configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS})

# The package must have come from the scratch prefix, not from this tree.
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt ivc_dir_line REGEX "^ivc_DIR:")
string(FIND "${ivc_dir_line}" "${prefix}/" at)
if(NOT at GREATER -1)
  message(FATAL_ERROR "find_package(ivc) did not use the installed tree: ${ivc_dir_line}")
endif()

run_step("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run_step("running the consumer" ${WORK_DIR}/build/consumer)
message(STATUS "${step_output}")
