"""Generation under failing writes: the command-line host runs with a file-size
limit (RLIMIT_FSIZE, SIGXFSZ ignored, so a write past the limit fails with
EFBIG) or in a directory it may not write to. Every failed run prints
"Generate Failed.", exits non-zero, leaves no partial or temporary file and
leaves an existing good data file and listing exactly as they were."""

import filecmp
import os
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import drop_to, tables_command

RB22_SIZE = 4348


def limited(fsize=None, user=None):
    """A preexec_fn: the file-size limit and/or the identity of `user`."""

    def setup():
        if fsize is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        if user is not None:
            drop_to(user)

    return setup


def generate(size, directory, host=None, **limits):
    return subprocess.run(
        [host or tables_command(), "generate", size, "--dir", str(directory)],
        capture_output=True,
        text=True,
        check=False,
        preexec_fn=limited(**limits),
        timeout=1800,
    )


def contents(directory):
    """Name -> (bytes, inode, mtime) of every file, to show nothing was touched."""
    return {p.name: (p.read_bytes(), p.stat().st_ino, p.stat().st_mtime_ns) for p in sorted(Path(directory).iterdir())}


def assert_failed_and_left_alone(done, directory, before):
    assert done.returncode != 0, done.stdout
    lines = done.stdout.splitlines()
    assert "Generate Failed." in lines, done.stdout[-2000:]
    assert "Generate End" not in lines
    assert contents(directory) == before, "files appeared, vanished or changed"


@pytest.fixture
def good22(data22_dir, tmp_path):
    """A directory holding a good rb22.dat and its listing from an earlier run."""
    d = tmp_path / "good"
    d.mkdir()
    for name in ("rb22.dat", "readable_group22.txt"):
        shutil.copy2(data22_dir / name, d / name)
    return d


# Limits inside section 1, inside the table, and one byte short of the file.
FAILING_LIMITS = [0, 20, 2000, RB22_SIZE - 1]


@pytest.mark.parametrize("existing", ["empty", "good"])
@pytest.mark.parametrize("fsize", FAILING_LIMITS)
def test_rb22_write_past_the_size_limit_fails_cleanly(fsize, existing, good22, tmp_path):
    d = good22 if existing == "good" else tmp_path / "empty"
    d.mkdir(exist_ok=True)
    before = contents(d)
    done = generate("22", d, fsize=fsize)
    assert_failed_and_left_alone(done, d, before)


def test_rb22_limit_that_fits_the_file_succeeds(data22_dir, tmp_path):
    """The control for the cases above: the same limit mechanism, enough room."""
    done = generate("22", tmp_path, fsize=RB22_SIZE)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines()[-1] == "Generate End"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["rb22.dat", "readable_group22.txt"]
    assert filecmp.cmp(tmp_path / "rb22.dat", data22_dir / "rb22.dat", shallow=False)


