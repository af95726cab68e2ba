# The first python3 that can do a job: the one on PATH, then /usr/bin's
# (Debian's packages, where PATH leads to a Python without them). `check`
# is Python code that exits 0 when the candidate will do. The choice is
# kept in the cache variable `variable`, which a user may set instead.
function(halvic_find_python variable doc check)
  set(${variable} "" CACHE FILEPATH "${doc}")
  if(${variable})
    return()
  endif()
  find_program(halvic_path_python NAMES python3 NO_CACHE)
  find_program(halvic_system_python NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CACHE)
  foreach(candidate IN ITEMS "${halvic_path_python}" "${halvic_system_python}")
    if(candidate)
      execute_process(COMMAND "${candidate}" -c "${check}"
                      RESULT_VARIABLE usable OUTPUT_QUIET ERROR_QUIET)
      if(usable EQUAL 0)
        set(${variable} "${candidate}" CACHE FILEPATH "${doc}" FORCE)
        return()
      endif()
    endif()
  endforeach()
endfunction()
