#!/usr/bin/env python3
"""Builds the Python package's wheels: the pure one (py3-none-any, no
library inside; it loads the library from the system) and, given a library,
one tagged for the library's system and processor with the library inside
(py3-none-manylinux_2_34_x86_64, py3-none-win_amd64, ...), so that pip
installs it only where it can run.

  make_wheels.py --source bindings/python --license LICENSE --version 1.0.0
                 --work DIR --out DIR
                 [--library FILE --platform TAG --name-file FILE]

setuptools builds the pure wheel from a copy of the source (nothing is
written into the checkout); the platform wheel is that wheel with the
library added and its tag, WHEEL and RECORD rewritten. A Linux platform
(linux_<processor>) becomes manylinux_2_X_<processor>, X the highest GLIBC
symbol version the library imports, read from its ELF version needs: a wheel
pip installs on an older C library would fail at its first start. The
platform wheel's file name, known only then, is written to --name-file.
"""

import argparse
import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

# A fixed time for the files in the wheels: the same sources give the same
# wheel bytes.
SOURCE_DATE_EPOCH = "946684800"  # 2000-01-01


def library_name(platform: str) -> str:
    """The bare name ctypes and the package look for on that system."""
    if platform.startswith("win"):
        return "Halvic.dll"
    if platform.startswith("macosx"):
        return "libHalvic.dylib"
    return "libHalvic.so"


SHT_GNU_VERNEED = 0x6FFFFFFE


def glibc_needed(data: bytes) -> "tuple[int, int] | None":
    """The highest GLIBC_x.y version an ELF shared object needs (its
    .gnu.version_r entries, whichever library they name), or None when it
    needs none."""
    if data[:4] != b"\x7fELF":
        raise ValueError("not an ELF file")
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 0x2E)

    def section(index: int) -> "tuple[int, int, int, int]":
        """(type, offset, size, link) of a section header."""
        at = shoff + index * shentsize
        if wide:
            kind, = struct.unpack_from(order + "I", data, at + 4)
            offset, size = struct.unpack_from(order + "QQ", data, at + 0x18)
            link, = struct.unpack_from(order + "I", data, at + 0x28)
        else:
            kind, = struct.unpack_from(order + "I", data, at + 4)
            offset, size, link = struct.unpack_from(order + "III", data, at + 0x10)
        return kind, offset, size, link

    def text(table: int, at: int) -> str:
        end = data.index(b"\0", table + at)
        return data[table + at:end].decode("ascii", "replace")

    best = None
    for index in range(shnum):
        kind, offset, size, link = section(index)
        if kind != SHT_GNU_VERNEED:
            continue
        strings = section(link)[1]
        need = offset
        while True:
            _, count, _, aux, following = struct.unpack_from(order + "HHIII", data, need)
            entry = need + aux
            for _ in range(count):
                _, _, _, name, next_aux = struct.unpack_from(order + "IHHII", data, entry)
                version = text(strings, name)
                if version.startswith("GLIBC_") and version[6:].replace(".", "").isdigit():
                    numbers = tuple(int(part) for part in version[6:].split("."))
                    found = (numbers[0], numbers[1] if len(numbers) > 1 else 0)
                    best = found if best is None or found > best else best
                if not next_aux:
                    break
                entry += next_aux
            if not following:
                break
            need += following
    return best


