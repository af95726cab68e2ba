# Downloadable archives of the install tree, for the systems without a
# package of their own:
#   cpack -G ZIP   (from a MinGW build) halvic-1.0.0-win64.zip
#   cpack -G TGZ   (macOS, or any other system) halvic-1.0.0-macos.tar.gz
# Run from the build folder, or: cpack --config BUILD/CPackConfig.cmake -G ZIP
# Debian and Ubuntu packages come from debian/ (dpkg-buildpackage), not
# from CPack.
set(CPACK_PACKAGE_NAME "halvic")
set(CPACK_PACKAGE_VENDOR "Halvic developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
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
  set(CPACK_GENERATOR "TGZ")
endif()
# The archive unpacks into one folder named after the release, not loose
# files into the current one.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The archives hold the tree from its top.
set(CPACK_PACKAGING_INSTALL_PREFIX "/")

include(CPack)
