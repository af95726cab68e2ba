# Cross-compiles for IBM Z Linux with Debian's g++-s390x-linux-gnu: a
# big-endian 64-bit target, where any host-byte-order assumption in the
# wire codec shows. The tests run under qemu-s390x:
#   cmake -S . -B build/s390x -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/linux-s390x.cmake
set(HALVIC_CROSS_TRIPLE s390x-linux-gnu)
set(HALVIC_CROSS_PROCESSOR s390x)
set(HALVIC_CROSS_DEB_ARCH s390x)
set(HALVIC_QEMU_NAME qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake")
