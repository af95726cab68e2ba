"""halvic.Device against a live halvic-server over loopback."""

import copy
import os
import pickle
import threading
import time
from pathlib import Path

import pytest

import halvic
from conftest import as_buttons, as_float32, bits, python_child, wait_until

# (server values, channels): the reading must be exactly the float32 of the
# chosen doubles, and buttons their truncation toward zero.
VALUE_CASES = [
    pytest.param([2.9, 0.1, -1e-5, 1e30, 5e-324, -0.0, 123456.789], (0, 1, 2, 3, 4, 5, 6), id="float32-rounding"),
    pytest.param([-1.7, 1e39, -1e39, float("inf"), 3.4028235e38, 1.0 / 3, -2.5], (0, 1, 2, 3, 4, 5, 6), id="overflow-and-negative-buttons"),
    pytest.param([7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1e10], (6, 5, 4, 3, 2, 1, 0), id="reversed-channels-buttons-saturate"),
    pytest.param([0.5 * k for k in range(10)] + [float("nan")], (10, 9, 0, 3, 7, 1, 8), id="eleven-channels-nan-buttons"),
]


@pytest.mark.parametrize("values, channels", VALUE_CASES)
def test_values_arrive_exact(start_server, library_path, values, channels):
    server = start_server("--constant", ",".join(repr(v) for v in values))
    chosen = [values[index] for index in channels]
    expected = halvic.Reading(as_buttons(chosen[0]), *(as_float32(v) for v in chosen[1:]))

    with halvic.Device(server.address(), channels=channels, library=library_path) as device:
        reading = wait_until(device.read, lambda r: bits(r) == bits(expected), "the server's values")

    assert isinstance(reading, halvic.Reading)
    assert type(reading.buttons) is int and all(type(v) is float for v in reading[1:])


# Ways to make a Reading from another: each keeps whether it is fresh.
READING_COPIES = [
    pytest.param(lambda r: r._replace(yaw=9.5), id="_replace"),
    pytest.param(lambda r: type(r)._make(r), id="_make"),
    pytest.param(copy.copy, id="copy"),
    pytest.param(copy.deepcopy, id="deepcopy"),
    pytest.param(lambda r: pickle.loads(pickle.dumps(r)), id="pickle"),
]


@pytest.mark.parametrize("fresh", [False, True])
@pytest.mark.parametrize("make", READING_COPIES)
def test_a_reading_made_from_another_keeps_fresh(make, fresh):
    reading = halvic.Reading(1, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, fresh=fresh)
    made = make(reading)
    assert type(made) is halvic.Reading and made.fresh is fresh
    assert made[2:] == reading[2:]


def test_a_reading_replaced_says_what_it_does_not_know():
    reading = halvic.Reading(1, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, fresh=False)
    assert reading._replace(fresh=True).fresh
    with pytest.raises(ValueError, match="unexpected field names"):
        reading._replace(jaw=1.0)
    with pytest.raises(TypeError):
        halvic.Reading._make((1, 2.0))


@pytest.mark.parametrize(
    "name, as_given",
    [
        pytest.param("iOS0", str, id="str"),
        pytest.param("iOS0", lambda a: a.encode("ascii"), id="bytes"),
        pytest.param("iOS0", lambda a: bytearray(a.encode("ascii")), id="bytearray"),
        # Only UTF-8 bytes name the server's device; any other encoding of
        # a str would look for a device that is not there.
        pytest.param("Gerät-→", str, id="str-non-ascii-as-utf8"),
    ],
)
def test_address_forms_reach_the_device(start_server, library_path, name, as_given):
    marker = 4242.0 + len(name)
    server = start_server("--name", name, "--constant", "%r,%r" % (marker, marker + 1))
    with halvic.Device(as_given(server.address(name)), channels=(0, 1, 1, 1, 1, 1, 1), library=library_path) as device:
        wait_until(device.read, lambda r: r.buttons == int(marker) and r.yaw == marker + 1, "the named device")


@pytest.mark.parametrize(
    "address, error",
    [
        (42, TypeError),
        (None, TypeError),
        ("iOS0@local\0host", ValueError),
        (b"iOS0\0@localhost", ValueError),
        ("iOS0@\udc80", UnicodeEncodeError),
    ],
)
def test_bad_address_is_refused_before_the_library_sees_it(library_path, address, error):
    with pytest.raises(error):
        halvic.Device(address, library=library_path)


