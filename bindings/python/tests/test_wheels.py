"""The wheels the build makes: the pure one holds no library, the platform
one holds exactly the library its tag names, and that one installs as an
ordinary user into a fresh venv without the index and reads a live server
through the library inside it.

CTest passes HALVIC_TEST_PURE_WHEEL and HALVIC_TEST_PLATFORM_WHEEL.
"""

import base64
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path
from typing import Dict

import pytest

from conftest import WAIT_SECONDS

LIBRARY_NAMES = ("libHalvic.so", "Halvic.dll", "libHalvic.dylib")
# The platform tag a library's header says it is for.
ELF_TAGS = {0x3E: "linux_x86_64", 0xB7: "linux_aarch64", 0x16: "linux_s390x", 0x03: "linux_i686"}
PE_TAGS = {0x8664: "win_amd64", 0x14C: "win32", 0xAA64: "win_arm64"}


def wheel(variable: str) -> Path:
    path = os.environ.get(variable)
    if not path:
        pytest.skip("%s not set (CTest sets it when the build makes that wheel)" % variable)
    assert os.path.isfile(path), path
    return Path(path)


def tag_of(path: Path) -> str:
    # name-version-python-abi-platform.whl
    return "-".join(path.stem.split("-")[2:])


def dist_info(archive: zipfile.ZipFile, name: str) -> str:
    folder = "halvic-%s.dist-info/" % os.environ["HALVIC_TEST_VERSION"]
    # Newer setuptools put licence files in licenses/ (metadata 2.4).
    for candidate in (folder + name, folder + "licenses/" + name):
        if candidate in archive.namelist():
            return archive.read(candidate).decode("utf-8")
    raise AssertionError("the wheel has no %s%s; it holds %s" % (folder, name, archive.namelist()))


def licence_text(archive: zipfile.ZipFile) -> str:
    # Older setuptools put licence files at the top of .dist-info; from
    # metadata 2.4 on (Debian 13's setuptools) they sit in licenses/.
    for name in ("LICENSE", "licenses/LICENSE"):
        try:
            return dist_info(archive, name)
        except KeyError:
            pass
    raise AssertionError("no LICENSE in the wheel's .dist-info: %s" % archive.namelist())


def fields(text: str) -> Dict[str, list]:
    found: Dict[str, list] = {}
    for line in text.split("\n\n", 1)[0].splitlines():
        key, _, value = line.partition(": ")
        found.setdefault(key, []).append(value)
    return found


def platform_of_library(data: bytes) -> str:
    if data[:4] == b"\x7fELF":
        order = "<" if data[5] == 1 else ">"
        return ELF_TAGS.get(struct.unpack_from(order + "H", data, 18)[0], "unknown ELF")
    if data[:2] == b"MZ":
        offset = struct.unpack_from("<I", data, 60)[0]
        return PE_TAGS.get(struct.unpack_from("<H", data, offset + 4)[0], "unknown PE")
    return "unknown"


def check_record(archive: zipfile.ZipFile) -> None:
    """Every file listed once with its hash and size, as pip checks."""
    record_name = next(n for n in archive.namelist() if n.endswith(".dist-info/RECORD"))
    listed = {}
    for line in archive.read(record_name).decode("utf-8").splitlines():
        name, digest, size = line.rsplit(",", 2)
        listed[name] = (digest, size)
    assert sorted(listed) == sorted(archive.namelist())
    for name, (digest, size) in listed.items():
        if name == record_name:
            continue
        data = archive.read(name)
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
        assert (digest, size) == ("sha256=" + expected, str(len(data))), name


@pytest.fixture(scope="module")
def version() -> str:
    value = os.environ.get("HALVIC_TEST_VERSION")
    if not value:
        pytest.skip("HALVIC_TEST_VERSION not set (CTest sets it)")
    return value


