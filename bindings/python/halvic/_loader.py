"""Finding the library file, loading it, telling which file a loaded one
came from, and loading private copies of it.

Imports nothing of the package: where a copy may go is passed in.
"""

import ctypes
import errno
import os
import sys
from typing import Any, Callable, List, Optional, Sequence, Tuple, Union

#: Environment variable naming the library file, used when no path is given.
ENVIRONMENT_VARIABLE = "HALVIC_LIBRARY"

LibraryPath = Union[str, bytes, "os.PathLike[Any]"]

# Copies as anonymous files (Linux): nothing on disk, no folder to leave
# behind, and no temporary folder that must allow code.
USE_MEMFD = sys.platform.startswith("linux") and hasattr(os, "memfd_create")
# Linux 6.3 on: with vm.memfd_noexec=1 an anonymous file allows code only
# when asked; older kernels refuse the flag (EINVAL).
_MFD_EXEC = 0x0010

# The anonymous files of loaded copies stay open: the loader knows a copy by
# its name /proc/self/fd/N, and a number given up and handed out again would
# name an earlier copy, which dlopen would return instead of loading anew.
_memfds: List[int] = []


def library_file_names() -> List[str]:
    """The file names this system's loader knows the library by."""
    if sys.platform == "win32":
        return ["Halvic.dll"]
    if sys.platform == "darwin":
        # The link a development install makes, then the release's own name
        # (its install name is @rpath/libHalvic.1.dylib), which is what an
        # install without the link, or a wheel, carries.
        return ["libHalvic.dylib", "libHalvic.1.dylib"]
    # The runtime name (the soname) first: a system with only the runtime
    # package installed has no libHalvic.so, which only development needs.
    return ["libHalvic.so.1", "libHalvic.so"]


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


def describe_failure(candidate: str, error: BaseException) -> str:
    if os.path.isabs(candidate) and not os.path.exists(candidate):
        return "%s: no such file" % candidate
    return "%s: %s" % (candidate, error)


#: The library's exports: a file without them is some other library.
EXPORTS = ("Halvic_SetupDevice", "Halvic_StartDevice", "Halvic_StopDevice", "Halvic_ReadDevice")


def load_first(library: Optional[LibraryPath]) -> Tuple[ctypes.CDLL, str]:
    """The library loaded from the first candidate that loads and has the
    exports, and that candidate. OSError naming every candidate tried and
    why each failed when none does."""
    tried: List[str] = []
    for candidate in candidates(library):
        try:
            cdll = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(describe_failure(candidate, error))
            continue
        try:
            for name in EXPORTS:
                getattr(cdll, name)
        except AttributeError as error:
            # Some other library by that name; keep looking.
            tried.append("%s: not the Halvic library (%s)" % (candidate, error))
            continue
        return cdll, candidate
    raise OSError(
        "cannot load the Halvic library; tried:\n  "
        + "\n  ".join(tried)
        + "\nPass library='/path/to/%s' or set %s to the library's path."
        % (library_file_names()[0], ENVIRONMENT_VARIABLE)
    )


def loaded_file(cdll: ctypes.CDLL, function: Any) -> Optional[str]:
    """The file a loaded library came from, also when the system's loader
    found it by name; None when the system will not say. function is one
    of the library's own."""
    try:
        if sys.platform == "win32":
            buffer = ctypes.create_unicode_buffer(32768)
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
            kernel32.GetModuleFileNameW.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
            if kernel32.GetModuleFileNameW(cdll._handle, buffer, len(buffer)):
                return buffer.value
            return None

        class DlInfo(ctypes.Structure):
            _fields_ = [
                ("dli_fname", ctypes.c_char_p),
                ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p),
                ("dli_saddr", ctypes.c_void_p),
            ]

        dladdr = ctypes.CDLL(None).dladdr
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
        info = DlInfo()
        if dladdr(ctypes.cast(function, ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
            return os.fsdecode(info.dli_fname)
    except (AttributeError, OSError):
        pass
    return None


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _load_anonymous(data: bytes, name: str) -> Tuple[ctypes.CDLL, str]:
    try:
        fd = os.memfd_create(name, os.MFD_CLOEXEC | _MFD_EXEC)
    except OSError as error:
        if error.errno != errno.EINVAL:
            raise
        fd = os.memfd_create(name, os.MFD_CLOEXEC)
    try:
        _write_all(fd, data)
        path = "/proc/self/fd/%d" % fd
        cdll = ctypes.CDLL(path)
    except BaseException:
        os.close(fd)
        raise
    _memfds.append(fd)
    return cdll, path


def _load_in(folder: str, name: str, data: bytes) -> Tuple[ctypes.CDLL, str]:
    target = os.path.join(folder, name)
    # A new file of its own (never one already there, nor through a link),
    # for the owner only.
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
                 | getattr(os, "O_BINARY", 0), 0o600)
    try:
        try:
            _write_all(fd, data)
            if os.name == "posix":
                # Mapping needs only read; a write to a mapped library would
                # crash the process.
                os.fchmod(fd, 0o400)
        finally:
            os.close(fd)
        cdll = ctypes.CDLL(target)
    except BaseException:
        try:
            os.unlink(target)
        except OSError:
            pass
        raise
    if os.name == "posix":
        # Loaded files stay mapped; the name is not needed any more. (Windows
        # deletes no loaded DLL: those go at exit.)
        os.unlink(target)
    return cdll, target


def load_copy(source: str, name: str, folders: Sequence[Tuple[str, Callable[[], str]]]) -> Tuple[ctypes.CDLL, str]:
    """Loads a copy of the library file source as a library of its own,
    named name: on Linux an anonymous file; else, or when that cannot hold
    code, a file in the first of folders ((what, make folder) pairs) whose
    copy loads (a temporary folder mounted noexec cannot map code).
    Returns the loaded copy and the path it was loaded by. OSError saying
    every place tried and why it failed when none works."""
    with open(source, "rb") as file:
        data = file.read()
    tried = []
    if USE_MEMFD:
        try:
            return _load_anonymous(data, name)
        except OSError as error:
            tried.append("an anonymous file (memfd_create): %s" % error)
    for what, make_folder in folders:
        try:
            folder = make_folder()
        except OSError as error:
            tried.append("%s: %s" % (what, error))
            continue
        try:
            return _load_in(folder, name, data)
        except OSError as error:
            tried.append("%s %s: %s" % (what, folder, error))
    raise OSError("no place to load a copy of %s from; tried %s" % (source, "; ".join(tried) or "nothing"))
