# GoogleTest for cross builds. Debian's libgtest-dev holds host libraries
# only, so the suite builds GoogleTest from the sources that the googletest
# package ships, with this build's compiler and flags.
# The suite lists its tests at build time by running them, which takes the
# emulator the toolchain file names (Wine, qemu-user) when it finds it.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  if(NOT HALVIC_EMULATOR_HINT)
    set(HALVIC_EMULATOR_HINT "an emulator for the target (CMAKE_CROSSCOMPILING_EMULATOR)")
  endif()
  message(FATAL_ERROR "The tests of this cross build run under ${HALVIC_EMULATOR_HINT}, "
                      "which was not found: install it or configure with -DHALVIC_BUILD_TESTS=OFF")
endif()
set(HALVIC_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources for cross builds (Debian package googletest)")
if(NOT EXISTS "${HALVIC_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources at ${HALVIC_GTEST_SOURCE_DIR}: "
                      "install the googletest package or set HALVIC_GTEST_SOURCE_DIR")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory("${HALVIC_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
# The names that find_package(GTest) would give.
foreach(lib gtest gtest_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
