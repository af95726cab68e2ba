"""The record of the loaded library and its copies, and their bindings.

The library keeps one device configuration and one run per loaded copy, so
everything that must be shared between Device objects lives here, keyed by
the loader's handle: two Device objects that load the same file (by any path
or name) share one record and one lock. A second device running at the same
time gets a private copy of the file, loaded apart (see _load_private_copy
and _loader.load_copy).
"""

import atexit
import ctypes
import os
import sys
import threading
import weakref
from typing import Any, Dict, List, Optional, Tuple

from . import _scratch
from ._lines import LineReader
from ._loader import (ENVIRONMENT_VARIABLE, LibraryPath, candidates, library_file_names, load_copy, load_first,
                      loaded_file)

__all__ = ["ENVIRONMENT_VARIABLE", "LibraryPath", "candidates", "library_file_names"]


class DeviceReadingStruct(ctypes.Structure):
    """The C record ``DeviceReading``: seven 32-bit fields, 28 bytes."""

    _fields_ = [
        ("buttons", ctypes.c_int32),
        ("yaw", ctypes.c_float),
        ("pitch", ctypes.c_float),
        ("roll", ctypes.c_float),
        ("deltaX", ctypes.c_float),
        ("deltaY", ctypes.c_float),
        ("deltaZ", ctypes.c_float),
    ]


# A layout mistake here would shift every value by a field without any error.
assert ctypes.sizeof(DeviceReadingStruct) == 28


class LoadedLibrary:
    """One loaded copy of the library: its four functions, the lock that
    serialises start and stop, the reader of its lines, and the Device
    currently running on it (weakly: a Device nobody holds any more is
    collected, and its finalizer stops its run)."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.path = path
        self.lock = threading.Lock()
        # A run is in progress (claimed by a start, released by its stop).
        self.busy = False
        # The Device running here (any object with _run_ended).
        self._running: Optional["weakref.ref[Any]"] = None
        self.lines: Optional[LineReader] = None
        # Private copies of this file, loaded for further devices (only on
        # the record of the file the caller asked for).
        self.copies: List["LoadedLibrary"] = []
        self.is_copy = False
        # Stands for the run in progress, so that a finalizer of a Device
        # long gone cannot stop a later run.
        self.run_token: Optional[object] = None

        self.setup_device = cdll.Halvic_SetupDevice
        self.setup_device.argtypes = [ctypes.c_char_p] + [ctypes.c_int32] * 7
        self.setup_device.restype = None
        self.start_device = cdll.Halvic_StartDevice
        self.start_device.argtypes = []
        self.start_device.restype = None
        self.stop_device = cdll.Halvic_StopDevice
        self.stop_device.argtypes = []
        self.stop_device.restype = None
        self.read_device = cdll.Halvic_ReadDevice
        self.read_device.argtypes = [ctypes.POINTER(DeviceReadingStruct)]
        self.read_device.restype = None
        # Held so that the handle, and with it the functions, stay valid.
        self._cdll = cdll

    @property
    def running(self) -> Optional[Any]:
        return self._running() if self._running is not None else None

    @running.setter
    def running(self, device: Optional[Any]) -> None:
        self._running = weakref.ref(device) if device is not None else None

    def line_reader(self) -> LineReader:
        if self.lines is None:
            self.lines = LineReader(self.path)
        return self.lines

    def file_path(self) -> Optional[str]:
        """The file this copy was loaded from, also when the system's loader
        found it by name; None when the system will not say."""
        if os.path.isabs(self.path):
            return self.path
        return loaded_file(self._cdll, self.read_device)

    def read_values(self) -> Tuple[Any, ...]:
        """The seven latest values of this copy."""
        record = DeviceReadingStruct()
        self.read_device(ctypes.byref(record))
        return (record.buttons, record.yaw, record.pitch, record.roll, record.deltaX, record.deltaY, record.deltaZ)

    def end_run(self) -> None:
        """Stops the run in progress and frees this record for the next one;
        the caller holds `lock`."""
        try:
            self.stop_device()
        finally:
            # The run's last values go to its device before another one can
            # start here: a stopped device reads its own run, not the next.
            device = self.running
            if device is not None:
                device._run_ended(self.read_values())
            if self.lines is not None:
                self.lines.state.end()
            release(self)

    def stop_running(self) -> None:
        """Stops whatever runs here, whether or not its Device still exists."""
        with self.lock:
            if self.busy:
                self.end_run()


_libraries: Dict[int, LoadedLibrary] = {}
# Guards _libraries, every record's `copies`, and the claim of a record for
# a run (`busy`).
_libraries_lock = threading.Lock()
_copies_made = 0


def load_library(library: Optional[LibraryPath] = None) -> LoadedLibrary:
    """The record of the library from the first candidate that loads
    (_loader.load_first); two Device objects that load the same file share
    one. Raises OSError naming every candidate tried and why each failed."""
    cdll, candidate = load_first(library)
    with _libraries_lock:
        handle = int(cdll._handle)
        loaded = _libraries.get(handle)
        if loaded is None:
            loaded = _libraries[handle] = LoadedLibrary(cdll, candidate)
        return loaded


def _copy_folders() -> List[Tuple[str, Any]]:
    """Where a copy that must be a file may go, in order."""
    folders: List[Tuple[str, Any]] = [("the temporary folder", _scratch.private_folder)]
    for parent in _scratch.fallback_parents():
        folders.append(("the folder", lambda parent=parent: _scratch.folder_in(parent, make_parent=True)))
    return folders


def _load_private_copy(base: LoadedLibrary) -> LoadedLibrary:
    """A copy of base's file loaded as a library of its own: its own device,
    run and values. Called with _libraries_lock held."""
    global _copies_made
    source = base.file_path()
    if source is None:
        raise OSError("the system does not say which file %s was loaded from" % base.path)
    _copies_made += 1
    stem, extension = os.path.splitext(os.path.basename(source))
    # A name of its own: Windows takes a DLL of a name already loaded for
    # that same DLL.
    cdll, path = load_copy(source, "%s-copy%d%s" % (stem, _copies_made, extension), _copy_folders())
    copy = LoadedLibrary(cdll, path)
    copy.is_copy = True
    _libraries[int(cdll._handle)] = copy
    base.copies.append(copy)
    return copy


def claim(base: LoadedLibrary) -> LoadedLibrary:
    """A loaded copy of base's file with no run in progress, marked busy:
    base itself when free, else a private copy (made when none is free).
    Raises OSError when a copy is needed and cannot be made."""
    with _libraries_lock:
        for loaded in [base] + base.copies:
            if not loaded.busy:
                loaded.busy = True
                return loaded
        copy = _load_private_copy(base)
        copy.busy = True
        return copy


def release(loaded: LoadedLibrary) -> None:
    with _libraries_lock:
        loaded.busy = False
        loaded.running = None
        loaded.run_token = None


def all_libraries() -> List[LoadedLibrary]:
    with _libraries_lock:
        return list(_libraries.values())


@atexit.register
def _stop_all_runs() -> None:
    # A polling thread still running while the process tears itself down
    # would work on memory that is being freed; stop it first.
    libraries = all_libraries()
    for loaded in libraries:
        loaded.stop_running()
    for loaded in libraries:
        if loaded.lines is not None:
            loaded.lines.close()
    if sys.platform == "win32":
        # A loaded DLL cannot be deleted; the copies are stopped, so unload them.
        import _ctypes

        for loaded in libraries:
            if loaded.is_copy:
                try:
                    _ctypes.FreeLibrary(loaded._cdll._handle)
                except OSError:
                    pass
    _scratch.remove_private_folders()
