# Toolchain for 64-bit Windows modules (.mexw64): Debian's g++-mingw-w64-x86-64.
#   cmake -S . -B build-windows/win64 -DCMAKE_TOOLCHAIN_FILE=windows/mingw-x86_64.cmake
set(IVC_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
