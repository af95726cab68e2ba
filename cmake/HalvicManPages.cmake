# Manual pages, gzipped as Debian installs them: the tools' pages are made
# by help2man from their --help when they are built (with what --help does
# not say from cmake/man/NAME.h2m); Drovet, which takes no options, has a
# written one. A cross build makes the tools' pages only when it can run the
# target's programs; a machine without help2man makes Drovet's alone.
set(halvic_man_dir "${PROJECT_BINARY_DIR}/man")
set(halvic_man_pages "")

set(halvic_man_drovet "${halvic_man_dir}/Drovet.1.gz")
add_custom_command(OUTPUT "${halvic_man_drovet}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${halvic_man_dir}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/console_driver/Drovet.1"
          "${halvic_man_dir}/Drovet.1"
  COMMAND gzip -9nf "${halvic_man_dir}/Drovet.1"
  DEPENDS "${PROJECT_SOURCE_DIR}/console_driver/Drovet.1"
  VERBATIM)
list(APPEND halvic_man_pages "${halvic_man_drovet}")

find_program(HALVIC_HELP2MAN help2man)
if(NOT HALVIC_HELP2MAN)
  message(STATUS "Manual pages: no help2man, so halvic-server's and halvic-monitor's pages "
                 "are not made (Debian: apt-get install help2man)")
elseif(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
  # The emulator's words travel as one argument, joined by '|'.
  string(REPLACE ";" "|" emulator_words "${CMAKE_CROSSCOMPILING_EMULATOR}")
  foreach(tool_and_summary
          "halvic-server|publish one VRPN analog device, for tests and demos"
          "halvic-monitor|print each report of a VRPN analog device")
    string(REPLACE "|" ";" parts "${tool_and_summary}")
    list(GET parts 0 tool)
    list(GET parts 1 summary)
    set(page "${halvic_man_dir}/${tool}.1.gz")
    set(include "${PROJECT_SOURCE_DIR}/cmake/man/${tool}.h2m")
    add_custom_command(OUTPUT "${page}"
      COMMAND "${CMAKE_COMMAND}" "-DHELP2MAN=${HALVIC_HELP2MAN}" "-DPROGRAM=$<TARGET_FILE:${tool}>"
              "-DEMULATOR=${emulator_words}" "-DNAME=${tool}" "-DSUMMARY=${summary}"
              "-DVERSION=${PROJECT_VERSION}" "-DINCLUDE=${include}"
              "-DWORK=${halvic_man_dir}/help2man" "-DOUTPUT=${page}"
              -P "${PROJECT_SOURCE_DIR}/cmake/HalvicHelp2Man.cmake"
      DEPENDS ${tool} "${include}" "${PROJECT_SOURCE_DIR}/cmake/HalvicHelp2Man.cmake"
      VERBATIM)
    list(APPEND halvic_man_pages "${page}")
  endforeach()
endif()

add_custom_target(halvic_man_pages ALL DEPENDS ${halvic_man_pages})
install(FILES ${halvic_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
