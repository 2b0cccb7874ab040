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
    return subprocess.run([host or tables_command(), "generate", size, "--dir", str(directory)],
                          capture_output=True, text=True, preexec_fn=limited(**limits), timeout=1800)


def contents(directory):
    """Name -> (bytes, inode, mtime) of every file, to show nothing was touched."""
    return {p.name: (p.read_bytes(), p.stat().st_ino, p.stat().st_mtime_ns)
            for p in sorted(Path(directory).iterdir())}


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
