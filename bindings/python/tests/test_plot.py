"""python -m halvic.plot on a real recording: halvic-monitor --csv of a live
halvic-server, drawn headless to a PNG of the size asked for; and the files
it must refuse, each with what it found.

matplotlib is optional: without it these tests are skipped with the reason,
except where the binding tests are required (the test command and CI), where
its absence fails them. Without it, the message says how to get it for the
Python that ran the command.
"""

import os
import struct
import subprocess
import sys
import venv

import pytest

from conftest import PACKAGE_ROOT, WAIT_SECONDS


@pytest.fixture(scope="module")
def matplotlib_present():
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        reason = "matplotlib is missing (Debian: python3-matplotlib); halvic.plot needs it"
        if os.environ.get("HALVIC_REQUIRE_BINDING_TESTS") == "1":
            pytest.fail(reason)
        pytest.skip(reason)


def plot(*args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
    env.update(PYTHONPATH=str(PACKAGE_ROOT), PYTHONDONTWRITEBYTECODE="1", MPLCONFIGDIR=str(cwd / "mpl"))
    return subprocess.run([sys.executable, "-m", "halvic.plot", *args], cwd=cwd, env=env, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS * 4)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@pytest.mark.usefixtures("matplotlib_present")
def test_a_recording_becomes_a_picture_of_the_size_asked_for(start_server, tmp_path):
    monitor = os.environ.get("HALVIC_TEST_MONITOR")
    if not monitor:
        pytest.skip("HALVIC_TEST_MONITOR not set (CTest sets it)")
    server = start_server("--motion")
    recorded = subprocess.run([monitor, server.address(), "--csv", "--wall-clock", "--count", "500",
                               "--seconds", str(WAIT_SECONDS)],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS * 2)
    assert recorded.returncode == 0, recorded.stderr
    recording = tmp_path / "recording.csv"
    recording.write_text(recorded.stdout, encoding="utf-8")

    for size, expected in ((None, (1200, 800)), ("640x480", (640, 480))):
        picture = tmp_path / ("plot-%s.png" % (size or "default"))
        drawn = plot(str(recording), "-o", str(picture), *(["--size", size] if size else []), cwd=tmp_path)
        assert drawn.returncode == 0, drawn.stderr
        assert png_size(picture) == expected


SEVEN = ",".join("channel_%d" % i for i in range(7))


@pytest.mark.parametrize("text, status, message", [
    # NaNs as the monitor writes them, payloads and all, draw as gaps.
    ("time," + SEVEN + "\n0,1,nan(0x5),-nan,snan(0x1),1,2,3\n0.5,0,1,2,3,inf,-0,-nan(0x7)\n", 0, ""),
    # pandas' to_csv() without index=False: every channel would be shifted.
    ("," + "time," + SEVEN + "\n0,0,1,2,3,4,5,6,7\n", 1, "the header is not a recording's"),
    ("time,channel_0,channel_1\n0,1,2\n", 1, "the recording has 2 channels; channel 2 was asked for as pitch"),
    ("time," + SEVEN + "\n0,1,2\n", 1, ":2: 3 fields, the header names 8"),
    ("time," + SEVEN + "\n0,1,2,x,4,5,6,7\n", 1, ":2: could not convert"),
    ("", 1, "empty file"),
], ids=["nan payloads", "pandas index", "too few channels", "short row", "not a number", "empty"])
@pytest.mark.usefixtures("matplotlib_present")
def test_files_are_drawn_or_refused_with_what_was_found(tmp_path, text, status, message):
    recording = tmp_path / "recording.csv"
    recording.write_text(text, encoding="utf-8")
    drawn = plot(str(recording), "-o", str(tmp_path / "out.png"), cwd=tmp_path)
    assert drawn.returncode == status, drawn.stderr
    assert message in drawn.stderr
    assert (tmp_path / "out.png").exists() == (status == 0)


def test_without_matplotlib_a_venv_is_told_to_use_its_own_pip(tmp_path):
    # A plain venv: it sees neither Debian's matplotlib nor any other.
    environment = tmp_path / "venv"
    venv.EnvBuilder(with_pip=False).create(environment)
    python = environment / ("Scripts/python.exe" if sys.platform == "win32" else "bin/python")
    recording = tmp_path / "recording.csv"
    recording.write_text("time," + SEVEN + "\n0,1,2,3,4,5,6,7\n", encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT), PYTHONDONTWRITEBYTECODE="1")
    drawn = subprocess.run([str(python), "-m", "halvic.plot", str(recording), "-o", str(tmp_path / "out.png")],
                           cwd=tmp_path, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           timeout=WAIT_SECONDS * 2)
    assert drawn.returncode == 2, drawn.stderr
    assert "this virtual environment (%s)" % environment in drawn.stderr
    assert drawn.stderr.rstrip().endswith("install it there: %s -m pip install matplotlib" % python)
    assert "apt-get" not in drawn.stderr
