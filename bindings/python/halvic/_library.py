"""Finding, loading and binding the Halvic shared library.

The library keeps one device configuration and one run per loaded copy, so
everything that must be shared between Device objects lives here, keyed by
the loader's handle: two Device objects that load the same file (by any path
or name) share one record and one lock.
"""

import atexit
import ctypes
import os
import sys
import threading
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Union

if TYPE_CHECKING:  # pragma: no cover
    from ._device import Device

#: Environment variable naming the library file, used when no path is given.
ENVIRONMENT_VARIABLE = "HALVIC_LIBRARY"

LibraryPath = Union[str, bytes, "os.PathLike[Any]"]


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


def library_file_names() -> List[str]:
    """The file names this system's loader knows the library by."""
    if sys.platform == "win32":
        return ["Halvic.dll"]
    if sys.platform == "darwin":
        return ["libHalvic.dylib"]
    return ["libHalvic.so"]


def candidates(library: Optional[LibraryPath]) -> List[str]:
    """What to try, in order. A path the caller chose (argument or
    environment) is the only candidate: silently loading some other copy
    instead would hide the mistake."""
    if library is not None:
        return [os.path.abspath(os.fsdecode(library))]
    from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
    if from_environment:
        return [os.path.abspath(from_environment)]
    package_folder = os.path.dirname(os.path.abspath(__file__))
    names = library_file_names()
    return [os.path.join(package_folder, name) for name in names] + names


class LoadedLibrary:
    """One loaded copy of the library: its four functions, the lock that
    serialises start and stop, and the Device currently running on it."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.path = path
        self.lock = threading.Lock()
        self.running: Optional["Device"] = None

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

    def stop_running(self) -> None:
        """Stops whichever Device runs here; used at interpreter exit."""
        with self.lock:
            if self.running is not None:
                try:
                    self.stop_device()
                finally:
                    self.running = None


_libraries: Dict[int, LoadedLibrary] = {}
_libraries_lock = threading.Lock()


def _describe_failure(candidate: str, error: BaseException) -> str:
    if os.path.isabs(candidate) and not os.path.exists(candidate):
        return "%s: no such file" % candidate
    return "%s: %s" % (candidate, error)


def load_library(library: Optional[LibraryPath] = None) -> LoadedLibrary:
    """Loads the library from the first candidate that works.

    Raises OSError naming every candidate tried and why each failed.
    """
    tried: List[str] = []
    for candidate in candidates(library):
        try:
            cdll = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(_describe_failure(candidate, error))
            continue
        handle = int(cdll._handle)
        with _libraries_lock:
            loaded = _libraries.get(handle)
            if loaded is not None:
                return loaded
            try:
                loaded = LoadedLibrary(cdll, candidate)
            except AttributeError as error:
                # Some other library by that name; keep looking.
                tried.append("%s: not the Halvic library (%s)" % (candidate, error))
                continue
            _libraries[handle] = loaded
            return loaded
    raise OSError(
        "cannot load the Halvic library; tried:\n  "
        + "\n  ".join(tried)
        + "\nPass library='/path/to/%s' or set %s to the library's path."
        % (library_file_names()[0], ENVIRONMENT_VARIABLE)
    )


@atexit.register
def _stop_all_runs() -> None:
    # A polling thread still running while the process tears itself down
    # would work on memory that is being freed; stop it first.
    with _libraries_lock:
        libraries = list(_libraries.values())
    for loaded in libraries:
        loaded.stop_running()
