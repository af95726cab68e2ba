# Per-OS source files are named for what they hold: *_windows.cpp for
# Windows, *_posix.cpp for any POSIX system, *_linux.cpp for what only Linux
# has (accept4, SOCK_NONBLOCK, MSG_NOSIGNAL, /proc/self). Each system lists
# the suffixes it builds. A new system gets a line here and its own files
# for what the _linux ones do (socket_<system>.cpp and so on); every other
# file is shared and carries no platform conditionals.
set(HALVIC_KNOWN_OS_SUFFIXES windows posix linux)
if(WIN32)
  set(HALVIC_OS_SUFFIXES windows)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(HALVIC_OS_SUFFIXES linux posix)
else()
  set(HALVIC_OS_SUFFIXES posix)
endif()

# halvic_os_file(OUT FILE): OUT is true when FILE is shared or carries one
# of this system's suffixes.
function(halvic_os_file out file)
  get_filename_component(stem "${file}" NAME_WE)
  set(result TRUE)
  if(stem MATCHES "_([a-z0-9]+)$" AND CMAKE_MATCH_1 IN_LIST HALVIC_KNOWN_OS_SUFFIXES)
    if(NOT CMAKE_MATCH_1 IN_LIST HALVIC_OS_SUFFIXES)
      set(result FALSE)
    endif()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# halvic_os_sources(OUT FILE...): those of the files that are for this system.
# Where one thing comes in several of this system's flavours (timing_linux.cpp
# and timing_posix.cpp), the suffix listed first wins: Linux takes its own
# file over the POSIX one, another Unix the POSIX one.
function(halvic_os_sources out)
  set(result "")
  foreach(f IN LISTS ARGN)
    halvic_os_file(wanted "${f}")
    if(wanted)
      get_filename_component(stem "${f}" NAME_WE)
      if(stem MATCHES "^(.*)_([a-z0-9]+)$" AND CMAKE_MATCH_2 IN_LIST HALVIC_OS_SUFFIXES)
        set(base "${CMAKE_MATCH_1}")
        list(FIND HALVIC_OS_SUFFIXES "${CMAKE_MATCH_2}" rank)
        get_filename_component(dir "${f}" DIRECTORY)
        get_filename_component(ext "${f}" LAST_EXT)
        foreach(better IN LISTS HALVIC_OS_SUFFIXES)
          list(FIND HALVIC_OS_SUFFIXES "${better}" better_rank)
          if(better_rank LESS rank)
            if(dir)
              set(sibling "${dir}/${base}_${better}${ext}")
            else()
              set(sibling "${base}_${better}${ext}")
            endif()
            if(sibling IN_LIST ARGN)
              set(wanted FALSE)
            endif()
          endif()
        endforeach()
      endif()
    endif()
    if(wanted)
      list(APPEND result "${f}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# halvic_platform_sources(OUT DIR): the .cpp files of DIR for this system.
function(halvic_platform_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  halvic_os_sources(result ${all})
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
