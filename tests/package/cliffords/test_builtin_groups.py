"""The built-in groups, CliffordGroup(1) and CliffordGroup(2): the same group as
the data files through every call of the companion package, their batch call
and read-only arrays, and the errors both kinds of group give alike."""

import subprocess
import sys
import threading
import types
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb import _compact

GATE_COUNT = {1: 7, 2: 14}


@pytest.fixture(params=[1, 2], ids=["1q", "2q"])
def pair(request):
    """(built-in group, data-file group) for each number of qubits."""
    file_group = request.getfixturevalue("group22" if request.param == 1 else "group44")
    return rbw.CliffordGroup(request.param), file_group


def random_lists(order, lengths, seed):
    rng = np.random.default_rng(seed)
    return [rng.integers(0, order, size=m).tolist() for m in lengths]


def test_tables_and_records_are_the_data_files(pair):
    built, file_group = pair
    assert (built.num_qubits, built.order, built.dimension, built.identity) == (
        file_group.num_qubits,
        file_group.order,
        file_group.dimension,
        file_group.identity,
    )
    assert np.array_equal(built.inverse_table, file_group.rb.get_inverse_table())
    assert np.array_equal(built.matrices, file_group.matrices)
    assert built.all_decompositions() == file_group.all_decompositions()
    for k in range(GATE_COUNT[built.num_qubits]):
        assert built.clifford_of_gate(k) == file_group.clifford_of_gate(k)
    assert built.gates_per_clifford() == file_group.gates_per_clifford()
    for i in (0, 1, built.order // 2, built.order - 1):
        assert built.decomposition(i) == file_group.decomposition(i)
        assert np.array_equal(built.matrix(i), file_group.matrix(i))


def test_matrices_are_the_products_of_their_gates():
    # numpy's own products of the gate matrices, independent of the C++ tables.
    for q in (1, 2):
        group = rbw.CliffordGroup(q)
        rng = np.random.default_rng(q)
        sample = range(group.order) if q == 1 else rng.integers(0, group.order, size=200)
        for i in sample:
            assert rbw.equal_up_to_phase(group.matrices[i], rbw.sequence_matrix(q, group.decomposition(i)))
        for a, b in rng.integers(0, group.order, size=(200, 2)):
            assert rbw.equal_up_to_phase(group.matrix(group.product(a, b)), group.matrix(a) @ group.matrix(b))
            assert rbw.equal_up_to_phase(group.matrix(group.inverse(a)) @ group.matrix(a), np.eye(2**q))


def test_gate_matrices_are_the_gates_their_names_say():
    # Qiskit's matrices of the named gates, independent of the C++ definitions.
    library = pytest.importorskip("qiskit.circuit.library")
    h = np.pi / 2
    one = {
        "I": library.IGate(),
        "X": library.XGate(),
        "Y": library.YGate(),
        "X/2": library.RXGate(h),
        "Y/2": library.RYGate(h),
        "-X/2": library.RXGate(-h),
        "-Y/2": library.RYGate(-h),
    }
    one = {name: gate.to_matrix() for name, gate in one.items()}
    for cls in (_compact.CompactGroup22, _compact.CompactGroup44):
        group, q = cls(), cls.num_qubits
        matrices = np.array(cls.gate_matrices)
        assert matrices.shape == (GATE_COUNT[q], cls.dimension, cls.dimension) == (len(cls.gate_names), 2**q, 2**q)
        for k, (name, m) in enumerate(zip(cls.gate_names, matrices)):
            if q == 1:
                expected = one[name]
            elif name == "CZ":
                expected = np.diag([1, 1, 1, -1])
            elif name == "I":
                expected = np.eye(4)
            else:  # "A B": A on qubit 0, the more significant bit
                a, b = name.split()
                expected = np.kron(one[a], one[b])
            np.testing.assert_allclose(m, expected, rtol=0, atol=1e-15, err_msg=name)
            assert rbw.equal_up_to_phase(group.matrices[group.gate_elements[k]], m), name
            # The package's own table, entry for entry.
            assert np.array_equal(m, rbw.gate_matrix(q, k)), name


def test_gate_table_is_the_product_with_each_gate(pair):
    built, file_group = pair
    table = built.gate_table
    assert table.shape == (built.order, GATE_COUNT[built.num_qubits])
    rows = range(built.order) if built.num_qubits == 1 else range(0, built.order, 97)
    for g in range(table.shape[1]):
        gate = file_group.clifford_of_gate(g)
        assert [int(table[a, g]) for a in rows] == [file_group.rb.get_multiplication_table_elem(a, gate) for a in rows]
    if built.num_qubits == 1:
        assert np.array_equal(file_group.gate_table, table)  # the data-file group's own, from its table


def test_products_inverses_and_sequences_are_the_data_files(pair):
    built, file_group = pair
    rng = np.random.default_rng(5)
    for a, b in rng.integers(0, built.order, size=(300, 2)):
        expected = file_group.rb.get_multiplication_table_elem(int(a), int(b))
        assert built.product(a, b) == file_group.product(a, b) == expected  # numpy ints as they come
        assert built.inverse(a) == file_group.inverse(a) == file_group.rb.get_inverse(int(a))
    for indices in random_lists(built.order, [0, 1, 2, 17, 300], 6):
        expected = file_group.rb.get_full_sequence_and_inverse_sequence(indices)
        assert built.sequence_and_recovery(indices) == expected
        assert built.sequence_and_recovery(np.array(indices, dtype=np.int64)) == expected
        assert file_group.sequence_and_recovery(np.array(indices, dtype=np.uint16)) == expected


# The batch call's inputs: a list of lists, 2-D arrays of several integer
# types (read in place or converted), a tuple of 1-D arrays.
BATCH_INPUTS = {
    "lists": lambda lists: lists,
    "int64 array": lambda lists: np.array(lists, dtype=np.int64),
    "int32 array": lambda lists: np.array(lists, dtype=np.int32),
    "uint16 array": lambda lists: np.array(lists, dtype=np.uint16),
    "Fortran-order array": lambda lists: np.asfortranarray(np.array(lists, dtype=np.int32)),
    "tuple of arrays": lambda lists: tuple(np.array(x) for x in lists),
}


@pytest.mark.parametrize("form", BATCH_INPUTS)
def test_batch_is_the_single_calls_in_one_layout(pair, form):
    built, file_group = pair
    lists = random_lists(built.order, [40] * 25, 7)
    expected = [file_group.rb.get_full_sequence_and_inverse_sequence(x) for x in lists]
    for group in (built, file_group):
        batch = group.sequences_and_recoveries(BATCH_INPUTS[form](lists))
        assert len(batch) == len(lists)
        assert (batch.gates.dtype, batch.recovery.dtype) == (np.int32, np.int32)
        assert batch.gate_offsets[0] == batch.recovery_offsets[0] == 0
        assert batch.gate_offsets[-1] == len(batch.gates) and batch.recovery_offsets[-1] == len(batch.recovery)
        assert batch.pairs() == expected
        assert group.sequence_tuples(BATCH_INPUTS[form](lists)) == [(tuple(g), tuple(r)) for g, r in expected]
    import Qorvella  # here, not at the top: the file's other tests run without the module

    checker = Qorvella.rb22_checker if built.num_qubits == 1 else Qorvella.rb44_checker
    for gates, recovery in expected[:3]:
        assert checker(gates, recovery)


def test_batch_of_ragged_and_empty_lists(pair):
    built, file_group = pair
    lists = random_lists(built.order, [0, 3, 0, 1, 250], 8)
    expected = [file_group.rb.get_full_sequence_and_inverse_sequence(x) for x in lists]
    assert built.sequences_and_recoveries(lists).pairs() == expected
    assert len(built.sequences_and_recoveries([])) == 0
    assert len(built.sequences_and_recoveries(np.zeros((3, 0), dtype=np.int64))) == 3


def test_threads_share_one_group():
    group = rbw.CliffordGroup(2)
    work = [np.random.default_rng(s).integers(0, group.order, size=(50, 200)) for s in range(4)]
    serial = [group.sequences_and_recoveries(w).pairs() for w in work]
    results = [None] * len(work)

    def run(k):
        for _ in range(5):
            results[k] = group.sequences_and_recoveries(work[k]).pairs()

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(work))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == serial


