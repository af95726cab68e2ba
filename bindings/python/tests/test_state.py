"""What a Device knows about its run, from the library's own lines: the
logging records, connected / receiving / wait_for_report, refused addresses,
several devices, and the ways out of a lost running Device."""

import gc
import logging
import os
import re
import shutil
import threading
import time

import pytest

import halvic
from conftest import WAIT_SECONDS, pick_free_port, python_child, wait_until


@pytest.fixture
def records():
    """The halvic logger's records of the test."""
    caught = []

    class Catch(logging.Handler):
        def emit(self, record):
            caught.append(record)

    handler = Catch(level=logging.DEBUG)
    logger = logging.getLogger("halvic")
    old_level = logger.level
    logger.setLevel(logging.DEBUG)
    logger.addHandler(handler)
    yield caught
    logger.removeHandler(handler)
    logger.setLevel(old_level)


def messages(records, level=None):
    return [r.getMessage() for r in records if level is None or r.levelno == level]


def count(records, start, level=None):
    return sum(1 for m in messages(records, level) if m.startswith(start))


def test_a_live_device_is_connected_and_receiving_and_says_so_through_logging(start_server, library_path, records, capfd):
    server = start_server("--constant", "7,1.5,2,3,4,5,6")
    with halvic.Device(server.address(), library=library_path) as device:
        assert device.wait_for_report(30)
        assert device.connected and device.receiving
        reading = device.read()
        assert reading.fresh and reading == (7, 1.5, 2, 3, 4, 5, 6)
        # The state changes before the line is logged: wait for the record.
        wait_until(lambda: count(records, 'vrpn: first report from device "iOS0"'), bool, "the first report's record")
    assert not device.connected and not device.receiving
    assert not device.read().fresh

    assert count(records, "Good! VRPN Analog connection Created", logging.INFO) == 1
    assert count(records, 'vrpn: connected to device "iOS0" at 127.0.0.1:', logging.INFO) == 1
    assert count(records, 'vrpn: first report from device "iOS0"', logging.INFO) == 1
    assert all(r.halvic_address == server.address() for r in records)
    # Nothing reached descriptors 1 and 2.
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


def test_no_server_is_neither_connected_nor_receiving(library_path, records, free_port):
    with halvic.Device("iOS0@127.0.0.1:%d" % free_port, library=library_path) as device:
        assert not device.wait_for_report(1.5)
        assert not device.connected and not device.receiving
        assert not device.read().fresh  # zeros, or what an earlier test left
        wait_until(lambda: count(records, "vrpn: cannot connect to", logging.WARNING), bool, "the retry line")


def test_a_wrong_device_name_connects_but_receives_nothing(start_server, library_path, records):
    server = start_server("--constant", "1,2,3,4,5,6,7")
    with halvic.Device(server.address("Nope"), library=library_path) as device:
        wait_until(lambda: device.connected, bool, "the connection")
        assert not device.wait_for_report(1)
        assert not device.receiving and not device.read().fresh
        said = wait_until(
            lambda: [m for m in messages(records, logging.WARNING) if "no report of device" in m], bool, "the explanation"
        )
    assert 'no report of device "Nope" for 5 s; device names are case-sensitive' in said[0]


def test_a_server_restarted_within_ten_seconds_is_announced_each_time(start_server, library_path, records):
    # Chosen here, so that no connect of the library's takes the port while
    # the server is down.
    port = pick_free_port()
    first = start_server("--port", str(port), "--constant", "1,0,0,0,0,0,0")
    assert first.port == port
    with halvic.Device(first.address(), library=library_path) as device:
        assert device.wait_for_report(30)
        first.close()
        wait_until(lambda: device.connected, lambda c: not c, "the loss")
        assert not device.receiving
        second = start_server("--port", str(port), "--constant", "2,0,0,0,0,0,0")
        assert second.port == port
        assert device.wait_for_report(30)
        assert device.read().buttons == 2 and device.read().fresh
        # The state changes before the line is logged: wait for the record.
        wait_until(lambda: count(records, 'vrpn: first report from device "iOS0"'), lambda n: n >= 2, "the second first report")
    assert count(records, 'vrpn: connected to device "iOS0"') == 2
    assert count(records, 'vrpn: first report from device "iOS0"') == 2


