# Assembles the Unity package com.halvic.device into a tarball for
# "Add package from tarball": one top folder package/, as npm pack makes.
#
#   cmake -DSOURCE=bindings/unity -DBINDING=bindings/csharp/Halvic
#         -DLICENSE=LICENSE -DCHANGELOG=CHANGELOG.md -DVERSION=1.0.0
#         -DSTAGE=dir -DOUTPUT=file.tgz
#         "-DPLUGINS=linux-x86_64=/path/libHalvic.so|windows-x86_64=/path/Halvic.dll"
#         -P assemble_unity_package.cmake
#
# PLUGINS names a library per slot ("|" between the entries): linux-x86_64, windows-x86_64,
# linux-arm64, macos. The .meta of each plugin and folder is committed (fixed
# GUIDs, import settings for its system and processor); those of an empty
# slot stay out, so the package never holds a .meta without its file.
cmake_minimum_required(VERSION 3.20)

foreach(required SOURCE BINDING LICENSE CHANGELOG VERSION STAGE OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "assemble_unity_package.cmake: ${required} is not set")
  endif()
endforeach()

set(slot_linux-x86_64 "Runtime/Plugins/x86_64/libHalvic.so")
set(slot_windows-x86_64 "Runtime/Plugins/x86_64/Halvic.dll")
set(slot_linux-arm64 "Runtime/Plugins/arm64/libHalvic.so")
set(slot_macos "Runtime/Plugins/macOS/libHalvic.dylib")
set(all_slots linux-x86_64 windows-x86_64 linux-arm64 macos)

file(READ "${SOURCE}/package.json" manifest)
string(JSON manifest_version GET "${manifest}" version)
if(NOT manifest_version STREQUAL VERSION)
  message(FATAL_ERROR "${SOURCE}/package.json says version ${manifest_version}; "
                      "the project is ${VERSION}")
endif()

set(package "${STAGE}/package")
file(REMOVE_RECURSE "${STAGE}")
# Everything but the plugin folders, which are filled slot by slot below.
file(COPY "${SOURCE}/" DESTINATION "${package}"
     PATTERN "Plugins" EXCLUDE PATTERN "Plugins.meta" EXCLUDE)
# The binding's folder as it is, its sources with their committed .meta
# files, and the folder's own .meta beside it.
if(NOT IS_DIRECTORY "${BINDING}" OR NOT EXISTS "${BINDING}.meta")
  message(FATAL_ERROR "BINDING ${BINDING} is not the binding's folder with its .meta beside it")
endif()
file(COPY "${BINDING}/" DESTINATION "${package}/Runtime/Halvic")
configure_file("${BINDING}.meta" "${package}/Runtime/Halvic.meta" COPYONLY)
configure_file("${LICENSE}" "${package}/LICENSE.md" COPYONLY)
configure_file("${CHANGELOG}" "${package}/CHANGELOG.md" COPYONLY)

set(filled "")
string(REPLACE "|" ";" PLUGINS "${PLUGINS}")
foreach(entry IN LISTS PLUGINS)
  if(NOT entry MATCHES "^([a-z0-9_-]+)=(.+)$")
    message(FATAL_ERROR "PLUGINS entry '${entry}' is not SLOT=PATH")
  endif()
  set(slot "${CMAKE_MATCH_1}")
  set(library "${CMAKE_MATCH_2}")
  if(NOT slot IN_LIST all_slots)
    message(FATAL_ERROR "unknown plugin slot '${slot}' (known: ${all_slots})")
  endif()
  if(slot IN_LIST filled)
    message(FATAL_ERROR "plugin slot '${slot}' given twice")
  endif()
  if(NOT EXISTS "${library}" OR IS_DIRECTORY "${library}")
    message(FATAL_ERROR "plugin slot '${slot}': no library at ${library}")
  endif()
  list(APPEND filled "${slot}")
  set(destination "${slot_${slot}}")
  get_filename_component(folder "${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${package}/${folder}")
  # The file itself, not a link to it (the soname links of a Linux build).
  file(REAL_PATH "${library}" resolved)
  configure_file("${resolved}" "${package}/${destination}" COPYONLY)
  configure_file("${SOURCE}/${destination}.meta" "${package}/${destination}.meta" COPYONLY)
  configure_file("${SOURCE}/${folder}.meta" "${package}/${folder}.meta" COPYONLY)
endforeach()
if(filled)
  configure_file("${SOURCE}/Runtime/Plugins.meta" "${package}/Runtime/Plugins.meta" COPYONLY)
endif()

# Sorted file names and one fixed time: the same inputs give the same bytes.
file(GLOB_RECURSE entries RELATIVE "${STAGE}" "${package}/*")
list(SORT entries)
get_filename_component(output_folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_folder}")
# The gzip layer gets no time stamp either where gzip is at hand (-n):
# CMake's own writes the current time into the gzip header.
find_program(HALVIC_GZIP gzip)
if(HALVIC_GZIP)
  set(tar_file "${OUTPUT}.tar")
  set(tar_flags cf "${tar_file}")
else()
  set(tar_flags czf "${OUTPUT}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar ${tar_flags} --format=gnutar "--mtime=2000-01-01 00:00:00 UTC"
          -- ${entries}
  WORKING_DIRECTORY "${STAGE}"
  RESULT_VARIABLE tar_status)
if(tar_status EQUAL 0 AND HALVIC_GZIP)
  execute_process(COMMAND "${HALVIC_GZIP}" -9n -c "${tar_file}" OUTPUT_FILE "${OUTPUT}"
                  RESULT_VARIABLE tar_status)
  file(REMOVE "${tar_file}")
endif()
if(NOT tar_status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
list(JOIN filled ", " filled_text)
if(NOT filled_text)
  set(filled_text "none")
endif()
message(STATUS "Unity package ${OUTPUT} (libraries: ${filled_text})")
