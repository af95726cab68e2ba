"""What the binding keeps on disk for itself: its private folders (0700,
files 0600), removed at exit and, after a process was killed, at the next
start, never through a link nor another user's; and the private copies of
the library, which load where the temporary folder cannot map code."""

import os
import queue
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from conftest import PACKAGE_ROOT, WAIT_SECONDS, python_child

pytestmark = pytest.mark.skipif(os.name != "posix", reason="POSIX folders, modes and signals")


def child_env(tmp_path: Path, **extra: str) -> dict:
    """An environment whose temporary, runtime, cache and home folders are
    the test's own."""
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME")}
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env.update(HOME=str(home), PYTHONPATH=str(PACKAGE_ROOT), PYTHONDONTWRITEBYTECODE="1")
    env.update(extra)
    return env


def ours(folder: Path) -> list:
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("halvic-python-"))


HOLD_SCRIPT = """
import sys, halvic, halvic._scratch
first = halvic.Device(sys.argv[1], library=sys.argv[2])
second = halvic.Device(sys.argv[1], library=sys.argv[2])
first.start()
second.start()
print(halvic._scratch.private_folder(), flush=True)
sys.stdin.readline()
"""


class Holder:
    """A Python child running two devices until told to end."""

    def __init__(self, address: str, library: str, env: dict) -> None:
        self.process = subprocess.Popen([sys.executable, "-c", HOLD_SCRIPT, address, library], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=lambda: lines.put(self.process.stdout.readline()), daemon=True).start()
        try:
            named = lines.get(timeout=WAIT_SECONDS).strip()
        except queue.Empty:
            named = ""
        if not named:
            self.process.kill()
            _, errors = self.process.communicate(timeout=WAIT_SECONDS)
            raise AssertionError("the child named no folder: %s" % errors)
        self.folder = Path(named)

    def end(self) -> None:
        self.process.communicate("\n", timeout=WAIT_SECONDS)

    def kill(self) -> None:
        self.process.kill()  # SIGKILL: no atexit, nothing cleaned up
        self.process.communicate(timeout=WAIT_SECONDS)


@pytest.fixture
def holders():
    """Holder(...) as a fixture: any still running at the end is killed."""
    made = []

    def make(*args) -> Holder:
        made.append(Holder(*args))
        return made[-1]

    yield make
    for holder in made:
        if holder.process.poll() is None:
            holder.kill()


START_ONCE_SCRIPT = """
import sys, halvic
with halvic.Device(sys.argv[1], library=sys.argv[2]):
    pass
"""


def test_a_killed_process_folder_goes_at_the_next_start_and_nothing_else(library_path, free_port, tmp_path, holders):
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    env = child_env(tmp_path, TMPDIR=str(temporary))
    address = "iOS0@127.0.0.1:%d" % free_port

    killed = holders(address, library_path, env)
    # The folder and everything in it for the owner only.
    assert (killed.folder.stat().st_mode & 0o777) == 0o700
    inside = {p.name: p.lstat().st_mode & 0o777 for p in killed.folder.iterdir()}
    assert "lock" in inside and len(inside) == 3, inside  # the lock and one FIFO per loaded copy
    assert set(inside.values()) == {0o600}, inside
    dead_pid = killed.process.pid
    killed.kill()
    assert killed.folder.is_dir(), "gone before any start"

    living = holders(address, library_path, env)
    # Of this kind by name but not to be touched: another user's folder and a
    # link to a folder.
    foreign = temporary / ("halvic-python-%d-0000abcd" % dead_pid)
    foreign.mkdir(mode=0o700)
    (foreign / "lock").write_text("")
    if os.geteuid() == 0:
        import pwd

        nobody = pwd.getpwnam("nobody")
        os.chown(foreign, nobody.pw_uid, nobody.pw_gid)
    else:
        shutil.rmtree(foreign)  # no other user to make it for
    target = tmp_path / "target"
    target.mkdir()
    (target / "lock").write_text("")
    (target / "keep").write_text("")
    link = temporary / ("halvic-python-%d-1111abcd" % dead_pid)
    link.symlink_to(target, target_is_directory=True)

    child = python_child(START_ONCE_SCRIPT, address, library_path, env=env)
    assert child.returncode == 0, child.stderr

    assert not killed.folder.exists(), "the killed process's folder was left"
    assert living.folder.is_dir(), "a living process's folder was removed"
    assert link.is_symlink() and sorted(p.name for p in target.iterdir()) == ["keep", "lock"]
    if os.geteuid() == 0:
        assert sorted(p.name for p in foreign.iterdir()) == ["lock"]
    living.end()
    # A process that ends removes its own folder; the next start's was
    # removed at its exit.
    assert ours(temporary) == sorted(p.name for p in (foreign, link) if os.path.lexists(p))


