"""Look-ups of the companion package: native gate <-> group index,
decompositions and matrices, checked against the module's own answers."""

import numpy as np
import pytest
import Qorvella

import qorvella_rb as rbw

GATES = {1: range(7), 2: range(14)}


def test_gate_matrices_are_the_modules(group22, group44):
    # One qubit: the file's special operations are the gates in gate order.
    assert [group22.clifford_of_gate(k) for k in GATES[1]] == group22.rb.get_special_operations()
    # Two qubits: the file names the identity and CZ; every gate's element has
    # the gate's matrix up to phase and its product with the gate's inverse is the identity.
    assert [group44.clifford_of_gate("I"), group44.clifford_of_gate("CZ")] == group44.rb.get_special_operations()
    for group in (group22, group44):
        q = group.num_qubits
        for k in GATES[q]:
            c = group.clifford_of_gate(k)
            assert rbw.equal_up_to_phase(group.matrix(c), rbw.gate_matrix(q, k))
            _, recovery = group.rb.get_full_sequence_and_inverse_sequence([c])
            checker = Qorvella.rb22_checker if q == 1 else Qorvella.rb44_checker
            assert checker([k], recovery)


def test_gate_names_and_ways_of_naming_a_gate(group22, group44):
    assert rbw.gate_names(1) == ("I", "X", "Y", "X/2", "Y/2", "-X/2", "-Y/2")
    assert rbw.gate_names(1)[:1] + rbw.gate_names(2)[-1:] == tuple(group44.rb.get_special_operations_str())
    assert list(rbw.gate_names(1)) == group22.rb.get_special_operations_str()
    assert len(set(rbw.gate_names(2))) == 14
    for member in Qorvella.Generator22Enum.__members__.values():
        k = member.value
        assert rbw.gate_index(1, member) == rbw.gate_index(1, rbw.gate_names(1)[k]) == rbw.gate_index(1, k) == k
        assert group22.clifford_of_gate(member) == group22.clifford_of_gate(k)
    # Two-qubit names put the more significant qubit's factor first.
    assert np.allclose(rbw.gate_matrix(2, "X I"), np.kron(rbw.gate_matrix(1, "X"), np.eye(2)))
    assert np.allclose(rbw.gate_matrix(2, "I -Y/2"), np.kron(np.eye(2), rbw.gate_matrix(1, "-Y/2")))
    assert rbw.gate_index(2, "CZ") == 13


@pytest.mark.parametrize(
    "num_qubits,gate,error",
    [
        (1, "CZ", ValueError),
        (1, 7, IndexError),
        (1, -1, IndexError),
        (2, 14, IndexError),
        (2, Qorvella.Generator_X, ValueError),
        (1, 1.0, TypeError),
        (1, True, TypeError),
        (3, 0, ValueError),
    ],
)
def test_bad_gates(num_qubits, gate, error):
    with pytest.raises(error):
        rbw.gate_index(num_qubits, gate)


def test_every_one_qubit_decomposition_round_trips(group22):
    for i in range(24):
        gates = group22.decomposition(i)
        assert gates == group22.rb.get_generator(i)[: group22.rb.get_generator_size(i)]
        assert group22.clifford_of_gates(gates) == i
        assert group22.clifford_of_matrix(rbw.sequence_matrix(1, gates)) == i
        assert rbw.equal_up_to_phase(group22.matrix(i), rbw.sequence_matrix(1, gates))
        assert group22.decomposition_names(i) == [rbw.gate_names(1)[g] for g in gates]


def test_two_qubit_decompositions_round_trip(group44):
    rng = np.random.default_rng(4)
    for i in [0, 1, 11518, 11519, *rng.integers(0, 11520, 200).tolist()]:
        gates = group44.decomposition(i)
        assert group44.clifford_of_gates(gates) == i
        assert group44.clifford_of_matrix(rbw.sequence_matrix(2, gates)) == i
        # matrix() turns the stored column-major entries into (row, column).
        stored = group44.rb.get_matrix(i)
        assert all(group44.matrix(i)[r, c] == stored[4 * c + r] for r in range(4) for c in range(4))


def test_matrix_is_row_column(group22):
    y = group22.clifford_of_gate("Y")  # canonical Y: rows (0, -1) and (1, 0)
    assert np.array_equal(group22.matrix(y), np.array([[0, -1], [1, 0]]))


def test_lookup_errors(group22, data22_dir):
    with pytest.raises(ValueError, match="not a Clifford"):
        group22.clifford_of_matrix(np.diag([1, np.exp(0.25j * np.pi)]))  # the T gate
    with pytest.raises(ValueError):
        group22.clifford_of_matrix(np.eye(4))
    with pytest.raises(IndexError):
        group22.decomposition(24)
    with pytest.raises(IndexError):
        group22.matrix(-1)
    with pytest.raises(RuntimeError, match="^Load data before using RB classes!$"):
        rbw.CliffordGroup(Qorvella.RB22())
    with pytest.raises(RuntimeError, match="^File not found.$"):
        rbw.CliffordGroup.load(1, str(data22_dir / "missing.dat"))
    with pytest.raises(TypeError):
        rbw.CliffordGroup("rb22.dat")


def test_gate_counts_per_clifford(group22, group44):
    for group in (group22, group44):
        counts = group.gate_counts_per_clifford()
        assert list(counts) == list(group.gate_names)
        assert sum(counts.values()) == pytest.approx(group.gates_per_clifford())
        lengths = [group.rb.get_generator_size(i) for i in range(group.order)]
        assert group.gates_per_clifford() == pytest.approx(sum(lengths) / group.order)
    assert group22.gates_per_clifford() == 1.875  # 45 gates over the 24 elements
    assert 0 < group44.gate_counts_per_clifford()["CZ"] < 3
