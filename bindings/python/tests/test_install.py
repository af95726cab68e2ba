"""The package installs into a fresh virtual environment, without the index,
and imports from there."""

import os
import shutil
import subprocess
import sys
import venv

from conftest import PACKAGE_ROOT, WAIT_SECONDS


def run(*command, cwd):
    return subprocess.run(
        list(command), cwd=cwd, capture_output=True, text=True, timeout=WAIT_SECONDS * 8,
        stdin=subprocess.DEVNULL,
        # pip's own settings from the machine (a PIP_FIND_LINKS folder, a
        # configuration file) would let it read packages from outside the
        # build: none of them reach this install.
        env=dict({k: v for k, v in os.environ.items() if not k.startswith("PIP_")}, PIP_CONFIG_FILE=os.devnull,
                 PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1"),
    )


def test_pip_install_into_a_fresh_venv(tmp_path, library_path):
    # Build from a copy: an in-tree build would leave build/ and *.egg-info
    # in the checkout.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    environment = tmp_path / "venv"
    venv.EnvBuilder(system_site_packages=True, with_pip=True).create(environment)
    bin_folder = "Scripts" if sys.platform == "win32" else "bin"
    python = str(environment / bin_folder / ("python.exe" if sys.platform == "win32" else "python"))

    installed = run(python, "-m", "pip", "install", "--no-index", "--no-build-isolation", str(source), cwd=tmp_path)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    # From an unrelated folder, so nothing but the installed copy can match.
    check = run(
        python, "-c",
        "import halvic, os, sys; "
        "folder = os.path.dirname(halvic.__file__); "
        "print(folder.startswith(sys.prefix), os.path.isfile(os.path.join(folder, 'py.typed'))); "
        "print(halvic.Device('iOS0@127.0.0.1', library=sys.argv[1]).library_path)",
        library_path, cwd=environment,
    )
    assert check.returncode == 0, check.stderr
    assert check.stdout.splitlines() == ["True True", os.path.abspath(library_path)]
