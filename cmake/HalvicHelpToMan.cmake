# Writes a gzipped manual page from a program's --help text, so the page
# cannot drift from what the program says about itself.
#   cmake -DPROGRAM=... [-DEMULATOR=qemu-x|-L|/usr/x] -DNAME=halvic-server -DSUMMARY=...
#         -DVERSION=1.0.0 -DOUTPUT=.../halvic-server.1.gz -P HalvicHelpToMan.cmake
# The first line of the help ("Usage: ...") becomes the synopsis, the rest
# the description, kept as the program lays it out.
foreach(required PROGRAM NAME SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "HalvicHelpToMan: ${required} is not set")
  endif()
endforeach()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --help
  OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "HalvicHelpToMan: '${PROGRAM} --help' failed (${status})")
endif()
string(REPLACE "\r" "" help "${help}")

# roff: a backslash is an escape, a leading dot or quote a request, and a
# plain '-' may print as a hyphen, which breaks copying an option.
function(halvic_roff_escape out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(FIND "${help}" "\n" first_end)
string(SUBSTRING "${help}" 0 ${first_end} usage)
math(EXPR rest_start "${first_end} + 1")
string(SUBSTRING "${help}" ${rest_start} -1 description)
string(REGEX REPLACE "^Usage: *" "" usage "${usage}")
string(REGEX REPLACE "\n+$" "" description "${description}")
halvic_roff_escape(usage "${usage}")
halvic_roff_escape(description "${description}")
halvic_roff_escape(name_text "${NAME}")
halvic_roff_escape(summary "${SUMMARY}")
string(TOUPPER "${NAME}" title)
halvic_roff_escape(title "${title}")

# The help is laid out for 80 columns; the page's usual 7-column indent
# would make groff break (and warn about) its longest lines.
set(page ".TH ${title} 1 \"\" \"halvic ${VERSION}\" \"User Commands\"
.SH NAME
${name_text} \\- ${summary}
.SH SYNOPSIS
.nf
${usage}
.fi
.SH DESCRIPTION
.in 0
.nf
${description}
.fi
")
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
# -n: no name or time stamp inside, so the same help gives the same bytes.
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "HalvicHelpToMan: gzip failed (${status})")
endif()