def test_a_restart_tells_leftover_values_from_fresh_ones(start_server, library_path):
    server = start_server("--constant", "5,0,0,0,0,0,0")
    device = halvic.Device(server.address(), library=library_path)
    with device:
        assert device.wait_for_report(30)
    elsewhere = halvic.Device(server.address("Nope"), library=library_path)
    with elsewhere:
        wait_until(lambda: elsewhere.connected, bool, "the connection")
        # The library keeps the last values; they are not this run's.
        leftover = elsewhere.read()
        assert leftover.buttons == 5 and not leftover.fresh


def test_a_device_that_is_not_running_reads_only_its_own_values(start_server, library_path):
    first = start_server("--constant", "5,6,7,8,9,10,11")
    second = start_server("--constant", "1,2,3,4,5,6,7")
    never = halvic.Device("ios0@nowhere.invalid:1", library=library_path)
    zeros = (0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)
    ran = halvic.Device(first.address(), library=library_path)
    with ran:
        wait_until(ran.read, lambda r: r == (5, 6, 7, 8, 9, 10, 11) and r.fresh, "the first server's values")
        reading = never.read()
        assert reading == zeros and not reading.fresh
    # Another device on the same loaded copy: the stopped one keeps its own
    # run's last values, the never started one its zeros.
    with halvic.Device(second.address(), library=library_path) as later:
        assert later._library is ran._library
        wait_until(later.read, lambda r: r == (1, 2, 3, 4, 5, 6, 7), "the second server's values")
        reading = ran.read()
        assert reading == (5, 6, 7, 8, 9, 10, 11) and not reading.fresh
        assert never.read() == zeros


@pytest.mark.parametrize("address", ["", "iOS0", "iOS0@file:x", "iOS0@x-vrsh://host/x", "iOS0@127.0.0.1:0"])
def test_a_refused_address_raises_value_error_and_leaves_nothing_running(start_server, library_path, address, records):
    device = halvic.Device(address, library=library_path)
    with pytest.raises(ValueError, match=re.escape("cannot use the address %r: invalid device address" % address)):
        device.start()
    assert not device.running and halvic.running_devices() == []
    # The library is free for the next one, on the same loaded file.
    server = start_server("--constant", "3,0,0,0,0,0,0")
    with halvic.Device(server.address(), library=library_path) as good:
        assert good.wait_for_report(30)
        assert good._library is device._library
        # The refusal's lines came before the next run's on the same copy.
        wait_until(lambda: count(records, 'vrpn: first report from device "iOS0"'), bool, "the next run's record")
    # Raised, not logged as well.
    assert [m for m in messages(records) if "invalid device address" in m or "cannot connect to analog" in m] == []


def test_numpy_integers_are_channels(library_path):
    numpy = pytest.importorskip("numpy")
    channels = numpy.arange(7, dtype=numpy.int64)[::-1]
    device = halvic.Device("iOS0@127.0.0.1", channels=list(channels), library=library_path)
    assert device.channels == (6, 5, 4, 3, 2, 1, 0)
    assert all(type(c) is int for c in device.channels)
    halvic.Device("iOS0@127.0.0.1", channels=numpy.array([0, 1, 2, 3, 4, 5, 6], dtype=numpy.uint8), library=library_path)
    with pytest.raises(TypeError, match="channel for yaw must be an integer, not float64"):
        halvic.Device("iOS0@127.0.0.1", channels=[0, numpy.float64(1.0), 2, 3, 4, 5, 6], library=library_path)