@pytest.mark.parametrize("nested,interleaved", [(False, None), (True, None), (False, "CZ"), (True, 5)])
def test_same_seed_same_design_with_either_kind(pair, nested, interleaved):
    built, file_group = pair
    if interleaved == "CZ" and built.num_qubits == 1:
        interleaved = "X/2"
    args = ([0, 1, 7, 30], 4, 1234)
    design = rbw.design_experiment(built, *args, nested=nested, interleaved=interleaved)
    assert design == rbw.design_experiment(file_group, *args, nested=nested, interleaved=interleaved)
    assert all(type(g) is int for s in design.sequences for g in s.all_gates)


def test_simulation_and_expected_decay_take_either_kind(pair):
    built, file_group = pair
    noise = rbw.NoiseModel(p1=0.01, p2=0.03)
    assert rbw.expected_decay(built, noise) == rbw.expected_decay(file_group, noise)
    design = rbw.design_experiment(built, [1, 3], 2, 3)
    sim = rbw.Simulator(built.num_qubits, noise)
    assert np.array_equal(sim.survivals(design), sim.survivals(rbw.design_experiment(file_group, [1, 3], 2, 3)))


def test_arrays_are_read_only_views_that_keep_their_group_alive():
    group = _compact.CompactGroup22()
    views = {
        name: getattr(group, name)
        for name in ("inverse_table", "gate_table", "matrices", "decompositions", "decomposition_lengths")
    }
    assert views["matrices"].shape == (24, 2, 2) and views["decompositions"].shape == (24, 3)
    copies = {name: np.array(v) for name, v in views.items()}
    for v in views.values():
        assert v.base is not None and not v.flags.writeable
        with pytest.raises(ValueError):
            v[0] = 0
    del group
    import gc

    gc.collect()
    for name, v in views.items():
        assert np.array_equal(v, copies[name]), name  # still the group's storage, not freed memory


