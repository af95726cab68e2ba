# Per-OS source files are named for what they hold: *_windows.cpp for
# Windows, *_posix.cpp for any POSIX system (POSIX.1-2008 and what every
# Unix we build for has beside it), *_linux.cpp and *_macos.cpp for what
# only that system has (accept4, /proc/self; @rpath). Each system lists the
# suffixes it builds, most specific first: of files that differ only in
# their suffix, the most specific one is built and replaces the others, so
# socket_open_linux.cpp stands in for socket_open_posix.cpp on Linux. A new
# system gets a line here and its own files where POSIX is not enough;
# every other file is shared and carries no platform conditionals.
set(HALVIC_KNOWN_OS_SUFFIXES windows macos linux posix)
if(WIN32)
  set(HALVIC_NATIVE_OS_SUFFIXES windows)
elseif(APPLE)
  set(HALVIC_NATIVE_OS_SUFFIXES macos posix)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(HALVIC_NATIVE_OS_SUFFIXES linux posix)
else()
  set(HALVIC_NATIVE_OS_SUFFIXES posix)
endif()

# "posix" on Linux builds the library, Drovet and the tools from the POSIX
# files alone, which is how the POSIX layer is proven without a Mac or a
# BSD at hand (the `posix` preset, scripts/test-posix).
set(HALVIC_SYSTEM_SUFFIXES "" CACHE STRING
    "Per-system file suffixes to build, most specific first (empty: this system's own; posix: the POSIX files only)")
if(HALVIC_SYSTEM_SUFFIXES)
  foreach(suffix IN LISTS HALVIC_SYSTEM_SUFFIXES)
    if(NOT suffix IN_LIST HALVIC_KNOWN_OS_SUFFIXES)
      message(FATAL_ERROR "HALVIC_SYSTEM_SUFFIXES: '${suffix}' is none of ${HALVIC_KNOWN_OS_SUFFIXES}")
    endif()
  endforeach()
  set(HALVIC_OS_SUFFIXES ${HALVIC_SYSTEM_SUFFIXES})
else()
  set(HALVIC_OS_SUFFIXES ${HALVIC_NATIVE_OS_SUFFIXES})
endif()
message(STATUS "Halvic: per-system files with suffixes ${HALVIC_OS_SUFFIXES}")

# halvic_os_rank(OUT FILE): where FILE's suffix stands in this system's
# list (0: most specific); -1 for a shared file, -2 for another system's.
function(halvic_os_rank out file)
  get_filename_component(stem "${file}" NAME_WE)
  set(rank -1)
  if(stem MATCHES "_([a-z0-9]+)$" AND CMAKE_MATCH_1 IN_LIST HALVIC_KNOWN_OS_SUFFIXES)
    list(FIND HALVIC_OS_SUFFIXES "${CMAKE_MATCH_1}" rank)
    if(rank LESS 0)
      set(rank -2)
    endif()
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# halvic_os_base(OUT FILE): FILE without its system suffix, the name its
# stand-ins for other systems share.
function(halvic_os_base out file)
  get_filename_component(directory "${file}" DIRECTORY)
  get_filename_component(stem "${file}" NAME_WE)
  get_filename_component(extension "${file}" LAST_EXT)
  string(REGEX REPLACE "_[a-z0-9]+$" "" base "${stem}")
  set(${out} "${directory}/${base}${extension}" PARENT_SCOPE)
endfunction()

# halvic_os_sources(OUT FILE...): those of the files that are for this
# system, a more specific file replacing its POSIX counterpart.
function(halvic_os_sources out)
  set(result "")
  foreach(f IN LISTS ARGN)
    halvic_os_rank(rank "${f}")
    if(rank EQUAL -2)
      continue()
    endif()
    if(rank GREATER 0)
      halvic_os_base(base "${f}")
      set(replaced FALSE)
      foreach(other IN LISTS ARGN)
        halvic_os_rank(other_rank "${other}")
        if(other_rank GREATER_EQUAL 0 AND other_rank LESS rank)
          halvic_os_base(other_base "${other}")
          if(other_base STREQUAL base)
            set(replaced TRUE)
          endif()
        endif()
      endforeach()
      if(replaced)
        continue()
      endif()
    endif()
    list(APPEND result "${f}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# halvic_folder_sources(OUT DIR): the .cpp files of DIR for this system, as
# halvic_os_sources picks them; every folder whose files are all its
# target's (product, tests, benchmarks) takes its list from here.
function(halvic_folder_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  halvic_os_sources(result ${all})
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
