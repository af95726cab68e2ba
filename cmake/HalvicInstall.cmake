# The install tree, laid out as GNUInstallDirs says:
#   include/halvic.h
#   lib/libHalvic.so -> libHalvic.so.1 -> libHalvic.so.1.0.0   (Linux)
#   bin/Halvic.dll, lib/libHalvic.dll.a, lib/Halvic.lib         (Windows)
#   bin/Drovet, bin/halvic-server, bin/halvic-monitor
#   lib/cmake/Halvic/    find_package(Halvic CONFIG)
#   lib/pkgconfig/halvic.pc
#   share/doc/halvic/    LICENSE, CHANGELOG.md
#   share/man/man1/      Drovet.1.gz, halvic-server.1.gz, halvic-monitor.1.gz (not Windows)
# Drovet finds the library through its run path ($ORIGIN/../lib); the tools
# carry the client layer inside them and load nothing.
include(CMakePackageConfigHelpers)

set(HALVIC_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Halvic" CACHE STRING
    "Where find_package(Halvic) looks, relative to the prefix")

install(TARGETS Halvic
  EXPORT HalvicTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/halvic.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
# Visual Studio's import library, where the build made one (MinGW builds).
get_property(halvic_msvc_import_library GLOBAL PROPERTY HALVIC_MSVC_IMPORT_LIBRARY)
if(halvic_msvc_import_library)
  install(FILES "${halvic_msvc_import_library}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endif()
if(HALVIC_BUILD_TOOLS)
  install(TARGETS Drovet halvic-server halvic-monitor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(EXPORT HalvicTargets
  NAMESPACE Halvic::
  FILE HalvicTargets.cmake
  DESTINATION "${HALVIC_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/install/HalvicConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/install/HalvicConfig.cmake"
  INSTALL_DESTINATION "${HALVIC_INSTALL_CMAKEDIR}")
# 1.x callers build against any later 1.y; 2.0 may change the four calls.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/install/HalvicConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/install/HalvicConfig.cmake"
  "${PROJECT_BINARY_DIR}/install/HalvicConfigVersion.cmake"
  DESTINATION "${HALVIC_INSTALL_CMAKEDIR}")

# pkg-config: paths relative to the .pc file itself, so the same file works
# under /usr/local, under /usr from the .deb and in a tree unpacked anywhere.
file(RELATIVE_PATH halvic_pc_to_prefix
     "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" halvic_pc_to_prefix "${halvic_pc_to_prefix}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(HALVIC_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(HALVIC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(HALVIC_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(HALVIC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
set(HALVIC_PC_PREFIX "\${pcfiledir}/${halvic_pc_to_prefix}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/install/halvic.pc.in"
               "${PROJECT_BINARY_DIR}/install/halvic.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/install/halvic.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/CHANGELOG.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

if(HALVIC_BUILD_TOOLS AND NOT WIN32)
  include(cmake/HalvicManPages.cmake)
endif()
