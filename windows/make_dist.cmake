# Packs the Windows modules of one width as <OUT_DIR>/ivc-<VERSION>-<PLATFORM>.zip:
#   ivc-<VERSION>-<PLATFORM>/  the modules, the help texts, the demos,
#                              COPYING and README.txt (with Windows line ends)
# Run with cmake -P and -D SOURCE_DIR, MODULE_DIR, OUT_DIR, STAGE_DIR, VERSION,
# PLATFORM (win32 or win64), MODULES (the module files' names, comma-separated), ZIP.
set(IVC_VERSION ${VERSION})
set(IVC_PLATFORM ${PLATFORM})
set(name ivc-${VERSION}-${PLATFORM})
set(top ${STAGE_DIR}/${name})
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${top})

string(REPLACE "," ";" MODULES "${MODULES}")
foreach(module IN LISTS MODULES)
  file(COPY ${MODULE_DIR}/${module} DESTINATION ${top})
endforeach()
file(GLOB help_files ${SOURCE_DIR}/octave/help/ivc_*.m)
file(GLOB demo_files ${SOURCE_DIR}/octave/demo/ivc_demo*.m)
file(COPY ${help_files} ${demo_files} ${SOURCE_DIR}/octave/package/COPYING DESTINATION ${top})
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE_DIR}/octave/help/Contents.m ${top}/Contents.m @ONLY)

if(PLATFORM STREQUAL "win32")
  set(IVC_PLATFORM_TEXT "32-bit Windows")
  set(IVC_WIDTH_NOTE "These are the 32-bit modules (.mexw32), for a 32-bit MATLAB. ivc_decode
comes twice, as the same file: ivc_decode.dll for the oldest hosts, which
load MEX modules as .dll, and ivc_decode.mexw32 for the others. A 64-bit
MATLAB needs ivc-${VERSION}-win64.zip instead.")
else()
  set(IVC_PLATFORM_TEXT "64-bit Windows")
  set(IVC_WIDTH_NOTE "These are the 64-bit modules (.mexw64), for the 64-bit MATLAB that current
Windows releases are. A 32-bit MATLAB needs ivc-${VERSION}-win32.zip instead.")
endif()
list(JOIN MODULES "\n  " IVC_MODULE_LIST)
configure_file(${SOURCE_DIR}/windows/README.txt.in ${STAGE_DIR}/README.txt @ONLY)

file(REMOVE ${OUT_DIR}/${name}.zip)
# Everything but the readme as it is; the readme with CRLF line ends (-l).
execute_process(COMMAND ${ZIP} -q -r -X ${OUT_DIR}/${name}.zip ${name} WORKING_DIRECTORY ${STAGE_DIR}
  RESULT_VARIABLE status)
file(RENAME ${STAGE_DIR}/README.txt ${top}/README.txt)
if(status EQUAL 0)
  execute_process(COMMAND ${ZIP} -q -l -X ${OUT_DIR}/${name}.zip ${name}/README.txt WORKING_DIRECTORY ${STAGE_DIR}
    RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zipping ${name}.zip failed (${status})")
endif()
message(STATUS "${OUT_DIR}/${name}.zip")