def test_file_group_arrays_are_read_only(group22):
    for a in (group22.inverse_table, group22.gate_table, group22.matrices):
        with pytest.raises(ValueError):
            a[0] = 0


# (call, exception) for both kinds of group.
BAD_CALLS = [
    (lambda g: g.product(g.order, 0), IndexError),
    (lambda g: g.product(0, -1), IndexError),
    (lambda g: g.inverse(2**70), IndexError),
    (lambda g: g.inverse(np.int64(-5)), IndexError),
    (lambda g: g.decomposition(g.order), IndexError),
    (lambda g: g.matrix(-1), IndexError),
    (lambda g: g.sequence_and_recovery([0, g.order]), IndexError),
    (lambda g: g.sequence_and_recovery([0, 2**40]), IndexError),
    (lambda g: g.sequences_and_recoveries([[0], [1, g.order]]), IndexError),
    (lambda g: g.sequences_and_recoveries(np.array([[0, -1]])), IndexError),
    (lambda g: g.product(1.0, 0), TypeError),
    (lambda g: g.inverse(np.float64(1)), TypeError),
    (lambda g: g.inverse("1"), TypeError),
    (lambda g: g.sequence_and_recovery([0, 1.0]), TypeError),
    (lambda g: g.sequence_and_recovery(np.array([0.0, 1.0])), TypeError),
    (lambda g: g.sequence_and_recovery("01"), TypeError),
    (lambda g: g.sequences_and_recoveries(np.zeros((2, 2))), TypeError),
    (lambda g: g.sequences_and_recoveries(np.zeros(4, dtype=np.int64)), TypeError),
    (lambda g: g.sequences_and_recoveries([[0], [0.5]]), TypeError),
]


@pytest.mark.parametrize("call,error", BAD_CALLS)
def test_bad_indices_raise_alike_in_both_kinds(pair, call, error):
    for group in pair:
        with pytest.raises(error):
            call(group)


