"""RB22 and RB44 from Python: the guard, loading, the accessors, sequences,
and bad input. Two-qubit tests share one loaded object (the `rb44` fixture)."""

import gc
import random
import struct

import pytest
import Qorvella

GUARD = "Load data before using RB classes!"
SPECIAL_NAMES = {
    Qorvella.RB22: ["I", "X", "Y", "X/2", "Y/2", "-X/2", "-Y/2"],
    Qorvella.RB44: ["I", "CZ"],
}
ORDER = {Qorvella.RB22: 24, Qorvella.RB44: 11520}
METHODS = [
    "load_from_file",
    "get_multiplication_table_elem",
    "get_inverse",
    "get_group_elements",
    "get_table",
    "get_inverse_table",
    "get_matrix",
    "get_generator",
    "get_generator_size",
    "get_full_sequence_and_inverse_sequence",
    "get_special_operations",
    "get_special_operations_str",
]
# Every guarded method with valid arguments, then with arguments that would be
# out of range: the guard answers first.
GUARDED_CALLS = [
    ("get_multiplication_table_elem", (0, 0)),
    ("get_inverse", (0,)),
    ("get_group_elements", ()),
    ("get_table", ()),
    ("get_inverse_table", ()),
    ("get_matrix", (0,)),
    ("get_generator", (0,)),
    ("get_generator_size", (0,)),
    ("get_full_sequence_and_inverse_sequence", ([0, 1],)),
    ("get_full_sequence_and_inverse_sequence", ([],)),
    ("get_special_operations", ()),
    ("get_inverse", (-1,)),
    ("get_matrix", (10**6,)),
    ("get_full_sequence_and_inverse_sequence", ([-1],)),
]

RB22_SIZE = 4348
RB22_TABLE, RB22_INVERSE, RB22_RECORDS = 28, 2332, 2428  # section offsets
RB44_SIZE = 534574088
RB44_INVERSE = 530841608


def answers(rb):
    """Everything an RB22 answers, for comparing states."""
    if not guarded_ok(rb):
        return None
    return (
        rb.get_special_operations(),
        rb.get_table(),
        rb.get_inverse_table(),
        [(e.arr, e.buffer, e.size) for e in rb.get_group_elements()],
    )


def guarded_ok(rb):
    try:
        rb.get_special_operations()
        return True
    except RuntimeError:
        return False


def record_sequence(rb, i):
    return rb.get_generator(i)[: rb.get_generator_size(i)]


@pytest.fixture(scope="module")
def rb22_bytes(data22_dir):
    return (data22_dir / "rb22.dat").read_bytes()


@pytest.fixture
def rb22(data22_dir):
    rb = Qorvella.RB22()
    assert rb.load_from_file(str(data22_dir / "rb22.dat")) is True
    return rb


def with_int(data, offset, value):
    changed = bytearray(data)
    changed[offset : offset + 4] = struct.pack("<i", value)
    return bytes(changed)


# --- registration -----------------------------------------------------------


def test_registration_order():
    names = [n for n in vars(Qorvella) if not n.startswith("__")]
    start = names.index("Generator22Enum")
    assert names[names.index("Generator_SYdag") + 1 :] == [
        "KeyValueClifford22",
        "KeyValueClifford44",
        "RB22",
        "RB44",
        "rb22_checker",
        "rb44_checker",
    ]
    assert start < names.index("Generator_SYdag")
    for cls in (Qorvella.RB22, Qorvella.RB44):
        members = [n for n in vars(cls) if not n.startswith("_")]
        assert members == ["N"] + METHODS
        assert cls.__doc__ is None
    for cls in (Qorvella.KeyValueClifford22, Qorvella.KeyValueClifford44):
        assert [n for n in vars(cls) if not n.startswith("_")] == ["arr", "buffer", "size"]


def test_signatures_name_the_record_classes():
    assert "list[Qorvella.KeyValueClifford22]" in Qorvella.RB22.get_group_elements.__doc__
    assert "list[Qorvella.KeyValueClifford44]" in Qorvella.RB44.get_group_elements.__doc__
    assert "(self: Qorvella.RB22, arg0: int, arg1: int) -> int" in Qorvella.RB22.get_multiplication_table_elem.__doc__


