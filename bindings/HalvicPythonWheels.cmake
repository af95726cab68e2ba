# The Python package's wheels in packages/: the pure one
# (halvic-VERSION-py3-none-any.whl, which loads the library from the system)
# and one tagged for this build's system and processor with the library
# inside (py3-none-manylinux_2_34_x86_64, py3-none-win_amd64, ...). A cross
# build makes them with the build machine's Python: a wheel is only files.
# On Linux the tag names the C library release the built library needs,
# which only the built file tells: the platform wheel's name is known at
# build time and written to HALVIC_PLATFORM_WHEEL_NAME_FILE.

halvic_find_python(HALVIC_WHEEL_PYTHON
  "Python 3 with setuptools (61 or later) and wheel, to build the wheels"
  "import sys, setuptools, wheel; sys.exit(int(setuptools.__version__.split('.')[0]) < 61)")
if(NOT HALVIC_WHEEL_PYTHON)
  set(message "no python3 with setuptools 61 or later and wheel (python3-setuptools python3-wheel); the wheels are not made")
  if(HALVIC_REQUIRE_BINDING_TESTS)
    message(FATAL_ERROR "Bindings: ${message}")
  endif()
  # Not a warning: a build without the wheels is whole for everything else.
  message(STATUS "Bindings: ${message}")
  return()
endif()

# pip's platform tag for this build's library; none for a system pip has
# no tag for here.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" wheel_processor)
if(wheel_processor STREQUAL "amd64")
  set(wheel_processor x86_64)
elseif(wheel_processor STREQUAL "arm64")
  set(wheel_processor aarch64)
endif()
set(HALVIC_WHEEL_PLATFORM "")
if(WIN32)
  if(wheel_processor STREQUAL "x86_64")
    set(HALVIC_WHEEL_PLATFORM win_amd64)
  elseif(wheel_processor MATCHES "^(x86|i[3-6]86)$")
    set(HALVIC_WHEEL_PLATFORM win32)
  elseif(wheel_processor STREQUAL "aarch64")
    set(HALVIC_WHEEL_PLATFORM win_arm64)
  endif()
elseif(APPLE)
  if(wheel_processor STREQUAL "aarch64")
    set(wheel_processor arm64)
  endif()
  set(HALVIC_WHEEL_PLATFORM "macosx_11_0_${wheel_processor}")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  if(wheel_processor MATCHES "^i[3-6]86$" OR (wheel_processor STREQUAL "x86_64" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
    set(wheel_processor i686)
  endif()
  set(HALVIC_WHEEL_PLATFORM "linux_${wheel_processor}")
endif()

set(wheel_folder "${PROJECT_BINARY_DIR}/packages")
set(HALVIC_PURE_WHEEL "${wheel_folder}/halvic-${PROJECT_VERSION}-py3-none-any.whl")
set(wheel_outputs "${HALVIC_PURE_WHEEL}")
set(wheel_library_arguments "")
set(HALVIC_PLATFORM_WHEEL_NAME_FILE "")
if(HALVIC_WHEEL_PLATFORM)
  set(HALVIC_PLATFORM_WHEEL_NAME_FILE "${CMAKE_CURRENT_BINARY_DIR}/platform-wheel-name.txt")
  list(APPEND wheel_outputs "${HALVIC_PLATFORM_WHEEL_NAME_FILE}")
  set(wheel_library_arguments --library "${HALVIC_PACKAGED_LIBRARY}" --platform "${HALVIC_WHEEL_PLATFORM}"
                              --name-file "${HALVIC_PLATFORM_WHEEL_NAME_FILE}")
endif()
file(GLOB python_package_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/python/halvic/*")
add_custom_command(
  OUTPUT ${wheel_outputs}
  COMMAND "${HALVIC_WHEEL_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/make_wheels.py"
          --source "${CMAKE_CURRENT_SOURCE_DIR}/python" --license "${PROJECT_SOURCE_DIR}/LICENSE"
          --version "${PROJECT_VERSION}" --work "${CMAKE_CURRENT_BINARY_DIR}/wheel-work"
          --out "${wheel_folder}" ${wheel_library_arguments}
  DEPENDS "${HALVIC_PACKAGED_LIBRARY}" "${CMAKE_CURRENT_SOURCE_DIR}/make_wheels.py" "${CMAKE_CURRENT_SOURCE_DIR}/python/pyproject.toml"
          "${CMAKE_CURRENT_SOURCE_DIR}/python/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
          ${python_package_sources}
  COMMENT "Building the Python wheels"
  VERBATIM)
add_custom_target(python_wheels ALL DEPENDS ${wheel_outputs})
add_dependencies(python_wheels halvic_packaged_library)
if(HALVIC_WHEEL_PLATFORM MATCHES "^linux_(.*)$")
  set(HALVIC_WHEEL_PLATFORM "manylinux_2_*_${CMAKE_MATCH_1}")
endif()
message(STATUS "Bindings: Python wheels py3-none-any and py3-none-${HALVIC_WHEEL_PLATFORM} with ${HALVIC_WHEEL_PYTHON}")