def test_two_devices_read_two_servers_at_once(start_server, library_path, tmp_path):
    one = start_server("--constant", "1,10,0,0,0,0,0")
    two = start_server("--constant", "2,20,0,0,0,0,0")
    # The same file under another name is the same loaded library.
    alias = tmp_path / "alias-libHalvic.so"
    os.symlink(library_path, alias)
    with halvic.Device(one.address(), library=library_path) as first:
        with halvic.Device(two.address(), library=alias) as second:
            assert first.wait_for_report(30) and second.wait_for_report(30)
            assert halvic.running_devices() == [first, second] or set(halvic.running_devices()) == {first, second}
            for _ in range(20):
                assert first.read()[:2] == (1, 10.0) and second.read()[:2] == (2, 20.0)
                time.sleep(0.01)
            assert first._library is not second._library
        assert not second.running
        assert first.read()[:2] == (1, 10.0) and first.receiving
    # The copy is kept for the next second device, not made again.
    with halvic.Device(one.address(), library=library_path) as again:
        with halvic.Device(two.address(), library=library_path) as another:
            assert another._library is second._library
            assert another.wait_for_report(30) and again.wait_for_report(30)


def test_stop_all_reaches_a_device_nobody_can_name(start_server, library_path):
    server = start_server("--sequence")
    hidden = [halvic.Device(server.address(), library=library_path)]
    hidden[0].start()
    # A notebook cell run again: the new Device runs beside the old one.
    device = halvic.Device(server.address(), library=library_path)
    device.start()
    assert len(halvic.running_devices()) == 2
    halvic.stop_all()
    assert halvic.running_devices() == [] and not hidden[0].running and not device.running
    device.start()
    assert device._library is hidden[0]._base
    device.stop()


def test_a_running_device_that_is_collected_stops(start_server, library_path):
    server = start_server("--sequence")
    device = halvic.Device(server.address(), library=library_path)
    device.start()
    assert device.wait_for_report(30)
    loaded = device._library
    del device
    gc.collect()
    wait_until(lambda: loaded.busy, lambda busy: not busy, "the collected device's run to end")
    # The copy's own values: a Device that is not running reads only its own.
    before = loaded.read_values()
    time.sleep(0.3)
    assert loaded.read_values() == before, "values still change"


def test_the_binding_sets_the_variable_only_for_its_start(start_server, library_path):
    server = start_server("--constant", "1,0,0,0,0,0,0")
    os.environ[halvic.DIAGNOSTICS_VARIABLE] = "stderr"
    try:
        with halvic.Device(server.address(), library=library_path) as device:
            assert device.wait_for_report(30)
            assert os.environ[halvic.DIAGNOSTICS_VARIABLE] == "stderr"
    finally:
        del os.environ[halvic.DIAGNOSTICS_VARIABLE]


CHANGED_AT_RUN_TIME_SCRIPT = """
import ctypes, os, sys, time
library = ctypes.CDLL(sys.argv[2])
library.Halvic_SetupDevice(sys.argv[1].encode(), 0, 1, 2, 3, 4, 5, 6)
os.environ["HALVIC_DIAGNOSTICS"] = sys.argv[3]
library.Halvic_StartDevice()
# Until the connection is told, however long a busy machine takes.
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    with open(sys.argv[3], "rb") as lines:
        if b"vrpn: connected to" in lines.read():
            break
    time.sleep(0.01)
library.Halvic_StopDevice()
os.environ["HALVIC_DIAGNOSTICS"] = "off"
library.Halvic_StartDevice()
time.sleep(0.5)
library.Halvic_StopDevice()
print("done", flush=True)
"""


def test_the_variable_set_from_python_after_loading_is_honoured(start_server, library_path, tmp_path):
    server = start_server("--constant", "1,0,0,0,0,0,0")
    log = tmp_path / "lines.log"
    child = python_child(CHANGED_AT_RUN_TIME_SCRIPT, server.address(), library_path, str(log))
    assert child.returncode == 0, child.stderr
    assert (child.stdout, child.stderr) == ("done\n", "")
    lines = log.read_text().splitlines()
    assert [line[25:] for line in lines[:2]] == [
        "Good! VRPN Analog connection Created",
        'vrpn: connected to device "iOS0" at %s' % server.address().split("@")[1],
    ]


STOP_ALL_HINT_SCRIPT = """
import sys, halvic
halvic.Device(sys.argv[1], library=sys.argv[2]).start()
"""


def test_interpreter_exit_after_a_lost_device_ends_cleanly(start_server, library_path):
    server = start_server("--sequence")
    child = python_child(STOP_ALL_HINT_SCRIPT, server.address(), library_path)
    assert child.returncode == 0, child.stderr
    assert (child.stdout, child.stderr) == ("", "")