@pytest.mark.parametrize("record", [Qorvella.KeyValueClifford22, Qorvella.KeyValueClifford44])
def test_records_have_no_python_constructor(record):
    with pytest.raises(TypeError):
        record()


# --- fresh objects -------------------------------------------------------------


@pytest.mark.parametrize("cls", [Qorvella.RB22, Qorvella.RB44])
@pytest.mark.parametrize("method,args", GUARDED_CALLS)
def test_guard_on_fresh_object(cls, method, args):
    with pytest.raises(RuntimeError, match=r"^Load data before using RB classes!$"):
        getattr(cls(), method)(*args)


@pytest.mark.parametrize("cls", [Qorvella.RB22, Qorvella.RB44])
def test_fresh_object(cls):
    rb = cls()
    assert rb.N == ORDER[cls]
    assert rb.get_special_operations_str() == SPECIAL_NAMES[cls]
    with pytest.raises(AttributeError):
        rb.N = 5
    with pytest.raises(AttributeError):
        rb.extra = 1
    with pytest.raises(RuntimeError, match=r"^File not found\.$"):
        rb.load_from_file("/nonexistent/rb.dat")
    with pytest.raises(RuntimeError, match=GUARD):
        rb.get_inverse_table()


# --- RB22 after a load -------------------------------------------------------------


def test_rb22_figures(rb22):
    assert rb22.get_special_operations() == [23, 3, 0, 9, 16, 14, 7]
    assert rb22.get_inverse_table() == [
        0,
        1,
        2,
        3,
        4,
        12,
        8,
        16,
        6,
        14,
        10,
        18,
        5,
        13,
        9,
        17,
        7,
        15,
        11,
        19,
        20,
        22,
        21,
        23,
    ]
    table = rb22.get_table()
    assert len(table) == 576
    assert table[:24] == [23, 22, 21, 20, 19, 18, 17, 16, 11, 10, 9, 8, 15, 14, 13, 12, 7, 6, 5, 4, 3, 2, 1, 0]


def test_rb22_accessors_agree(rb22):
    table = rb22.get_table()
    inverse = rb22.get_inverse_table()
    elements = rb22.get_group_elements()
    identity = rb22.get_special_operations()[0]
    assert len(elements) == 24
    for a in range(24):
        for b in range(24):
            assert rb22.get_multiplication_table_elem(a, b) == table[a * 24 + b]
        assert rb22.get_inverse(a) == inverse[a]
        assert table[a * 24 + inverse[a]] == identity
        e = elements[a]
        assert isinstance(e, Qorvella.KeyValueClifford22)
        matrix, gates, size = rb22.get_matrix(a), rb22.get_generator(a), rb22.get_generator_size(a)
        assert (e.arr, e.buffer, e.size) == (matrix, gates, size)
        assert len(matrix) == 4 and all(type(z) is complex for z in matrix)
        assert len(gates) == 3 and 0 <= size <= 3
        assert all(0 <= g <= 6 for g in gates[:size]) and gates[size:] == [-1] * (3 - size)
        assert Qorvella.rb22_checker(record_sequence(rb22, a), record_sequence(rb22, inverse[a]))
    assert Qorvella.rb22_checker(record_sequence(rb22, identity), [])


def test_records_are_read_only(rb22):
    e = rb22.get_group_elements()[5]
    for name in ("arr", "buffer", "size"):
        with pytest.raises(AttributeError):
            setattr(e, name, getattr(e, name))


def test_sequences_one_and_two_indices(rb22):
    for c in range(24):
        assert rb22.get_full_sequence_and_inverse_sequence([c]) == (
            record_sequence(rb22, c),
            record_sequence(rb22, rb22.get_inverse(c)),
        )
        for d in range(24):
            seq, rec = rb22.get_full_sequence_and_inverse_sequence([c, d])
            assert seq == record_sequence(rb22, c) + record_sequence(rb22, d)
            assert rec == record_sequence(rb22, rb22.get_inverse(rb22.get_multiplication_table_elem(c, d)))
            assert Qorvella.rb22_checker(seq, rec)


