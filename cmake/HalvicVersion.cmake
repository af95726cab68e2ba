# The version lives in two places a user sees: project() above and the
# macros in halvic.h, which callers compile against. A release that bumps
# one and forgets the other would ship a header that lies, so the configure
# step refuses to go on until they agree.
file(STRINGS "${PROJECT_SOURCE_DIR}/include/halvic.h" halvic_version_lines
     REGEX "^#define HALVIC_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
set(halvic_header_version "")
foreach(part MAJOR MINOR PATCH STRING)
  set(halvic_header_${part} "")
  foreach(line IN LISTS halvic_version_lines)
    if(line MATCHES "^#define HALVIC_VERSION_${part} +\"?([0-9.]+)\"?")
      set(halvic_header_${part} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
set(halvic_header_triple "${halvic_header_MAJOR}.${halvic_header_MINOR}.${halvic_header_PATCH}")
if(NOT halvic_header_triple STREQUAL PROJECT_VERSION OR
   NOT halvic_header_STRING STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR
    "include/halvic.h says version ${halvic_header_triple} (string \"${halvic_header_STRING}\"), "
    "the project says ${PROJECT_VERSION}: update HALVIC_VERSION_* in include/halvic.h")
endif()

# halvic_version_resource(TARGET DESCRIPTION): on Windows, a version
# resource, so Explorer's Details tab and installers see which release a
# binary is. Elsewhere nothing.
function(halvic_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(HALVIC_RC_FILE_TYPE "VFT_DLL")
    set(HALVIC_RC_FILE_NAME "${target}.dll")
  else()
    set(HALVIC_RC_FILE_TYPE "VFT_APP")
    set(HALVIC_RC_FILE_NAME "${target}.exe")
  endif()
  set(HALVIC_RC_TARGET "${target}")
  set(HALVIC_RC_DESCRIPTION "${description}")
  set(rc "${PROJECT_BINARY_DIR}/version-resources/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
