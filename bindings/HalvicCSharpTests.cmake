# The C# binding compiled with mcs and run with mono against the built
# library and halvic-server, and the Unity sample compiled against a stand-in
# for the UnityEngine names it uses and run on it. All compile as part of the
# build, so a mistake in any fails the build.

find_program(HALVIC_MCS NAMES mcs DOC "Mono C# compiler, for the C# binding's tests")
find_program(HALVIC_MONO NAMES mono DOC "Mono runtime, for the C# binding's tests")
if(NOT HALVIC_MCS OR NOT HALVIC_MONO)
  halvic_binding_tool_missing(
    TESTS csharp_binding
    MESSAGE "mcs or mono not found; install mono-mcs mono-runtime")
  return()
endif()
message(STATUS "Bindings: C# tests with ${HALVIC_MCS} and ${HALVIC_MONO}")

set(mcs_flags -warn:4 -nologo)
if(HALVIC_WERROR)
  list(APPEND mcs_flags -warnaserror)
endif()

# The binding is its folder, one type a file.
file(GLOB csharp_binding CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/csharp/Halvic/*.cs")
set(csharp_tests "${CMAKE_CURRENT_SOURCE_DIR}/csharp/tests")
set(unity_package "${CMAKE_CURRENT_SOURCE_DIR}/unity")

# Beside the library: the runtime looks for "Halvic" in the program's folder
# first, as it does in a user's build.
set(csharp_test_program "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/HalvicTests.exe")
add_custom_command(
  OUTPUT "${csharp_test_program}"
  COMMAND "${HALVIC_MCS}" ${mcs_flags} "-out:${csharp_test_program}"
          ${csharp_binding} "${csharp_tests}/HalvicTests.cs" "${csharp_tests}/TestKit.cs"
  DEPENDS ${csharp_binding} "${csharp_tests}/HalvicTests.cs" "${csharp_tests}/TestKit.cs"
  COMMENT "Compiling the C# binding's tests"
  VERBATIM)

# The tarball's own copy is compiled again by the unity_package test.
set(unity_check "${CMAKE_CURRENT_BINARY_DIR}/unity-check")
file(GLOB unity_sample_sources CONFIGURE_DEPENDS "${unity_package}/Samples~/*/*.cs")
add_custom_command(
  OUTPUT "${unity_check}/UnityEngine.dll" "${unity_check}/HalvicUnitySample.dll"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${unity_check}"
  COMMAND "${HALVIC_MCS}" ${mcs_flags} -target:library "-out:${unity_check}/UnityEngine.dll"
          "${csharp_tests}/UnityEngineStandIn.cs"
  COMMAND "${HALVIC_MCS}" ${mcs_flags} -target:library "-r:${unity_check}/UnityEngine.dll"
          "-out:${unity_check}/HalvicUnitySample.dll"
          ${csharp_binding} ${unity_sample_sources}
  DEPENDS "${csharp_tests}/UnityEngineStandIn.cs" ${csharp_binding} ${unity_sample_sources}
  COMMENT "Compiling the Unity sample against the UnityEngine stand-in"
  VERBATIM)

# The sample's component driven as Unity would, beside the two assemblies
# it references; the library through the loader's path, as from a plugin
# folder the program does not sit in.
set(unity_sample_tests "${unity_check}/UnitySampleTests.exe")
add_custom_command(
  OUTPUT "${unity_sample_tests}"
  COMMAND "${HALVIC_MCS}" ${mcs_flags} "-r:${unity_check}/UnityEngine.dll" "-r:${unity_check}/HalvicUnitySample.dll"
          "-out:${unity_sample_tests}" "${csharp_tests}/UnitySampleTests.cs" "${csharp_tests}/TestKit.cs"
  DEPENDS "${csharp_tests}/UnitySampleTests.cs" "${csharp_tests}/TestKit.cs" "${unity_check}/UnityEngine.dll" "${unity_check}/HalvicUnitySample.dll"
  COMMENT "Compiling the Unity sample's tests"
  VERBATIM)

add_custom_target(halvic_csharp_checks ALL
  DEPENDS "${csharp_test_program}" "${unity_check}/HalvicUnitySample.dll" "${unity_sample_tests}")

add_test(NAME csharp_binding
  COMMAND "${HALVIC_MONO}" "${csharp_test_program}" "$<TARGET_FILE:halvic-server>"
  WORKING_DIRECTORY "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
# The binding's private folders (where memory files cannot be used) and its
# sweep of abandoned ones stay in the build tree.
set(csharp_private "${CMAKE_CURRENT_BINARY_DIR}/csharp-private")
file(MAKE_DIRECTORY "${csharp_private}/tmp" "${csharp_private}/run" "${csharp_private}/cache")
set_tests_properties(csharp_binding PROPERTIES
  LABELS bindings TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAIL "
  ENVIRONMENT "TMPDIR=${csharp_private}/tmp;XDG_RUNTIME_DIR=${csharp_private}/run;XDG_CACHE_HOME=${csharp_private}/cache")

add_test(NAME unity_sample
  COMMAND "${HALVIC_MONO}" "${unity_sample_tests}" "$<TARGET_FILE:halvic-server>"
  WORKING_DIRECTORY "${unity_check}")
set_tests_properties(unity_sample PROPERTIES
  LABELS bindings TIMEOUT 300 FAIL_REGULAR_EXPRESSION "FAIL "
  ENVIRONMENT "LD_LIBRARY_PATH=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};TMPDIR=${csharp_private}/tmp;XDG_RUNTIME_DIR=${csharp_private}/run;XDG_CACHE_HOME=${csharp_private}/cache")
