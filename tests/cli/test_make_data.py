"""`make data` keeps an intact data file and generates a missing, truncated or
damaged one again (scripts/ensure-data-file.sh). Run here with the real host
on the one-qubit file, which takes the same path as rb44.dat at 4 KB."""

import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import tables_command

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "ensure-data-file.sh"
INVERSE22 = 2332  # offset of the inverse table in rb22.dat


def zero_inverse_entry(path):
    """An in-range change that only the comparison with the generated file sees."""
    with open(path, "r+b") as f:
        f.seek(INVERSE22 + 4 * 3)
        f.write(bytes(4))


DAMAGE = {
    "missing": lambda path: path.unlink(),
    "truncated": lambda path: path.write_bytes(path.read_bytes()[:-4]),
    "right size, changed entry": zero_inverse_entry,
}


def ensure(directory):
    return subprocess.run(
        ["bash", str(SCRIPT), tables_command(), str(directory), "22"],
        capture_output=True,
        text=True,
        check=True,
    )


@pytest.mark.parametrize("damage", DAMAGE.values(), ids=DAMAGE.keys())
def test_a_file_that_is_not_intact_is_generated_again(damage, data22_dir, tmp_path):
    good = (data22_dir / "rb22.dat").read_bytes()
    shutil.copyfile(data22_dir / "rb22.dat", tmp_path / "rb22.dat")
    damage(tmp_path / "rb22.dat")
    ensure(tmp_path)
    assert (tmp_path / "rb22.dat").read_bytes() == good


def test_an_intact_file_is_kept(data22_dir, tmp_path):
    shutil.copyfile(data22_dir / "rb22.dat", tmp_path / "rb22.dat")
    before = (tmp_path / "rb22.dat").stat().st_ino
    done = ensure(tmp_path)
    # Generation writes a new file and renames it over the old one.
    assert (tmp_path / "rb22.dat").stat().st_ino == before
    assert done.stdout == ""
