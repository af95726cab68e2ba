"""The process's private folders: for the FIFOs of the library's lines and,
where a copy of the library must be a file, for those copies.

Each is named ``halvic-python-<process id>-<random>``, made 0700 with its
files 0600, and holds a file ``lock`` that its process keeps locked while
it lives. They go at exit; a killed process cannot do that, so each new
one, before making a folder somewhere, removes the folders there that are
of this kind, owned by this user, and whose process is gone: its id no
longer runs and its lock can be taken. Nothing there is followed through a
symbolic link, and another user's folder is never touched.

Imports nothing of the package.
"""

import os
import re
import secrets
import shutil
import stat
import sys
import tempfile
import threading
from typing import Dict, List, Optional

try:
    import fcntl
except ImportError:  # Windows: an open file cannot be deleted, which is the lock
    fcntl = None  # type: ignore[assignment]

PREFIX = "halvic-python-"
_NAME = re.compile(r"^halvic-python-([0-9]+)-[0-9a-f]{8}$")
LOCK_NAME = "lock"

_POSIX = os.name == "posix"
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_DIRECTORY = getattr(os, "O_DIRECTORY", 0)

_lock = threading.Lock()
# parent folder -> this process's folder there
_folders: Dict[str, str] = {}
# this process's folder -> the descriptor that holds its lock
_lock_fds: Dict[str, int] = {}


def _process_gone(pid: int) -> bool:
    if not _POSIX:
        # No harmless probe here (os.kill would end it): the open lock file
        # tells instead.
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False  # someone else's: running
    return False