def test_random_sequences_pass_the_checker(rb22):
    rng = random.Random(2024)
    for depth in (1, 5, 50, 500, 5000):
        for _ in range(5):
            indices = [rng.randrange(24) for _ in range(depth)]
            result = rb22.get_full_sequence_and_inverse_sequence(indices)
            assert type(result) is tuple and len(result) == 2
            seq, rec = result
            assert len(seq) == sum(rb22.get_generator_size(c) for c in indices)
            assert Qorvella.rb22_checker(seq, rec)
            # Any sequence type is accepted, with the same result.
            assert rb22.get_full_sequence_and_inverse_sequence(tuple(indices)) == result


def test_empty_list_is_the_identity(rb22):
    identity = rb22.get_special_operations()[0]
    seq, rec = rb22.get_full_sequence_and_inverse_sequence([])
    assert seq == []
    assert rec == record_sequence(rb22, rb22.get_inverse(identity))
    assert Qorvella.rb22_checker(seq, rec)


# --- results are copies -------------------------------------------------------------


def test_results_survive_reload_and_deletion(tmp_path, rb22_bytes):
    """Results are copies: they stay as they were while the object reloads
    (its storage replaced and freed), fails a load and is deleted, and while
    other objects take the freed memory."""
    (tmp_path / "rb22.dat").write_bytes(rb22_bytes)
    (tmp_path / "damaged.dat").write_bytes(with_int(rb22_bytes, RB22_TABLE, 7))

    rb = Qorvella.RB22()
    rb.load_from_file(str(tmp_path / "rb22.dat"))
    before = answers(rb)
    element = rb.get_group_elements()[0]
    held = (
        rb.get_special_operations(),
        rb.get_table(),
        rb.get_inverse_table(),
        rb.get_matrix(0),
        rb.get_generator(0),
        rb.get_full_sequence_and_inverse_sequence([0, 1]),
        element,
    )
    frozen = (
        list(held[0]),
        list(held[1]),
        list(held[2]),
        list(held[3]),
        list(held[4]),
        held[5],
        (element.arr, element.buffer, element.size),
    )

    rb.load_from_file(str(tmp_path / "rb22.dat"))
    with pytest.raises(RuntimeError, match="multiplication table is damaged"):
        rb.load_from_file(str(tmp_path / "damaged.dat"))
    assert answers(rb) == before
    del rb
    gc.collect()
    others = [answers_from(tmp_path / "rb22.dat") for _ in range(20)]
    assert held[:6] == frozen[:6]
    assert (element.arr, element.buffer, element.size) == frozen[6]
    assert others[-1] == before


def answers_from(path):
    rb = Qorvella.RB22()
    rb.load_from_file(str(path))
    return answers(rb)


# --- bad input -------------------------------------------------------------

DAMAGED_RB22 = [
    # name, change, words expected in the message
    ("empty", lambda b: b"", "size is 0 bytes"),
    ("truncated", lambda b: b[:-1], "size is 4347 bytes, expected 4348"),
    ("extended", lambda b: b + b"\x00", "size is 4349 bytes, expected 4348"),
    ("special op", lambda b: with_int(b, 4, 24), "special operations entry 1 is 24"),
    ("special op negative", lambda b: with_int(b, 24, -1), "special operations entry 6 is -1"),
    ("table", lambda b: with_int(b, RB22_TABLE + 4 * 100, 24), "multiplication table entry 100 is 24"),
    ("inverse table", lambda b: with_int(b, RB22_INVERSE + 4 * 3, -5), "inverse table entry 3 is -5"),
    ("record size", lambda b: with_int(b, RB22_RECORDS + 80 * 2 + 76, 4), "record 2 has size 4"),
    ("record gate", lambda b: with_int(b, RB22_RECORDS + 80 * 1 + 64, 7), "record 1 slot 0 holds gate 7"),
]


