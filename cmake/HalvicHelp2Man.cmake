# Writes a gzipped manual page with help2man from a program's --help and
# --version, so the page cannot drift from what the program says about
# itself.
#   cmake -DHELP2MAN=help2man -DPROGRAM=... [-DEMULATOR=qemu-x|-L|/usr/x]
#         -DNAME=halvic-server -DSUMMARY=... -DVERSION=1.0.0 [-DINCLUDE=NAME.h2m]
#         -DWORK=DIR -DOUTPUT=.../halvic-server.1.gz -P HalvicHelp2Man.cmake
# help2man makes OPTIONS of the "Options:" block and has no heading for the
# exit status, so the help's "Exit status:" paragraph is moved into the
# page's EXIT STATUS section; INCLUDE adds what --help does not say. help2man
# reads the texts from a stand-in that prints them, so a cross build's
# program runs once, under its emulator, and help2man runs nothing else.
foreach(required HELP2MAN PROGRAM NAME SUMMARY VERSION WORK OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "HalvicHelp2Man: ${required} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
foreach(option help version)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --${option}
    OUTPUT_VARIABLE ${option} RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR ${option} STREQUAL "")
    message(FATAL_ERROR "HalvicHelp2Man: '${PROGRAM} --${option}' failed (${status})")
  endif()
  string(REPLACE "\r" "" ${option} "${${option}}")
endforeach()

# The paragraph from the line that starts "Exit status:" to the next blank
# line or the end.
if(NOT help MATCHES "(^|\n)Exit status: ([^\n]+(\n[^\n]+)*)\n?")
  message(FATAL_ERROR "HalvicHelp2Man: '${NAME} --help' has no paragraph starting "
                      "'Exit status:', which the page's EXIT STATUS section is made of")
endif()
set(exit_status "${CMAKE_MATCH_2}")
string(REPLACE "${CMAKE_MATCH_0}" "${CMAKE_MATCH_1}" help "${help}")
# roff: a backslash is an escape, a leading dot or quote a request, and a
# plain '-' may print as a hyphen, which breaks copying an option.
string(REPLACE "\\" "\\e" exit_status "${exit_status}")
string(REPLACE "-" "\\-" exit_status "${exit_status}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" exit_status "${exit_status}")

file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/${NAME}.help" "${help}")
file(WRITE "${WORK}/${NAME}.version" "${version}")
# Named as the program, which help2man takes the page's name from.
set(stand_in "${WORK}/${NAME}")
file(WRITE "${stand_in}" "#!/bin/sh
case \"$1\" in
--version) exec cat '${WORK}/${NAME}.version' ;;
*) exec cat '${WORK}/${NAME}.help' ;;
esac
")
file(CHMOD "${stand_in}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(include_file "${WORK}/${NAME}.h2m")
file(WRITE "${include_file}" "[EXIT STATUS]\n${exit_status}\n")
# Second, so that its text in a section follows the generated one.
set(includes "--include=${include_file}")
if(INCLUDE)
  list(APPEND includes "--include=${INCLUDE}")
endif()

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
# The date comes from SOURCE_DATE_EPOCH when the caller sets it (as
# dpkg-buildpackage does), else it is this month.
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${SUMMARY}"
                        "--source=halvic ${VERSION}" "--manual=User Commands"
                        ${includes} "--output=${plain}" "${stand_in}"
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "HalvicHelp2Man: help2man failed for ${NAME} (${status}): ${error}")
endif()
# -n: no name or time stamp inside, so the same help gives the same bytes.
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "HalvicHelp2Man: gzip failed (${status})")
endif()
