#!/usr/bin/env python3
"""Checks a com.halvic.device tarball as Unity would meet it: one package/
top folder, the manifest, a .meta with its own GUID for every file and
folder Unity imports (and no .meta without its asset), each native library
of the right system and processor in its slot with import settings for it,
and, with --mcs, the binding and the sample compiled against the UnityEngine
stand-in.

  check_unity_package.py TARBALL --version 1.0.0 --library linux-x86_64
      [--library windows-x86_64 ...] [--mcs mcs --stand-in UnityEngineStandIn.cs]

Exit status 0 when every check holds; otherwise each failure on its own line.
"""

import argparse
import json
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path, PurePosixPath

# Where each library goes, what its first bytes must say, and what its
# .meta must enable: the Editor's OS and CPU (None: the Editor off, as for
# ARM64 Linux, which has no Editor; the x86_64 library alone is the Linux
# Editor's), the standalone target.
SLOTS = {
    "linux-x86_64": ("Runtime/Plugins/x86_64/libHalvic.so", ("elf", 0x3E), "Linux", "x86_64", "Linux64"),
    "windows-x86_64": ("Runtime/Plugins/x86_64/Halvic.dll", ("pe", 0x8664), "Windows", "x86_64", "Win64"),
    "linux-arm64": ("Runtime/Plugins/arm64/libHalvic.so", ("elf", 0xB7), None, None, "Linux64"),
    "macos": ("Runtime/Plugins/macOS/libHalvic.dylib", ("macho", None), "OSX", None, "OSXUniversal"),
}
GUID = re.compile(r"^guid: ([0-9a-f]{32})$", re.M)


