#!/usr/bin/env python3
"""Builds the Python package's wheels: the pure one (py3-none-any, no
library inside; it loads the library from the system) and, given a library,
one tagged for the library's system and processor with the library inside
(py3-none-linux_x86_64, py3-none-win_amd64, ...), so that pip installs it
only where it can run.

  make_wheels.py --source bindings/python --license LICENSE --version 1.0.0
                 --work DIR --out DIR [--library FILE --platform TAG]

setuptools builds the pure wheel from a copy of the source (nothing is
written into the checkout); the platform wheel is that wheel with the
library added and its tag, WHEEL and RECORD rewritten.
"""

import argparse
import base64
import hashlib
import os
import shutil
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
    target = out / pure.name.replace("-any.whl", "-%s.whl" % platform)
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
    args = parser.parse_args()
    if bool(args.library) != bool(args.platform):
        parser.error("--library and --platform go together")
    pure = build_pure(args.source, args.license, args.work, args.out, args.version)
    print("make_wheels: %s" % pure)
    if args.library:
        print("make_wheels: %s" % build_platform(pure, args.library.resolve(), args.platform, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
