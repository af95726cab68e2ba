"""The Device class and its Reading."""

import logging
import operator
import os
import threading
import weakref
from types import TracebackType
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Type, Union

from . import _library
from ._library import LibraryPath, LoadedLibrary, load_library
from ._lines import DIAGNOSTICS_VARIABLE, logger

_INT32_MAX = 2**31 - 1

#: The channel order of ``Device(channels=...)`` and of the C interface.
CHANNEL_ROLES = ("buttons", "yaw", "pitch", "roll", "delta_x", "delta_y", "delta_z")

# How long a start waits for the library's start line to come through.
_START_LINE_WAIT = 5.0

# The variable is the process's: starts on different copies take turns
# setting it, each for just its own call.
_environment_lock = threading.Lock()


class _Values(NamedTuple):
    buttons: int
    yaw: float
    pitch: float
    roll: float
    delta_x: float
    delta_y: float
    delta_z: float


class Reading(_Values):
    """The latest values of the seven channels.

    ``buttons`` is its channel truncated toward zero; the others are the
    nearest 32-bit float of their channel, as Python floats (exactly).

    ``fresh`` is true when the values come from a report of the current run
    of the device that read them; false for values left from an earlier run
    (the library keeps the last values through stop and start) or from
    before any report (zeros). It is not one of the seven fields: a Reading
    still unpacks, compares and prints as seven values.
    """

    def __new__(cls, buttons: int, yaw: float, pitch: float, roll: float, delta_x: float,
                delta_y: float, delta_z: float, fresh: bool = True) -> "Reading":
        self = super().__new__(cls, buttons, yaw, pitch, roll, delta_x, delta_y, delta_z)
        self._fresh = fresh
        return self

    @property
    def fresh(self) -> bool:
        return self.__dict__.get("_fresh", True)

    # namedtuple's own versions make a tuple without the flag, which reads
    # as fresh: a stale reading must stay stale.
    @classmethod
    def _make(cls, iterable: Any) -> "Reading":
        fresh = iterable.fresh if isinstance(iterable, Reading) else True
        return cls(*tuple(iterable), fresh=fresh)

    def _replace(self, **changes: Any) -> "Reading":
        fresh = changes.pop("fresh", self.fresh)
        values = [changes.pop(name, value) for name, value in zip(self._fields, self)]
        if changes:
            raise ValueError("Got unexpected field names: %r" % list(changes))
        return type(self)(*values, fresh=fresh)


def _encode_address(address: Union[str, bytes]) -> bytes:
    if isinstance(address, str):
        encoded = address.encode("utf-8")
    elif isinstance(address, (bytes, bytearray)):
        encoded = bytes(address)
    else:
        raise TypeError("address must be str or bytes, not %s" % type(address).__name__)
    # The library takes a C string: everything after a NUL would be dropped
    # without a word, connecting to some other device.
    if b"\0" in encoded:
        raise ValueError("address must not contain a NUL character: %r" % (address,))
    return encoded


def _check_channels(channels: Sequence[Any]) -> Tuple[int, ...]:
    values = tuple(channels)
    if len(values) != len(CHANNEL_ROLES):
        raise ValueError(
            "channels must hold %d indices (%s), got %d"
            % (len(CHANNEL_ROLES), ", ".join(CHANNEL_ROLES), len(values))
        )
    checked = []
    for role, value in zip(CHANNEL_ROLES, values):
        # Any integer type (numpy's too) is taken; True and 1.0 are not
        # indices, however int() would read them.
        if isinstance(value, bool):
            raise TypeError("channel for %s must be an integer, not a bool (%r)" % (role, value))
        try:
            index = operator.index(value)
        except TypeError:
            raise TypeError(
                "channel for %s must be an integer, not %s (%r)" % (role, type(value).__name__, value)
            ) from None
        # A negative index can never match a channel: the value would stay 0
        # for ever, which looks like a quiet device rather than a mistake.
        if not 0 <= index <= _INT32_MAX:
            raise ValueError("channel for %s must be from 0 to %d, got %d" % (role, _INT32_MAX, index))
        checked.append(index)
    return tuple(checked)


_HOW_TO_REACH = (
    "halvic.running_devices() lists the running devices, and halvic.stop_all() stops them all"
)


