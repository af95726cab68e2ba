"""The wheels the build makes: the pure one holds no library, the platform
one holds exactly the library its tag names (on Linux the C library release
it needs, too), pip's own check refuses it for an older C library, and it
installs as an ordinary user into a fresh venv without the index and reads a
live server through the library inside it.

CTest passes HALVIC_TEST_PURE_WHEEL and HALVIC_TEST_PLATFORM_WHEEL_NAMED_IN
(a file holding the platform wheel's name, which the build chooses); a check
of an installed wheel passes its path as HALVIC_TEST_PLATFORM_WHEEL.
"""

import base64
import hashlib
import os
import re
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
    named_in = os.environ.get(variable + "_NAMED_IN")
    if not path and named_in:
        # Beside the pure wheel, in the build's packages folder.
        name = Path(named_in).read_text(encoding="utf-8").strip()
        path = str(Path(os.environ["HALVIC_TEST_PURE_WHEEL"]).parent / name)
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


def glibc_needed_by(library: Path) -> "tuple[int, int]":
    """The highest GLIBC_x.y in the library's version needs, as binutils'
    readelf reads them (the version definitions it also prints are left
    out: a library may define newer versions than it needs)."""
    readelf = shutil.which("readelf")
    if readelf is None:
        reason = "no readelf (binutils) to read the library's version needs"
        if os.environ.get("HALVIC_REQUIRE_BINDING_TESTS") == "1":
            pytest.fail(reason)
        pytest.skip(reason)
    shown = subprocess.run([readelf, "--version-info", "--wide", str(library)], capture_output=True, text=True,
                           check=True, timeout=WAIT_SECONDS).stdout
    needs = shown[shown.index("Version needs section"):]
    versions = [tuple(int(part) for part in found.split("."))
                for found in re.findall(r"Name: GLIBC_([0-9]+\.[0-9]+)\b", needs)]
    assert versions, "the library needs no GLIBC version:\n" + shown
    return max(versions)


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


MANYLINUX = re.compile(r"^manylinux_(\d+)_(\d+)_(.+)$")


def test_the_platform_wheel_holds_the_library_its_tag_names(tmp_path):
    path = wheel("HALVIC_TEST_PLATFORM_WHEEL")
    platform = tag_of(path).split("-")[2]
    with zipfile.ZipFile(path) as archive:
        libraries = [n for n in archive.namelist() if n.rsplit("/", 1)[-1] in LIBRARY_NAMES]
        assert len(libraries) == 1, libraries
        library = libraries[0]
        inside = tmp_path / "inside"
        inside.write_bytes(archive.read(library))
        wheel_info = fields(dist_info(archive, "WHEEL"))
        assert "MIT License" in licence_text(archive)
        check_record(archive)
    expected_name = "Halvic.dll" if platform.startswith("win") else "libHalvic.so"
    assert library == "halvic/" + expected_name
    assert wheel_info["Root-Is-Purelib"] == ["false"]
    assert wheel_info["Tag"] == ["py3-none-" + platform]
    manylinux = MANYLINUX.match(platform)
    if inside.read_bytes()[:4] == b"\x7fELF":
        # A plain linux_ tag would let pip install it where the C library
        # is too old for it, to fail at the first start.
        assert manylinux, "a Linux wheel tagged %s, not manylinux_2_X" % platform
        assert platform_of_library(inside.read_bytes()) == "linux_" + manylinux.group(3)
        assert (int(manylinux.group(1)), int(manylinux.group(2))) == glibc_needed_by(inside)
        built = os.environ.get("HALVIC_TEST_LIBRARY")
        if built:
            # The build's own library, before stripping, needs the same.
            assert glibc_needed_by(Path(built)) == glibc_needed_by(inside)
    else:
        assert platform_of_library(inside.read_bytes()) == platform


def this_glibc() -> "tuple[int, int] | None":
    version = os.confstr("CS_GNU_LIBC_VERSION") if hasattr(os, "confstr") else None
    try:
        name, number = (version or "").split()
        return (int(number.split(".")[0]), int(number.split(".")[1])) if name == "glibc" else None
    except (ValueError, IndexError, OSError):
        return None


def runs_here(platform: str) -> bool:
    """Whether this machine can load a library of that wheel tag."""
    manylinux = MANYLINUX.match(platform)
    if manylinux:
        here = this_glibc()
        return (sysconfig.get_platform() == "linux-" + manylinux.group(3)
                and here is not None and here >= (int(manylinux.group(1)), int(manylinux.group(2))))
    return platform == sysconfig.get_platform().replace("-", "_").replace(".", "_")


@pytest.fixture(scope="module")
def pip_venv(tmp_path_factory) -> str:
    """The python of a fresh venv with pip, for pip's own judgement."""
    folder = tmp_path_factory.mktemp("pip-venv")
    done = subprocess.run([sys.executable, "-m", "venv", str(folder)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS * 8)
    assert done.returncode == 0, done.stdout + done.stderr
    return str(folder / ("Scripts" if os.name == "nt" else "bin") / "python")


@pytest.mark.parametrize("offset, taken", [
    pytest.param(None, False, id="manylinux_2_17"),
    pytest.param(-1, False, id="one-release-too-old"),
    # pip's --platform names one tag exactly (it does not widen a
    # manylinux_2_X to the older ones, as its check of this machine does):
    # the tag the wheel names, to show the refusals are about the release.
    pytest.param(0, True, id="the-release-it-names"),
])
def test_pip_takes_the_linux_wheel_only_for_a_new_enough_c_library(pip_venv, tmp_path, offset, taken):
    path = wheel("HALVIC_TEST_PLATFORM_WHEEL")
    manylinux = MANYLINUX.match(tag_of(path).split("-")[2])
    if not manylinux:
        pytest.skip("not a Linux wheel: %s" % path.name)
    major, minor, processor = int(manylinux.group(1)), int(manylinux.group(2)), manylinux.group(3)
    asked = "manylinux_2_17_%s" % processor if offset is None else "manylinux_%d_%d_%s" % (major, minor + offset, processor)
    if offset is None and (major, minor) <= (2, 17):
        pytest.skip("the wheel runs on glibc 2.17 already")
    # Only this wheel in the folder: the pure one would be taken anywhere.
    offered = tmp_path / "offered"
    offered.mkdir()
    shutil.copy(path, offered)
    done = subprocess.run(
        [pip_venv, "-m", "pip", "download", "--no-index", "--find-links", str(offered), "--only-binary=:all:",
         "--platform", asked, "--no-deps", "--dest", str(tmp_path / "got"), "halvic"],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS * 4,
        # pip's judgement alone: no configuration or links of this machine's.
        env=dict({k: v for k, v in os.environ.items() if not k.startswith("PIP_")}, PIP_CONFIG_FILE=os.devnull,
                 PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1"))
    if taken:
        assert done.returncode == 0, done.stdout + done.stderr
        assert [p.name for p in (tmp_path / "got").iterdir()] == [path.name]
    else:
        assert done.returncode != 0, done.stdout
        assert "No matching distribution found for halvic" in done.stderr, done.stderr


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
    if not runs_here(platform):
        pytest.skip("the wheel is for %s, this interpreter runs on %s (glibc %s)"
                    % (platform, sysconfig.get_platform(), this_glibc()))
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
