# Reads ivc.mk, the one build description, for every CMake build of the tree
# (and for scripts run with cmake -P, such as the package's make_package.cmake).
#
#   ivc_read_build_description(<file>)
#     sets every NAME of a `NAME := words` line to the list of its words, and
#     IVC_SOURCE_ROOT to the file's folder (the top of the tree).
#   ivc_module_entry(<module> <source var> <definitions var>)
#     the entry file (relative to the top of the tree) and the definitions of a module.
#   ivc_module_exports(<var>)
#     the names the export map keeps global.
#   ivc_fp_flags(<var>)
#     the floating-point flags for the compiler of this build (CMake runs only).
include_guard(GLOBAL)

function(ivc_read_build_description file)
  get_filename_component(root ${file} DIRECTORY)
  set(IVC_SOURCE_ROOT ${root} PARENT_SCOPE)
  file(READ ${file} text)
  string(REGEX REPLACE "\\\\\n" " " text "${text}")
  # CMake lists are ;-separated: no value holds one, and comments are dropped.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_]+)[ \t]*:=[ \t]*(.*)$")
      set(name ${CMAKE_MATCH_1})
      separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_2}")
      set(${name} "${words}" PARENT_SCOPE)
    elseif(NOT line MATCHES "^[ \t]*(#.*)?$")
      message(FATAL_ERROR "${file}: not a `NAME := words` line: ${line}")
    endif()
  endforeach()
endfunction()

function(ivc_module_entry module source_var definitions_var)
  set(entry ${module})
  if(DEFINED IVC_ENTRY_${module})
    set(entry ${IVC_ENTRY_${module}})
  endif()
  set(${source_var} mex/${entry}.cpp PARENT_SCOPE)
  set(${definitions_var} "${IVC_DEFINES_${module}}" PARENT_SCOPE)
endfunction()

function(ivc_module_exports var)
  file(READ ${IVC_SOURCE_ROOT}/${IVC_EXPORT_MAP} map)
  if(NOT map MATCHES "global:([^:]*)local:")
    message(FATAL_ERROR "${IVC_EXPORT_MAP} has no global list")
  endif()
  string(REGEX REPLACE "[ \t\r\n]+" "" names "${CMAKE_MATCH_1}")
  string(REGEX REPLACE ";$" "" names "${names}")
  set(${var} ${names} PARENT_SCOPE)
endfunction()

function(ivc_fp_flags var)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#if !defined(__i386__)\n#error not 32-bit x86\n#endif\nint main() {}"
    IVC_TARGET_X86_32)
  set(flags ${IVC_FP_FLAGS})
  if(IVC_TARGET_X86_32)
    list(APPEND flags ${IVC_FP_FLAGS_X86_32})
  endif()
  set(${var} ${flags} PARENT_SCOPE)
endfunction()
