"""The examples of the documentation (the README's C program, the Python
and C# pages' examples), run as written against a live server (only the
address is pointed at it), so that what a reader copies works."""

import os
import re
import shutil
import subprocess

import pytest

import halvic
from halvic._library import library_file_names
from conftest import PACKAGE_ROOT, WAIT_SECONDS, python_child

REPOSITORY = PACKAGE_ROOT.parents[1]


def doc_block(page: str, heading: str, language: str) -> str:
    """The first block of `language` after `heading` in `page`, a path
    from the repository's top."""
    text = (REPOSITORY / page).read_text(encoding="utf-8")
    assert heading in text, "no %r in %s" % (heading, page)
    section = text[text.index(heading):]
    found = re.search(r"^```%s\n(.*?)^```$" % re.escape(language), section, re.M | re.S)
    assert found, "no %s block after %r in %s" % (language, heading, page)
    return found.group(1)


def pointed_at(snippet: str, server) -> str:
    assert '"iOS0@localhost"' in snippet
    return snippet.replace('"iOS0@localhost"', '"%s"' % server.address())


def assert_five_readings(output: str, prefix: str, start_line: bool = True) -> None:
    lines = output.splitlines()
    if start_line:
        assert lines[0] == "Good! VRPN Analog connection Created"
        lines = lines[1:]
    assert len(lines) == 5 and all(line.startswith(prefix) for line in lines), output


def test_python_example(start_server, library_path):
    server = start_server("--motion")
    env = dict(os.environ)
    env[halvic.ENVIRONMENT_VARIABLE] = library_path
    child = python_child(pointed_at(doc_block("docs/python.md", "## Reading a device", "python"), server), env=env)
    assert child.returncode == 0, child.stderr
    # The library's lines go to logging, not to standard output.
    assert_five_readings(child.stdout, "Reading(buttons=", start_line=False)


def test_csharp_example(start_server, library_path, tmp_path):
    mcs, mono = os.environ.get("HALVIC_TEST_MCS"), os.environ.get("HALVIC_TEST_MONO")
    if not mcs or not mono:
        pytest.skip("HALVIC_TEST_MCS and HALVIC_TEST_MONO not set (CTest sets them when Mono is there)")
    server = start_server("--motion")
    snippet = pointed_at(doc_block("docs/csharp-and-unity.md", "## C#", "csharp"), server)
    program = tmp_path / "Example.cs"
    program.write_text("static class Example\n{\n    static void Main()\n    {\n%s    }\n}\n" % snippet, encoding="utf-8")
    # The library beside the program, where the runtime looks first, under
    # the bare names it asks for (the built file may carry the soname's
    # version, libHalvic.so.1.0.0).
    for name in library_file_names():
        shutil.copy(library_path, tmp_path / name)
    binding = sorted(str(source) for source in (PACKAGE_ROOT.parent / "csharp" / "Halvic").glob("*.cs"))
    compiled = subprocess.run([mcs, "-nologo", "-out:%s" % (tmp_path / "Example.exe"), *binding, str(program)],
                              capture_output=True, text=True, timeout=WAIT_SECONDS * 4)
    assert compiled.returncode == 0, compiled.stdout + compiled.stderr
    run = subprocess.run([mono, str(tmp_path / "Example.exe")], cwd=tmp_path, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS * 2)
    assert run.returncode == 0, run.stdout + run.stderr
    # The library's lines come as Message events, not on standard output.
    assert_five_readings(run.stdout, "Buttons ", start_line=False)


def test_c_example(start_server, library_path, tmp_path):
    cc = os.environ.get("HALVIC_TEST_CC")
    if not cc:
        pytest.skip("HALVIC_TEST_CC not set (CTest sets it to the build's C compiler)")
    server = start_server("--motion")
    program = tmp_path / "app.c"
    program.write_text(pointed_at(doc_block("README.md", "## In C", "c"), server), encoding="utf-8")
    # Linked against the built file by its path, found again at run time
    # through the run path.
    compiled = subprocess.run([cc, "-I", str(REPOSITORY / "include"), str(program), library_path,
                               "-Wl,-rpath," + os.path.dirname(library_path), "-o", str(tmp_path / "app")],
                              capture_output=True, text=True, timeout=WAIT_SECONDS * 4)
    assert compiled.returncode == 0, compiled.stdout + compiled.stderr
    env = dict(os.environ, HALVIC_DIAGNOSTICS="stderr")
    run = subprocess.run([str(tmp_path / "app")], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                         env=env, timeout=WAIT_SECONDS * 2)
    assert run.returncode == 0, run.stdout + run.stderr
    # Plain C has no binding in between: the start line is on standard output.
    assert_five_readings(run.stdout, "buttons ")
