# Stages the Octave package and packs it as <OUT_DIR>/ivc-<VERSION>.tar.gz:
#   ivc-<VERSION>/DESCRIPTION, INDEX, COPYING
#   ivc-<VERSION>/inst/   the help files and the demo
#   ivc-<VERSION>/src/    Makefile and the sources of the core and the modules
# Run with cmake -P and -D SOURCE_DIR, OUT_DIR, STAGE_DIR, VERSION.
set(name ivc-${VERSION})
set(top ${STAGE_DIR}/${name})
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${top}/inst ${top}/src)

set(PROJECT_VERSION ${VERSION})
string(TIMESTAMP IVC_PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${SOURCE_DIR}/octave/package/DESCRIPTION.in ${top}/DESCRIPTION @ONLY)
file(COPY ${SOURCE_DIR}/octave/package/INDEX ${SOURCE_DIR}/octave/package/COPYING DESTINATION ${top})

file(GLOB help_files ${SOURCE_DIR}/octave/help/*.m)
file(COPY ${help_files} ${SOURCE_DIR}/octave/demo/ivc_demo.m DESTINATION ${top}/inst)

file(COPY ${SOURCE_DIR}/octave/package/Makefile DESTINATION ${top}/src)
foreach(folder model encoder decoder mex)
  file(GLOB sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.map)
  file(COPY ${sources} DESTINATION ${top}/src/${folder})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT_DIR}/${name}.tar.gz ${name}
  WORKING_DIRECTORY ${STAGE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing ${name}.tar.gz failed")
endif()
