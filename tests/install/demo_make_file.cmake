# make demo FILE=<a name with spaces and quotes>, as a user types it: the
# name reaches Octave whole, and the demo writes <build>/<name>.ivc. The set-up
# steps of the target are skipped (ENSURE, CONFIGURE); its build step finds
# the build up to date.
set(name "it's a \"quoted\" name.txt")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY_FILE /usr/share/common-licenses/GPL-3 "${WORK_DIR}/${name}")
set(out "${BUILD_DIR}/${name}.ivc")
file(REMOVE "${out}")
execute_process(
  COMMAND make --no-print-directory -C ${SOURCE_DIR} demo BUILD=${BUILD_DIR} JOBS=1
    ENSURE=true CONFIGURE=true "FILE=${WORK_DIR}/${name}"
  RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE console)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make demo failed (${status}):\n${console}")
endif()
if(NOT console MATCHES "identical to the original" OR NOT EXISTS "${out}")
  message(FATAL_ERROR "make demo did not code ${name} into ${out}:\n${console}")
endif()
file(REMOVE "${out}")
