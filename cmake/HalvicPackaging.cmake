# Downloadable packages of the install tree:
#   cpack -G DEB   (from a Linux build) halvic_1.0.0-1_amd64.deb, into /usr,
#                  and halvic-dbgsym_1.0.0-1_amd64.ddeb with the symbols
#   cpack -G ZIP   (from a MinGW build) halvic-1.0.0-win64.zip
# Run from the build folder, or: cpack --config BUILD/CPackConfig.cmake -G DEB
set(HALVIC_PACKAGE_MAINTAINER "Halvic developers <halvic@example.org>" CACHE STRING
    "Maintainer of the packages, \"Name <address>\": whoever builds and publishes them")

set(CPACK_PACKAGE_NAME "halvic")
set(CPACK_PACKAGE_VENDOR "Halvic developers")
set(CPACK_PACKAGE_CONTACT "${HALVIC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One string, in lines of Debian's width: CPack would show the separators
# of a list, and wraps nothing.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Halvic makes one VRPN analog device usable from any program that can call\n"
  "a plain C function found by name. The package holds the shared library,\n"
  "its header, the Drovet console driver, the halvic-server and\n"
  "halvic-monitor tools, a CMake package, a pkg-config file and the Python,\n"
  "C# and Unity bindings.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME "win64")
  else()
    set(CPACK_SYSTEM_NAME "win32")
  endif()
  set(CPACK_GENERATOR "ZIP")
  # Stripped binaries in the zip, each with its symbols in NAME.debug.
  if(CMAKE_OBJCOPY)
    set(CPACK_HALVIC_OBJCOPY "${CMAKE_OBJCOPY}")
    set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/HalvicSplitDebugInfo.cmake")
  endif()
elseif(APPLE)
  # A .tar.gz of the install tree (lib/libHalvic.1.dylib found by Drovet
  # through @executable_path/../lib), which unpacks anywhere.
  set(CPACK_SYSTEM_NAME "macos")
  set(CPACK_GENERATOR "TGZ")
else()
  set(CPACK_GENERATOR "DEB")
  include(cmake/HalvicDebian.cmake)
endif()
# The archive unpacks into one folder named after the release, not loose
# files into the current one.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# /usr for the .deb only; archives (ZIP, TGZ) hold the tree from its top.
# Also decides, when cpack runs, what the tools at hand allow the .deb.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/HalvicCPackPerGenerator.cmake")

include(CPack)
