# Run by cpack before it packs the ZIP (CPACK_PRE_BUILD_SCRIPTS): every DLL
# and program in the staged tree is stripped. Those in bin/ keep their
# symbols beside them in NAME.debug, which the stripped file names (a GNU
# debug link) so that gdb finds them; the copies inside the bindings'
# folders are the same files, so one set of symbols serves them too.
if(NOT CPACK_GENERATOR STREQUAL "ZIP" OR NOT CPACK_HALVIC_OBJCOPY)
  return()
endif()
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll"
                           "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
foreach(binary IN LISTS binaries)
  get_filename_component(folder "${binary}" DIRECTORY)
  get_filename_component(folder_name "${folder}" NAME)
  get_filename_component(name "${binary}" NAME)
  if(folder_name STREQUAL "bin")
    # One objcopy call each, its arguments joined by '|'.
    set(steps "--only-keep-debug|${name}|${name}.debug" "--strip-all|${name}"
              "--add-gnu-debuglink=${name}.debug|${name}")
  else()
    set(steps "--strip-all|${name}")
  endif()
  foreach(step IN LISTS steps)
    string(REPLACE "|" " " shown "${step}")
    string(REPLACE "|" ";" arguments "${step}")
    execute_process(COMMAND "${CPACK_HALVIC_OBJCOPY}" ${arguments}
      WORKING_DIRECTORY "${folder}" RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "objcopy ${shown} failed in ${folder}: ${error}")
    endif()
  endforeach()
endforeach()
