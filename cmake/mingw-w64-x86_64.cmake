# Cross-compiles for 64-bit Windows with Debian's MinGW-w64:
#   cmake -S . -B build-win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(HALVIC_MINGW_TRIPLE x86_64-w64-mingw32)
set(HALVIC_MINGW_ARCH AMD64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
