# Shared part of the Linux cross toolchain files; each of those sets
# HALVIC_CROSS_TRIPLE, HALVIC_CROSS_PROCESSOR, HALVIC_CROSS_DEB_ARCH and
# HALVIC_QEMU_NAME first.
# Debian's cross compilers (g++-<triple>) keep the target's libraries in
# /usr/<triple>, which is also where qemu-user finds the target's loader.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${HALVIC_CROSS_PROCESSOR}")

set(CMAKE_C_COMPILER   "${HALVIC_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${HALVIC_CROSS_TRIPLE}-g++")

set(HALVIC_CROSS_SYSROOT "/usr/${HALVIC_CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH "${HALVIC_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests of the cross build run under qemu-user: ctest and
# gtest_discover_tests start every program through this, and the tests
# start the build's own programs (servers, Drovet) the same way, since
# without binfmt_misc the kernel cannot run a foreign binary by itself.
# -L gives qemu the target's loader and libraries.
find_program(HALVIC_QEMU NAMES "${HALVIC_QEMU_NAME}" "${HALVIC_QEMU_NAME}-static"
             DOC "qemu-user for the target, to run the cross-built tests")
if(HALVIC_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${HALVIC_QEMU};-L;${HALVIC_CROSS_SYSROOT}")
endif()
set(HALVIC_EMULATOR_HINT "qemu-user (Debian: qemu-user)")

# A .deb made from this build is for the target: left alone, CPack would
# ask dpkg and label it with the build machine's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${HALVIC_CROSS_DEB_ARCH}")

# Debian's Google Benchmark is for the host only, and fuzzing stays a host
# job; the test suite builds GoogleTest from its sources.
set(HALVIC_BUILD_BENCHMARKS OFF CACHE BOOL "Build the benchmarks" FORCE)
set(HALVIC_BUILD_FUZZERS OFF CACHE BOOL "Build the libFuzzer targets (clang only)" FORCE)