@pytest.mark.parametrize(
    "channels, error",
    [
        ((0, 1, 2, 3, 4, 5), ValueError),
        ((0, 1, 2, 3, 4, 5, 6, 7), ValueError),
        ((0, 1, 2, -1, 4, 5, 6), ValueError),
        ((0, 1, 2, 3, 4, 5, 2**31), ValueError),
        ((0, 1.0, 2, 3, 4, 5, 6), TypeError),
        ((True, 1, 2, 3, 4, 5, 6), TypeError),
    ],
)
def test_bad_channels_are_refused(library_path, channels, error):
    with pytest.raises(error, match="channel"):
        halvic.Device("iOS0@127.0.0.1", channels=channels, library=library_path)


def _assert_running(device):
    """The sequence server changes channel 0 with every report, so a running
    client sees it move (and a stopped one sees it stand still)."""
    first = wait_until(device.read, lambda r: r.buttons > 0, "a first report").buttons
    wait_until(device.read, lambda r: r.buttons > first, "the count to move on")


def _assert_stopped(device):
    before = device.read()
    time.sleep(0.3)
    assert device.read() == before, "values still change: the client was not stopped"
    assert not device.running


def test_context_manager_stops_on_an_exception(start_server, library_path):
    server = start_server("--sequence")
    device = halvic.Device(server.address(), library=library_path)
    with pytest.raises(ZeroDivisionError):
        with device as entered:
            assert entered is device and device.running
            _assert_running(device)
            1 / 0
    _assert_stopped(device)


def test_a_second_device_runs_on_a_copy_and_leaves_the_first_alone(start_server, library_path):
    server = start_server("--sequence")
    first = halvic.Device(server.address(), library=library_path)
    second = halvic.Device(server.address(), library=library_path)

    with first:
        with second:
            _assert_running(second)
        _assert_stopped(second)
        second.stop()  # stopped already: must not stop the first one
        _assert_running(first)
        first.start()  # starting the running one again changes nothing
        assert first.running
    _assert_stopped(first)


def test_start_and_stop_from_many_threads_never_hang(start_server, library_path):
    server = start_server("--sequence")
    devices = [halvic.Device(server.address(), library=library_path) for _ in range(2)]
    problems = []

    def churn(device):
        try:
            for _ in range(15):
                device.start()  # the other one runs on a copy meanwhile
                device.read()
                device.stop()
        except BaseException as error:  # reported by the main thread
            problems.append(error)

    threads = [threading.Thread(target=churn, args=(devices[i % 2],), daemon=True) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads), "start/stop hung"
    assert problems == []

    # Whatever the interleaving, the library ends up usable, with nothing
    # left running.
    for device in devices:
        device.stop()
    assert halvic.running_devices() == []
    with devices[0]:
        _assert_running(devices[0])
    _assert_stopped(devices[0])


REFUSED_SCRIPT = """
import logging, sys, halvic
logging.getLogger("halvic").addHandler(logging.NullHandler())
device = halvic.Device(sys.argv[1], library=sys.argv[2])
try:
    device.start()
except ValueError as error:
    print("refused", error, flush=True)
print("reading", tuple(device.read()), device.running, flush=True)
"""


@pytest.mark.parametrize(
    "address, why",
    [
        ("iOS0", "'iOS0': "),
        ("iOS0@file://log.vrpn", "'iOS0@file://log.vrpn': "),
        ("iOS0@x-vrsh://host/x", "'iOS0@x-vrsh://host/x': "),
        ("@127.0.0.1", "'@127.0.0.1': "),
        ("iOS0@127.0.0.1:0", "'iOS0@127.0.0.1:0': "),
    ],
)
def test_refused_address_raises_with_the_reason_and_prints_nothing(library_path, address, why):
    # A fresh process: the library keeps its values for the life of a process.
    child = python_child(REFUSED_SCRIPT, address, library_path)
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""
    refused, reading = child.stdout.splitlines()
    assert refused.startswith("refused the Halvic library cannot use the address %r: invalid device address %s" % (address, why))
    assert reading == "reading (0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0) False"


EXIT_WHILE_RUNNING_SCRIPT = """
import sys, time, halvic
device = halvic.Device(sys.argv[1], library=sys.argv[2])
device.start()
deadline = time.monotonic() + 30
while device.read().buttons == 0 and time.monotonic() < deadline:
    time.sleep(0.01)
print("buttons", device.read().buttons > 0, flush=True)
"""


def test_interpreter_exit_with_a_running_device_ends_cleanly(start_server, library_path):
    server = start_server("--sequence")
    child = python_child(EXIT_WHILE_RUNNING_SCRIPT, server.address(), library_path)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["buttons True"]
