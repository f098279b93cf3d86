# Stages the Octave package and packs it as <OUT_DIR>/ivc-<VERSION>.tar.gz:
#   ivc-<VERSION>/DESCRIPTION, INDEX, COPYING, NEWS
#   ivc-<VERSION>/post_install.m  puts the help files beside the modules
#   ivc-<VERSION>/inst/   the help files and the demos; Contents.m in inst/ivc/
#                         with PKG_ADD and PKG_DEL, which put that folder on
#                         the path, so that `help ivc` shows it
#   ivc-<VERSION>/src/    Makefile, ivc.mk and the sources of the core and the
#                         modules that ivc.mk lists, with every header
# Run with cmake -P and -D SOURCE_DIR, OUT_DIR, STAGE_DIR, VERSION.
include(${SOURCE_DIR}/cmake/ivc_build.cmake)
ivc_read_build_description(${SOURCE_DIR}/ivc.mk)

set(name ivc-${VERSION})
set(top ${STAGE_DIR}/${name})
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${top}/inst ${top}/src)

set(PROJECT_VERSION ${VERSION})
string(TIMESTAMP IVC_PACKAGE_DATE "%Y-%m-%d" UTC)
configure_file(${SOURCE_DIR}/octave/package/DESCRIPTION.in ${top}/DESCRIPTION @ONLY)
file(COPY ${SOURCE_DIR}/octave/package/INDEX ${SOURCE_DIR}/octave/package/COPYING
  ${SOURCE_DIR}/octave/package/NEWS ${SOURCE_DIR}/octave/package/post_install.m DESTINATION ${top})

file(GLOB help_files ${SOURCE_DIR}/octave/help/ivc_*.m)
file(GLOB demo_files ${SOURCE_DIR}/octave/demo/ivc_demo*.m)
file(COPY ${help_files} ${demo_files}
  ${SOURCE_DIR}/octave/package/PKG_ADD ${SOURCE_DIR}/octave/package/PKG_DEL DESTINATION ${top}/inst)
configure_file(${SOURCE_DIR}/octave/help/Contents.m ${top}/inst/ivc/Contents.m @ONLY)

file(COPY ${SOURCE_DIR}/octave/package/Makefile ${SOURCE_DIR}/ivc.mk DESTINATION ${top}/src)
set(sources ${IVC_CORE_SOURCES} ${IVC_BINDING_SOURCES} ${IVC_TOOL_SOURCES} ${IVC_EXPORT_MAP})
foreach(module IN LISTS IVC_MODULES IVC_STREAM_MODULES IVC_TOOL_MODULES)
  ivc_module_entry(${module} entry definitions)
  list(APPEND sources ${entry})
endforeach()
foreach(folder model encoder decoder mex)
  file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h)
  list(APPEND sources ${headers})
endforeach()
list(REMOVE_DUPLICATES sources)
foreach(source IN LISTS sources)
  get_filename_component(folder ${source} DIRECTORY)
  file(COPY ${SOURCE_DIR}/${source} DESTINATION ${top}/src/${folder})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${OUT_DIR}/${name}.tar.gz ${name}
  WORKING_DIRECTORY ${STAGE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing ${name}.tar.gz failed")
endif()