def test_without_a_copy_the_error_says_how_to_reach_the_running_device(start_server, library_path, monkeypatch, tmp_path):
    server = start_server("--sequence")
    # A file of its own, without the copies earlier tests left loaded.
    own = tmp_path / "libHalvic.so"
    shutil.copyfile(library_path, own)

    def no_copy(base):
        raise OSError("no room for a copy")

    # A copy that cannot be made (a full or read-only temporary folder).
    monkeypatch.setattr(halvic._library, "_load_private_copy", no_copy)
    with halvic.Device(server.address(), library=own):
        second = halvic.Device(server.address("Other"), library=own)
        with pytest.raises(RuntimeError) as raised:
            second.start()
        assert not second.running
    text = str(raised.value)
    assert "another halvic.Device ('%s') is running" % server.address() in text
    assert "(no room for a copy); stop that one first" in text
    assert "halvic.running_devices()" in text and "halvic.stop_all()" in text


WITHOUT_FIFOS_SCRIPT = """
import sys, halvic, halvic._lines
halvic._lines.USE_FIFO = False  # as on Windows
with halvic.Device(sys.argv[1], library=sys.argv[2]) as device:
    print("report", device.wait_for_report(30), device.connected, device.read().buttons, flush=True)
try:
    halvic.Device("iOS0@file:x", library=sys.argv[2]).start()
except ValueError as error:
    print("refused", "invalid device address" in str(error), flush=True)
"""


def test_the_lines_come_through_a_file_where_there_are_no_fifos(start_server, library_path):
    server = start_server("--constant", "9,0,0,0,0,0,0")
    child = python_child(WITHOUT_FIFOS_SCRIPT, server.address(), library_path)
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["report True True 9", "refused True"]


HIGH_DESCRIPTOR_SCRIPT = """
import os, resource, sys, halvic
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
wanted = 1100
if hard != resource.RLIM_INFINITY and hard < wanted:
    print("skip: the hard limit of open files is", hard, flush=True)
    sys.exit(0)
if soft != resource.RLIM_INFINITY and soft < wanted:
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
held = []
while not held or held[-1] <= 1024:
    held.append(os.dup(0))
with halvic.Device(sys.argv[1], library=sys.argv[2]) as device:
    print("report", device.wait_for_report(30), device.connected, device.receiving, flush=True)
try:
    halvic.Device("iOS0@file:x", library=sys.argv[2]).start()
except ValueError as error:
    print("refused", "invalid device address" in str(error), flush=True)
"""


def test_the_lines_are_read_on_a_descriptor_past_1024(start_server, library_path):
    if not halvic._lines.USE_FIFO:
        pytest.skip("without FIFOs the lines come from a file, read without waiting on it")
    server = start_server("--constant", "9,0,0,0,0,0,0")
    child = python_child(HIGH_DESCRIPTOR_SCRIPT, server.address(), library_path)
    assert child.returncode == 0, child.stderr
    if child.stdout.startswith("skip:"):
        pytest.skip(child.stdout.strip())
    assert child.stdout.splitlines() == ["report True True True", "refused True"], child.stderr


# (server's channels, the device's channels) -> whether its readings are fresh
CHANNEL_CASES = [
    pytest.param("1,2,3,4,5,6,7", (0, 1, 2, 3, 4, 5, 6), True, id="all-sent"),
    pytest.param("1,2,3", (0, 1, 2, 0, 1, 2, 6), False, id="one-missing"),
    # The largest index the interface takes (an int32_t): accepted, and never
    # sent by any server.
    pytest.param("1,2,3,4,5,6,7", (0, 1, 2, 3, 4, 5, 2**31 - 1), False, id="largest-index"),
]


