# pytest against the built library and halvic-server. Debian's pytest belongs
# to /usr/bin/python3, which need not be the first python3 on PATH (pyenv and
# the like), so each candidate is asked whether it can import pytest.

# halvic_binding_tool_missing(TEST_NAMES... MESSAGE text): a clear configure
# failure when the tools are required, else tests that report themselves
# skipped with the reason.
function(halvic_binding_tool_missing)
  cmake_parse_arguments(ARG "" "MESSAGE" "TESTS" ${ARGN})
  if(HALVIC_REQUIRE_BINDING_TESTS)
    message(FATAL_ERROR "Bindings: ${ARG_MESSAGE}")
  endif()
  message(WARNING "Bindings: ${ARG_MESSAGE}; those tests are skipped")
  foreach(name IN LISTS ARG_TESTS)
    add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E echo "SKIPPED: ${ARG_MESSAGE}")
    set_tests_properties(${name} PROPERTIES LABELS bindings SKIP_REGULAR_EXPRESSION "SKIPPED: ")
  endforeach()
endfunction()

# Where the tests are required, so is the optional matplotlib (halvic.plot).
set(halvic_python_modules "sys, pytest, venv, setuptools, wheel")
if(HALVIC_REQUIRE_BINDING_TESTS)
  string(APPEND halvic_python_modules ", matplotlib")
endif()
halvic_find_python(HALVIC_PYTHON
  "Python 3.8 or later with pytest, venv and setuptools, for the binding tests"
  "import ${halvic_python_modules}; sys.exit(sys.version_info < (3, 8))")

if(NOT HALVIC_PYTHON)
  halvic_binding_tool_missing(
    TESTS python_binding python_package_install
    MESSAGE "no python3 (3.8 or later) that imports ${halvic_python_modules}; install python3-pytest python3-venv python3-setuptools python3-wheel python3-matplotlib, or set HALVIC_PYTHON")
  return()
endif()
message(STATUS "Bindings: Python tests with ${HALVIC_PYTHON}")

set(python_source "${CMAKE_CURRENT_SOURCE_DIR}/python")
# Nothing is written into the checkout: no bytecode, no pytest cache; the
# temporary files stay in the build tree.
set(python_test_environment
  "HALVIC_TEST_LIBRARY=$<TARGET_FILE:Halvic>"
  "HALVIC_TEST_SERVER=$<TARGET_FILE:halvic-server>"
  "HALVIC_TEST_MONITOR=$<TARGET_FILE:halvic-monitor>"
  "HALVIC_TEST_VERSION=${PROJECT_VERSION}"
  "PYTHONDONTWRITEBYTECODE=1")
# Optional parts (matplotlib for halvic.plot) must be there, not skipped.
if(HALVIC_REQUIRE_BINDING_TESTS)
  list(APPEND python_test_environment "HALVIC_REQUIRE_BINDING_TESTS=1")
endif()
if(HALVIC_PURE_WHEEL)
  list(APPEND python_test_environment "HALVIC_TEST_PURE_WHEEL=${HALVIC_PURE_WHEEL}")
endif()
if(HALVIC_PLATFORM_WHEEL_NAME_FILE)
  # The wheel's name is the build's to tell (its tag names what the library needs).
  list(APPEND python_test_environment "HALVIC_TEST_PLATFORM_WHEEL_NAMED_IN=${HALVIC_PLATFORM_WHEEL_NAME_FILE}")
endif()
# The README's C program is built with the build's own C compiler.
list(APPEND python_test_environment "HALVIC_TEST_CC=${CMAKE_C_COMPILER}")
# For the C# page's example, when Mono is there.
find_program(HALVIC_MCS NAMES mcs DOC "Mono C# compiler, for the C# binding's tests")
find_program(HALVIC_MONO NAMES mono DOC "Mono runtime, for the C# binding's tests")
if(HALVIC_MCS AND HALVIC_MONO)
  list(APPEND python_test_environment "HALVIC_TEST_MCS=${HALVIC_MCS}" "HALVIC_TEST_MONO=${HALVIC_MONO}")
endif()

add_test(NAME python_binding
  COMMAND "${HALVIC_PYTHON}" -m pytest -q -p no:cacheprovider
          --basetemp "${CMAKE_CURRENT_BINARY_DIR}/pytest-binding"
          --ignore tests/test_install.py --ignore tests/test_wheels.py tests
  WORKING_DIRECTORY "${python_source}")
# Several seconds: pip builds and installs the package into new venvs.
add_test(NAME python_package_install
  COMMAND "${HALVIC_PYTHON}" -m pytest -q -p no:cacheprovider
          --basetemp "${CMAKE_CURRENT_BINARY_DIR}/pytest-install"
          tests/test_install.py tests/test_wheels.py
  WORKING_DIRECTORY "${python_source}")
set_tests_properties(python_binding python_package_install PROPERTIES
  LABELS bindings TIMEOUT 300 ENVIRONMENT "${python_test_environment}")