def platform_for(platform: str, library: bytes) -> str:
    """The tag pip should judge the library by: a Linux one names the C
    library release it needs."""
    if not platform.startswith("linux_"):
        return platform
    needed = glibc_needed(library)
    if needed is None:
        # Not linked against glibc (musl, say): nothing to name.
        return platform
    return "manylinux_%d_%d_%s" % (needed[0], needed[1], platform[len("linux_"):])


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def build_pure(source: Path, license_file: Path, work: Path, out: Path, version: str) -> Path:
    copy = work / "source"
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(source, copy, ignore=shutil.ignore_patterns(
        "__pycache__", "build", "*.egg-info", "tests", "*.so", "*.so.*", "*.dll", "*.dylib", ".*"))
    shutil.copy(license_file, copy / "LICENSE")
    built = work / "dist"
    built.mkdir()
    env = dict(os.environ, SOURCE_DATE_EPOCH=SOURCE_DATE_EPOCH, PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run(
        [sys.executable, "-c",
         "import sys; from setuptools import build_meta; print(build_meta.build_wheel(sys.argv[1]))",
         str(built)],
        cwd=copy, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit("make_wheels: setuptools could not build the wheel:\n" + done.stdout + done.stderr)
    name = done.stdout.strip().splitlines()[-1]
    expected = "halvic-%s-py3-none-any.whl" % version
    if name != expected:
        sys.exit("make_wheels: setuptools made %s, not %s (does pyproject.toml say version %s?)"
                 % (name, expected, version))
    out.mkdir(parents=True, exist_ok=True)
    target = out / name
    shutil.copy(built / name, target)
    return target


def build_platform(pure: Path, library: Path, platform: str, out: Path) -> Path:
    platform = platform_for(platform, library.read_bytes())
    target = out / pure.name.replace("-any.whl", "-%s.whl" % platform)
    # A platform wheel of this version under another tag is an earlier
    # build's (the library then needed another C library): gone, so that
    # the folder holds one wheel for this system.
    for stale in out.glob(pure.name.replace("-any.whl", "-*.whl")):
        if stale.name not in (pure.name, target.name):
            stale.unlink()
    inside = "halvic/" + library_name(platform)
    records = []
    with zipfile.ZipFile(pure) as source, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as wheel:
        entries = source.infolist()
        record_name = next(e.filename for e in entries if e.filename.endswith(".dist-info/RECORD"))
        stamp = entries[0].date_time

        def add(name: str, data: bytes, mode: int = 0o644) -> None:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
            records.append(record_line(name, data))

        for entry in entries:
            if entry.filename == record_name:
                continue
            data = source.read(entry)
            if entry.filename.endswith(".dist-info/WHEEL"):
                lines = []
                for line in data.decode("utf-8").splitlines():
                    if line.startswith("Root-Is-Purelib:"):
                        line = "Root-Is-Purelib: false"
                    elif line.startswith("Tag:"):
                        line = "Tag: py3-none-%s" % platform
                    lines.append(line)
                data = ("\n".join(lines) + "\n").encode("utf-8")
            add(entry.filename, data, (entry.external_attr >> 16) & 0o777 or 0o644)
            if entry.filename == "halvic/__init__.py":
                # The library beside the package's code, where it looks first.
                add(inside, library.read_bytes(), 0o755)
        if not any(line.startswith(inside + ",") for line in records):
            sys.exit("make_wheels: %s holds no halvic/__init__.py" % pure.name)
        info = zipfile.ZipInfo(record_name, date_time=stamp)
        info.external_attr = (0o100000 | 0o644) << 16
        wheel.writestr(info, "\n".join(records + [record_name + ",,"]) + "\n", zipfile.ZIP_DEFLATED)
    return target


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--license", type=Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--library", type=Path)
    parser.add_argument("--platform")
    parser.add_argument("--name-file", type=Path, help="where to write the platform wheel's file name")
    args = parser.parse_args()
    if not (bool(args.library) == bool(args.platform) == bool(args.name_file)):
        parser.error("--library, --platform and --name-file go together")
    pure = build_pure(args.source, args.license, args.work, args.out, args.version)
    print("make_wheels: %s" % pure)
    if args.library:
        try:
            platform = build_platform(pure, args.library.resolve(), args.platform, args.out)
        except (ValueError, struct.error) as error:
            sys.exit("make_wheels: cannot read the C library versions %s needs: %s" % (args.library, error))
        print("make_wheels: %s" % platform)
        args.name_file.write_text(platform.name + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
