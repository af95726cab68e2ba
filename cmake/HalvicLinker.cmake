# Whether the linker takes GNU ld's options (gold and lld take them too):
# the library's version script, --exclude-libs and --no-undefined, and the
# run path of Drovet and its stand-ins (--disable-new-dtags). Asked once,
# here, with both kinds of option in one link. Windows and macOS say these
# things their own way (a .def file, an exported-symbols list, @rpath); a
# linker elsewhere that takes neither still builds everything, a little
# less strictly, and is warned about where it matters.
set(HALVIC_GNU_LINKER FALSE)
if(NOT WIN32 AND NOT APPLE)
  include(CheckLinkerFlag)
  set(halvic_probe_map "${CMAKE_BINARY_DIR}/halvic_linker_probe.map")
  file(WRITE "${halvic_probe_map}" "{ global: *; };\n")
  check_linker_flag(CXX "LINKER:--version-script=${halvic_probe_map},--disable-new-dtags"
                    HALVIC_LINKER_TAKES_GNU_OPTIONS)
  set(HALVIC_GNU_LINKER ${HALVIC_LINKER_TAKES_GNU_OPTIONS})
endif()
