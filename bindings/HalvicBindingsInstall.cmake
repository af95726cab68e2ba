# The bindings go under share/halvic: the Python wheel and examples, the C#
# folder, and the Unity package's tarball.
if(DEFINED HALVIC_INSTALL AND NOT HALVIC_INSTALL)
  return()
endif()
include(GNUInstallDirs)

set(bindings_destination "${CMAKE_INSTALL_DATADIR}/halvic")
set(python_destination "${bindings_destination}/python")
# The ready wheel, not a source tree to build in place (which pip cannot do
# in a read-only folder): the one with this build's library inside, tagged
# for its system and processor; `pip install` of it works in any venv.
if(HALVIC_PLATFORM_WHEEL_NAME_FILE)
  # Its name (the C library release in a Linux tag) is the build's to tell.
  install(CODE "
    file(STRINGS \"${HALVIC_PLATFORM_WHEEL_NAME_FILE}\" halvic_platform_wheel LIMIT_COUNT 1)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${python_destination}\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/packages/\${halvic_platform_wheel}\")")
elseif(HALVIC_PURE_WHEEL)
  install(FILES "${HALVIC_PURE_WHEEL}" DESTINATION "${python_destination}")
endif()
install(DIRECTORY python/examples DESTINATION "${python_destination}" PATTERN "__pycache__" EXCLUDE)

# The binding's folder with the .meta files Unity takes, should it go there.
install(DIRECTORY csharp/Halvic DESTINATION "${bindings_destination}/csharp")
install(FILES csharp/Halvic.meta DESTINATION "${bindings_destination}/csharp")

# The Unity package as the tarball that "Add package from tarball" takes:
# Unity copies it into the project, so it may sit in a read-only folder.
if(HALVIC_UNITY_TARBALL)
  install(FILES "${HALVIC_UNITY_TARBALL}" DESTINATION "${bindings_destination}/unity")
endif()