@pytest.mark.parametrize("constants, channels, fresh", CHANNEL_CASES)
def test_readings_are_fresh_only_with_every_channel_set_up_for(start_server, library_path, constants, channels, fresh):
    server = start_server("--constant", constants)
    with halvic.Device(server.address(), channels=channels, library=library_path) as device:
        assert device.channels == channels
        # The library tells a missing channel before the first report.
        assert device.wait_for_report(30) and device.receiving
        for _ in range(5):
            assert device.read().fresh is fresh
            time.sleep(0.02)
        if fresh:
            assert device.read() == (1, 2, 3, 4, 5, 6, 7)


@pytest.mark.parametrize("before", [None, "stderr", "off"])
def test_the_diagnostics_variable_is_as_before_after_a_start(start_server, library_path, monkeypatch, before):
    import ctypes

    if before is None:
        monkeypatch.delenv(halvic.DIAGNOSTICS_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(halvic.DIAGNOSTICS_VARIABLE, before)
    getenv = ctypes.CDLL(None).getenv
    getenv.restype = ctypes.c_char_p
    getenv.argtypes = [ctypes.c_char_p]
    server = start_server("--constant", "1,0,0,0,0,0,0")
    with halvic.Device(server.address(), library=library_path) as device:
        assert device.wait_for_report(30)
        # Python's view and the C library's, which a later load of the
        # library by the caller's own code would read.
        assert os.environ.get(halvic.DIAGNOSTICS_VARIABLE) == before
        assert getenv(halvic.DIAGNOSTICS_VARIABLE.encode()) == (None if before is None else before.encode())


@pytest.mark.parametrize("end_run", ["stop", "stop_all"])
def test_a_collected_device_never_stops_a_later_run_on_its_copy(start_server, library_path, end_run):
    server = start_server("--sequence")
    holder = halvic.Device(server.address(), library=library_path)
    earlier = halvic.Device(server.address(), library=library_path)
    later = halvic.Device(server.address(), library=library_path)
    holder.start()
    try:
        earlier.start()
        copy = earlier._library
        assert copy is not holder._library
        if end_run == "stop":
            earlier.stop()
        else:
            halvic.stop_all()
            holder.start()
        later.start()
        assert later._library is copy, "the later run is not on the earlier one's copy"
        del earlier
        gc.collect()
        assert later.running
        first = wait_until(later.read, lambda r: r.buttons > 0 and r.fresh, "a report of the later run").buttons
        wait_until(later.read, lambda r: r.buttons > first, "the later run's count to move on")
        assert later.running
    finally:
        halvic.stop_all()


@pytest.fixture
def waiting_device(library_path, free_port):
    """A device with no server, and a thread in its wait_for_report; yields
    (device, outcome) where outcome() is the wait's result once it ended,
    or fails when the wait outlasts the generous limit."""
    device = halvic.Device("iOS0@127.0.0.1:%d" % free_port, library=library_path)
    device.start()
    result = []
    waiting = threading.Event()

    def wait():
        waiting.set()
        result.append(device.wait_for_report(WAIT_SECONDS * 4))

    thread = threading.Thread(target=wait, daemon=True)
    thread.start()
    waiting.wait(WAIT_SECONDS)

    def outcome():
        thread.join(WAIT_SECONDS)
        assert not thread.is_alive(), "wait_for_report went on after the device stopped"
        return result[0]

    yield device, outcome
    device.stop()


@pytest.mark.parametrize("stop", [
    pytest.param(lambda device: device.stop(), id="stop"),
    pytest.param(lambda device: halvic.stop_all(), id="stop_all"),
    pytest.param(lambda device: device.__exit__(None, None, None), id="end-of-with"),
])
def test_a_stop_ends_a_wait_for_a_report(waiting_device, stop):
    device, outcome = waiting_device
    time.sleep(0.3)  # in its wait, most likely; either way it must end
    stop(device)
    assert outcome() is False
    assert not device.running


def test_a_stop_ends_a_wait_that_wakes_before_the_copy_is_free(waiting_device, monkeypatch):
    # The waiting thread may look before the stop has freed the copy (a busy
    # machine): it must still see that its run ended.
    device, outcome = waiting_device
    release = halvic._library.release

    def slow_release(loaded):
        time.sleep(0.5)
        release(loaded)

    monkeypatch.setattr(halvic._library, "release", slow_release)
    time.sleep(0.3)
    device.stop()
    assert outcome() is False