def _remove_if_abandoned_posix(parent_fd: int, name: str, pid: int) -> None:
    try:
        seen = os.stat(name, dir_fd=parent_fd, follow_symlinks=False)
    except OSError:
        return
    if not stat.S_ISDIR(seen.st_mode) or seen.st_uid != os.getuid() or not _process_gone(pid):
        return
    try:
        folder_fd = os.open(name, os.O_RDONLY | _DIRECTORY | _NOFOLLOW, dir_fd=parent_fd)
    except OSError:
        return
    lock_fd = -1
    try:
        opened = os.fstat(folder_fd)
        if (opened.st_dev, opened.st_ino) != (seen.st_dev, seen.st_ino) or opened.st_uid != os.getuid():
            return  # replaced in between
        try:
            lock_fd = os.open(LOCK_NAME, os.O_RDONLY | _NOFOLLOW, dir_fd=folder_fd)
        except FileNotFoundError:
            pass  # a process killed before it made its lock; its id is gone
        except OSError:
            return  # a lock that is a link, or unreadable: not one of ours
        if lock_fd >= 0:
            held = os.fstat(lock_fd)
            if not stat.S_ISREG(held.st_mode) or held.st_uid != os.getuid():
                return
            try:
                fcntl.flock(lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                return  # held: its process lives (perhaps in another PID namespace)
        with os.scandir(folder_fd) as entries:
            names = []
            for entry in entries:
                if entry.is_dir(follow_symlinks=False):
                    return  # this kind of folder holds no folders: not ours
                names.append(entry.name)
        for inner in names:
            # unlink never follows a link: a link is removed, not its target.
            os.unlink(inner, dir_fd=folder_fd)
        os.rmdir(name, dir_fd=parent_fd)
    except OSError:
        pass  # another process cleaning up at the same time, or not ours after all
    finally:
        if lock_fd >= 0:
            os.close(lock_fd)
        os.close(folder_fd)


def _remove_if_abandoned_windows(parent: str, name: str) -> None:
    folder = os.path.join(parent, name)
    try:
        if not stat.S_ISDIR(os.lstat(folder).st_mode) or os.path.islink(folder):
            return
        names = os.listdir(folder)
        if LOCK_NAME in names:
            # Fails while its process lives: it holds the file open, and its
            # loaded copies too.
            os.unlink(os.path.join(folder, LOCK_NAME))
        for inner in names:
            if inner != LOCK_NAME:
                os.unlink(os.path.join(folder, inner))
        os.rmdir(folder)
    except OSError:
        pass


def remove_abandoned(parent: str) -> None:
    """Removes the folders of this kind in parent whose process is gone."""
    if _POSIX and fcntl is not None:
        try:
            parent_fd = os.open(parent, os.O_RDONLY | _DIRECTORY)
        except OSError:
            return
        try:
            with os.scandir(parent_fd) as entries:
                found = [(entry.name, int(m.group(1))) for entry in entries for m in [_NAME.match(entry.name)] if m]
            for name, pid in found:
                if pid != os.getpid():
                    _remove_if_abandoned_posix(parent_fd, name, pid)
        except OSError:
            pass
        finally:
            os.close(parent_fd)
        return
    try:
        names = [name for name in os.listdir(parent) if _NAME.match(name)]
    except OSError:
        return
    own = _folders.get(parent)
    for name in names:
        if own is None or os.path.join(parent, name) != own:
            _remove_if_abandoned_windows(parent, name)


def _make(parent: str) -> str:
    """A new folder of this kind in parent, locked; OSError when it cannot be."""
    for _ in range(100):
        path = os.path.join(parent, "%s%d-%s" % (PREFIX, os.getpid(), secrets.token_hex(4)))
        try:
            # Fails on anything already there, a link included.
            os.mkdir(path, 0o700)
            break
        except FileExistsError:
            continue
    else:
        raise OSError("no free name for a folder in %s" % parent)
    lock_fd = -1
    try:
        if _POSIX:
            folder_fd = os.open(path, os.O_RDONLY | _DIRECTORY | _NOFOLLOW)
            try:
                # The mode asked of mkdir is before the umask and any default
                # ACL; this one is not.
                os.fchmod(folder_fd, 0o700)
                lock_fd = os.open(LOCK_NAME, os.O_RDWR | os.O_CREAT | os.O_EXCL | _NOFOLLOW, 0o600, dir_fd=folder_fd)
            finally:
                os.close(folder_fd)
            os.fchmod(lock_fd, 0o600)
            if fcntl is not None:
                fcntl.flock(lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        else:
            lock_fd = os.open(os.path.join(path, LOCK_NAME), os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
    except BaseException:
        if lock_fd >= 0:
            os.close(lock_fd)
        shutil.rmtree(path, ignore_errors=True)
        raise
    _lock_fds[path] = lock_fd
    return path


def folder_in(parent: str, make_parent: bool = False) -> str:
    """This process's folder in parent, made (after removing abandoned
    ones there) at the first call; with make_parent, parent too when it is
    missing (a user's cache folder, say)."""
    parent = os.path.abspath(parent)
    with _lock:
        folder = _folders.get(parent)
        if folder is None:
            if make_parent:
                os.makedirs(parent, 0o700, exist_ok=True)
            remove_abandoned(parent)
            folder = _make(parent)
            _folders[parent] = folder
        return folder


def private_folder() -> str:
    """This process's folder in the temporary folder (TMPDIR and the like)."""
    return folder_in(tempfile.gettempdir())


def fallback_parents() -> List[str]:
    """Where a copy of the library may go when the temporary folder cannot
    map code: the user's runtime folder, then the user's cache folder."""
    found = []
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if _POSIX and runtime and os.path.isabs(runtime):
        found.append(runtime)
    if sys.platform == "win32":
        cache: Optional[str] = os.environ.get("LOCALAPPDATA")
    elif sys.platform == "darwin":
        cache = os.path.join(os.path.expanduser("~"), "Library", "Caches")
    else:
        cache = os.environ.get("XDG_CACHE_HOME")
        if not cache or not os.path.isabs(cache):
            cache = os.path.join(os.path.expanduser("~"), ".cache")
    if cache and os.path.isabs(cache):
        found.append(cache)
    return found


def remove_private_folders() -> None:
    """Removes every folder of this process (at exit)."""
    with _lock:
        folders = list(_folders.values())
        _folders.clear()
        fds = [_lock_fds.pop(folder) for folder in folders if folder in _lock_fds]
    # Closed first: Windows deletes no file that is open.
    for fd in fds:
        try:
            os.close(fd)
        except OSError:
            pass
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
