"""Hostile arguments to every method of RB22 and RB44 and to every module
function. Each call raises a Python exception of the stated kind (TypeError
when the argument does not convert, IndexError for a group index outside the
group, RuntimeError for the library's own failures), the interpreter survives,
and a loaded object answers exactly as before. Calls that could take the
interpreter down or hang it run in a subprocess."""

import os
import subprocess
import sys
import textwrap
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
import Qorvella

ORDER = {Qorvella.RB22: 24, Qorvella.RB44: 11520}
GATES = {Qorvella.rb22_checker: 7, Qorvella.rb44_checker: 14}


class Opaque:
    pass


# Values that are no int32 at all: the binding's overload resolution refuses them.
NOT_INT32 = [
    ("None", None),
    ("float", 1.0),
    ("nan", float("nan")),
    ("inf", float("inf")),
    ("str", "0"),
    ("bytes", b"\x00"),
    ("list", [0]),
    ("tuple", (0,)),
    ("complex", 0j),
    ("object", Opaque()),
    ("int32_max_plus_1", 2**31),
    ("int32_min_minus_1", -(2**31) - 1),
    ("int64_max_plus_1", 2**63),
    ("uint64_max_plus_1", 2**64),
    ("int64_min", -(2**63)),
    ("googol", 10**100),
    ("minus_googol", -(10**100)),
    # No integer by the integer rule (docs/conventions.md), though each has
    # __index__ or __int__: never truncated, never read as the number it holds.
    ("bool", True),
    ("numpy_bool", np.True_),
    ("zero_d_array", np.array(3)),
    ("decimal", Decimal("3.7")),
    ("whole_decimal", Decimal(3)),
    ("fraction", Fraction(7, 2)),
    ("numpy_float32", np.float32(3)),
    ("enum_member", Qorvella.Generator_SX),
]
# Int32 values that are no group index: IndexError, whatever the group.
OUTSIDE_GROUP = [
    ("minus_1", lambda n: -1),
    ("order", lambda n: n),
    ("int32_min", lambda n: -(2**31)),
    ("int32_max", lambda n: 2**31 - 1),
]
# Arguments for a List[int] parameter that do not convert.
NOT_INT32_LISTS = [
    ("None", None),
    ("int", 0),
    ("str", "01"),
    ("bytes", b"\x00\x01"),
    ("dict", {0: 0}),
    ("set", {0}),
    ("iterator", iter([0])),
    ("generator", (i for i in [0])),
    ("item_None", [None]),
    ("item_float", [1.0]),
    ("item_str", ["0"]),
    ("nested", [[0]]),
    ("nested_deep", [[[0, 1]], [2]]),
    ("item_int32_max_plus_1", [2**31]),
    ("item_int32_min_minus_1", [0, -(2**31) - 1]),
    ("item_uint64", [2**64]),
    ("item_googol", [10**100]),
    ("bad_item_last_of_many", [0] * 100000 + [None]),
    ("item_bool", [1, True]),
    ("tuple_item_bool", (False,)),
    ("item_zero_d_array", [np.array(3)]),
    ("item_decimal", [Decimal("3.7")]),
    ("item_fraction", [Fraction(7, 2)]),
    ("item_numpy_float32", (np.float32(3),)),
    ("float32_array", np.array([3, 1], dtype=np.float32)),
    ("bool_array", np.array([True, False])),
]


