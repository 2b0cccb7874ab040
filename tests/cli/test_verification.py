"""Self-tests and inverse-table rebuilds of written data files, through the
command-line host."""

import shutil
import struct

import pytest

N44 = 11520
TABLE44 = 8  # byte offset of the multiplication table in rb44.dat
INVERSE44 = TABLE44 + 4 * N44 * N44


class MinStd:
    def __init__(self, seed):
        self.state = seed % 2147483647 or 1

    def next(self):
        self.state = 16807 * self.state % 2147483647
        return self.state


def draw(random, n):
    scaling = 2147483645 // n
    while True:
        v = random.next() - 1
        if v < n * scaling:
            return v // scaling


def read_int(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        return struct.unpack("<i", f.read(4))[0]


def write_int(path, offset, value):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack("<i", value))


@pytest.mark.parametrize("size", ["22", "44"])
def test_generated_files_pass_self_test_and_rebuild(tables, data22_dir, data44_dir, size):
    d = data22_dir if size == "22" else data44_dir
    done = tables("self-test", size, "--dir", str(d))
    assert done.stdout == "test passed\n"
    done = tables("rebuild-inverse", size, "--dir", str(d))
    assert done.stdout == ""


@pytest.mark.parametrize("command", ["self-test", "rebuild-inverse"])
@pytest.mark.parametrize("size", ["22", "44"])
def test_missing_file_prints_file_not_found_and_fails(tables, tmp_path, command, size):
    done = tables(command, size, "--dir", str(tmp_path), check=False)
    assert done.returncode == 1
    assert done.stdout == "File not found.\n"


def test_damage_met_by_the_two_qubit_walk_is_reported(tables, data44_dir, tmp_path):
    path = tmp_path / "rb44.dat"
    shutil.copyfile(data44_dir / "rb44.dat", path)
    # The walk's first step, found by replaying its draws.
    random = MinStd(10086)
    a = draw(random, N44)
    b = draw(random, N44)
    entry = TABLE44 + 4 * (a * N44 + b)
    c = read_int(path, entry)
    inverse_entry = INVERSE44 + 4 * c
    good_inverse = read_int(path, inverse_entry)

    write_int(path, inverse_entry, (good_inverse + 1) % N44)
    done = tables("self-test", "44", "--dir", str(tmp_path), check=False)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", "qorvella-tables: bad inversion\n")

    # A wrong product is reported first even when the inverse is damaged too.
    write_int(path, entry, (c + 1) % N44)
    done = tables("self-test", "44", "--dir", str(tmp_path), check=False)
    assert (done.returncode, done.stderr) == (1, "qorvella-tables: bad computing\n")

    write_int(path, inverse_entry, good_inverse)
    write_int(path, entry, c)
    assert tables("self-test", "44", "--dir", str(tmp_path)).stdout == "test passed\n"

    with open(path, "r+b") as f:
        f.truncate(INVERSE44)
    done = tables("self-test", "44", "--dir", str(tmp_path), check=False)
    assert done.returncode == 1
    assert done.stderr == ("qorvella-tables: Bad data file 'rb44.dat': size is 530841608 bytes, expected 534574088\n")
