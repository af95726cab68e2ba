"""The Device class and its Reading."""

import ctypes
from types import TracebackType
from typing import NamedTuple, Optional, Sequence, Tuple, Type, Union

from ._library import DeviceReadingStruct, LibraryPath, LoadedLibrary, load_library

_INT32_MAX = 2**31 - 1

#: The channel order of ``Device(channels=...)`` and of the C interface.
CHANNEL_ROLES = ("buttons", "yaw", "pitch", "roll", "delta_x", "delta_y", "delta_z")


class Reading(NamedTuple):
    """The latest values of the seven channels.

    ``buttons`` is its channel truncated toward zero; the others are the
    nearest 32-bit float of their channel, as Python floats (exactly).
    """

    buttons: int
    yaw: float
    pitch: float
    roll: float
    delta_x: float
    delta_y: float
    delta_z: float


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


def _check_channels(channels: Sequence[int]) -> Tuple[int, ...]:
    values = tuple(channels)
    if len(values) != len(CHANNEL_ROLES):
        raise ValueError(
            "channels must hold %d indices (%s), got %d"
            % (len(CHANNEL_ROLES), ", ".join(CHANNEL_ROLES), len(values))
        )
    for role, value in zip(CHANNEL_ROLES, values):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("channel for %s must be an int, not %r" % (role, value))
        # A negative index can never match a channel: the value would stay 0
        # for ever, which looks like a quiet device rather than a mistake.
        if not 0 <= value <= _INT32_MAX:
            raise ValueError("channel for %s must be from 0 to %d, got %d" % (role, _INT32_MAX, value))
    return values


class Device:
    """One VRPN analog device read through the Halvic library.

    ``address`` is a device address such as ``"iOS0@localhost"`` (str,
    encoded as UTF-8, or bytes). ``channels`` are the device's channel
    indices for buttons, yaw, pitch, roll, delta_x, delta_y and delta_z.
    ``library`` is the path of the library file; without it the library is
    found as the package's documentation describes (OSError if none loads).

    The library serves one device at a time: starting a second Device while
    another one runs on the same library raises RuntimeError. Start and stop
    may be called from any thread; they are serialised.

    As a context manager the device starts on entry and stops on exit,
    whether the block ends normally or by an exception.
    """

    def __init__(
        self,
        address: Union[str, bytes],
        channels: Sequence[int] = (0, 1, 2, 3, 4, 5, 6),
        library: Optional[LibraryPath] = None,
    ) -> None:
        self._address = _encode_address(address)
        self._channels = _check_channels(channels)
        self._library: LoadedLibrary = load_library(library)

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
        return self._library.path

    @property
    def running(self) -> bool:
        return self._library.running is self

    def start(self) -> None:
        """Configures the library for this device and starts the client.

        The library prints one status line on standard output: ``Good! VRPN
        Analog connection Created``, or ``Error: cannot connect to analog
        device`` for an address it cannot use (reads then stay 0). Starting
        a running device again does nothing.
        """
        library = self._library
        with library.lock:
            if library.running is self:
                return
            if library.running is not None:
                raise RuntimeError(
                    "another halvic.Device (%r) is running on %s; the library serves one "
                    "device at a time, so stop that one first"
                    % (library.running.address.decode("utf-8", "replace"), library.path)
                )
            # Claimed before the calls, so that an interruption between them
            # still leaves a record for stop to clean up.
            library.running = self
            try:
                # Set up here rather than in __init__: the configuration is
                # the library's, and another Device may have replaced it.
                library.setup_device(self._address, *self._channels)
                library.start_device()
            except BaseException:
                library.stop_device()
                library.running = None
                raise

    def stop(self) -> None:
        """Stops the client; returns once its thread has ended. Does nothing
        unless this device is running."""
        library = self._library
        with library.lock:
            if library.running is not self:
                return
            try:
                library.stop_device()
            finally:
                library.running = None

    def read(self) -> Reading:
        """The latest values; never blocks.

        All zeros until the first report reaches this loaded library. The
        library keeps the last values through stop and start, so after a
        restart they are the previous run's until a new report arrives.
        """
        record = DeviceReadingStruct()
        self._library.read_device(ctypes.byref(record))
        return Reading(
            record.buttons,
            record.yaw,
            record.pitch,
            record.roll,
            record.deltaX,
            record.deltaY,
            record.deltaZ,
        )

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
            self._address.decode("utf-8", "replace"),
            self._channels,
            self._library.path,
            " running" if self.running else "",
        )
