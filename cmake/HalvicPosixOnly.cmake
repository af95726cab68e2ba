# In a build from the POSIX files alone on Linux, those files are compiled
# against glibc's POSIX.1-2008 declarations only: a GNU extension slipped
# into a *_posix file (accept4, pipe2, ppoll, dup3, a pthread_*_np, ...)
# is then undeclared and stops the build, as it would on macOS or a BSD.
# What the headers do not hide (SOCK_NONBLOCK, MSG_NOSIGNAL, /proc) is
# looked for by the PosixFiles test (tests/platform/check_posix_files.cmake).
# The tests' own *_posix files are left as they are: they observe the
# process with whatever the system offers.
if(NOT HALVIC_OS_SUFFIXES STREQUAL "posix" OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(halvic_posix_prelude "${CMAKE_CURRENT_LIST_DIR}/posix_only_prelude.h")
set(halvic_posix_only_options
  -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -D_XOPEN_SOURCE=700
  -include "${halvic_posix_prelude}")

# Every target in DIR and below, but the test and fuzz folders'.
function(halvic_hold_to_posix dir)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${dir}")
  if(relative MATCHES "^(tests|fuzz)(/|$)")
    return()
  endif()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "_posix\\.(c|cpp)$")
        if(NOT IS_ABSOLUTE "${source}")
          set(source "${source_dir}/${source}")
        endif()
        set_property(SOURCE "${source}" TARGET_DIRECTORY ${target}
                     APPEND PROPERTY COMPILE_OPTIONS ${halvic_posix_only_options})
        set_property(SOURCE "${source}" TARGET_DIRECTORY ${target}
                     APPEND PROPERTY OBJECT_DEPENDS "${halvic_posix_prelude}")
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    halvic_hold_to_posix("${subdirectory}")
  endforeach()
endfunction()

message(STATUS "Halvic: *_posix files held to POSIX.1-2008 declarations")
halvic_hold_to_posix("${PROJECT_SOURCE_DIR}")
