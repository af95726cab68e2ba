# Cross-compiles for 64-bit ARM Linux (Raspberry Pi OS 64-bit, Jetson) with
# Debian's g++-aarch64-linux-gnu; the tests run under qemu-aarch64:
#   cmake -S . -B build/aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake
set(HALVIC_CROSS_TRIPLE aarch64-linux-gnu)
set(HALVIC_CROSS_PROCESSOR aarch64)
set(HALVIC_CROSS_DEB_ARCH arm64)
set(HALVIC_QEMU_NAME qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake")
