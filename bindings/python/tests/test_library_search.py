"""How halvic finds the library, and what it says when it cannot."""

import ctypes
import os
import shutil
import sys
from pathlib import Path

import pytest

import halvic
from conftest import PACKAGE_ROOT, python_child

SHOW_LIBRARY_SCRIPT = """
import sys, halvic
library = sys.argv[1] or None
print(halvic.Device("iOS0@127.0.0.1", library=library).library_path)
"""


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the package in a folder of its own, to put a library in."""
    root = tmp_path / "site"
    shutil.copytree(PACKAGE_ROOT / "halvic", root / "halvic", ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.dll"))
    return root


# (argument, environment, copy inside the package) -> which one is used
SEARCH_ORDER = [
    pytest.param(True, True, True, "argument", id="argument-first"),
    pytest.param(False, True, True, "environment", id="environment-before-package"),
    pytest.param(False, False, True, "package", id="package-folder"),
]


@pytest.mark.parametrize("use_argument, use_environment, use_package, expected", SEARCH_ORDER)
def test_search_order(library_path, package_copy, tmp_path, use_argument, use_environment, use_package, expected):
    copies = {}
    for where in ("argument", "environment"):
        copies[where] = tmp_path / where / "libHalvic.so"
        copies[where].parent.mkdir()
        shutil.copy(library_path, copies[where])
    copies["package"] = package_copy / "halvic" / "libHalvic.so"
    if use_package:
        shutil.copy(library_path, copies["package"])

    env = dict(os.environ)
    env.pop(halvic.ENVIRONMENT_VARIABLE, None)
    if use_environment:
        env[halvic.ENVIRONMENT_VARIABLE] = str(copies["environment"])
    script = SHOW_LIBRARY_SCRIPT.replace("import sys, halvic", "import sys; sys.path.insert(0, %r); import halvic" % str(package_copy))
    child = python_child(script, str(copies["argument"]) if use_argument else "", env=env)

    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == str(copies[expected])


def test_relative_path_argument_is_taken_from_the_current_folder(library_path, tmp_path, monkeypatch):
    shutil.copy(library_path, tmp_path / "libHalvic.so")
    monkeypatch.chdir(tmp_path)
    device = halvic.Device("iOS0@127.0.0.1", library="libHalvic.so")
    assert device.library_path == str(tmp_path / "libHalvic.so")


def _not_a_library(tmp_path: Path) -> str:
    path = tmp_path / "libHalvic.so"
    path.write_text("not a shared object\n")
    return str(path)


def _other_library(tmp_path: Path) -> str:
    # Any shared object that is not ours: the interpreter's own ctypes module.
    import _ctypes

    return _ctypes.__file__


@pytest.mark.parametrize(
    "make_path, reason",
    [
        pytest.param(lambda tmp: str(tmp / "missing" / "libHalvic.so"), "no such file", id="missing"),
        pytest.param(_not_a_library, "invalid ELF header|file too short", id="not-a-library"),
        pytest.param(_other_library, "not the Halvic library", id="other-library"),
    ],
)
@pytest.mark.parametrize("given_by", ["argument", "environment"])
def test_a_chosen_library_that_does_not_load_is_an_error(tmp_path, monkeypatch, make_path, reason, given_by):
    path = make_path(tmp_path)
    # The chosen path is the only candidate: no fallback to another copy.
    if given_by == "argument":
        monkeypatch.setenv(halvic.ENVIRONMENT_VARIABLE, "/elsewhere/libHalvic.so")
        make = lambda: halvic.Device("iOS0@127.0.0.1", library=path)
    else:
        monkeypatch.setenv(halvic.ENVIRONMENT_VARIABLE, path)
        make = lambda: halvic.Device("iOS0@127.0.0.1")
    with pytest.raises(OSError, match=reason) as raised:
        make()
    message = str(raised.value)
    assert os.path.abspath(path) in message or path in message
    assert "elsewhere" not in message
    assert halvic.ENVIRONMENT_VARIABLE in message  # the way out


NOTHING_FOUND_SCRIPT = """
import ctypes, halvic
try:
    for name in halvic.library_file_names():
        try:
            ctypes.CDLL(name)
            print("installed")
            break
        except OSError:
            pass
    else:
        raise OSError
except OSError:
    try:
        halvic.Device("iOS0@127.0.0.1")
    except OSError as error:
        print(error)
"""


def test_nothing_found_lists_every_place_tried():
    # A fresh process: once loaded, the library is found by name from then on.
    env = dict(os.environ)
    env.pop(halvic.ENVIRONMENT_VARIABLE, None)
    child = python_child(NOTHING_FOUND_SCRIPT, env=env)
    assert child.returncode == 0, child.stderr
    if child.stdout == "installed\n":
        pytest.skip("an installed libHalvic.so is on the loader's path")
    lines = child.stdout.splitlines()
    names = halvic.library_file_names()
    assert lines[0] == "cannot load the Halvic library; tried:"
    assert lines[1:1 + len(names)] == ["  %s: no such file" % (PACKAGE_ROOT / "halvic" / name) for name in names]
    by_name = lines[1 + len(names):1 + 2 * len(names)]
    assert [line.split(": ")[0] for line in by_name] == ["  " + name for name in names]
    assert lines[1 + 2 * len(names)].startswith("Pass library=")


# sys.platform -> the names tried, in the package folder first, then by name
LIBRARY_NAMES = [
    pytest.param("linux", ["libHalvic.so.1", "libHalvic.so"], id="linux"),
    pytest.param("darwin", ["libHalvic.dylib", "libHalvic.1.dylib"], id="macos"),
    pytest.param("win32", ["Halvic.dll"], id="windows"),
]


@pytest.mark.parametrize("platform, names", LIBRARY_NAMES)
def test_each_system_is_searched_by_its_own_names(monkeypatch, platform, names):
    from halvic import _library

    monkeypatch.delenv(_library.ENVIRONMENT_VARIABLE, raising=False)
    monkeypatch.setattr(_library.sys, "platform", platform)
    folder = os.path.dirname(os.path.abspath(_library.__file__))
    assert _library.candidates(None) == [os.path.join(folder, name) for name in names] + names


FOUND_BY_NAME_SCRIPT = """
import halvic
device = halvic.Device("iOS0@127.0.0.1")
print(device.library_path, device._base.file_path())
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the names of a Linux install")
@pytest.mark.parametrize("installed, expected", [
    pytest.param(["libHalvic.so.1"], "libHalvic.so.1", id="runtime-package-only"),
    pytest.param(["libHalvic.so.1", "libHalvic.so"], "libHalvic.so.1", id="runtime-name-first"),
    pytest.param(["libHalvic.so"], "libHalvic.so", id="development-name-alone"),
])
def test_the_system_library_is_found_by_its_runtime_name_first(library_path, tmp_path, installed, expected):
    folder = tmp_path / "lib"
    folder.mkdir()
    for name in installed:
        shutil.copy(library_path, folder / name)
    env = dict(os.environ, LD_LIBRARY_PATH=str(folder))
    env.pop(halvic.ENVIRONMENT_VARIABLE, None)
    child = python_child(FOUND_BY_NAME_SCRIPT, env=env)
    assert child.returncode == 0, child.stderr
    name, loaded = child.stdout.split()
    if os.path.dirname(loaded) != str(folder):
        pytest.skip("an installed %s comes before the test's folder: %s" % (name, loaded))
    assert (name, loaded) == (expected, str(folder / expected))