def running_devices() -> List["Device"]:
    """Every Device running in this process, on any loaded copy."""
    found = []
    for loaded in _library.all_libraries():
        device = loaded.running
        if device is not None and loaded.busy:
            found.append(device)
    return found


def stop_all() -> None:
    """Stops every run of the library in this process, including those of
    Device objects that are no longer reachable (a notebook cell run twice)."""
    for loaded in _library.all_libraries():
        loaded.stop_running()


def _stop_abandoned(loaded: LoadedLibrary, token: object) -> None:
    """The finalizer of a running Device: its run ends with it. It may run
    on any thread, also one that holds the library's lock in the middle of a
    start; then the stop is left to a thread of its own."""

    def stop() -> None:
        try:
            if loaded.busy and loaded.run_token is token:
                loaded.end_run()
        finally:
            loaded.lock.release()

    if loaded.lock.acquire(blocking=False):
        stop()
        return

    def wait_and_stop() -> None:
        loaded.lock.acquire()
        stop()

    threading.Thread(target=wait_and_stop, name="halvic stop", daemon=True).start()


class Device:
    """One VRPN analog device read through the Halvic library.

    ``address`` is a device address such as ``"iOS0@localhost"`` (str,
    encoded as UTF-8, or bytes). ``channels`` are the device's channel
    indices for buttons, yaw, pitch, roll, delta_x, delta_y and delta_z (any
    integers, numpy's included). ``library`` is the path of the library
    file; without it the library is found as the package's documentation
    describes (OSError if none loads).

    The library serves one device per loaded copy: a Device started while
    another runs gets a private copy of the library file, loaded apart, so
    several devices run at once. Start and stop may be called from any
    thread; they are serialised. A running Device that is no longer
    referenced stops when it is collected.

    The library's lines go to the ``logging`` logger ``halvic`` (state
    changes at INFO, problems at WARNING), not to standard output or error.

    As a context manager the device starts on entry and stops on exit,
    whether the block ends normally or by an exception.
    """

    def __init__(
        self,
        address: Union[str, bytes],
        channels: Sequence[Any] = (0, 1, 2, 3, 4, 5, 6),
        library: Optional[LibraryPath] = None,
    ) -> None:
        self._address = _encode_address(address)
        self._channels = _check_channels(channels)
        self._base: LoadedLibrary = load_library(library)
        # The copy of the current or last run: reads come from it.
        self._library: LoadedLibrary = self._base
        self._lock = threading.Lock()
        self._finalizer: Optional[weakref.finalize] = None
        # What this device last read, handed out while it is not running: the
        # loaded copy's values belong to whichever device runs on it now.
        self._last: Tuple[Any, ...] = (0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)

    @property
    def address(self) -> bytes:
        """The address as passed to the library."""
        return self._address

    @property
    def channels(self) -> Tuple[int, ...]:
        return self._channels

    @property
    def library_path(self) -> str:
        """Where the library was loaded from (a path or a bare name)."""
        return self._base.path

    @property
    def running(self) -> bool:
        return self._library.running is self

    @property
    def connected(self) -> bool:
        """True while the library says it is connected to the server in
        this run (after its "connected" line, until a lost connection)."""
        lines = self._library.lines
        return self.running and lines is not None and lines.state.connected

    @property
    def receiving(self) -> bool:
        """True once a report of the device has arrived in this run (and
        until the connection is lost)."""
        lines = self._library.lines
        return self.running and lines is not None and lines.state.receiving

    def wait_for_report(self, timeout: Optional[float] = None) -> bool:
        """Waits until a report of this run has arrived; True when one has,
        False when ``timeout`` seconds passed first or the device stopped.
        RuntimeError when the device is not running."""
        loaded = self._library
        if not self.running or loaded.lines is None:
            raise RuntimeError("halvic.Device %r is not running; start() it first" % self._describe())
        state = loaded.lines.state
        run = state.run
        # Judged by the run's own state: the stop ends it (and wakes this
        # wait) before the copy is freed for the next run.
        state.wait(lambda: state.receiving or not state.active or state.run != run, timeout)
        return self.receiving

    def _describe(self) -> str:
        return self._address.decode("utf-8", "replace")

    def start(self) -> None:
        """Configures a loaded copy of the library for this device and
        starts the client; returns without waiting for a connection.

        Raises ValueError, leaving nothing running, for an address the
        library refuses (no ``@``, ``file:``, a port of 0, ...). Starting a
        running device again does nothing.
        """
        with self._lock:
            if self.running:
                return
            try:
                loaded = _library.claim(self._base)
            except OSError as error:
                others = ", ".join(repr(d._describe()) for d in running_devices()) or "another one"
                raise RuntimeError(
                    "another halvic.Device (%s) is running on %s, and a private copy of the "
                    "library for a second one could not be made (%s); stop that one first: %s"
                    % (others, self._base.path, error, _HOW_TO_REACH)
                ) from error
            try:
                self._start_on(loaded)
            except BaseException:
                _library.release(loaded)
                raise

    def _start_on(self, loaded: LoadedLibrary) -> None:
        with loaded.lock:
            lines = loaded.line_reader()
            state = lines.state
            # Claimed before the calls, so that an interruption between them
            # still leaves a record for stop to clean up.
            loaded.running = self
            self._library = loaded
            token = object()
            loaded.run_token = token
            state.begin(self._describe())
            try:
                # Set up here rather than in __init__: the configuration is
                # the library's, and another Device may have replaced it.
                loaded.setup_device(self._address, *self._channels)
                with _environment_lock:
                    previous = os.environ.get(DIAGNOSTICS_VARIABLE)
                    os.environ[DIAGNOSTICS_VARIABLE] = lines.path
                    try:
                        loaded.start_device()
                    finally:
                        if previous is None:
                            del os.environ[DIAGNOSTICS_VARIABLE]
                        else:
                            os.environ[DIAGNOSTICS_VARIABLE] = previous
                # The start line is written before the start returns; the
                # reader has it a moment later.
                if not state.wait(lambda: state.started, _START_LINE_WAIT):
                    logger.warning("the library's start line for %s did not arrive; its state is not known", self._describe())
                if state.finish_start():
                    raise ValueError(
                        "the Halvic library cannot use the address %r: %s"
                        % (self._describe(), state.refusal or "it refuses it")
                    )
            except BaseException:
                loaded.stop_device()
                state.end()
                loaded.running = None
                raise
            self._finalizer = weakref.finalize(self, _stop_abandoned, loaded, token)

    def stop(self) -> None:
        """Stops the client; returns once its thread has ended. Does nothing
        unless this device is running."""
        with self._lock:
            loaded = self._library
            with loaded.lock:
                if loaded.running is not self:
                    return
                if self._finalizer is not None:
                    self._finalizer.detach()
                    self._finalizer = None
                loaded.end_run()

    def read(self) -> Reading:
        """The latest values; never blocks.

        While running: the library's latest values. The library keeps the
        last values through stop and start, so right after a start they are
        the previous run's on that copy until a new report arrives:
        ``Reading.fresh`` tells them apart. While not running: the values
        of this device's own last run as it ended (all zeros before its
        first run), never those of another device, with ``fresh`` false.
        """
        loaded = self._library
        token = loaded.run_token
        lines = loaded.lines
        # Judged before the values are read: the library announces a first
        # report only once its values are in place.
        fresh = (
            self.running and lines is not None and lines.state.receiving and not lines.state.missing_channel
        )
        if self.running:
            values = loaded.read_values()
            # Still this run after the read: then the values were its own (a
            # stop keeps the run's last values before the copy is freed).
            if loaded.run_token is token and self.running:
                self._last = values
                return Reading(*values, fresh=bool(fresh))
        return Reading(*self._last, fresh=False)

    def _run_ended(self, values: Tuple[Any, ...]) -> None:
        """Called by the loaded copy when this device's run has stopped,
        before the copy is free for another device."""
        self._last = values

    def __enter__(self) -> "Device":
        self.start()
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.stop()

    def __repr__(self) -> str:
        return "halvic.Device(%r, channels=%r, library=%r)%s" % (
            self._describe(),
            self._channels,
            self._base.path,
            " running" if self.running else "",
        )


logging.getLogger("halvic")  # created with the module, for configuration before first use
