"""Data-file generation and listings through the command-line host: the
single-qubit file pinned byte for byte against values derived here from the
group's known elements, the two-qubit file against its known figures, the
progress texts, determinism, and failures that must leave no partial file."""

import math
import os
import resource
import signal
import struct
import subprocess
import tempfile
from array import array
from pathlib import Path

import pytest

from conftest import drop_to

C = 0.7071067811865475
EPS = 1e-8
N22, N44 = 24, 11520
IDENTITY22, IDENTITY44, CZ44 = 23, 11519, 11518

# The single-qubit group in key order: entries in storage order (row 0
# column 0, row 1 column 0, row 0 column 1, row 1 column 1) and gate lists.
GROUP22 = [
    ("0 1 -1 0", [2]),
    ("0 1 -i 0", [5, 6, 5]),
    ("0 1 i 0", [3, 6, 3]),
    ("0 1 1 0", [1]),
    ("c -c -c -c", [1, 6]),
    ("c -c -ic -ic", [3, 6]),
    ("c -c ic ic", [5, 6]),
    ("c -c c c", [6]),
    ("c -ic -c -ic", [4, 3]),
    ("c -ic -ic c", [3]),
    ("c -ic ic -c", [2, 3]),
    ("c -ic c ic", [6, 3]),
    ("c ic -c ic", [4, 5]),
    ("c ic -ic -c", [2, 5]),
    ("c ic ic c", [5]),
    ("c ic c -ic", [6, 5]),
    ("c c -c c", [4]),
    ("c c -ic ic", [3, 4]),
    ("c c ic -ic", [5, 4]),
    ("c c c -c", [1, 4]),
    ("1 0 0 -1", [2, 1]),
    ("1 0 0 -i", [3, 6, 5]),
    ("1 0 0 i", [5, 6, 3]),
    ("1 0 0 1", [0]),
]

# The raw single-qubit gates 0..6 by rows.
GATES22 = [
    ((1, 0), (0, 1)),
    ((0, 1), (1, 0)),
    ((0, -1j), (1j, 0)),
    ((C, -C * 1j), (-C * 1j, C)),
    ((C, -C), (C, C)),
    ((C, C * 1j), (C * 1j, C)),
    ((C, C), (-C, C)),
]


def part(text):
    sign = -1 if text.startswith("-") else 1
    text = text.lstrip("-")
    imaginary = text.startswith("i")
    magnitude = {"": 1.0, "1": 1.0, "c": C, "0": 0.0}[text.lstrip("i")]
    value = sign * magnitude + 0.0
    return complex(0.0, value) if imaginary else complex(value, 0.0)


def key22(entries):
    return tuple(part(t) for t in entries.split())


def snap(x):
    if abs(x) < EPS:
        return 0.0
    for t in (C, -C, 0.5, -0.5, 1.0, -1.0):
        if abs(x - t) < EPS:
            x = t
    return x


def canonical22(m):
    p = 1 if abs(m[0]) < EPS else 0
    z = m[p]
    s = 1.0 / math.hypot(z.real, z.imag)
    out = []
    for e in m:
        t = e * z.conjugate()
        out.append(complex(snap(t.real * s), snap(t.imag * s)))
    return tuple(out)


def product22(a, b):
    # Storage order: position 2*column + row.
    return tuple(sum((a[2 * k + r] * b[2 * j + k] for k in range(2)), 0j) for j in range(2) for r in range(2))


def gate_key22(g):
    rows = GATES22[g]
    return canonical22(tuple(complex(rows[r][j]) for j in range(2) for r in range(2)))


def expected_rb22():
    keys = [key22(entries) for entries, _ in GROUP22]
    position = {k: i for i, k in enumerate(keys)}
    specials = [position[gate_key22(g)] for g in range(7)]
    table = [position[canonical22(product22(keys[i], keys[j]))] for i in range(N22) for j in range(N22)]
    inverse = [table[i * N22 : (i + 1) * N22].index(specials[0]) for i in range(N22)]
    records = b""
    for k, (_, gates) in zip(keys, GROUP22):
        records += struct.pack("<8d", *[v for z in k for v in (z.real, z.imag)])
        records += struct.pack("<4i", *(gates + [-1] * (3 - len(gates))), len(gates))
    return struct.pack(f"<{7 + N22 * N22 + N22}i", *specials, *table, *inverse) + records, table, inverse


def enumeration_lines(sizes):
    return "".join(f"Group size = {s}\n" for s in sizes)