@pytest.mark.parametrize("existing", ["empty", "good"])
def test_rb22_in_a_read_only_directory_fails_cleanly(existing, data22_dir, host_for_nobody):
    host, user = host_for_nobody
    # Root ignores directory permissions, so the run drops to 'nobody'; the
    # directory sits in /tmp because the test's own temporary tree is private.
    d = Path(tempfile.mkdtemp(prefix="qorvella-read-only-", dir="/tmp"))
    try:
        if existing == "good":
            for name in ("rb22.dat", "readable_group22.txt"):
                shutil.copy2(data22_dir / name, d / name)
                os.chmod(d / name, 0o644)
        os.chmod(d, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        before = contents(d)
        done = generate("22", d, host=host, user=user)
        assert_failed_and_left_alone(done, d, before)
        assert done.stdout.splitlines()[-2:] == ["File not found.", "Generate Failed."]
    finally:
        os.chmod(d, 0o755)
        shutil.rmtree(d)


def test_rb44_write_fails_midway_through_the_table(tmp_path):
    """One full two-qubit build: the write stops 100 MB into the 506 MiB
    table. An older rb44.dat and listing (stand-ins of known bytes) stay."""
    (tmp_path / "rb44.dat").write_bytes(bytes(range(256)) * 16)
    (tmp_path / "readable_group44.txt").write_text("    0 : [0]\n")
    before = contents(tmp_path)
    done = generate("44", tmp_path, fsize=100 * 2**20)
    assert_failed_and_left_alone(done, tmp_path, before)
    assert "File too large" in done.stderr, done.stderr


# --- planted files and interrupted runs ----------------------------------------


def test_planted_symbolic_links_never_redirect_a_write(data22_dir, tmp_path):
    """Links at the data file's and the listing's names, and one named like a
    temporary file: the run replaces the first two with its own files and
    writes through none of them."""
    victim = tmp_path / "victim"
    victim.write_text("precious")
    d = tmp_path / "shared"
    d.mkdir()
    for name in ("rb22.dat", "readable_group22.txt", "rb22.dat.partial-AAAAAA"):
        (d / name).symlink_to(victim)
    done = generate("22", d)
    assert done.returncode == 0, done.stdout + done.stderr
    assert victim.read_text() == "precious"
    assert not (d / "rb22.dat").is_symlink() and not (d / "readable_group22.txt").is_symlink()
    assert filecmp.cmp(d / "rb22.dat", data22_dir / "rb22.dat", shallow=False)
    assert (d / "rb22.dat.partial-AAAAAA").is_symlink()


def test_a_file_precreated_by_another_user_is_replaced_by_the_runs_own(host_for_nobody, tmp_path):
    """Another user's world-writable rb22.dat: the run's file replaces it,
    owned by the run's user, with the mode the umask gives."""
    _, user = host_for_nobody
    d = tmp_path / "shared"
    d.mkdir()
    planted = d / "rb22.dat"
    planted.write_bytes(b"theirs")
    os.chown(planted, user.pw_uid, user.pw_gid)
    planted.chmod(0o666)
    done = subprocess.run(
        [tables_command(), "generate", "22", "--dir", str(d)],
        capture_output=True,
        text=True,
        check=False,
        preexec_fn=lambda: os.umask(0o027),
        timeout=600,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    info = planted.stat()
    assert (info.st_uid, stat.S_IMODE(info.st_mode), info.st_size) == (os.geteuid(), 0o640, RB22_SIZE)


# A shared library that ends the process by a signal at the moment the data
# file's temporary file is complete and about to be synced: the last moment
# of a run at which a temporary file exists (it is written while the table is
# computed), made deterministic.
SIGNAL_AT_SYNC = """
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
int fsync(int fd) {
    (void)fd;
    raise(atoi(getenv("QORVELLA_TEST_SIGNAL")));
    return 0;
}
"""


@pytest.fixture(scope="module")
def signal_at_sync(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the interposed fsync")
    d = tmp_path_factory.mktemp("preload")
    (d / "signal_at_sync.c").write_text(SIGNAL_AT_SYNC)
    subprocess.run(
        [compiler, "-shared", "-fPIC", "-o", str(d / "signal_at_sync.so"), str(d / "signal_at_sync.c")], check=True
    )
    return d / "signal_at_sync.so"


def default_dispositions():
    # A suite launched with SIGINT ignored (nohup, a background job, some CI
    # runners) hands that to its children, and the host rightly keeps an
    # ignored signal ignored; the interrupted runs here are of a host that can
    # be interrupted.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def interrupted(size, directory, library, signal_number):
    env = dict(os.environ, LD_PRELOAD=str(library), QORVELLA_TEST_SIGNAL=str(int(signal_number)))
    return subprocess.run(
        [tables_command(), "generate", size, "--dir", str(directory)],
        capture_output=True,
        text=True,
        env=env,
        check=False,
        timeout=1800,
        preexec_fn=default_dispositions,
    )


# One two-qubit run covers the large file.
@pytest.mark.parametrize(
    "size,signal_number",
    [("22", signal.SIGINT), ("22", signal.SIGTERM), ("44", signal.SIGTERM)],
    ids=["22-SIGINT", "22-SIGTERM", "44-SIGTERM"],
)
def test_interrupted_generation_leaves_nothing_behind(size, signal_number, signal_at_sync, good22, tmp_path):
    d = good22 if size == "22" else tmp_path / "empty"
    d.mkdir(exist_ok=True)
    before = contents(d)
    done = interrupted(size, d, signal_at_sync, signal_number)
    assert done.returncode == -signal_number, (done.returncode, done.stderr)
    assert "Generate End" not in done.stdout
    assert contents(d) == before, "files appeared, vanished or changed"


def test_temporary_file_of_a_killed_run_is_removed_by_the_next_run(signal_at_sync, good22, data22_dir):
    before = contents(good22)
    done = interrupted("22", good22, signal_at_sync, signal.SIGKILL)
    assert done.returncode == -signal.SIGKILL
    left = sorted(set(contents(good22)) - set(before))
    assert len(left) == 1 and left[0].startswith("rb22.dat.partial-"), left
    assert (good22 / left[0]).stat().st_size == RB22_SIZE
    done = generate("22", good22)
    assert done.returncode == 0, done.stdout + done.stderr
    assert sorted(p.name for p in good22.iterdir()) == ["rb22.dat", "readable_group22.txt"]
    assert filecmp.cmp(good22 / "rb22.dat", data22_dir / "rb22.dat", shallow=False)
