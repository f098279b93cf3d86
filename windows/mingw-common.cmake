# What the two Windows toolchains share. Included by mingw-i686.cmake and
# mingw-x86_64.cmake, which set IVC_MINGW_TRIPLE first.
#
# Debian's mingw-w64 compilers come in a win32-thread and a posix-thread
# variant; GoogleTest needs std::mutex, which only the posix one has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${IVC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IVC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${IVC_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${IVC_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${IVC_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${IVC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into every program and module: a module then
# imports only the system's msvcrt.dll and KERNEL32.dll besides the host's two
# libraries, and a test runs under Wine without any runtime DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in a prefix of the build's own (make windows
# passes one prefix for both widths).
if(NOT IVC_WINEPREFIX)
  set(IVC_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-in-wine.sh ${IVC_WINEPREFIX})
