# What the .deb needs beyond the install tree, so that lintian finds nothing
# to complain about: Debian's name and version (halvic_1.0.0-1_amd64.deb),
# a machine-readable copyright file, changelog.Debian.gz, the shlibs file and
# the ldconfig trigger of a package with a public library, and versioned
# dependencies. Which tools cpack may use is decided when it runs
# (HalvicCPackPerGenerator.cmake): the .deb must come out whether or not
# `file` and dpkg-dev are installed.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HALVIC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(halvic_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(halvic_debian_dir "${PROJECT_BINARY_DIR}/debian")

# The cross toolchain's binutils, not the build machine's, read a cross
# build's binaries.
if(CMAKE_OBJCOPY)
  set(CPACK_OBJCOPY_EXECUTABLE "${CMAKE_OBJCOPY}")
endif()
if(CMAKE_READELF)
  set(CPACK_READELF_EXECUTABLE "${CMAKE_READELF}")
endif()

# Dependencies for when dpkg-shlibdeps cannot work them out (not installed,
# `file` missing, or a cross build): the C library and the C++ run time this
# build was compiled against, as their lowest version, which is what the
# binaries may need. Read from the compiler, so a cross build names the
# target's releases.
function(halvic_compiler_macro out language header macro)
  if(language STREQUAL "CXX")
    set(compiler "${CMAKE_CXX_COMPILER}")
    set(kind c++)
  else()
    set(compiler "${CMAKE_C_COMPILER}")
    set(kind c)
  endif()
  execute_process(COMMAND "${compiler}" -x ${kind} -dM -E -include "${header}" -
    INPUT_FILE /dev/null OUTPUT_VARIABLE macros ERROR_QUIET RESULT_VARIABLE status)
  set(value "")
  if(status EQUAL 0 AND macros MATCHES "#define ${macro} ([0-9]+)")
    set(value "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
halvic_compiler_macro(glibc_major C features.h __GLIBC__)
halvic_compiler_macro(glibc_minor C features.h __GLIBC_MINOR__)
halvic_compiler_macro(libstdcxx_release CXX cstddef _GLIBCXX_RELEASE)
if(glibc_major STREQUAL "" OR glibc_minor STREQUAL "" OR libstdcxx_release STREQUAL "")
  message(WARNING "Packaging: cannot tell the C library's or libstdc++'s release from the "
                  "compiler; a .deb made without dpkg-shlibdeps gets no versioned Depends")
  set(CPACK_HALVIC_DEPENDS "libc6, libstdc++6, libgcc-s1")
else()
  set(CPACK_HALVIC_DEPENDS
      "libc6 (>= ${glibc_major}.${glibc_minor}), libstdc++6 (>= ${libstdcxx_release}), libgcc-s1 (>= 3.0)")
endif()
set(CPACK_HALVIC_CROSSCOMPILING "${CMAKE_CROSSCOMPILING}")

# shlibs: programs built against libHalvic.so.1 depend on this release or a
# later 1.x (the same promise as the CMake package's version file).
file(WRITE "${halvic_debian_dir}/shlibs"
     "libHalvic ${PROJECT_VERSION_MAJOR} halvic (>= ${PROJECT_VERSION})\n")
configure_file("${PROJECT_SOURCE_DIR}/cmake/install/debian/triggers"
               "${halvic_debian_dir}/triggers" COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${halvic_debian_dir}/shlibs;${halvic_debian_dir}/triggers")

# copyright: the licence text, in the machine-readable format.
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" license_lines)
set(HALVIC_COPYRIGHT "")
set(HALVIC_LICENSE_TEXT "")
set(past_title OFF)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(HALVIC_COPYRIGHT "${CMAKE_MATCH_1}")
  elseif(past_title)
    if(line STREQUAL "")
      string(APPEND HALVIC_LICENSE_TEXT " .\n")
    else()
      string(APPEND HALVIC_LICENSE_TEXT " ${line}\n")
    endif()
  endif()
  set(past_title ON)
endforeach()
# The lines around the copyright line are blank: trim the leading dots.
string(REGEX REPLACE "^( \\.\n)+" "" HALVIC_LICENSE_TEXT "${HALVIC_LICENSE_TEXT}")
string(REGEX REPLACE "( \\.\n)+ \\.\n" " .\n" HALVIC_LICENSE_TEXT "${HALVIC_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" HALVIC_LICENSE_TEXT "${HALVIC_LICENSE_TEXT}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/install/debian/copyright.in"
               "${halvic_debian_dir}/copyright" @ONLY)

# changelog.Debian.gz, dated by the release's line in CHANGELOG.md, so that
# the same sources make the same package.
file(STRINGS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" release_line ENCODING UTF-8
     REGEX "^## ${PROJECT_VERSION} .*[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
if(release_line MATCHES "([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "1${CMAKE_MATCH_2} - 100")
  math(EXPR day "1${CMAKE_MATCH_3} - 100")
  # Day of the week (Sakamoto's method), which the date format wants.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  list(GET weekdays ${weekday} weekday_name)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day "0${day}")
  endif()
  set(HALVIC_DEB_DATE "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000")
else()
  message(FATAL_ERROR "CHANGELOG.md has no line '## ${PROJECT_VERSION} — YYYY-MM-DD'; "
                      "the Debian changelog takes its date from there")
endif()
set(HALVIC_DEB_VERSION "${halvic_deb_version}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/install/debian/changelog.in"
               "${halvic_debian_dir}/changelog.Debian" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${halvic_debian_dir}/changelog" COPYONLY)
# -n: no name or time stamp in the gzip header, for the same reason.
foreach(changelog changelog.Debian changelog)
  execute_process(COMMAND gzip -9nf "${halvic_debian_dir}/${changelog}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Packaging: gzip failed on ${changelog} (${status})")
  endif()
endforeach()

# Only the .deb carries these: a plain install is not a Debian package.
install(FILES "${halvic_debian_dir}/copyright" "${halvic_debian_dir}/changelog.Debian.gz"
              "${halvic_debian_dir}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/cmake/install/debian/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME halvic
        COMPONENT debian EXCLUDE_FROM_ALL)

# Every component but CHANGELOG.md (here changelog.gz) and any copy of the
# library beside a binding (the .deb holds it once, in the library folder;
# the wheel and the Unity tarball carry theirs inside).
get_cmake_property(halvic_components COMPONENTS)
list(REMOVE_ITEM halvic_components binding_library_copies changelog_markdown)
list(APPEND halvic_components debian)
list(REMOVE_DUPLICATES halvic_components)
set(CPACK_HALVIC_DEB_COMPONENTS "${halvic_components}")
