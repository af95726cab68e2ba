# Downloadable packages of the install tree:
#   cpack -G DEB   (from a Linux build) halvic_1.0.0_amd64.deb, into /usr
#   cpack -G ZIP   (from a MinGW build) halvic-1.0.0-win64.zip
# Run from the build folder, or: cpack --config BUILD/CPackConfig.cmake -G DEB
set(CPACK_PACKAGE_NAME "halvic")
set(CPACK_PACKAGE_VENDOR "Halvic developers")
set(CPACK_PACKAGE_CONTACT "Halvic developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Halvic makes one VRPN analog device usable from any program that can call a plain C "
    "function found by name. The package holds the shared library, its header, the Drovet "
    "console driver, the halvic-server and halvic-monitor tools, a CMake package and a "
    "pkg-config file.")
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
else()
  set(CPACK_GENERATOR "DEB")
endif()
# The archive unpacks into one folder named after the release, not loose
# files into the current one.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# Debian: installs below /usr; the name and architecture follow Debian's
# rules (halvic_1.0.0_amd64.deb); run-time dependencies come from the
# binaries themselves (dpkg-shlibdeps) when that tool is at hand and can read
# them: it knows only the build machine's libraries, not a cross target's.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# /usr for the .deb only; archives (ZIP, TGZ) hold the tree from its top.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/HalvicCPackPerGenerator.cmake")
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
find_program(HALVIC_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(HALVIC_DPKG_SHLIBDEPS)
if(HALVIC_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Drovet and the tools find libHalvic.so.1 inside this same package.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
