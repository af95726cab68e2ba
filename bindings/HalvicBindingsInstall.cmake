# The bindings go under share/halvic: the Python package's source (with a
# copy of the library inside the package, so that `pip install` of it makes
# a self-contained package), the C# file, and the Unity package's tarball.
if(DEFINED HALVIC_INSTALL AND NOT HALVIC_INSTALL)
  return()
endif()
include(GNUInstallDirs)

set(bindings_destination "${CMAKE_INSTALL_DATADIR}/halvic")
set(python_destination "${bindings_destination}/python")
install(FILES python/pyproject.toml python/README.md DESTINATION "${python_destination}")
install(DIRECTORY python/halvic python/examples DESTINATION "${python_destination}"
        PATTERN "__pycache__" EXCLUDE PATTERN "*.so" EXCLUDE PATTERN "*.dll" EXCLUDE)
# The copies keep the bare name that ctypes and Unity load: on Linux the
# built file is libHalvic.so.<version>, reached through the soname links.
if(WIN32)
  set(halvic_bare_name "Halvic.dll")
else()
  set(halvic_bare_name "${CMAKE_SHARED_LIBRARY_PREFIX}Halvic${CMAKE_SHARED_LIBRARY_SUFFIX}")
endif()
# Its own component: the .deb leaves it out, since there the library is in
# the system's library folder, where the package finds it by name.
install(FILES "$<TARGET_FILE:Halvic>" DESTINATION "${python_destination}/halvic"
        RENAME "${halvic_bare_name}" COMPONENT binding_library_copies)

install(FILES csharp/Halvic.cs DESTINATION "${bindings_destination}/csharp")

# The Unity package as the tarball that "Add package from tarball" takes:
# Unity copies it into the project, so it may sit in a read-only folder.
if(HALVIC_UNITY_TARBALL)
  install(FILES "${HALVIC_UNITY_TARBALL}" DESTINATION "${bindings_destination}/unity")
endif()