SECOND_DEVICE_SCRIPT = """
import sys, time, halvic, halvic._loader
if sys.argv[4] == "no-memfd":
    halvic._loader.USE_MEMFD = False
first = halvic.Device(sys.argv[1], library=sys.argv[3])
second = halvic.Device(sys.argv[2], library=sys.argv[3])
with first:
    try:
        second.start()
    except RuntimeError as error:
        print("refused", error, flush=True)
        sys.exit(0)
    with second:
        deadline = time.monotonic() + 30
        while (first.read().buttons, second.read().buttons) != (1, 2) and time.monotonic() < deadline:
            time.sleep(0.01)
        print("read", first.read().buttons, second.read().buttons, flush=True)
        print("copy", second._library.path, flush=True)
"""


@pytest.fixture
def noexec_folder(tmp_path, library_path):
    """run(folder, command): the command in a mount namespace of its own
    where folder is a tmpfs mounted noexec (unmounted after)."""
    unshare = shutil.which("unshare")
    if unshare is None or not sys.platform.startswith("linux"):
        pytest.skip("needs Linux and unshare (util-linux) to mount a noexec folder")
    wrapper = 'dir=$1; shift; mount -t tmpfs -o noexec,mode=0700 tmpfs "$dir" || exit 97; "$@"; rc=$?; umount "$dir"; exit $rc'

    def run(folder: Path, command: list, env: dict) -> "subprocess.CompletedProcess[str]":
        return subprocess.run([unshare, "--mount", "--propagation", "private", "--", "sh", "-c", wrapper, "sh",
                               str(folder), *command], env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=WAIT_SECONDS * 2)

    probe_folder = tmp_path / "probe"
    probe_folder.mkdir()
    probe = run(probe_folder, [sys.executable, "-c", "import ctypes, shutil, sys; shutil.copy(sys.argv[1], sys.argv[2]);"
                               " ctypes.CDLL(sys.argv[2])", library_path,
                               str(probe_folder / "copy.so")], dict(os.environ))
    # unshare itself refused (no right to, or a root that is no mount point,
    # as in a chroot, whose mounts could then not be kept from the rest of
    # the system), or the mount failed.
    if probe.returncode == 97 or probe.stderr.startswith("unshare:"):
        pytest.skip("cannot mount a noexec tmpfs in a private mount namespace here: %s" % probe.stderr.strip())
    # The fault the folders get around: a library there does not load.
    assert probe.returncode != 0 and "failed to map segment" in probe.stderr, probe.stderr
    return run


# (memfd, a runtime folder, the cache folder) -> where the copy loads from, or None
PLACES = [
    pytest.param(True, False, "home", "/proc/self/fd/", id="anonymous-file"),
    pytest.param(False, True, "home", "run", id="runtime-folder"),
    pytest.param(False, False, "cache", "cache", id="cache-folder"),
    pytest.param(False, False, "noexec", None, id="nowhere"),
]


@pytest.mark.parametrize("memfd, runtime, cache, loads_from", PLACES)
def test_a_second_device_with_the_temporary_folder_mounted_noexec(
        noexec_folder, start_server, library_path, tmp_path, memfd, runtime, cache, loads_from):
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    places = {"run": tmp_path / "run", "cache": tmp_path / "cache", "noexec": temporary / "cache"}
    places["run"].mkdir(mode=0o700)
    extra = {"TMPDIR": str(temporary)}
    if runtime:
        extra["XDG_RUNTIME_DIR"] = str(places["run"])
    if cache != "home":
        extra["XDG_CACHE_HOME"] = str(places[cache])
    env = child_env(tmp_path, **extra)
    one = start_server("--constant", "1,0,0,0,0,0,0")
    two = start_server("--constant", "2,0,0,0,0,0,0")

    child = noexec_folder(temporary, [sys.executable, "-c", SECOND_DEVICE_SCRIPT, one.address(), two.address(),
                                      library_path, "memfd" if memfd else "no-memfd"], env)
    assert child.returncode == 0, child.stdout + child.stderr
    lines = child.stdout.splitlines()
    if loads_from is None:
        text = lines[0]
        assert text.startswith("refused another halvic.Device"), text
        # Every place tried, each with why it failed.
        assert "the temporary folder %s/halvic-python-" % temporary in text
        assert "failed to map segment" in text
        assert "the folder %s/halvic-python-" % places["noexec"] in text
        assert "anonymous file" not in text
        return
    assert lines[0] == "read 1 2", child.stdout + child.stderr
    expected = loads_from if loads_from.startswith("/") else str(places[loads_from]) + "/halvic-python-"
    assert lines[1].startswith("copy " + expected), lines[1]
    # Nothing left behind in the folder that took the copy.
    for name in ("run", "cache"):
        if places[name].exists():
            assert ours(places[name]) == [], name
