# Shared part of the MinGW-w64 toolchain files; each of those sets
# HALVIC_MINGW_TRIPLE and HALVIC_MINGW_ARCH first. Uses the POSIX-threads flavour of Debian's
# cross compilers, which is the one whose libstdc++ has std::thread.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR "${HALVIC_MINGW_ARCH}")

set(CMAKE_C_COMPILER   "${HALVIC_MINGW_TRIPLE}-gcc-posix")
set(CMAKE_CXX_COMPILER "${HALVIC_MINGW_TRIPLE}-g++-posix")
set(CMAKE_RC_COMPILER  "${HALVIC_MINGW_TRIPLE}-windres")

set(CMAKE_FIND_ROOT_PATH "/usr/${HALVIC_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ run time, libgcc and winpthread all go into each binary, so
# that Halvic.dll, Drovet.exe and the tools run with nothing beside them.
set(_halvic_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${_halvic_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_halvic_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_halvic_static_runtime}")

# Windows 7 and later: WSAPoll, inet_pton and friends. MinGW-w64's own C99
# stdio instead of msvcrt's: %zu works and numbers print as on Linux.
set(CMAKE_C_FLAGS_INIT   "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -D__USE_MINGW_ANSI_STDIO=1")

# Tests of the cross build run under Wine: ctest and gtest_discover_tests
# start every .exe through this.
find_program(HALVIC_WINE NAMES wine wine64 DOC "Wine, to run the cross-built tests")
if(HALVIC_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/env;WINEDEBUG=-all;${HALVIC_WINE}")
endif()
set(HALVIC_EMULATOR_HINT "Wine (Debian: wine wine64)")

# Neither Debian's Google Benchmark nor a fuzzing engine exists for this
# target; the test suite builds GoogleTest from its sources.
set(HALVIC_BUILD_BENCHMARKS OFF CACHE BOOL "Build the benchmarks" FORCE)
set(HALVIC_BUILD_FUZZERS OFF CACHE BOOL "Build the libFuzzer targets (clang only)" FORCE)
