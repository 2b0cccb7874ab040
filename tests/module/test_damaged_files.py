"""Damaged data files are refused, whatever the damage: one case per section
and kind of change, for both groups. Every value changed here stays in range,
so only the comparison with the generated file can see it. Each load runs in
a child interpreter, next to an object loaded from the good file, which must
answer as before; the two-qubit cases patch one copy of the generated file."""

import math
import os
import shutil
import struct
import subprocess
import sys
import textwrap

import pytest

RB22_SIZE, RB44_SIZE = 4348, 534574088
LAYOUT = {
    # group: (special operations, table offset, inverse offset, records offset, record bytes, N, gates)
    22: (7, 28, 2332, 2428, 80, 24, 7),
    44: (2, 8, 530841608, 530887688, 320, 11520, 14),
}


def int_at(data, offset):
    return struct.unpack_from("<i", data, offset)[0]


def int_patch(offset, change):
    """A patch that replaces the int32 at `offset` by change(old)."""

    def patch(read):
        return offset, struct.pack("<i", change(int_at(read(offset, 4), 0)))

    return patch


def double_patch(offset, value):
    def patch(read):
        return offset, struct.pack("<d", value)

    return patch


def cases_for(group):
    """(name, patch, expected message part); a patch maps a reader of the good
    file to (offset, new bytes)."""
    special, table, inverse, records, record_bytes, n, gates = LAYOUT[group]
    record = records + record_bytes * 5  # element 5: not the identity, so it has a first gate
    size_field = records + record_bytes * 5 + (76 if group == 22 else 312)
    gate_field = records + record_bytes * 5 + (64 if group == 22 else 256)
    table_entry = table + 4 * (n * (n // 3) + n // 2)
    return [
        (
            "special operation",
            int_patch(4 * (special - 1), lambda v: (v + 1) % n),
            "the special operations are damaged",
        ),
        ("table entry", int_patch(table_entry, lambda v: (v + 1) % n), "the multiplication table is damaged"),
        ("inverse entry", int_patch(inverse + 4 * (n - 2), lambda v: (v + 1) % n), "the inverse table is damaged"),
        ("decomposition gate", int_patch(gate_field, lambda v: (v + 1) % gates), "the element records are damaged"),
        ("decomposition shortened", int_patch(size_field, lambda v: v - 1), "the element records are damaged"),
        ("matrix entry NaN", double_patch(record + 16, math.nan), "the element records are damaged"),
        ("matrix entry infinite", double_patch(record + 8, -math.inf), "the element records are damaged"),
        ("matrix entry wrong", double_patch(record, 0.25), "the element records are damaged"),
    ]


CHILD = textwrap.dedent("""
    import sys, Qorvella
    cls = Qorvella.RB22 if sys.argv[1] == "22" else Qorvella.RB44
    good, damaged = sys.argv[2], sys.argv[3]
    rb = cls()
    rb.load_from_file(good)
    def state():
        picks = [0, 5, rb.N // 2, rb.N - 1]
        return (rb.get_special_operations(), rb.get_inverse_table(),
                [(rb.get_matrix(i), rb.get_generator(i)) for i in picks],
                [rb.get_multiplication_table_elem(a, b) for a in picks for b in picks])
    before = state()
    fresh = cls()
    for target in (rb, fresh):
        try:
            target.load_from_file(damaged)
            print("loaded")
        except RuntimeError as e:
            print(e)
    print("unchanged" if state() == before else "changed")
    try:
        fresh.get_inverse(0)
    except RuntimeError as e:
        print(e)
""")


def load_in_child(group, good, damaged):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, str(group), str(good), str(damaged)],
        capture_output=True,
        text=True,
        check=False,
        timeout=600,
    )
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.splitlines()


def assert_refused(lines, path, problem):
    assert len(lines) == 4, lines
    for line in lines[:2]:
        assert line.startswith(f"Bad data file '{path}': {problem} (digest "), line
    assert lines[2:] == ["unchanged", "Load data before using RB classes!"]


def reader(path):
    def read(offset, length):
        with open(path, "rb") as f:
            f.seek(offset)
            return f.read(length)

    return read