ENUM22 = enumeration_lines([20, 24, 24])
ENUM44 = enumeration_lines(
    [75, 239, 456, 560, 576, 576, 1152, 1152, 3456, 5760, 5760, 8064, 8064, 10368, 10944, 10944, 11520, 11520, 11520]
)
TABLE22 = "Generating table: \n" + "".join(f"i = {i} finished.\n" for i in range(N22))
TABLE44 = "Generating table: \n" + "".join(f"block_id = {b} finished.\n" for b in range(288))


# --- the single-qubit file --------------------------------------------------


def test_rb22_is_exactly_the_derived_file(data22_dir):
    expected, table, inverse = expected_rb22()
    # The figures stated for the group, as a cross-check of the derivation.
    assert table[0:N22] == [23, 22, 21, 20, 19, 18, 17, 16, 11, 10, 9, 8, 15, 14, 13, 12, 7, 6, 5, 4, 3, 2, 1, 0]
    assert table[IDENTITY22 * N22 :] == list(range(N22))
    assert table[9 * N22 + 14] == IDENTITY22
    assert inverse == [0, 1, 2, 3, 4, 12, 8, 16, 6, 14, 10, 18, 5, 13, 9, 17, 7, 15, 11, 19, 20, 22, 21, 23]
    assert len(expected) == 4348
    assert (data22_dir / "rb22.dat").read_bytes() == expected


def test_rb22_listing_and_output(data22_dir):
    lines = (data22_dir / "readable_group22.txt").read_text().splitlines(keepends=True)
    assert lines == ["%5d : [%s]\n" % (i, ", ".join(map(str, gates))) for i, (_, gates) in enumerate(GROUP22)]
    assert lines[0] == "    0 : [2]\n" and lines[-1] == "   23 : [0]\n"
    assert (data22_dir / "generate.out").read_text() == ENUM22 + TABLE22 + ENUM22 + "Generate End\n"
    assert sorted(os.listdir(data22_dir)) == ["generate.out", "rb22.dat", "readable_group22.txt"]


# --- the two-qubit file -----------------------------------------------------


def read_ints(path, offset, count):
    values = array("i")
    with open(path, "rb") as f:
        f.seek(offset)
        values.frombytes(f.read(4 * count))
    return values


def records44(path):
    with open(path, "rb") as f:
        f.seek(8 + 4 * N44 * N44 + 4 * N44)
        data = f.read()
    assert len(data) == 320 * N44
    for i in range(N44):
        rec = data[320 * i : 320 * (i + 1)]
        yield struct.unpack_from("<32d", rec), list(struct.unpack_from("<15i", rec, 256)), rec[316:]


def test_rb44_figures(data44_dir):
    path = data44_dir / "rb44.dat"
    assert path.stat().st_size == 534574088
    assert list(read_ints(path, 0, 2)) == [IDENTITY44, CZ44]
    assert list(read_ints(path, 8 + 4 * IDENTITY44 * N44, N44)) == list(range(N44))
    inverse = read_ints(path, 8 + 4 * N44 * N44, N44)
    assert (inverse[CZ44], inverse[IDENTITY44], inverse[9730]) == (CZ44, IDENTITY44, 10717)
    # A sample of rows: each a permutation whose inverse entry finds the identity.
    for i in (0, 1, 1087, 5000, 9730, CZ44):
        row = read_ints(path, 8 + 4 * i * N44, N44)
        assert sorted(row) == list(range(N44))
        assert row[inverse[i]] == IDENTITY44


def test_rb44_records_and_listing(data44_dir):
    by_cz = [0, 0, 0, 0]
    lists = []
    for i, (parts, slots, padding) in enumerate(records44(data44_dir / "rb44.dat")):
        size = slots[14]
        gates = slots[:size]
        assert 1 <= size <= 13 and slots[size:14] == [-1] * (14 - size)
        assert all(0 <= g <= 13 for g in gates)
        assert padding == b"\0\0\0\0"
        by_cz[gates.count(13)] += 1
        lists.append(gates)
        if i == 0:
            assert parts[0::2] == (0, 0, 0, 1, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0)
            assert set(parts[1::2]) == {0.0}
    assert by_cz == [576, 5184, 5184, 576]
    assert lists[IDENTITY44] == [0] and lists[CZ44] == [0, 13]
    seeds = [1087, 2875, 1072, 2698, 9730, 10717, 9244, 11119, 10896, 9551, 11150, 9213]
    assert [lists[s] for s in seeds] == [[g] for g in range(1, 13)]
    listing = (data44_dir / "readable_group44.txt").read_text().splitlines(keepends=True)
    assert listing == ["%5d : [%s]\n" % (i, ", ".join(map(str, g))) for i, g in enumerate(lists)]
    assert listing[-1].startswith("11519 : ")
    assert (data44_dir / "generate.out").read_text() == ENUM44 + TABLE44 + ENUM44 + "Generate End\n"