def cases_for(cls):
    """(name, method, args, exception) for every method of `cls`."""
    n = ORDER[cls]
    cases = []
    one_int = ["get_inverse", "get_matrix", "get_generator", "get_generator_size"]
    for method in one_int:
        for label, value in NOT_INT32:
            cases.append((f"{method}-{label}", method, (value,), TypeError))
        for label, value in OUTSIDE_GROUP:
            cases.append((f"{method}-{label}", method, (value(n),), IndexError))
    for label, value in NOT_INT32:
        cases.append((f"table_elem-a-{label}", "get_multiplication_table_elem", (value, 0), TypeError))
        cases.append((f"table_elem-b-{label}", "get_multiplication_table_elem", (0, value), TypeError))
    for label, value in OUTSIDE_GROUP:
        cases.append((f"table_elem-a-{label}", "get_multiplication_table_elem", (value(n), 0), IndexError))
        cases.append((f"table_elem-b-{label}", "get_multiplication_table_elem", (0, value(n)), IndexError))
    seq = "get_full_sequence_and_inverse_sequence"
    for label, value in [*NOT_INT32_LISTS, ("item_enum_member", [Qorvella.Generator_SX])]:
        cases.append((f"sequence-{label}", seq, (value,), TypeError))
    for label, value in OUTSIDE_GROUP:
        cases.append((f"sequence-{label}", seq, ([0, value(n)],), IndexError))
    # A long list whose only bad index is the last one: nothing is built.
    cases.append(("sequence-long-bad-last", seq, ([1] * 200000 + [n],), IndexError))
    for label, value in [
        ("None", None),
        ("int", 0),
        ("float", 1.0),
        ("list", ["rb.dat"]),
        ("lone_surrogate", "\udc80"),
    ]:
        cases.append((f"load-{label}", "load_from_file", (value,), TypeError))
    for label, value in [
        ("missing", "/nonexistent/rb.dat"),
        ("empty", ""),
        ("very_long", "x" * 100000),
        ("embedded_nul", "rb22.dat\0junk"),
        ("directory", "/"),
        ("device", "/dev/zero"),
        ("missing_bytes", b"/nonexistent/rb.dat"),
    ]:
        cases.append((f"load-{label}", "load_from_file", (value,), RuntimeError))
    # Wrong numbers of arguments, for every method.
    arity = {"load_from_file": 1, "get_multiplication_table_elem": 2, seq: 1, **{m: 1 for m in one_int}}
    for method in [
        "load_from_file",
        "get_multiplication_table_elem",
        "get_inverse",
        "get_group_elements",
        "get_table",
        "get_inverse_table",
        "get_matrix",
        "get_generator",
        "get_generator_size",
        seq,
        "get_special_operations",
        "get_special_operations_str",
    ]:
        k = arity.get(method, 0)
        cases.append((f"{method}-too_many", method, (0,) * (k + 1), TypeError))
        if k:
            cases.append((f"{method}-none_given", method, (), TypeError))
    return cases


