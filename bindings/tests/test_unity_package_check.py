"""The Unity package's assembly and its check, on a copy of the package
source: a sound package passes, and each fault a package could have is
named. The libraries are stand-ins with real ELF and PE headers, which is
all the check reads of them.

CTest passes HALVIC_TEST_CMAKE (the cmake that runs the assembly step).
"""

import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

BINDINGS = Path(__file__).resolve().parents[1]
ROOT = BINDINGS.parent


def elf(machine: int) -> bytes:
    return b"\x7fELF\x02\x01\x01" + bytes(11) + struct.pack("<H", machine) + bytes(64)


def pe(machine: int) -> bytes:
    return b"MZ" + bytes(58) + struct.pack("<I", 64) + b"PE\0\0" + struct.pack("<H", machine) + bytes(64)


def assemble(tmp_path: Path, source: Path, plugins: dict) -> Path:
    # The binding's folder beside the package source's copy, as in the tree.
    output = tmp_path / "com.halvic.device-1.0.0.tgz"
    entries = []
    for slot, data in plugins.items():
        library = tmp_path / ("library-" + slot)
        library.write_bytes(data)
        entries.append("%s=%s" % (slot, library))
    done = subprocess.run(
        [os.environ.get("HALVIC_TEST_CMAKE", "cmake"), "-DSOURCE=%s" % source,
         "-DBINDING=%s" % (source.parent / "csharp" / "Halvic"), "-DLICENSE=%s" % (ROOT / "LICENSE"),
         "-DCHANGELOG=%s" % (ROOT / "CHANGELOG.md"), "-DVERSION=1.0.0", "-DSTAGE=%s" % (tmp_path / "stage"),
         "-DOUTPUT=%s" % output, "-DPLUGINS=%s" % "|".join(entries),
         "-P", str(BINDINGS / "assemble_unity_package.cmake")],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return output


def check(tarball: Path, *libraries: str) -> str:
    arguments = [a for library in libraries for a in ("--library", library)]
    done = subprocess.run([sys.executable, str(BINDINGS / "check_unity_package.py"), str(tarball),
                           "--version", "1.0.0", *arguments],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    return "" if done.returncode == 0 else done.stderr


@pytest.fixture
def source(tmp_path: Path) -> Path:
    copy = tmp_path / "unity"
    shutil.copytree(BINDINGS / "unity", copy)
    shutil.copytree(BINDINGS / "csharp" / "Halvic", tmp_path / "csharp" / "Halvic")
    shutil.copy(BINDINGS / "csharp" / "Halvic.meta", tmp_path / "csharp" / "Halvic.meta")
    return copy


SOUND = {"linux-x86_64": elf(0x3E), "windows-x86_64": pe(0x8664), "linux-arm64": elf(0xB7)}


def test_a_sound_package_passes(tmp_path, source):
    assert check(assemble(tmp_path, source, SOUND), *SOUND) == ""
    # Without the ARM64 library its folder and .meta stay out too.
    two = {k: v for k, v in SOUND.items() if k != "linux-arm64"}
    assert check(assemble(tmp_path, source, two), *two) == ""


def duplicate_guid(source: Path) -> None:
    guid = (source / "README.md.meta").read_text().split("guid: ")[1][:32]
    meta = source / "package.json.meta"
    meta.write_text(meta.read_text().replace(meta.read_text().split("guid: ")[1][:32], guid))


def windows_dll_set_up_for_linux(source: Path) -> None:
    meta = source / "Runtime" / "Plugins" / "x86_64" / "Halvic.dll.meta"
    meta.write_text(meta.read_text().replace("OS: Windows", "OS: Linux"))


def arm64_library_set_up_for_the_editor(source: Path) -> None:
    meta = source / "Runtime" / "Plugins" / "arm64" / "libHalvic.so.meta"
    text = meta.read_text()
    editor = text.index("Editor: Editor")
    meta.write_text(text[:editor] + text[editor:].replace("enabled: 0", "enabled: 1", 1))


@pytest.mark.parametrize("spoil, plugins, expected, named", [
    (lambda s: (s.parent / "csharp" / "Halvic" / "Device.cs.meta").unlink(), SOUND, SOUND,
     "Runtime/Halvic/Device.cs has no .meta"),
    (duplicate_guid, SOUND, SOUND, "share the guid"),
    (lambda s: (s / "Runtime" / "Gone.cs.meta").write_text("guid: %s\n" % ("a" * 32)), SOUND, SOUND,
     "Runtime/Gone.cs.meta has no asset"),
    (lambda s: None, {"linux-x86_64": pe(0x8664)}, ["linux-x86_64"], "is not a elf library for machine 62"),
    (lambda s: None, {"linux-x86_64": elf(0x3E)}, ["linux-x86_64", "windows-x86_64"],
     "lacks the windows-x86_64 library"),
    (windows_dll_set_up_for_linux,
     SOUND, SOUND, "does not enable the Windows Editor"),
    (arm64_library_set_up_for_the_editor, SOUND, SOUND,
     "Runtime/Plugins/arm64/libHalvic.so.meta enables the Editor"),
], ids=["missing meta", "duplicate guid", "meta without asset", "wrong machine", "library missing",
        "wrong import settings", "ARM64 library in the Linux Editor"])
def test_each_fault_is_named(tmp_path, source, spoil, plugins, expected, named):
    spoil(source)
    problems = check(assemble(tmp_path, source, plugins), *expected)
    assert named in problems
