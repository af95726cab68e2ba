# Which per-system files each system's suffix list builds: a more specific
# file replaces its POSIX counterpart, another system's files stay out,
# shared files always go in.
#
#   cmake -DROOT=<source tree> -P check_source_selection.cmake
cmake_minimum_required(VERSION 3.20)
include("${ROOT}/cmake/HalvicSources.cmake")

set(files
  /p/socket.cpp /p/socket_posix.cpp /p/socket_windows.cpp
  /p/socket_open_linux.cpp /p/socket_open_posix.cpp
  /p/loader_paths_linux.cpp /p/loader_paths_macos.cpp /p/loader_paths_posix.cpp
  /p/timing_linux.cpp /p/timing_posix.cpp /p/timing_windows.cpp
  /p/dllmain_windows.cpp /p/other/timing_posix.cpp)

# suffix list (a:b) | the files it must build, in order
set(cases
  "linux:posix|socket socket_posix socket_open_linux loader_paths_linux timing_linux other/timing_posix"
  "posix|socket socket_posix socket_open_posix loader_paths_posix timing_posix other/timing_posix"
  "macos:posix|socket socket_posix socket_open_posix loader_paths_macos timing_posix other/timing_posix"
  "windows|socket socket_windows timing_windows dllmain_windows")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 suffixes)
  list(GET parts 1 expected)
  string(REPLACE ":" ";" HALVIC_OS_SUFFIXES "${suffixes}")
  halvic_os_sources(chosen ${files})
  set(names "")
  foreach(f IN LISTS chosen)
    string(REGEX REPLACE "^/p/(.*)\\.cpp$" "\\1" name "${f}")
    list(APPEND names "${name}")
  endforeach()
  string(REPLACE ";" " " names "${names}")
  if(NOT names STREQUAL expected)
    message("${suffixes}: built '${names}', expected '${expected}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} suffix list(s) chose the wrong files")
endif()
message("every suffix list chose its files")