def test_rb44_loads_into_the_runtime(rb44):
    assert rb44.get_inverse_table()[9730] == 10717


# --- determinism and the listing writer alone -------------------------------


@pytest.mark.parametrize("size", ["22", "44"])
def test_listing_alone_matches_the_generated_one(tables, data22_dir, data44_dir, tmp_path, size):
    done = tables("listing", size, "--dir", str(tmp_path))
    assert done.stdout == (ENUM22 if size == "22" else ENUM44)
    generated = (data22_dir if size == "22" else data44_dir) / f"readable_group{size}.txt"
    assert (tmp_path / f"readable_group{size}.txt").read_bytes() == generated.read_bytes()
    assert os.listdir(tmp_path) == [f"readable_group{size}.txt"]


@pytest.mark.parametrize("size", ["22", "44"])
def test_a_second_run_writes_the_same_bytes(tables, data22_dir, data44_dir, tmp_path, size):
    first = data22_dir if size == "22" else data44_dir
    done = tables("generate", size, "--dir", str(tmp_path))
    assert done.stdout == (first / "generate.out").read_text()
    for name in (f"rb{size}.dat", f"readable_group{size}.txt"):
        with open(first / name, "rb") as a, open(tmp_path / name, "rb") as b:
            while True:
                x, y = a.read(1 << 24), b.read(1 << 24)
                assert x == y, name
                if not x:
                    break


# --- the command line ---------------------------------------------------------


@pytest.mark.parametrize(
    "args, code",
    [
        (["--help"], 0),
        ([], 2),
        (["generate"], 2),
        (["generate", "33"], 2),
        (["produce", "22"], 2),
        (["generate", "22", "5"], 2),
        (["--dir"], 2),
    ],
)
def test_exit_codes_of_usage(tables, tmp_path, args, code):
    done = tables(*args, check=False, cwd=tmp_path)
    assert done.returncode == code
    if code == 0:
        assert done.stdout.startswith("usage: qorvella-tables")
    else:
        assert done.stdout == ""
    assert os.listdir(tmp_path) == []


# --- failures leave no partial file --------------------------------------------


def test_directory_in_the_data_files_place(tables, tmp_path):
    (tmp_path / "rb22.dat").mkdir()
    done = tables("generate", "22", "--dir", str(tmp_path), check=False)
    assert done.returncode == 1
    assert done.stdout == ENUM22 + TABLE22 + "File not found.\nGenerate Failed.\n"
    assert os.listdir(tmp_path) == ["rb22.dat"]
    assert (tmp_path / "rb22.dat").is_dir()


def run_limited(tables, directory, preexec):
    return tables("generate", "22", "--dir", str(directory), check=False, preexec_fn=preexec)


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # writes then fail with EFBIG
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))


@pytest.fixture
def directory_with_good_file(data22_dir):
    d = Path(tempfile.mkdtemp(prefix="qorvella-failure-"))
    good = (data22_dir / "rb22.dat").read_bytes()
    (d / "rb22.dat").write_bytes(good)
    yield d, good
    d.chmod(0o755)
    for f in d.iterdir():
        f.unlink()
    d.rmdir()


def test_file_size_limit_fails_cleanly(tables, directory_with_good_file):
    d, good = directory_with_good_file
    done = run_limited(tables, d, limit_file_size)
    assert done.returncode == 1
    assert done.stdout == ENUM22 + TABLE22 + "Generate Failed.\n"
    assert os.listdir(d) == ["rb22.dat"]
    assert (d / "rb22.dat").read_bytes() == good


def test_read_only_directory_fails_cleanly(directory_with_good_file, host_for_nobody):
    host, user = host_for_nobody
    d, good = directory_with_good_file
    d.chmod(0o555)
    done = subprocess.run(
        [host, "generate", "22", "--dir", str(d)], capture_output=True, text=True, preexec_fn=lambda: drop_to(user)
    )
    assert done.returncode == 1
    assert done.stdout == ENUM22 + TABLE22 + "File not found.\nGenerate Failed.\n"
    assert os.listdir(d) == ["rb22.dat"]
    assert (d / "rb22.dat").read_bytes() == good
