"""The packages carry the project's version."""

import json
import os
import re

import pytest

import halvic
from conftest import PACKAGE_ROOT


def test_python_and_unity_packages_carry_the_project_version():
    expected = os.environ.get("HALVIC_TEST_VERSION")
    if not expected:
        pytest.skip("HALVIC_TEST_VERSION not set (CTest sets it)")
    pyproject = (PACKAGE_ROOT / "pyproject.toml").read_text(encoding="utf-8")
    unity = json.loads((PACKAGE_ROOT.parent / "unity" / "package.json").read_text(encoding="utf-8"))
    assert re.search(r'^version = "([^"]+)"$', pyproject, re.M).group(1) == expected
    assert halvic.__version__ == expected
    assert unity["version"] == expected
