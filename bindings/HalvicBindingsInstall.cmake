# The bindings go under share/halvic: the Python package's source (with a
# copy of the library inside the package, so that `pip install` of it makes
# a self-contained package), the C# file, and the Unity package assembled
# with the binding in Runtime/ and the library in Runtime/Plugins/<arch>/.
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
install(FILES "$<TARGET_FILE:Halvic>" DESTINATION "${python_destination}/halvic"
        RENAME "${halvic_bare_name}")

install(FILES csharp/Halvic.cs DESTINATION "${bindings_destination}/csharp")

# Named after the processor the library was built for: a cross build for
# ARM must not put its library where Unity looks for an x86-64 one.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" unity_processor)
if(unity_processor MATCHES "^(x86_64|amd64|x86|i[3-6]86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(unity_architecture x86_64)
  else()
    set(unity_architecture x86)
  endif()
elseif(unity_processor MATCHES "^(aarch64|arm64)$")
  set(unity_architecture ARM64)
else()
  set(unity_architecture "${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(unity_destination "${bindings_destination}/unity/com.halvic.device")
install(FILES unity/package.json unity/README.md DESTINATION "${unity_destination}")
# The one source of the binding, as a real file: a symbolic link would not
# survive every archive format or a Windows checkout.
install(FILES csharp/Halvic.cs unity/Runtime/Halvic.Runtime.asmdef
        DESTINATION "${unity_destination}/Runtime")
install(FILES unity/Runtime/Plugins/x86_64/README.md
        DESTINATION "${unity_destination}/Runtime/Plugins/${unity_architecture}")
install(FILES "$<TARGET_FILE:Halvic>"
        DESTINATION "${unity_destination}/Runtime/Plugins/${unity_architecture}"
        RENAME "${halvic_bare_name}")
install(DIRECTORY "unity/Samples~" DESTINATION "${unity_destination}")
