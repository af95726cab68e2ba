"""Shared pieces of the binding's tests: the library and server under test,
a halvic-server on a free loopback port, and bounded waits.

CTest passes HALVIC_TEST_LIBRARY (the built library) and HALVIC_TEST_SERVER
(the built halvic-server).
"""

import ctypes
import itertools
import math
import os
import queue
import random
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, List, Optional, Sequence, TypeVar

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(PACKAGE_ROOT))

T = TypeVar("T")

# Generous: a loaded two-core machine may take a while to connect.
WAIT_SECONDS = 30.0


def _required_path(variable: str) -> str:
    value = os.environ.get(variable)
    if not value or not os.path.isfile(value):
        pytest.exit("%s must name the built file (CTest sets it), got %r" % (variable, value), 2)
    return value


@pytest.fixture(scope="session")
def library_path() -> str:
    return _required_path("HALVIC_TEST_LIBRARY")


@pytest.fixture(scope="session")
def server_path() -> str:
    return _required_path("HALVIC_TEST_SERVER")


class Server:
    """A halvic-server child on 127.0.0.1 and a port it picked."""

    def __init__(self, executable: str, args: Sequence[str], log: Path) -> None:
        self._log = open(log, "wb")
        self.process = subprocess.Popen(
            [executable, "--port", "0", *args],
            stdout=subprocess.PIPE,
            stderr=self._log,
            stdin=subprocess.DEVNULL,
        )
        lines: "queue.Queue[bytes]" = queue.Queue()
        reader = threading.Thread(target=lambda: lines.put(self.process.stdout.readline()), daemon=True)
        reader.start()
        try:
            first = lines.get(timeout=WAIT_SECONDS).decode("utf-8", "replace")
        except queue.Empty:
            self.close()
            raise AssertionError("halvic-server printed nothing; see %s" % log)
        if not first.startswith("halvic-server: serving "):
            self.close()
            raise AssertionError("unexpected first line from halvic-server: %r" % first)
        self.port = int(first.rsplit(":", 1)[1])

    def address(self, name: str = "iOS0") -> str:
        return "%s@127.0.0.1:%d" % (name, self.port)

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout is not None:
            self.process.stdout.close()
        self._log.close()


@pytest.fixture
def start_server(server_path: str, tmp_path: Path) -> Iterator[Callable[..., Server]]:
    """start_server(*args) runs a halvic-server; all are ended afterwards."""
    servers: List[Server] = []

    def start(*args: str) -> Server:
        server = Server(server_path, args, tmp_path / ("server-%d.log" % len(servers)))
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.close()


# Ports a test chooses itself (for a server started again on the same port,
# or an address nobody serves) lie outside the range the system hands out to
# connecting sockets, as the C++ tests' PickFreePort does: a port of that
# range that was given up can be taken by any connect in between, the
# reconnecting library's own included (a TCP connect to itself on loopback).
LOWEST_CHOSEN_PORT = 10000  # above the fixed ports tests use, such as 3883
FEWEST_CHOSEN_PORTS = 1000


def ephemeral_ports() -> "tuple[int, int]":
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as file:
            first, last = (int(part) for part in file.read().split())
        if 0 < first <= last <= 65535:
            return first, last
    except (OSError, ValueError):
        pass
    # Windows hands out 49152-65535, Linux 32768-60999 by default.
    return 32768, 65535


def choosable_ports(ephemeral: "tuple[int, int]") -> "Optional[range]":
    """Below the ephemeral range, else above it; None when neither has room."""
    first, last = ephemeral
    if first - LOWEST_CHOSEN_PORT >= FEWEST_CHOSEN_PORTS:
        return range(LOWEST_CHOSEN_PORT, first)
    above = max(last + 1, LOWEST_CHOSEN_PORT)
    if 65536 - above >= FEWEST_CHOSEN_PORTS:
        return range(above, 65536)
    return None


