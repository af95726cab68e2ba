# Reads a Windows binary's tables with objdump and fails on anything but
# what is expected:
#   cmake -DOBJDUMP=... -DBINARY=Halvic.dll [-DEXPORTS=a,b,c] -P check_pe.cmake
# EXPORTS, when given, must be the export table exactly (names, as a set).
# Every imported DLL must be a part of Windows itself: a DLL of the MinGW
# run time (libstdc++, libgcc, winpthread) would have to ship beside ours.
cmake_minimum_required(VERSION 3.20)
foreach(var OBJDUMP BINARY)
  if(NOT ${var})
    message(FATAL_ERROR "check_pe.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "no such file: ${BINARY}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${BINARY}"
                OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${BINARY} failed: ${err}")
endif()
get_filename_component(name "${BINARY}" NAME)

# ---- imports ----
set(system_dlls kernel32.dll msvcrt.dll ws2_32.dll winmm.dll ntdll.dll advapi32.dll user32.dll
                shell32.dll ole32.dll)
string(REGEX MATCHALL "DLL Name: [^\r\n]+" import_lines "${dump}")
set(problems "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    string(APPEND problems "\n  imports ${dll}, which is not part of Windows")
  endif()
endforeach()
if(NOT import_lines)
  string(APPEND problems "\n  no import table found: is this a Windows binary?")
endif()

# ---- exports ----
if(DEFINED EXPORTS)
  set(found "")
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
  if(start GREATER -1)
    string(SUBSTRING "${dump}" ${start} -1 table)
    string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")  # up to the first blank line
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\r\n]+" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" symbol "${entry}")
      string(STRIP "${symbol}" symbol)
      list(APPEND found "${symbol}")
    endforeach()
  endif()
  string(REPLACE "," ";" expected "${EXPORTS}")
  list(SORT expected)
  list(SORT found)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" " " found_text "${found}")
    string(REPLACE ";" " " expected_text "${expected}")
    string(APPEND problems "\n  exports [${found_text}]\n  expected exactly [${expected_text}]")
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${name}:${problems}")
endif()
message(STATUS "${name}: imports only Windows DLLs")
if(DEFINED EXPORTS)
  message(STATUS "${name}: exports exactly ${EXPORTS}")
endif()
