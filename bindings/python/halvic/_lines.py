"""The library's lines, read as they come, turned into logging records and
into what a Device knows about its run.

Each loaded copy of the library writes its lines to a FIFO of its own (named
in ``HALVIC_DIAGNOSTICS`` at each start); where the system has no FIFOs, to
a file that is read as it grows. A thread per copy reads them, so the
library never waits for Python, and nothing reaches descriptors 1 and 2.
"""

import logging
import os
import re
import selectors
import threading
import time
from typing import Callable, Optional

from ._scratch import private_folder

#: The variable the library reads at each start.
DIAGNOSTICS_VARIABLE = "HALVIC_DIAGNOSTICS"

logger = logging.getLogger("halvic")

# "2026-12-19T00:52:25.123Z " in front of every line written to a path.
_TIME_STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ")

CREATED_LINE = "Good! VRPN Analog connection Created"
REFUSED_LINE = "Error: cannot connect to analog device"

# Where the system has FIFOs; elsewhere (Windows) a file read as it grows.
USE_FIFO = hasattr(os, "mkfifo")

class RunState:
    """What the lines said about the current run of one loaded copy.

    Lines come in the order the library wrote them; everything before the
    start line of a run belongs to an earlier one, so a new run listens only
    from its start line on.
    """

    def __init__(self) -> None:
        self.changed = threading.Condition()
        self.awaiting_start = False
        self.started = False
        self.refused = False
        self.refusal: Optional[str] = None
        self.connected = False
        self.receiving = False
        self.missing_channel = False
        self.address = ""
        # A start is waiting for its start line: a refusal it sees is raised
        # as ValueError, so its lines are not logged as well.
        self.watching = False
        # Which run this is, and whether it has ended: a wait ends with its
        # run, whatever else has yet to be cleared.
        self.run = 0
        self.active = False

    def begin(self, address: str) -> None:
        with self.changed:
            self.run += 1
            self.active = True
            self.awaiting_start = True
            self.watching = True
            self.started = self.refused = False
            self.refusal = None
            self.connected = self.receiving = self.missing_channel = False
            self.address = address

    def finish_start(self) -> bool:
        """Ends the start's watch; True when the library refused the
        address (the start raises it: its lines were not logged). A refusal
        that comes after this is logged instead."""
        with self.changed:
            self.watching = False
            return self.refused

    def end(self) -> None:
        with self.changed:
            self.active = self.awaiting_start = self.watching = False
            self.started = self.connected = self.receiving = False
            self.changed.notify_all()

    def take(self, body: str) -> Optional[int]:
        """Updates the state from one line; returns its logging level, None
        for a line not to log."""
        with self.changed:
            level = self._apply(body)
            self.changed.notify_all()
        return level

    def _apply(self, body: str) -> Optional[int]:
        if body == CREATED_LINE or body == REFUSED_LINE:
            if self.awaiting_start:
                self.awaiting_start = False
                self.started = True
                self.refused = body == REFUSED_LINE
                if self.refused and self.watching:
                    return None
            return logging.INFO if body == CREATED_LINE else logging.WARNING
        if not body.startswith("vrpn: "):
            return logging.WARNING
        text = body[len("vrpn: "):]
        listening = self.started and not self.awaiting_start
        if text.startswith("connected to "):
            if listening:
                self.connected = True
            return logging.INFO
        if text.startswith("first report from "):
            if listening:
                self.connected = self.receiving = True
            return logging.INFO
        if "; reconnecting" in text:
            if listening:
                self.connected = self.receiving = self.missing_channel = False
            return logging.WARNING
        if " asked for: " in text and text.startswith("device "):
            if listening:
                self.missing_channel = True
            return logging.WARNING
        if text.startswith("invalid device address ") and self.awaiting_start:
            self.refusal = text
            if self.watching:
                return None
        return logging.WARNING

    def wait(self, predicate: Callable[[], bool], timeout: Optional[float]) -> bool:
        with self.changed:
            return self.changed.wait_for(predicate, timeout)


class LineReader:
    """Reads one copy's lines on a daemon thread and hands each to a
    RunState and to the ``halvic`` logger."""

    def __init__(self, library_path: str) -> None:
        self.state = RunState()
        self._library_path = library_path
        self._buffer = b""
        folder = private_folder()
        # One name per reader in this process's own folder.
        self.path = os.path.join(folder, "lines-%d" % id(self))
        self._fifo = USE_FIFO
        self._selector: Optional[selectors.BaseSelector] = None
        if self._fifo:
            os.mkfifo(self.path, 0o600)
            self._read_fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
            # Held open so that the FIFO never reads as ended between the
            # library's writes, which would make every poll return at once.
            self._keep_fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
            # Not select(): a program with many files open (or some 255
            # devices) gets descriptors past its limit of 1024.
            self._selector = selectors.DefaultSelector()
            self._selector.register(self._read_fd, selectors.EVENT_READ)
        else:
            os.close(os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o600))
            self._read_fd = os.open(self.path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
            self._keep_fd = -1
        self._closing = False
        self._thread = threading.Thread(target=self._run, name="halvic lines", daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._closing:
            try:
                if self._selector is not None and not self._selector.select(0.1):
                    continue
                chunk = os.read(self._read_fd, 65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                return
            if not chunk:
                if not self._fifo:
                    time.sleep(0.01)
                continue
            self._take(chunk)

    def _take(self, chunk: bytes) -> None:
        self._buffer += chunk
        *lines, self._buffer = self._buffer.split(b"\n")
        for raw in lines:
            line = raw.decode("utf-8", "replace").rstrip("\r")
            body = _TIME_STAMP.sub("", line, count=1)
            level = self.state.take(body)
            if level is None:
                continue
            logger.log(level, "%s", body, extra={"halvic_library": self._library_path, "halvic_address": self.state.address})

    def close(self) -> None:
        self._closing = True
        self._thread.join(timeout=1.0)
        if self._selector is not None:
            self._selector.close()
        for fd in (self._read_fd, self._keep_fd):
            if fd >= 0:
                try:
                    os.close(fd)
                except OSError:
                    pass