def snapshot(rb):
    """What a loaded object answers, cheaply enough for 11520 elements:
    everything but the full table, of which a fixed spread of entries."""
    n = rb.N
    picks = sorted({0, 1, n // 3, n // 2, n - 2, n - 1})
    return (
        rb.N,
        rb.get_special_operations(),
        rb.get_inverse_table(),
        [rb.get_multiplication_table_elem(a, b) for a in picks for b in picks],
        [(rb.get_matrix(i), rb.get_generator(i), rb.get_generator_size(i)) for i in picks],
        rb.get_full_sequence_and_inverse_sequence(picks),
        rb.get_special_operations_str(),
    )


@pytest.fixture(scope="module")
def rb22_loaded(data22_dir):
    rb = Qorvella.RB22()
    rb.load_from_file(str(data22_dir / "rb22.dat"))
    return rb


def call(target, method, args):
    attribute = getattr(target, method)
    return attribute(*args)


@pytest.mark.parametrize("cls", [Qorvella.RB22, Qorvella.RB44], ids=["RB22", "RB44"])
def test_hostile_arguments_to_a_fresh_object(cls):
    """Unloaded: conversion failures are TypeError, everything else that
    converts meets the guard or the loader first (RuntimeError)."""
    rb = cls()
    for name, method, args, exception in cases_for(cls):
        expected = exception if exception is TypeError else RuntimeError
        with pytest.raises(expected):
            call(rb, method, args)
    assert rb.N == ORDER[cls]
    with pytest.raises(RuntimeError, match=r"^Load data before using RB classes!$"):
        rb.get_special_operations()


@pytest.mark.parametrize("fixture", ["rb22_loaded", "rb44"], ids=["RB22", "RB44"])
def test_hostile_arguments_leave_a_loaded_object_as_it_was(fixture, request):
    rb = request.getfixturevalue(fixture)
    before = snapshot(rb)
    for name, method, args, exception in cases_for(type(rb)):
        with pytest.raises(exception):
            call(rb, method, args)
    with pytest.raises(AttributeError):
        rb.N = 5
    assert snapshot(rb) == before


def test_bytes_path_is_taken_as_the_path(rb22_loaded, data22_dir):
    """The binding converts bytes for a str parameter: a valid path as bytes loads."""
    fresh = Qorvella.RB22()
    assert fresh.load_from_file(os.fsencode(data22_dir / "rb22.dat")) is True
    assert snapshot(fresh) == snapshot(rb22_loaded)


def test_path_with_embedded_nul_does_not_open_its_prefix(data22_dir):
    """The part before the NUL names a valid file; the whole path names none."""
    rb = Qorvella.RB22()
    with pytest.raises(RuntimeError, match=r"^File not found\.$"):
        rb.load_from_file(str(data22_dir / "rb22.dat") + "\0.bak")
    with pytest.raises(RuntimeError, match=r"^Load data before using RB classes!$"):
        rb.get_inverse(0)


CHECKER_TYPE_ERRORS = [
    (f"{which}-{label}", which, value) for which in ("sequence", "inv_sequence") for label, value in NOT_INT32_LISTS
]


@pytest.mark.parametrize("checker", [Qorvella.rb22_checker, Qorvella.rb44_checker], ids=["rb22", "rb44"])
def test_hostile_arguments_to_the_checkers(checker):
    gates = GATES[checker]
    for name, which, value in CHECKER_TYPE_ERRORS:
        args = (value, []) if which == "sequence" else ([], value)
        with pytest.raises(TypeError):
            checker(*args)
    for args in [(), ([],), ([], [], []), (None, None)]:
        with pytest.raises(TypeError):
            checker(*args)
    inv_message = "Bad gate in inv_sequence" if checker is Qorvella.rb22_checker else "Bad gate in sequence"
    for bad in (-1, gates, -(2**31), 2**31 - 1):
        with pytest.raises(RuntimeError, match=r"^Bad gate in sequence$"):
            checker([0] * 100000 + [bad], [])
        with pytest.raises(RuntimeError, match=rf"^{inv_message}$"):
            checker([0, 1], [1] * 1000 + [bad])
    # Still a working function afterwards.
    assert checker([1], [1]) is True


def test_enum_members_are_one_qubit_gates_only():
    # A member names its one-qubit gate: SX SX X is the identity. The
    # two-qubit checker's gate 3 is Y⊗I, not X/2: a member is no gate there.
    assert Qorvella.rb22_checker([Qorvella.Generator_SX, Qorvella.Generator_SX], (Qorvella.Generator_X,)) is True
    assert Qorvella.rb22_checker([Qorvella.Generator_SX], [Qorvella.Generator_X]) is False
    for args in [([Qorvella.Generator_SX], []), ([], [Qorvella.Generator_I22])]:
        with pytest.raises(TypeError):
            Qorvella.rb44_checker(*args)


def test_hostile_arguments_to_the_enum():
    for value in [None, 1.5, "X", 2**31, 2**64]:
        with pytest.raises(TypeError):
            Qorvella.Generator22Enum(value)
    assert Qorvella.Generator22Enum(3) == Qorvella.Generator_SX


@pytest.mark.parametrize(
    "argument", [range(3), (0, 1, 2), bytearray(b"\x00\x01\x02")], ids=["range", "tuple", "bytearray"]
)
def test_any_sequence_of_ints_converts_like_a_list(rb22_loaded, argument):
    assert rb22_loaded.get_full_sequence_and_inverse_sequence(
        argument
    ) == rb22_loaded.get_full_sequence_and_inverse_sequence([0, 1, 2])
    assert Qorvella.rb22_checker(argument, []) == Qorvella.rb22_checker([0, 1, 2], [])


# --- calls that could hang or end the interpreter: in a subprocess ---------

RISKY = {
    # A FIFO without a writer: a plain open would wait for ever.
    "fifo_path": (
        """
        fifo = os.path.join(tmp, "fifo"); os.mkfifo(fifo)
        outcome(lambda: rb.load_from_file(fifo))
    """,
        "RuntimeError: Bad data file '{tmp}/fifo': not a regular file",
    ),
    # A sequence claiming an absurd length: the binding reserves storage for it
    # and the allocation failure arrives as MemoryError. (AddressSanitizer
    # stops the process on a failed operator new instead of throwing, so this
    # case always runs against the plain build; see plain_build below.)
    "huge_len": (
        """
        class Huge:
            def __len__(self): return 2**40
            def __getitem__(self, i):
                if i < 3: return 0
                raise IndexError(i)
        outcome(lambda: rb.get_full_sequence_and_inverse_sequence(Huge()))
        outcome(lambda: Qorvella.rb22_checker(Huge(), []))
    """,
        "MemoryError: std::bad_alloc\nMemoryError: std::bad_alloc",
    ),
    # The caller's own exception from inside the sequence passes through.
    "raising_item": (
        """
        class Raising:
            def __len__(self): return 3
            def __getitem__(self, i): raise ValueError("from the caller")
        outcome(lambda: rb.get_full_sequence_and_inverse_sequence(Raising()))
        outcome(lambda: Qorvella.rb44_checker([], Raising()))
    """,
        "ValueError: from the caller\nValueError: from the caller",
    ),
    # Objects that are no int but convert through __index__ (one lying about
    # its value): no integer by the integer rule, refused without calling it.
    "index_protocol": (
        """
        class Twenty:
            def __index__(self): return 20
        class Huge:
            def __index__(self): return 2**40
        outcome(lambda: rb.get_inverse(Twenty()))
        outcome(lambda: rb.get_inverse(Huge()))
    """,
        "TypeError\nTypeError",
    ),
    # A long list of the largest decompositions: a large result, built once.
    "long_list": (
        """
        seq, rec = rb.get_full_sequence_and_inverse_sequence([23] * 1000000)
        outcome(lambda: (len(seq) == 1000000 * rb.get_generator_size(23), Qorvella.rb22_checker(seq, rec)))
    """,
        "(True, True)",
    ),
}


PLAIN_BUILD_ONLY = {"huge_len"}


def plain_build_environment():
    """The environment without a preloaded sanitizer runtime and without a
    sanitizer build of the module ahead of the installed one."""
    env = dict(os.environ)
    if "LD_PRELOAD" in env:
        env.pop("LD_PRELOAD")
        env.pop("PYTHONPATH", None)
    return env


@pytest.mark.parametrize("name", sorted(RISKY))
def test_risky_calls_in_a_subprocess(name, data22_dir, tmp_path):
    body, expected = RISKY[name]
    script = (
        textwrap.dedent("""
        import os, sys, Qorvella
        tmp = sys.argv[2]
        rb = Qorvella.RB22()
        rb.load_from_file(sys.argv[1])
        before = (rb.get_table(), rb.get_inverse_table(), rb.get_special_operations())
        def outcome(fn):
            try:
                print(fn())
            except BaseException as e:
                print(type(e).__name__ + (": " + str(e) if not isinstance(e, TypeError) else ""))
    """)
        + textwrap.dedent(body)
        + textwrap.dedent("""
        assert (rb.get_table(), rb.get_inverse_table(), rb.get_special_operations()) == before
        print("state unchanged")
    """)
    )
    env = plain_build_environment() if name in PLAIN_BUILD_ONLY else None
    done = subprocess.run(
        [sys.executable, "-c", script, str(data22_dir / "rb22.dat"), str(tmp_path)],
        capture_output=True,
        text=True,
        check=False,
        timeout=120,
        env=env,
    )
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.splitlines() == expected.format(tmp=tmp_path).splitlines() + ["state unchanged"]


# --- calls that used to crash or abort the interpreter: each in a child ------

UNSAFE_PRELUDE = """
import copy, os, pickle, resource, sys, Qorvella
rb22_path, rb44_path = sys.argv[1], sys.argv[2]
def outcome(fn):
    try:
        result = fn()
        print("ok" if result is None else result)
    except BaseException as e:
        print(type(e).__name__)
METHOD_ARGS = {"load_from_file": ("x",), "get_multiplication_table_elem": (0, 0), "get_inverse": (0,),
               "get_group_elements": (), "get_table": (), "get_inverse_table": (), "get_matrix": (0,),
               "get_generator": (0,), "get_generator_size": (0,),
               "get_full_sequence_and_inverse_sequence": ([0],), "get_special_operations": (),
               "get_special_operations_str": ()}
"""

UNSAFE = {
    # Methods called through the class with None, or another object, as self.
    "unbound_none_self": (
        """
        for cls in (Qorvella.RB22, Qorvella.RB44):
            kinds = {m: outcome_kind(lambda m=m: getattr(cls, m)(None, *args)) for m, args in METHOD_ARGS.items()}
            kinds["N"] = outcome_kind(lambda: cls.N.fget(None))
            print(sorted(set(kinds.values())))
        for record in (Qorvella.KeyValueClifford22, Qorvella.KeyValueClifford44):
            print(sorted({outcome_kind(lambda f=f: getattr(record, f).fget(None)) for f in ("arr", "buffer", "size")}))
    """,
        ["['TypeError']"] * 4,
    ),
    "foreign_self": (
        """
        outcome(lambda: Qorvella.RB22.get_inverse(Qorvella.RB44(), 0))
        outcome(lambda: Qorvella.RB44.get_table(5))
        outcome(lambda: Qorvella.RB22.N.fget(Qorvella.RB44()))
    """,
        ["TypeError"] * 3,
    ),
    # Objects without a C++ value behind them cannot be made.
    "new_without_init": (
        """
        class Sub(Qorvella.RB22):
            def __init__(self):
                pass
        for cls in (Qorvella.RB22, Qorvella.RB44, Qorvella.KeyValueClifford22, Qorvella.KeyValueClifford44):
            outcome(lambda: cls.__new__(cls).N)
            outcome(lambda: object.__new__(cls))
        outcome(lambda: Sub().N)
        outcome(lambda: Sub.__new__(Sub))
        outcome(lambda: Qorvella.RB22().N)
    """,
        ["TypeError"] * 10 + ["24"],
    ),
    # Every pickle protocol, and copies, of the classes and the records.
    "pickle": (
        """
        rb22 = Qorvella.RB22()
        rb22.load_from_file(rb22_path)
        rb44 = Qorvella.RB44()
        rb44.load_from_file(rb44_path)
        objects = [Qorvella.RB22(), rb22, Qorvella.RB44(), rb22.get_group_elements()[5],
                   rb44.get_group_elements()[5]]
        kinds = {outcome_kind(lambda: pickle.dumps(o, p)) for o in objects for p in range(pickle.HIGHEST_PROTOCOL + 1)}
        kinds |= {outcome_kind(lambda: f(o)) for o in objects for f in (copy.copy, copy.deepcopy)}
        print(sorted(kinds))
        print(rb22.get_inverse(5), pickle.loads(pickle.dumps(Qorvella.Generator_SX, 0)) == Qorvella.Generator_SX)
    """,
        ["['TypeError']", "12 True"],
    ),
    # A legacy subinterpreter: its import fails; the main interpreter's module
    # works whether it was imported before or after.
    "subinterpreter": (
        """
        import _testcapi
        code = ("import sys\\n"
                "try:\\n"
                "    import Qorvella\\n"
                "    sys.stdout.write('imported\\\\n')\\n"
                "except ImportError as e:\\n"
                "    sys.stdout.write('ImportError: %s\\\\n' % e)\\n")
        sys.stdout.flush()
        _testcapi.run_in_subinterp(code)
        rb = Qorvella.RB22()
        rb.load_from_file(rb22_path)
        print(rb.N, rb.get_inverse(5), type(rb.get_group_elements()[0]).__name__)
        del sys.modules["Qorvella"]
        import Qorvella as again
        print(again is Qorvella, again.RB44().N)
    """,
        [
            "ImportError: Qorvella can be imported only in the main interpreter",
            "24 12 KeyValueClifford22",
            "True 11520",
        ],
    ),
    # Under an address-space limit every allocation failure is MemoryError,
    # and the loaded object still answers afterwards.
    "memory_limit": (
        """
        rb = Qorvella.RB44()
        rb.load_from_file(rb44_path)
        def vm_bytes():
            for line in open("/proc/self/status"):
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        calls = [rb.get_table, lambda: Qorvella.RB44().load_from_file(rb44_path), rb.get_group_elements,
                 lambda: rb.get_full_sequence_and_inverse_sequence(list(range(11520)) * 40)]
        # 1 MiB more: nothing of size fits; 256 MiB more: the records and the
        # sequences fit, the 132-million-entry table and a second load do not.
        for headroom in (2**20, 2**28):
            limit = vm_bytes() + headroom
            resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
            print([outcome_kind(c) for c in calls])
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(rb.get_inverse(11518), rb.get_special_operations())
    """,
        [str(["MemoryError"] * 4), str(["MemoryError", "MemoryError", "no error", "no error"]), "11518 [11519, 11518]"],
    ),
}

# The sanitizer runtime reserves terabytes of address space: no limit fits.
UNSAFE_PLAIN_BUILD_ONLY = {"memory_limit"}


@pytest.mark.parametrize("name", sorted(UNSAFE))
def test_unsafe_entries_in_a_child(name, data22_dir, data44_dir):
    body, expected = UNSAFE[name]
    script = (
        textwrap.dedent(UNSAFE_PRELUDE)
        + textwrap.dedent("""
        def outcome_kind(fn):
            try:
                fn()
                return "no error"
            except BaseException as e:
                return type(e).__name__
    """)
        + textwrap.dedent(body)
    )
    env = plain_build_environment() if name in UNSAFE_PLAIN_BUILD_ONLY else None
    done = subprocess.run(
        [sys.executable, "-c", script, str(data22_dir / "rb22.dat"), str(data44_dir / "rb44.dat")],
        capture_output=True,
        text=True,
        check=False,
        timeout=600,
        env=env,
    )
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.splitlines() == expected
