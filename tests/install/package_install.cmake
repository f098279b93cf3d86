# Installs the Octave package tarball into a scratch package prefix, as a user
# would with pkg install, then loads it in a new session and checks it with
# check_installed_package.m. HOME points into the scratch folder, so that
# nothing of the user's Octave set-up is read or written.
# Run with cmake -P and -D OCTAVE, TARBALL, WORK_DIR, TEST_DIR, REFERENCE_DIR.
function(run_octave what code)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home
      ${OCTAVE} -f -q --no-window-system --eval "${code}"
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${what}:\n${out}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home)
set(packages "pkg prefix ${WORK_DIR}/share ${WORK_DIR}/arch; pkg local_list ${WORK_DIR}/octave_packages;")

run_octave("pkg install" "${packages} pkg install -local ${TARBALL}")
run_octave("checking the installed package"
  "${packages} pkg load ivc; addpath('${TEST_DIR}'); exit(check_installed_package('${WORK_DIR}/', '${REFERENCE_DIR}'))")
file(REMOVE_RECURSE ${WORK_DIR})
