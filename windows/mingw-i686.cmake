# Toolchain for 32-bit Windows modules (.mexw32): Debian's g++-mingw-w64-i686.
#   cmake -S . -B build-windows/win32 -DCMAKE_TOOLCHAIN_FILE=windows/mingw-i686.cmake
set(IVC_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
