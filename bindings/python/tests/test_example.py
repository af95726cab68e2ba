"""examples/read_device.py: prints once a second, stops cleanly on Ctrl+C."""

import os
import signal
import subprocess
import sys
import time

import pytest

import halvic
from conftest import PACKAGE_ROOT, WAIT_SECONDS


@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl+C is sent as SIGINT")
def test_example_prints_readings_until_ctrl_c(start_server, library_path):
    server = start_server("--constant", "3,1.5,-2.25,0,0,0,0.125")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT), PYTHONDONTWRITEBYTECODE="1")
    env[halvic.ENVIRONMENT_VARIABLE] = library_path
    child = subprocess.Popen(
        [sys.executable, str(PACKAGE_ROOT / "examples" / "read_device.py"), server.address()],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, text=True,
    )
    try:
        lines = []
        deadline = time.monotonic() + WAIT_SECONDS
        # Readings show up once a second; wait for one with the server's values.
        while time.monotonic() < deadline:
            line = child.stdout.readline()
            assert line, "the example ended early: %s" % child.stderr.read()
            lines.append(line.rstrip("\n"))
            if line.startswith("buttons 3 "):
                break
        assert lines[-1] == "buttons 3  yaw 1.5 pitch -2.25 roll 0  dx 0 dy 0 dz 0.125"
        child.send_signal(signal.SIGINT)
        rest, errors = child.communicate(timeout=WAIT_SECONDS)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, errors
    assert rest.splitlines()[-1] == "stopped"
    # The library's lines, through logging as the example sets it up.
    assert "halvic INFO: Good! VRPN Analog connection Created\n" in errors
    assert 'halvic INFO: vrpn: connected to device "iOS0"' in errors