def port_free_for_tcp_and_udp(port: int) -> bool:
    """halvic-server binds both on its port."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp, socket.socket(
            socket.AF_INET, socket.SOCK_DGRAM
        ) as udp:
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            tcp.bind(("127.0.0.1", port))
            tcp.listen(1)
            udp.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False


# Chosen ports come in blocks of PORTS_PER_BLOCK, each beginning at a
# multiple of it, as the C++ tests' PickFreePort hands them out: a process
# that hands out a block's ports holds its first port (a UDP socket bound
# there until the process ends) and never hands that one out, and skips every
# block whose first port it cannot bind. So a port one test process gave up
# and binds again is never handed to another of ours (C++, Python or C#) in
# between. The same size and alignment in every kit, or they would not see
# each other's blocks.
PORTS_PER_BLOCK = 16
_CHOSEN_PORTS = choosable_ports(ephemeral_ports())
_HELD_BLOCKS: List[socket.socket] = []
_PORTS_OF_BLOCK: Iterator[int] = iter(())


def _blocks_within(ports: range) -> range:
    return range(-(-ports.start // PORTS_PER_BLOCK), ports.stop // PORTS_PER_BLOCK)


# A start random per process, so that test programs side by side try
# different blocks; one process never gets the same port twice (a walk that
# comes round again meets its own holds).
_BLOCKS = _blocks_within(_CHOSEN_PORTS) if _CHOSEN_PORTS is not None else range(0)
_NEXT_BLOCK = itertools.count(random.SystemRandom().randrange(65536))


def _hold_next_block() -> Iterator[int]:
    for _ in range(len(_BLOCKS)):
        head = _BLOCKS[next(_NEXT_BLOCK) % len(_BLOCKS)] * PORTS_PER_BLOCK
        hold = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            hold.bind(("127.0.0.1", head))
        except OSError:
            hold.close()
            continue
        _HELD_BLOCKS.append(hold)
        return iter(range(head + 1, head + PORTS_PER_BLOCK))
    raise AssertionError("every block of %r is held" % _CHOSEN_PORTS)


def pick_free_port() -> int:
    """A port on 127.0.0.1 free for TCP and UDP a moment ago (bound, then
    closed), from a block this process holds outside the ephemeral range
    where there is room."""
    global _PORTS_OF_BLOCK
    if not _BLOCKS:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            return probe.getsockname()[1]
    for _ in range(500):  # a few hundred taken in a row: something else is wrong
        port = next(_PORTS_OF_BLOCK, None)
        if port is None:
            _PORTS_OF_BLOCK = _hold_next_block()
            continue
        if port_free_for_tcp_and_udp(port):
            return port
    raise AssertionError("no free port in %r" % _CHOSEN_PORTS)


@pytest.fixture
def free_port() -> int:
    """A port on 127.0.0.1 that was free a moment ago: pick_free_port()."""
    return pick_free_port()


def wait_until(probe: Callable[[], T], accept: Callable[[T], bool], what: str) -> T:
    """Polls probe() until accept() takes its value; fails after WAIT_SECONDS."""
    deadline = time.monotonic() + WAIT_SECONDS
    value = probe()
    while not accept(value):
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for %s; last value %r" % (what, value))
        time.sleep(0.01)
        value = probe()
    return value


def as_float32(value: float) -> float:
    return ctypes.c_float(value).value


def as_buttons(value: float) -> int:
    if math.isnan(value):
        return 0
    if value >= 2.0**31:
        return 2**31 - 1
    if value <= -(2.0**31) - 1:
        return -(2**31)
    return math.trunc(value)


def bits(reading: Sequence[float]) -> bytes:
    """The reading as the library's 28 bytes, so that -0.0 differs from 0.0
    and a NaN equals itself."""
    return struct.pack("<i6f", *reading)


def python_child(
    script: str, *args: str, env: Optional[dict] = None, cwd: Optional[Path] = None
) -> "subprocess.CompletedProcess[str]":
    """Runs script in a fresh interpreter that imports halvic from this
    checkout: a new process is a new library, whose values start at zero."""
    child_env = dict(os.environ if env is None else env)
    child_env["PYTHONPATH"] = str(PACKAGE_ROOT)
    child_env["PYTHONDONTWRITEBYTECODE"] = "1"
    return subprocess.run(
        [sys.executable, "-c", script, *args],
        env=child_env,
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=WAIT_SECONDS * 2,
    )