def test_the_pure_wheel_holds_no_library_and_tells_its_licence(version):
    path = wheel("HALVIC_TEST_PURE_WHEEL")
    assert tag_of(path) == "py3-none-any"
    with zipfile.ZipFile(path) as archive:
        names = archive.namelist()
        assert not [n for n in names if n.rsplit("/", 1)[-1] in LIBRARY_NAMES]
        assert "halvic/py.typed" in names
        assert "MIT License" in licence_text(archive)
        metadata = fields(dist_info(archive, "METADATA"))
        wheel_info = fields(dist_info(archive, "WHEEL"))
        check_record(archive)
    assert metadata["Version"] == [version]
    assert metadata["License"] == ["MIT"]
    assert metadata["Author"] == ["The Halvic developers"]
    assert "Typing :: Typed" in metadata["Classifier"]
    assert "License :: OSI Approved :: MIT License" in metadata["Classifier"]
    # setuptools writes the marker "matplotlib ; extra == ..." or, newer, "matplotlib; extra == ...".
    assert "matplotlib;extra=='plot'" in [d.replace('"', "'").replace(" ", "") for d in metadata["Requires-Dist"]]
    assert wheel_info["Root-Is-Purelib"] == ["true"]
    assert wheel_info["Tag"] == ["py3-none-any"]


def test_the_platform_wheel_holds_the_library_its_tag_names():
    path = wheel("HALVIC_TEST_PLATFORM_WHEEL")
    platform = tag_of(path).split("-")[2]
    with zipfile.ZipFile(path) as archive:
        libraries = [n for n in archive.namelist() if n.rsplit("/", 1)[-1] in LIBRARY_NAMES]
        assert len(libraries) == 1, libraries
        library = libraries[0]
        assert platform_of_library(archive.read(library)) == platform
        wheel_info = fields(dist_info(archive, "WHEEL"))
        assert "MIT License" in licence_text(archive)
        check_record(archive)
    expected_name = "Halvic.dll" if platform.startswith("win") else "libHalvic.so"
    assert library == "halvic/" + expected_name
    assert wheel_info["Root-Is-Purelib"] == ["false"]
    assert wheel_info["Tag"] == ["py3-none-" + platform]


def as_ordinary_user() -> dict:
    """subprocess arguments that drop root to nobody: the install must not
    need root, and root would hide a file it cannot write."""
    if os.name != "posix" or os.geteuid() != 0:
        return {}
    import pwd

    nobody = pwd.getpwnam("nobody")
    return {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}


def test_the_platform_wheel_installs_as_a_user_without_the_index_and_reads_a_server(start_server):
    path = wheel("HALVIC_TEST_PLATFORM_WHEEL")
    platform = tag_of(path).split("-")[2]
    here = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if platform != here:
        pytest.skip("the wheel is for %s, this interpreter runs on %s" % (platform, here))
    user = as_ordinary_user()
    server = start_server("--constant", "7,10,20,30,0.5,0.25,0.125")
    # Outside the build tree, whose folders the user may not reach.
    scratch = Path(tempfile.mkdtemp(prefix="halvic-wheel-"))
    try:
        shutil.copy(path, scratch)
        (scratch / "home").mkdir()
        if user:
            for folder in (scratch, scratch / "home"):
                os.chown(folder, user["user"], user["group"])
            os.chmod(scratch / path.name, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(scratch / "home"),
               "PIP_DISABLE_PIP_VERSION_CHECK": "1", "PIP_NO_CACHE_DIR": "1", "PYTHONDONTWRITEBYTECODE": "1"}

        def run(*command: str) -> "subprocess.CompletedProcess[str]":
            done = subprocess.run(list(command), cwd=scratch, env=env, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS * 8, **user)
            assert done.returncode == 0, "%s\n%s%s" % (" ".join(command), done.stdout, done.stderr)
            return done

        run(sys.executable, "-m", "venv", str(scratch / "venv"))
        python = str(scratch / "venv" / "bin" / "python")
        run(python, "-m", "pip", "install", "--no-index", str(scratch / path.name))
        read = run(python, "-c", """
import sys, time, halvic
device = halvic.Device(sys.argv[1])
assert device.library_path.startswith(sys.prefix), device.library_path
with device:
    deadline = time.monotonic() + float(sys.argv[2])
    while device.read().buttons != 7 and time.monotonic() < deadline:
        time.sleep(0.01)
    print(device.read())
""", server.address(), str(WAIT_SECONDS))
        last = read.stdout.splitlines()[-1]
        assert last.startswith("Reading(buttons=7, yaw=10.0, pitch=20.0, roll=30.0"), read.stdout
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
