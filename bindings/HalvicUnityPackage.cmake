# The Unity package com.halvic.device as a tarball, packages/com.halvic.device-VERSION.tgz:
# this build's library (stripped) in its slot, plus the libraries of other builds named
# in HALVIC_UNITY_PLUGINS (SLOT=PATH;...; slots linux-x86_64, windows-x86_64,
# linux-arm64, macos; best their packages/stripped/ copies), so that one
# package carries every system a release is built for.

set(HALVIC_UNITY_PLUGINS "" CACHE STRING
    "Libraries of other builds for the Unity package: SLOT=PATH;... (linux-x86_64, windows-x86_64, linux-arm64, macos)")

# This build's own slot; none for a system or processor Unity does not run on.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" unity_processor)
set(unity_own_slot "")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND unity_processor MATCHES "^(x86_64|amd64)$")
    set(unity_own_slot linux-x86_64)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND unity_processor MATCHES "^(aarch64|arm64)$")
    set(unity_own_slot linux-arm64)
  elseif(WIN32 AND unity_processor MATCHES "^(x86_64|amd64)$")
    set(unity_own_slot windows-x86_64)
  elseif(APPLE)
    set(unity_own_slot macos)
  endif()
endif()

set(unity_plugins "")
set(unity_slots "")
set(unity_plugin_files "")
if(unity_own_slot)
  list(APPEND unity_plugins "${unity_own_slot}=${HALVIC_PACKAGED_LIBRARY}")
  list(APPEND unity_slots "${unity_own_slot}")
endif()
foreach(entry IN LISTS HALVIC_UNITY_PLUGINS)
  if(NOT entry MATCHES "^([a-z0-9_-]+)=(.+)$")
    message(FATAL_ERROR "HALVIC_UNITY_PLUGINS: '${entry}' is not SLOT=PATH")
  endif()
  list(APPEND unity_plugins "${entry}")
  list(APPEND unity_slots "${CMAKE_MATCH_1}")
  list(APPEND unity_plugin_files "${CMAKE_MATCH_2}")
endforeach()
if(NOT unity_slots)
  message(STATUS "Unity package: no library of this build or HALVIC_UNITY_PLUGINS for it; not made")
  return()
endif()
list(JOIN unity_slots ", " unity_slots_text)
message(STATUS "Unity package: libraries ${unity_slots_text}")

set(HALVIC_UNITY_TARBALL "${PROJECT_BINARY_DIR}/packages/com.halvic.device-${PROJECT_VERSION}.tgz")
file(GLOB_RECURSE unity_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/unity/*")
file(GLOB unity_binding_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/csharp/Halvic/*")
# "|" between the entries: a ";" would not survive the command line intact.
list(JOIN unity_plugins "|" unity_plugins_argument)
add_custom_command(
  OUTPUT "${HALVIC_UNITY_TARBALL}"
  COMMAND "${CMAKE_COMMAND}"
          "-DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/unity"
          "-DBINDING=${CMAKE_CURRENT_SOURCE_DIR}/csharp/Halvic"
          "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE"
          "-DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md"
          "-DVERSION=${PROJECT_VERSION}"
          "-DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/unity-stage"
          "-DOUTPUT=${HALVIC_UNITY_TARBALL}"
          "-DPLUGINS=${unity_plugins_argument}"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/assemble_unity_package.cmake"
  DEPENDS "${HALVIC_PACKAGED_LIBRARY}" "${CMAKE_CURRENT_SOURCE_DIR}/assemble_unity_package.cmake"
          ${unity_binding_files} "${CMAKE_CURRENT_SOURCE_DIR}/csharp/Halvic.meta" "${PROJECT_SOURCE_DIR}/LICENSE"
          "${PROJECT_SOURCE_DIR}/CHANGELOG.md" ${unity_sources} ${unity_plugin_files}
  COMMENT "Assembling the Unity package"
  VERBATIM)
add_custom_target(unity_package ALL DEPENDS "${HALVIC_UNITY_TARBALL}")
add_dependencies(unity_package halvic_packaged_library)

if(HALVIC_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  find_program(HALVIC_CHECK_PYTHON NAMES python3 DOC "Python 3, for the Unity package's check")
  find_program(HALVIC_MCS NAMES mcs DOC "Mono C# compiler, for the C# binding's tests")
  if(HALVIC_CHECK_PYTHON)
    set(unity_check_arguments --version "${PROJECT_VERSION}")
    foreach(slot IN LISTS unity_slots)
      list(APPEND unity_check_arguments --library "${slot}")
    endforeach()
    if(HALVIC_MCS)
      list(APPEND unity_check_arguments --mcs "${HALVIC_MCS}"
           --stand-in "${CMAKE_CURRENT_SOURCE_DIR}/csharp/tests/UnityEngineStandIn.cs")
    endif()
    add_test(NAME unity_package
      COMMAND "${HALVIC_CHECK_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/check_unity_package.py"
              "${HALVIC_UNITY_TARBALL}" ${unity_check_arguments})
    set_tests_properties(unity_package PROPERTIES LABELS bindings TIMEOUT 120)
  endif()
  # The assembly and the check themselves, on spoilt copies of the source.
  if(HALVIC_PYTHON)
    add_test(NAME unity_package_check_names_faults
      COMMAND "${HALVIC_PYTHON}" -m pytest -q -p no:cacheprovider
              --basetemp "${CMAKE_CURRENT_BINARY_DIR}/pytest-unity-check" tests/test_unity_package_check.py
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    set_tests_properties(unity_package_check_names_faults PROPERTIES
      LABELS bindings TIMEOUT 120
      ENVIRONMENT "HALVIC_TEST_CMAKE=${CMAKE_COMMAND};PYTHONDONTWRITEBYTECODE=1")
  endif()
endif()