def machine_of(data: bytes):
    """('elf'|'pe'|'macho', machine) from a binary's header, or None."""
    if data[:4] == b"\x7fELF" and len(data) >= 20:
        order = "<" if data[5] == 1 else ">"
        return "elf", struct.unpack_from(order + "H", data, 18)[0]
    if data[:2] == b"MZ" and len(data) >= 64:
        offset = struct.unpack_from("<I", data, 60)[0]
        if data[offset:offset + 4] == b"PE\0\0":
            return "pe", struct.unpack_from("<H", data, offset + 4)[0]
    if data[:4] in (b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe", b"\xca\xfe\xba\xbe"):
        return "macho", None
    return None


def imported(path: PurePosixPath) -> bool:
    # Unity leaves out folders whose names end in "~" and dot-files.
    return not any(part.endswith("~") or part.startswith(".") for part in path.parts)


def enabled_target(meta: str, target: str) -> bool:
    return re.search(r"Standalone: %s\n    second:\n      enabled: 1\n" % re.escape(target), meta) is not None


def check(tarball: Path, version: str, libraries, mcs, stand_in) -> list:
    problems = []
    with tarfile.open(tarball, "r:gz") as archive:
        members = archive.getmembers()
        contents = {}
        for member in members:
            name = PurePosixPath(member.name)
            if not name.parts or name.parts[0] != "package":
                problems.append("%s is outside the top folder package/" % member.name)
                continue
            if member.isdir():
                continue
            if not member.isfile():
                problems.append("%s is not a plain file (links do not survive every unpacking)" % member.name)
                continue
            contents[PurePosixPath(*name.parts[1:])] = archive.extractfile(member).read()

    files = set(contents)
    folders = {parent for path in files for parent in path.parents if parent != PurePosixPath(".")}
    assets = {path for path in files | folders if path.suffix != ".meta" and imported(path)}

    for required in ("package.json", "README.md", "CHANGELOG.md", "LICENSE.md", "Runtime/Halvic/Device.cs",
                     "Runtime/Halvic.Runtime.asmdef"):
        if PurePosixPath(required) not in files:
            problems.append("the package lacks %s" % required)
    if not any(path.parts[0] == "Documentation~" and path.suffix == ".md" for path in files):
        problems.append("the package has no Documentation~/*.md")

    manifest_bytes = contents.get(PurePosixPath("package.json"))
    if manifest_bytes is not None:
        manifest = json.loads(manifest_bytes.decode("utf-8"))
        expected = {"name": "com.halvic.device", "version": version, "license": "MIT"}
        for key, value in expected.items():
            if manifest.get(key) != value:
                problems.append("package.json: %s is %r, not %r" % (key, manifest.get(key), value))
        if not isinstance(manifest.get("author"), dict) or not manifest["author"].get("name"):
            problems.append("package.json: no author name")
        for sample in manifest.get("samples", []):
            if PurePosixPath(sample["path"]) not in folders:
                problems.append("package.json: sample folder %s is not in the package" % sample["path"])

    guids = {}
    for path in sorted(files):
        if path.suffix != ".meta":
            continue
        asset = path.with_name(path.name[:-len(".meta")])
        if asset not in files and asset not in folders:
            problems.append("%s has no asset beside it" % path)
        found = GUID.search(contents[path].decode("utf-8"))
        if not found:
            problems.append("%s has no guid of 32 lowercase hex digits" % path)
            continue
        if found.group(1) in guids:
            problems.append("%s and %s share the guid %s" % (guids[found.group(1)], path, found.group(1)))
        guids[found.group(1)] = path
    for asset in sorted(assets):
        if asset.with_name(asset.name + ".meta") not in files:
            problems.append("%s has no .meta: every project would give it a GUID of its own" % asset)

    present = {slot for slot, (where, *_rest) in SLOTS.items() if PurePosixPath(where) in files}
    for slot in sorted(set(libraries) - present):
        problems.append("the package lacks the %s library (%s)" % (slot, SLOTS[slot][0]))
    for slot in sorted(present - set(libraries)):
        problems.append("the package holds a %s library that was not expected" % slot)
    for slot in sorted(present):
        where, (kind, machine), editor_os, editor_cpu, target = SLOTS[slot]
        found = machine_of(contents[PurePosixPath(where)])
        if found is None or found[0] != kind or (machine is not None and found[1] != machine):
            problems.append("%s is not a %s library for machine %s (found %r)" % (where, kind, machine, found))
        meta = contents.get(PurePosixPath(where + ".meta"), b"").decode("utf-8")
        editor = re.search(r"Editor: Editor\n    second:\n      enabled: 1\n      settings:\n((?:        .*\n)+)", meta)
        settings = dict(re.findall(r"^        (\w+): (.*)$", editor.group(1), re.M)) if editor else {}
        if editor_os is None:
            if editor or not re.search(r"^        Exclude Editor: 1$", meta, re.M):
                problems.append("%s.meta enables the Editor, which has no build for it: %r" % (where, settings))
        elif settings.get("OS") != editor_os or (editor_cpu and settings.get("CPU") != editor_cpu):
            problems.append("%s.meta does not enable the %s Editor (%s): %r" % (where, editor_os, editor_cpu, settings))
        if not enabled_target(meta, target):
            problems.append("%s.meta does not enable the standalone %s player" % (where, target))

    if mcs and not problems:
        problems += compile_sources(contents, mcs, stand_in)
    return problems


def compile_sources(contents, mcs, stand_in) -> list:
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch)
        sources = []
        for path, data in contents.items():
            if path.suffix == ".cs":
                target = root.joinpath(*path.parts)
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_bytes(data)
                sources.append(str(target))
        engine = root / "UnityEngine.dll"
        steps = [
            [mcs, "-nologo", "-warnaserror", "-target:library", "-out:%s" % engine, stand_in],
            [mcs, "-nologo", "-warn:4", "-warnaserror", "-target:library", "-r:%s" % engine,
             "-out:%s" % (root / "HalvicUnity.dll")] + sorted(sources),
        ]
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True, stdin=subprocess.DEVNULL)
            if done.returncode != 0:
                return ["compiling the package's C# failed: %s\n%s%s" % (" ".join(step), done.stdout, done.stderr)]
    return []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tarball", type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--library", action="append", default=[], choices=sorted(SLOTS))
    parser.add_argument("--mcs")
    parser.add_argument("--stand-in")
    args = parser.parse_args()
    if bool(args.mcs) != bool(args.stand_in):
        parser.error("--mcs and --stand-in go together")
    problems = check(args.tarball, args.version, args.library, args.mcs, args.stand_in)
    for problem in problems:
        print("check_unity_package: %s: %s" % (args.tarball.name, problem), file=sys.stderr)
    if not problems:
        print("%s: the package is complete (libraries: %s)" % (args.tarball.name, ", ".join(sorted(args.library)) or "none"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