# No group index by the integer rule (docs/conventions.md), though each has
# __index__ or __int__ (a mapping iterates as its keys): never truncated or
# read as the number it holds, by every kind of group and every entry.
NOT_INTEGERS = [
    True,
    np.True_,
    np.array(3),
    Decimal("3.7"),
    Decimal(3),
    Fraction(7, 2),
    np.float32(3),
]
try:  # the module, CPython 3.13 only, has the enum; the rest of this file runs everywhere
    from Qorvella import Generator_SX

    NOT_INTEGERS.append(Generator_SX)
except ModuleNotFoundError:
    pass
INDEX_CALLS = {
    "product": lambda g, x: g.product(x, 0),
    "product_b": lambda g, x: g.product(0, x),
    "inverse": lambda g, x: g.inverse(x),
    "decomposition": lambda g, x: g.decomposition(x),
    "matrix": lambda g, x: g.matrix(x),
    "sequence_and_recovery": lambda g, x: g.sequence_and_recovery([1, x]),
    "sequences_and_recoveries": lambda g, x: g.sequences_and_recoveries([[1], [x]]).gates,
    "sequence_tuples": lambda g, x: g.sequence_tuples([(x,)]),
}
MAPPING_CALLS = {
    "sequence_and_recovery": lambda g: g.sequence_and_recovery({5: 1}),
    "sequences_and_recoveries": lambda g: g.sequences_and_recoveries([{5: 1}]),
    "sequences_and_recoveries_outer": lambda g: g.sequences_and_recoveries({0: [5]}),
    "sequence_tuples": lambda g: g.sequence_tuples([types.MappingProxyType({5: 1})]),
}
GROUPS = ["1", "2", "2:ecr+sx", "file-1", "file-2"]


def group_named(name, request):
    if name.startswith("file-"):
        return request.getfixturevalue("group22" if name == "file-1" else "group44")
    n, _, gate_set = name.partition(":")
    return rbw.CliffordGroup(int(n), gate_set=gate_set or None)


@pytest.mark.parametrize("name", GROUPS)
@pytest.mark.parametrize("call", INDEX_CALLS, ids=list(INDEX_CALLS))
def test_non_integer_indices_are_refused_by_every_group(name, call, request):
    group = group_named(name, request)
    for x in NOT_INTEGERS:
        with pytest.raises(TypeError):
            INDEX_CALLS[call](group, x)
    as_numpy, as_int = INDEX_CALLS[call](group, np.int16(3)), INDEX_CALLS[call](group, 3)
    assert np.array_equal(as_numpy, as_int) if isinstance(as_int, np.ndarray) else as_numpy == as_int


@pytest.mark.parametrize("name", GROUPS)
@pytest.mark.parametrize("call", MAPPING_CALLS, ids=list(MAPPING_CALLS))
def test_a_mapping_is_no_index_list(name, call, request):
    with pytest.raises(TypeError):
        MAPPING_CALLS[call](group_named(name, request))


@pytest.mark.parametrize(
    "source,error",
    [(3, ValueError), (0, ValueError), (1.0, TypeError), (True, TypeError), ("rb22.dat", TypeError), (None, TypeError)],
)
def test_constructor_refuses_other_sources(source, error):
    with pytest.raises(error):
        rbw.CliffordGroup(source)


def test_numpy_integer_picks_the_group():
    assert rbw.CliffordGroup(np.int64(2)).order == 11520


def test_builtin_groups_need_no_file_and_print_nothing(tmp_path):
    # A fresh interpreter in an empty directory with no data-file variables:
    # the enumeration's progress lines must not reach the user's output.
    code = (
        "import qorvella_rb as rbw\n"
        "g1, g2 = rbw.CliffordGroup(1), rbw.CliffordGroup(2)\n"
        "assert (g1.order, g2.order) == (24, 11520)\n"
        "assert rbw.CliffordGroup(2)._compact is g2._compact\n"
    )
    env = {"PATH": "/usr/bin:/bin"}
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "" and done.stderr == ""
