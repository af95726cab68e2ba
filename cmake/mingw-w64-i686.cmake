# Cross-compiles for 32-bit Windows with Debian's MinGW-w64, the build where
# calling conventions show: the four exports use the default (cdecl), the
# VRPN callbacks their own (__stdcall).
#   cmake -S . -B build-win-i686 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(HALVIC_MINGW_TRIPLE i686-w64-mingw32)
set(HALVIC_MINGW_ARCH X86)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
