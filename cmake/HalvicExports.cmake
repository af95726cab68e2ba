# HALVIC_EXPORTS: the library's export names, read from the one list in
# analog_client/exports.txt: the lines that are a C name (comments and
# blank lines aside; scripts/test-windows reads it the same way).
# Read at the top, so that the library and the checks in tests/ see it.
set(halvic_exports_file "${PROJECT_SOURCE_DIR}/analog_client/exports.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${halvic_exports_file}")
file(STRINGS "${halvic_exports_file}" HALVIC_EXPORTS REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
if(NOT HALVIC_EXPORTS)
  message(FATAL_ERROR "${halvic_exports_file} names no exports")
endif()
# The same list with commas, for the checks that take it on a command line.
string(REPLACE ";" "," HALVIC_EXPORTS_COMMAS "${HALVIC_EXPORTS}")