def write_at(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


@pytest.fixture(scope="module")
def rb44_copy(data44_dir, tmp_path_factory):
    """One writable copy of the generated rb44.dat; each case patches and restores it."""
    path = tmp_path_factory.mktemp("rb44copy") / "rb44.dat"
    shutil.copyfile(data44_dir / "rb44.dat", path)
    yield path
    path.unlink()


@pytest.mark.parametrize("name,patch,problem", cases_for(22), ids=[c[0] for c in cases_for(22)])
def test_rb22_one_changed_value_is_refused(name, patch, problem, data22_dir, tmp_path):
    good = data22_dir / "rb22.dat"
    path = tmp_path / "rb22.dat"
    shutil.copyfile(good, path)
    offset, data = patch(reader(good))
    assert reader(good)(offset, len(data)) != data
    write_at(path, offset, data)
    assert_refused(load_in_child(22, good, path), path, problem)


@pytest.mark.parametrize("name,patch,problem", cases_for(44), ids=[c[0] for c in cases_for(44)])
def test_rb44_one_changed_value_is_refused(name, patch, problem, data44_dir, rb44_copy):
    good = data44_dir / "rb44.dat"
    offset, data = patch(reader(good))
    original = reader(good)(offset, len(data))
    assert original != data
    write_at(rb44_copy, offset, data)
    try:
        assert_refused(load_in_child(44, good, rb44_copy), rb44_copy, problem)
    finally:
        write_at(rb44_copy, offset, original)


def zero_tail(source, target, keep):
    """`target`: the first `keep` bytes of `source`, then zeros up to its size."""
    size = os.path.getsize(source)
    with open(source, "rb") as src, open(target, "wb") as dst:
        dst.write(src.read(keep))
        dst.truncate(size)
    return target


@pytest.mark.parametrize("group", [22, 44])
@pytest.mark.parametrize(
    "kept,problem",
    [
        (0, "the special operations are damaged"),
        ("half", "the multiplication table is damaged"),
        ("records", "the element records are damaged"),
    ],
    ids=["all-zero", "second-half-zero", "records-zero"],
)
def test_zero_filled_files_are_refused(group, kept, problem, data22_dir, data44_dir, tmp_path):
    """What a power loss before the data reached the disk leaves: the right
    size, zeros from some point on."""
    good = (data22_dir / "rb22.dat") if group == 22 else (data44_dir / "rb44.dat")
    size = os.path.getsize(good)
    keep = {0: 0, "half": size // 2, "records": LAYOUT[group][3]}[kept]
    path = zero_tail(good, tmp_path / f"rb{group}.dat", keep)
    assert_refused(load_in_child(group, good, path), path, problem)


def test_rb44_alignment_filler_is_ignored(data44_dir, rb44_copy):
    """The 4 bytes after each two-qubit record's size are filler: ignored when read."""
    good = data44_dir / "rb44.dat"
    _, _, _, records, record_bytes, _, _ = LAYOUT[44]
    filler = records + record_bytes * 7 + 316
    original = reader(good)(filler, 4)
    write_at(rb44_copy, filler, b"\xab\xcd\xef\x01")
    try:
        lines = load_in_child(44, good, rb44_copy)
    finally:
        write_at(rb44_copy, filler, original)
    assert lines[:3] == ["loaded", "loaded", "unchanged"]


def test_self_test_refuses_damage_its_walk_does_not_meet(tables, data22_dir, tmp_path):
    """The one-qubit walk reads no inverse entry: the walk passes, the
    comparison with the generated file fails, and "test passed" is not printed."""
    shutil.copyfile(data22_dir / "rb22.dat", tmp_path / "rb22.dat")
    _, _, inverse, _, _, n, _ = LAYOUT[22]
    offset, data = int_patch(inverse + 4 * 3, lambda v: (v + 1) % n)(reader(tmp_path / "rb22.dat"))
    write_at(tmp_path / "rb22.dat", offset, data)
    done = tables("self-test", "22", "--dir", str(tmp_path), check=False)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith("qorvella-tables: Bad data file 'rb22.dat': the inverse table is damaged (digest ")
