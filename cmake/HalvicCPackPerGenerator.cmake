# Read by cpack once per generator, with CPACK_GENERATOR naming it.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  return()
endif()

set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The install without the bindings' copies of the library, plus the Debian
# files (copyright, changelog, lintian overrides).
list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 halvic_build_dir)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(component IN LISTS CPACK_HALVIC_DEB_COMPONENTS)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${halvic_build_dir}" "Halvic" "${component}" "/")
endforeach()

# Decided here, where cpack runs, since the build machine may have gained or
# lost tools since the configure step. CPack finds the binaries with `file`:
# without it there is no -dbgsym package and the binaries are only stripped.
# dpkg-shlibdeps (dpkg-dev) works the dependencies out from the binaries; it
# knows only the build machine's libraries, not a cross target's.
# Through PATH only, so that a PATH without them shows what a machine
# without them gets.
find_program(HALVIC_FILE_PROGRAM file NO_CMAKE_SYSTEM_PATH)
find_program(HALVIC_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CMAKE_SYSTEM_PATH)
if(HALVIC_FILE_PROGRAM)
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_STRIP_FILES ON)
  message(STATUS "Halvic: `file` is not installed: the binaries are stripped and no "
                 "-dbgsym package is made (Debian: apt-get install file)")
endif()
if(HALVIC_FILE_PROGRAM AND HALVIC_DPKG_SHLIBDEPS AND NOT CPACK_HALVIC_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_HALVIC_DEPENDS}")
endif()
