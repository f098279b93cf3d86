# make demo-image FILE=<a name with spaces and quotes>, as a user types it:
# the name reaches Octave whole, and the demo writes <build>/<name>.ivcimg
# after decoding it pixel for pixel. The image is a 40 x 40 part of penny,
# written as PNG by Octave. The set-up steps of the target are skipped
# (ENSURE, CONFIGURE); its build step finds the build up to date.
set(name "it's a \"quoted\" image.png")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${OCTAVE} -f -q --eval "s = load(fullfile(OCTAVE_HOME, 'share', 'octave', version, 'data', 'penny.mat'), 'P'); imwrite(uint8(s.P(41:80, 41:80)), fullfile('${WORK_DIR}', 'penny.png'))"
  RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE console)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write the test image (${status}):\n${console}")
endif()
file(RENAME "${WORK_DIR}/penny.png" "${WORK_DIR}/${name}")
set(out "${BUILD_DIR}/${name}.ivcimg")
file(REMOVE "${out}")
execute_process(
  COMMAND make --no-print-directory -C ${SOURCE_DIR} demo-image BUILD=${BUILD_DIR} JOBS=1
    ENSURE=true CONFIGURE=true "FILE=${WORK_DIR}/${name}"
  RESULT_VARIABLE status OUTPUT_VARIABLE console ERROR_VARIABLE console)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make demo-image failed (${status}):\n${console}")
endif()
if(NOT console MATCHES "decoded 1600 pixels: identical to the original" OR NOT EXISTS "${out}")
  message(FATAL_ERROR "make demo-image did not code ${name} into ${out}:\n${console}")
endif()
file(REMOVE "${out}")
