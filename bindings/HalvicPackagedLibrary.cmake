# The library as the wheel and the Unity package carry it: under the bare
# name their loaders ask for, without debugging symbols (they have no place
# for a -dbgsym beside them). packages/stripped/<name>, also what other
# builds take for their Unity package (HALVIC_UNITY_PLUGINS).
if(WIN32)
  set(halvic_packaged_name "Halvic.dll")
else()
  set(halvic_packaged_name "${CMAKE_SHARED_LIBRARY_PREFIX}Halvic${CMAKE_SHARED_LIBRARY_SUFFIX}")
endif()
set(HALVIC_PACKAGED_LIBRARY "${PROJECT_BINARY_DIR}/packages/stripped/${halvic_packaged_name}")
set(halvic_strip_step "")
# Apple's strip takes other flags; a macOS build packs the library as built.
if(CMAKE_STRIP AND NOT APPLE)
  set(halvic_strip_step COMMAND "${CMAKE_STRIP}" --strip-unneeded "${HALVIC_PACKAGED_LIBRARY}")
endif()
add_custom_command(
  OUTPUT "${HALVIC_PACKAGED_LIBRARY}"
  COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:Halvic>" "${HALVIC_PACKAGED_LIBRARY}"
  ${halvic_strip_step}
  DEPENDS Halvic
  COMMENT "Stripping the library for the packages"
  VERBATIM)
# One target makes it, so that the two packages never make it at once.
add_custom_target(halvic_packaged_library DEPENDS "${HALVIC_PACKAGED_LIBRARY}")