@pytest.mark.parametrize("name,change,problem", DAMAGED_RB22, ids=[c[0] for c in DAMAGED_RB22])
def test_damaged_rb22_loads_nothing(tmp_path, data22_dir, rb22_bytes, name, change, problem):
    path = tmp_path / "damaged.dat"
    path.write_bytes(change(rb22_bytes))
    fresh = Qorvella.RB22()
    loaded = Qorvella.RB22()
    loaded.load_from_file(str(data22_dir / "rb22.dat"))
    before = answers(loaded)
    for rb in (fresh, loaded):
        with pytest.raises(RuntimeError) as caught:
            rb.load_from_file(str(path))
        assert str(path) in str(caught.value) and problem in str(caught.value)
    assert answers(fresh) is None
    with pytest.raises(RuntimeError, match=GUARD):
        fresh.get_table()
    assert answers(loaded) == before


def test_missing_file_keeps_earlier_load(rb22, tmp_path):
    before = answers(rb22)
    with pytest.raises(RuntimeError, match=r"^File not found\.$"):
        rb22.load_from_file(str(tmp_path / "absent.dat"))
    # A directory opens, but is no data file.
    with pytest.raises(RuntimeError, match=rf"^Bad data file '{tmp_path}': not a regular file$"):
        rb22.load_from_file(str(tmp_path))
    assert answers(rb22) == before


INDEX_METHODS = [
    ("get_multiplication_table_elem", lambda i: (i, 0)),
    ("get_multiplication_table_elem", lambda i: (0, i)),
    ("get_inverse", lambda i: (i,)),
    ("get_matrix", lambda i: (i,)),
    ("get_generator", lambda i: (i,)),
    ("get_generator_size", lambda i: (i,)),
    ("get_full_sequence_and_inverse_sequence", lambda i: ([i],)),
    ("get_full_sequence_and_inverse_sequence", lambda i: ([0, 1, i, 2],)),
]


@pytest.mark.parametrize("method,args", INDEX_METHODS)
def test_rb22_out_of_range_indices(rb22, method, args):
    before = answers(rb22)
    for bad in (-1, 24, 2**31 - 1, -(2**31)):
        with pytest.raises(IndexError, match=rf"^group index {bad} is outside 0\.\.23$"):
            getattr(rb22, method)(*args(bad))
    for huge in (2**31, -(2**31) - 1, 2**64):
        with pytest.raises(TypeError):
            getattr(rb22, method)(*args(huge))
    assert answers(rb22) == before


def test_load_from_file_wants_a_string(rb22):
    with pytest.raises(TypeError):
        rb22.load_from_file(None)


# --- RB44 -------------------------------------------------------------------


def test_rb44_figures(rb44):
    assert rb44.N == 11520
    assert rb44.get_special_operations() == [11519, 11518]
    assert rb44.get_special_operations_str() == ["I", "CZ"]
    assert rb44.get_inverse(11519) == 11519
    assert rb44.get_multiplication_table_elem(11518, 11518) == 11519  # CZ is its own inverse
    inverse = rb44.get_inverse_table()
    assert len(inverse) == 11520
    rng = random.Random(44)
    for a in rng.sample(range(11520), 200):
        assert rb44.get_multiplication_table_elem(a, inverse[a]) == 11519
        assert rb44.get_inverse(a) == inverse[a]


def test_rb44_records_agree_with_queries(rb44):
    elements = rb44.get_group_elements()  # the only call: 11520 records
    assert len(elements) == 11520
    for i, e in enumerate(elements):
        assert isinstance(e, Qorvella.KeyValueClifford44)
        matrix, gates, size = rb44.get_matrix(i), rb44.get_generator(i), rb44.get_generator_size(i)
        assert (e.arr, e.buffer, e.size) == (matrix, gates, size)
        assert len(matrix) == 16 and len(gates) == 14 and 0 <= size <= 14
        assert all(0 <= g <= 13 for g in gates[:size]) and gates[size:] == [-1] * (14 - size)
    cz = elements[rb44.get_special_operations()[1]]
    assert Qorvella.rb44_checker(cz.buffer[: cz.size], [13]) and not Qorvella.rb44_checker(cz.buffer[: cz.size], [])


def test_rb44_table(rb44):
    table = rb44.get_table()  # the only call: a list of 132710400 ints
    assert len(table) == 11520 * 11520
    rng = random.Random(4)
    for _ in range(2000):
        a, b = rng.randrange(11520), rng.randrange(11520)
        assert table[a * 11520 + b] == rb44.get_multiplication_table_elem(a, b)
    assert table[11519 * 11520 : 11520 * 11520] == list(range(11520))  # the identity's row
    del table


def test_rb44_sequences_pass_the_checker(rb44):
    for c in (0, 11518, 11519, 5000):
        assert rb44.get_full_sequence_and_inverse_sequence([c]) == (
            record_sequence(rb44, c),
            record_sequence(rb44, rb44.get_inverse(c)),
        )
    rng = random.Random(11520)
    for depth in (1, 2, 10, 100, 1000):
        for _ in range(5):
            indices = [rng.randrange(11520) for _ in range(depth)]
            seq, rec = rb44.get_full_sequence_and_inverse_sequence(indices)
            assert len(seq) == sum(rb44.get_generator_size(c) for c in indices)
            assert Qorvella.rb44_checker(seq, rec)
    seq, rec = rb44.get_full_sequence_and_inverse_sequence([])
    assert seq == [] and Qorvella.rb44_checker(seq, rec)


def test_rb44_recovery_is_the_inverse_of_the_left_to_right_product(rb44):
    rng = random.Random(3)
    for depth in (15, 16, 17, 31, 1000, 1003):
        indices = [rng.randrange(11520) for _ in range(depth)]
        p = indices[0]
        for c in indices[1:]:
            p = rb44.get_multiplication_table_elem(p, c)
        _, rec = rb44.get_full_sequence_and_inverse_sequence(indices)
        assert rec == record_sequence(rb44, rb44.get_inverse(p))


def rb44_state(rb):
    return (
        rb.get_special_operations(),
        rb.get_inverse_table(),
        [(rb.get_matrix(i), rb.get_generator(i)) for i in (0, 1, 11518, 11519)],
        rb.get_full_sequence_and_inverse_sequence(list(range(0, 11520, 97))),
    )


def test_rb44_bad_indices(rb44):
    before = rb44_state(rb44)
    for bad in (-1, 11520):
        for method, args in INDEX_METHODS:
            with pytest.raises(IndexError, match=rf"^group index {bad} is outside 0\.\.11519$"):
                getattr(rb44, method)(*args(bad))
    with pytest.raises(TypeError):
        rb44.get_inverse(2**40)
    assert rb44_state(rb44) == before


def sparse_file(path, size, offset=None, value=0):
    """A file of `size` zero bytes that takes no disk space, with one int32 set."""
    with open(path, "wb") as f:
        f.truncate(size)
        if offset is not None:
            f.seek(offset)
            f.write(struct.pack("<i", value))
    return path


def test_rb44_damaged_files_load_nothing(rb44, data22_dir, tmp_path):
    before = rb44_state(rb44)
    cases = [
        (sparse_file(tmp_path / "short.dat", RB44_SIZE - 1), f"size is {RB44_SIZE - 1} bytes"),
        (data22_dir / "rb22.dat", f"size is 4348 bytes, expected {RB44_SIZE}"),
        # Exactly the right size and all in range except one inverse-table entry.
        (
            sparse_file(tmp_path / "bad.dat", RB44_SIZE, RB44_INVERSE + 4 * 11519, 11520),
            "inverse table entry 11519 is 11520",
        ),
    ]
    for path, problem in cases:
        with pytest.raises(RuntimeError) as caught:
            rb44.load_from_file(str(path))
        assert str(path) in str(caught.value) and problem in str(caught.value)
    assert rb44_state(rb44) == before
