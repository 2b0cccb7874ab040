"""Gate sets: CliffordGroup(n, gate_set=...) decomposes every element in the
set's gates, exactly (numpy products of the gates' own unitaries), minimally
(against searches written here, independent of the compiled tables), with the
default sets unchanged; each gate's unitary is its played operation's."""

import dataclasses
import heapq
import math

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb import _compact
from qorvella_rb.cliffords.gate_sets import gate_set_names
from qorvella_rb.cliffords.set_gates import set_gates

SETS_1Q = gate_set_names(1)
SETS_2Q = gate_set_names(2)


@pytest.fixture(scope="module", params=[*((1, s) for s in SETS_1Q), *((2, s) for s in SETS_2Q)], ids=str)
def group(request):
    n, name = request.param
    return rbw.CliffordGroup(n, gate_set=name)


def products(group, lists):
    """Product of each gate list from the set's unitaries (first gate leftmost), batched."""
    d = group.dimension
    unitaries = np.array([g.unitary for g in group.gates] + [np.eye(d)])
    pad = len(group.gates)
    width = max((len(x) for x in lists), default=0)
    padded = np.full((len(lists), width), pad)
    for i, x in enumerate(lists):
        padded[i, : len(x)] = x
    out = np.broadcast_to(np.eye(d, dtype=np.complex128), (len(lists), d, d))
    for k in range(width):
        out = out @ unitaries[padded[:, k]]
    return out


def same_up_to_phase(a, b):
    """|tr(a^dagger b)| / d == 1 for each pair of a batch."""
    return np.isclose(np.abs(np.einsum("kij,kij->k", a.conj(), b)) / a.shape[-1], 1.0, atol=1e-9, rtol=0)


def test_names_and_attributes():
    assert SETS_1Q == ("xy", "sx", "any")
    assert SETS_2Q[0] == "cz+xy" and len(SETS_2Q) == 24 and "ecr+sx" in SETS_2Q and "rxx+any" in SETS_2Q
    g = rbw.CliffordGroup(2, gate_set="ecr+sx")
    assert g.gate_set == "ecr+sx" and repr(g) == "CliffordGroup(2, gate_set='ecr+sx')"
    assert g.gate_names == ("sx I", "I sx", "x I", "I x", "rz(pi/2) I", "I rz(pi/2)", "rz(pi) I", "I rz(pi)",
                            "rz(-pi/2) I", "I rz(-pi/2)", "ecr")  # fmt: skip
    assert rbw.CliffordGroup(2).gate_set == "cz+xy" and rbw.CliffordGroup(1).gate_set == "xy"
    assert rbw.CliffordGroup(2).gate_names == rbw.gate_names(2) and rbw.CliffordGroup(1).gate_names == rbw.gate_names(1)
    assert rbw.CliffordGroup(2, gate_set="rzz+any").gates[-1].angles == (math.pi / 2,)


@pytest.mark.parametrize(
    ("n", "name", "error"),
    [
        (2, "ecr", ValueError),
        (2, "xy", ValueError),
        (2, "ecr+sx ", ValueError),
        (2, "swap+sx", ValueError),
        (1, "cz+xy", ValueError),
        (1, "u3", ValueError),
        (2, 3, TypeError),
    ],
)
def test_unknown_set_names_the_choices(n, name, error):
    with pytest.raises(error) as caught:
        rbw.CliffordGroup(n, gate_set=name)
    if error is ValueError:
        assert ", ".join(gate_set_names(n)) in str(caught.value)


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda: _compact.gate_set_choices(3), ValueError),
        (lambda: _compact.gate_set_choices(0), ValueError),
        (lambda: _compact.gate_set_choices(-1), ValueError),
        (lambda: _compact.gate_set_choices(True), TypeError),
        (lambda: _compact.gate_set_choices(np.array(1)), TypeError),
        (lambda: _compact.GateSet(True, "xy"), TypeError),
        (lambda: _compact.GateSet(np.array(2), "cz+xy"), TypeError),
        (lambda: _compact.GateSet(1.0, "xy"), TypeError),
    ],
    ids=["choices-3", "choices-0", "choices-minus-1", "choices-bool", "choices-0-d", "bool", "0-d", "float"],
)
def test_compiled_sets_take_one_or_two_qubits_as_an_integer(call, error):
    with pytest.raises(error):
        call()
    assert _compact.gate_set_choices(np.int8(1)) == list(SETS_1Q)
    assert _compact.GateSet(np.int64(2), "ecr+sx").num_qubits == 2


@pytest.mark.parametrize("name", SETS_1Q)
def test_enum_member_is_the_gate_it_names_in_every_one_qubit_set(name):
    Qorvella = pytest.importorskip("Qorvella", reason="the enum is the Qorvella module's, CPython 3.13 only")
    members = list(Qorvella.Generator22Enum.__members__.values())
    group = rbw.CliffordGroup(1, gate_set=name)
    named = [group.clifford_of_matrix(rbw.gate_matrix(1, m)) for m in members]
    assert [group.clifford_of_gate(m) for m in members] == named
    design = rbw.design_experiment(group, [2], 1, 5, interleaved=Qorvella.Generator_SX)
    assert design.interleaved == named[members.index(Qorvella.Generator_SX)]


@pytest.mark.parametrize("name", ["cz+xy", "ecr+sx", "rzz+any"])
def test_enum_member_is_no_two_qubit_gate(name):
    Qorvella = pytest.importorskip("Qorvella", reason="the enum is the Qorvella module's, CPython 3.13 only")
    group = rbw.CliffordGroup(2, gate_set=name)
    for member in (Qorvella.Generator_X, Qorvella.Generator_I22):
        with pytest.raises(ValueError, match="single-qubit gate"):
            group.clifford_of_gate(member)
        with pytest.raises(ValueError, match="single-qubit gate"):
            rbw.design_experiment(group, [2], 1, 5, interleaved=member)


def test_data_file_group_serves_only_the_default(group22):
    assert group22.gate_set == "xy"
    assert rbw.CliffordGroup(group22.rb, gate_set="xy").gate_set == "xy"
    with pytest.raises(ValueError, match="default gate set only"):
        rbw.CliffordGroup(group22.rb, gate_set="sx")


def test_default_sets_are_the_data_files(group22, group44):
    for file_group in (group22, group44):
        n = file_group.num_qubits
        named = rbw.CliffordGroup(n, gate_set="xy" if n == 1 else "cz+xy")
        assert named.all_decompositions() == file_group.all_decompositions()
        assert named.gate_names == file_group.gate_names
        assert np.array_equal(named.gate_table, file_group.gate_table)


def test_every_decomposition_multiplies_to_its_element(group):
    decompositions = group.all_decompositions()
    assert same_up_to_phase(products(group, decompositions), group.matrices).all()
    first = decompositions[: min(50, group.order)]
    assert [group.clifford_of_gates(d) for d in first] == list(range(len(first)))


def test_unitaries_are_the_played_operations_in_qiskit():
    """Each gate's unitary is its operation's in Qiskit, package qubit 0 being
    the most significant (Qiskit's last)."""
    import qiskit
    from qiskit.quantum_info import Operator

    seen = set()
    for n, names in ((1, SETS_1Q), (2, SETS_2Q)):
        for name in names:
            for gate in set_gates(n, name):
                key = (n, gate.operation, gate.qubits, gate.angles)
                if key in seen:
                    continue
                seen.add(key)
                qc = qiskit.QuantumCircuit(n)
                qubits = [n - 1 - q for q in gate.qubits]
                if gate.operation == "id":  # the idle of every qubit
                    for q in qubits:
                        qc.id(q)
                else:
                    getattr(qc, gate.operation)(*gate.angles, *qubits)
                assert np.allclose(Operator(qc).data, gate.unitary, atol=1e-12), (name, gate.name)
    operations = "id x y rx ry sx rz u cz cx ecr iswap rzz rxx".split()
    assert {k[1] for k in seen} == set(operations)


def cost_key(group, gates):
    roles = [g.role for g in group.gates]
    return tuple(sum(roles[k] == r for k in gates) for r in ("two_qubit", "pulse", "virtual"))


def canonical_key(m):
    """Phase-free key of a unitary: divided by the phase of its first large entry, rounded."""
    flat = np.asarray(m, dtype=np.complex128).reshape(-1)
    first = flat[np.argmax(np.abs(flat) > 0.3)]
    return (np.round(flat * (abs(first) / first), 6) + 0.0).tobytes()  # + 0.0: no -0.0


@pytest.mark.parametrize("name", [s for s in SETS_1Q if s != "xy"])
def test_one_qubit_decompositions_are_minimal_against_a_search_over_matrices(name):
    """Dijkstra over 2x2 matrices from the gates' unitaries, costs (two-qubit, pulses, virtual)."""
    g = rbw.CliffordGroup(1, gate_set=name)
    weights = [cost_key(g, [k]) for k in range(len(g.gates))]
    best = {}
    heap = [((0, 0, 0), 0, np.eye(2, dtype=np.complex128))]
    tie = 1
    while heap:
        cost, _, m = heapq.heappop(heap)
        key = canonical_key(m)
        if key in best:
            continue
        best[key] = cost
        for k, gate in enumerate(g.gates):
            w = weights[k]
            heapq.heappush(heap, (tuple(a + b for a, b in zip(cost, w)), tie, m @ gate.unitary))
            tie += 1
    assert len(best) == 24
    for i in range(24):
        assert cost_key(g, g.decomposition(i)) == best[canonical_key(g.matrix(i))], i
    pulses = sorted(cost_key(g, d)[1] for d in g.all_decompositions())
    assert pulses == [0] * 4 + [1] * 20  # 0.833 pulses per Clifford


def pauli_action_class(matrices):
    """Each two-qubit Clifford's class from how it maps the Paulis, over GF(2):
    "local" (no qubit's Paulis reach the other), "swap" (each qubit's reach
    only the other), else "cnot" or "iswap" by the rank of the block that
    carries qubit 1's Paulis to qubit 0."""
    one = np.eye(2)
    x = np.array([[0, 1], [1, 0]])
    z = np.diag([1, -1])
    y = 1j * x @ z
    singles = [one, x, z, y]  # (x bit, z bit) = (0,0), (1,0), (0,1), (1,1)
    bits = [(0, 0), (1, 0), (0, 1), (1, 1)]
    paulis = np.array([np.kron(a, b) for a in singles for b in singles])
    generators = [np.kron(x, one), np.kron(z, one), np.kron(one, x), np.kron(one, z)]
    columns = []
    for p in generators:
        images = matrices @ p @ matrices.conj().transpose(0, 2, 1)
        which = np.argmax(np.abs(np.einsum("pij,kij->kp", paulis.conj(), images)), axis=1)
        columns.append(np.array([bits[w // 4] + bits[w % 4] for w in which]))  # (x0, z0, x1, z1)
    s = np.stack(columns, axis=2)  # [k, image bit, generator]
    a, b, c, d = s[:, :2, :2], s[:, :2, 2:], s[:, 2:, :2], s[:, 2:, 2:]
    out = []
    for k in range(len(matrices)):
        if not b[k].any() and not c[k].any():
            out.append("local")
        elif not a[k].any() and not d[k].any():
            out.append("swap")
        else:
            rank = 2 if (b[k, 0, 0] * b[k, 1, 1] + b[k, 0, 1] * b[k, 1, 0]) % 2 else 1
            out.append("cnot" if rank == 1 else "iswap")
    return out


# Two-qubit gates each class needs: cz, cx, ecr, rzz(pi/2) and rxx(pi/2) are
# CNOT-class, iswap its own class; SWAP needs three of either.
NEEDED = {
    "cnot-class": {"local": 0, "cnot": 1, "iswap": 2, "swap": 3},
    "iswap": {"local": 0, "iswap": 1, "cnot": 2, "swap": 3},
}


def test_two_qubit_gate_counts_against_the_pauli_action():
    classes = pauli_action_class(rbw.CliffordGroup(2).matrices)
    assert [classes.count(c) for c in ("local", "cnot", "iswap", "swap")] == [576, 5184, 5184, 576]
    for name in SETS_2Q[3:]:  # cz+xy is the data files' set, not minimal
        g = rbw.CliffordGroup(2, gate_set=name)
        table = NEEDED["iswap" if name.startswith("iswap") else "cnot-class"]
        counts = [cost_key(g, d)[0] for d in g.all_decompositions()]
        assert counts == [table[c] for c in classes], name
        if name.split("+")[0] in ("cz", "cx", "ecr"):
            assert g.role_counts_per_clifford()["two_qubit"] == 1.5


def canonical_keys(matrices):
    """canonical_key of each matrix of a batch."""
    flat = np.asarray(matrices, dtype=np.complex128).reshape(len(matrices), -1)
    first = flat[np.arange(len(flat)), np.argmax(np.abs(flat) > 0.3, axis=1)]
    keyed = np.round(flat * (np.abs(first) / first)[:, None], 6) + 0.0
    return [row.tobytes() for row in keyed]


@pytest.mark.parametrize("name", ["ecr+sx", "iswap+any", "cz+xy-minimal"])
def test_two_qubit_decompositions_cannot_be_shortened_by_one_gate(name):
    """No element followed by one more gate reaches an element whose
    decomposition costs more than that (products found by matrix, not by the
    tables): with cost 0 at the identity, every decomposition is minimal."""
    from qorvella_rb import _compact

    g = rbw.CliffordGroup(2, gate_set=None if name == "cz+xy-minimal" else name)
    if name == "cz+xy-minimal":
        native = _compact.GateSetDecompositions44(_compact.CompactGroup44(), _compact.GateSet(2, "cz+xy"), minimal=True)
        decompositions = [native.gates[native.offsets[i] : native.offsets[i + 1]].tolist() for i in range(g.order)]
        assert same_up_to_phase(products(g, decompositions), g.matrices).all()
    else:
        decompositions = g.all_decompositions()
    # (two-qubit, pulses, virtual) as one number ordered the same way.
    packed = np.array([np.dot(cost_key(g, d), (10000, 100, 1)) for d in decompositions])
    element = {key: i for i, key in enumerate(canonical_keys(g.matrices))}
    assert packed[element[canonical_key(np.eye(4))]] == 0
    for gate in g.gates:
        if gate.role == "identity":
            continue
        step = {"two_qubit": 10000, "pulse": 100, "virtual": 1}[gate.role]
        reached = np.array([element[k] for k in canonical_keys(g.matrices @ gate.unitary)])
        assert (packed[reached] <= packed + step).all(), gate.name


@pytest.mark.parametrize("n,name", [(n, name) for n in (1, 2) for name in gate_set_names(n)])
def test_sequences_and_recoveries_in_a_set_restore_the_start(n, name):
    # Every set: its batch walks its own gate table for the recovery's product.
    g = rbw.CliffordGroup(n, gate_set=name)
    rng = np.random.default_rng(5)
    lists = [rng.integers(0, g.order, size=m).tolist() for m in (0, 1, 3, 30)]
    batch = g.sequences_and_recoveries(lists)
    tuples = g.sequence_tuples(np.array(lists[3:], dtype=np.int32))
    whole = []
    for i, indices in enumerate(lists):
        gates, recovery = g.sequence_and_recovery(indices)
        assert gates == [k for c in indices for k in g.decomposition(c)]
        assert gates == batch.gates[batch.gate_offsets[i] : batch.gate_offsets[i + 1]].tolist()
        assert recovery == batch.recovery[batch.recovery_offsets[i] : batch.recovery_offsets[i + 1]].tolist()
        assert recovery == g.decomposition(g.inverse(g.clifford_of_gates(gates)))
        whole.append(gates + recovery)
    assert tuples == [(tuple(whole[3][: len(whole[3]) - len(recovery)]), tuple(recovery))]
    identities = np.broadcast_to(np.eye(g.dimension), (len(whole), g.dimension, g.dimension))
    assert same_up_to_phase(products(g, whole), identities).all()
    with pytest.raises(IndexError, match="outside"):
        g.sequence_and_recovery([g.order])
    with pytest.raises(IndexError, match="outside"):
        g.decomposition(-1)
    with pytest.raises(TypeError):
        g.sequences_and_recoveries(np.zeros((2, 2)))


def test_gates_by_name_and_counts_in_a_set():
    g = rbw.CliffordGroup(2, gate_set="cx+sx")
    assert g.clifford_of_gate("cx") == g.clifford_of_gate(len(g.gates) - 1)
    assert g.clifford_of_matrix(g.gates[-1].unitary) == g.clifford_of_gate("cx")
    with pytest.raises(ValueError, match="the gates of cx\\+sx are sx I"):
        g.clifford_of_gate("CZ")
    with pytest.raises(IndexError):
        g.clifford_of_gate(len(g.gates))
    counts = g.gate_counts_per_clifford()
    assert set(counts) == set(g.gate_names) and counts["cx"] == 1.5
    roles = g.role_counts_per_clifford()
    assert roles["two_qubit"] == 1.5
    assert math.isclose(sum(counts.values()), g.gates_per_clifford())
    assert math.isclose(roles["pulse"] + roles["virtual"] + roles["two_qubit"], g.gates_per_clifford())
    assert g.decomposition(g.identity) == []
    assert g.gate_table.shape == (g.order, len(g.gates)) and not g.gate_table.flags.writeable


# --- downstream: designs, exports and the simulator speak the set ------------------------------

# Every set, with a qubit mapping that is not the identity.
MAPPED = [*((1, s, [2]) for s in SETS_1Q), *((2, s, [3, 1]) for s in SETS_2Q)]


def compiles(gate_set):
    """The compiles a set plays: listed, and virtual Z where it applies (not the any family)."""
    return [False] if gate_set.endswith("any") else [False, True]


def set_gate_lists(group, count, seed):
    """Random gate lists of the set whose product is not the identity."""
    rng = np.random.default_rng(seed)
    out = []
    while len(out) < count:
        gates = rng.integers(0, len(group.gates), rng.integers(3, 12)).tolist()
        if not rbw.equal_up_to_phase(products(group, [gates])[0], np.eye(group.dimension)):
            out.append(gates)
    return out


@pytest.mark.slow
@pytest.mark.parametrize("num_qubits,gate_set,qubits", MAPPED, ids=str)
def test_every_export_plays_the_sets_gate_lists(num_qubits, gate_set, qubits):
    import cirq
    import qiskit.qasm2
    import qiskit.qasm3
    from qiskit.quantum_info import Operator

    group = rbw.CliffordGroup(num_qubits, gate_set=gate_set)
    width = 1 + max(qubits)
    operations = {g.operation for g in group.gates} - {"id"}
    for virtual_z in compiles(gate_set):
        kw = {"virtual_z": virtual_z, "gate_set": gate_set}
        for gates in set_gate_lists(group, 6, seed=len(gate_set) + num_qubits):
            m = products(group, [gates])[0]
            # Qiskit's first qarg is its least significant bit, the package's last qubit.
            expected = Operator(np.eye(2**width)).compose(Operator(m), qargs=qubits[::-1])
            qc = rbw.to_qiskit(num_qubits, gates, qubits, **kw)
            exported = {
                "qiskit": qc,
                "openqasm3": qiskit.qasm3.loads(rbw.to_openqasm3(num_qubits, gates, qubits, **kw)),
                "openqasm2": qiskit.qasm2.loads(rbw.to_openqasm2(num_qubits, gates, qubits, **kw)),
            }
            for name, circuit in exported.items():
                assert Operator(circuit).equiv(expected), (gate_set, virtual_z, name, gates)
            # The set's own operations, directly (virtual Z: sx, x and rz between the two-qubit gates).
            played = set(qc.count_ops())
            assert played <= (operations | {"sx", "x", "rz"} if virtual_z else operations), played
            circuit = rbw.to_cirq(num_qubits, gates, qubits, **kw)
            u = circuit.unitary(qubit_order=[cirq.LineQubit(q) for q in qubits])
            assert rbw.equal_up_to_phase(u, m), (gate_set, virtual_z, "cirq", gates)


def test_openqasm_defines_what_its_include_lacks():
    gates = rbw.CliffordGroup(2, gate_set="ecr+any").decomposition(4321)
    text3 = rbw.to_openqasm3(2, gates, gate_set="ecr+any")
    text2 = rbw.to_openqasm2(2, gates, gate_set="ecr+any")
    assert "gate ecr a, b {" in text3 and "gate u(t0, t1, t2) a { U(t0, t1, t2) a; }" in text3
    assert "gate ecr a, b {" in text2 and "gate sx" not in text2
    assert "ecr q[0], q[1];" in text3 and "u(pi/2, " in text3
    rzz = rbw.to_openqasm2(
        2, [rbw.CliffordGroup(2, gate_set="rzz+sx").gate_names.index("rzz(pi/2)")], gate_set="rzz+sx"
    )
    assert "gate rzz(t) a, b {" in rzz and "rzz(pi/2) q[0], q[1];" in rzz
    # The default set's programs stay as they were: no definitions.
    assert "gate " not in rbw.to_openqasm3(2, [13, 3]) and "gate " not in rbw.to_openqasm2(2, [13, 3])


@pytest.mark.slow
@pytest.mark.parametrize("num_qubits,gate_set,qubits", MAPPED, ids=str)
def test_a_designs_circuits_play_its_set_clifford_by_clifford(num_qubits, gate_set, qubits):
    import qiskit.qasm3
    from qiskit.quantum_info import Operator

    group = rbw.CliffordGroup(num_qubits, gate_set=gate_set)
    two_qubit = next((g.operation for g in group.gates if g.role == "two_qubit"), None)
    design = rbw.design_experiment(group, [2, 5], 2, 11, interleaved=two_qubit)
    assert design.gate_set == gate_set
    if two_qubit:
        assert design.interleaved == group.clifford_of_gate(next(g.name for g in group.gates if g.role == "two_qubit"))
    width = 1 + max(qubits)
    for virtual_z in compiles(gate_set):
        design = dataclasses.replace(design, virtual_z=virtual_z)
        circuits = design.to_qiskit(qubits)
        texts = design.to_openqasm3(qubits)
        for s, qc, text in zip(design.sequences, circuits, texts):
            blocks = design.played_blocks(s)
            # One barrier between consecutive Cliffords (and one before the measurement).
            assert qc.count_ops().get("barrier", 0) == len(blocks)
            if two_qubit:
                k = next(i for i, g in enumerate(group.gates) if g.role == "two_qubit")
                counted = sum(group.decomposition(c).count(k) for c in design.played_cliffords(s))
                assert qc.count_ops().get(two_qubit, 0) == counted
            for circuit in (qc, qiskit.qasm3.loads(text)):
                bare = circuit.remove_final_measurements(inplace=False)
                assert Operator(bare).equiv(Operator(np.eye(2**width)))


def test_designs_in_a_set_save_and_load(tmp_path):
    group = rbw.CliffordGroup(2, gate_set="ecr+sx")
    design = rbw.design_experiment(group, [1, 3], 2, 5, interleaved="ecr")
    design.save(tmp_path / "ecr.json")
    loaded = rbw.RBDesign.load(str(tmp_path / "ecr.json"), group)
    assert loaded == design and loaded.gate_set == "ecr+sx"
    with pytest.raises(ValueError, match="designed in gate set 'ecr\\+sx', but the group given speaks 'cz\\+xy'"):
        rbw.RBDesign.load(str(tmp_path / "ecr.json"), rbw.CliffordGroup(2))
    # The default set's file is as before: no gate_set field, read as the default.
    default = rbw.design_experiment(rbw.CliffordGroup(2), [1, 3], 2, 5)
    default.save(tmp_path / "cz.json")
    assert '"gate_set"' not in (tmp_path / "cz.json").read_text()
    assert rbw.RBDesign.load(str(tmp_path / "cz.json"), rbw.CliffordGroup(2)).gate_set == "cz+xy"


@pytest.mark.parametrize(
    "gate_set,interleaved,error",
    [
        ("ecr+sx", "cz", "unknown gate name 'cz'; the gates of ecr\\+sx are"),
        ("rxx+any", "CZ", "unknown gate name 'CZ'; the gates of rxx\\+any are"),
        ("cz+xy", "ecr", "unknown gate name 'ecr'; the gates are"),
    ],
)
def test_an_interleaved_gate_outside_the_set_is_refused(gate_set, interleaved, error):
    with pytest.raises(ValueError, match=error):
        rbw.design_experiment(rbw.CliffordGroup(2, gate_set=gate_set), [1, 2], 2, 7, interleaved=interleaved)


def test_virtual_z_of_the_any_family_is_refused():
    group = rbw.CliffordGroup(2, gate_set="rxx+any")
    with pytest.raises(ValueError, match="use virtual_z=False"):
        rbw.design_experiment(group, [1], 1, 3, virtual_z=True)
    with pytest.raises(ValueError, match="use virtual_z=False"):
        group.gates_per_clifford(virtual_z=True)


@pytest.mark.parametrize("gate_set", [s for s in SETS_2Q if not s.endswith("any")])
def test_counts_per_clifford_are_the_sets_own(gate_set):
    group = rbw.CliffordGroup(2, gate_set=gate_set)
    roles = group.role_counts_per_clifford()
    pulses = group.gate_counts_per_clifford(virtual_z=True)
    two_qubit = next(g.operation for g in group.gates if g.role == "two_qubit")
    assert pulses.kind == "pulses" and pulses[two_qubit] == pytest.approx(roles["two_qubit"])
    if gate_set.endswith("sx"):
        # The sx family is played as it is decomposed: the virtual-Z compile adds no pulse.
        assert pulses.total == pytest.approx(roles["pulse"] + roles["two_qubit"])


def test_simulated_interleaved_ecr_recovers_the_injected_error():
    # Depolarising errors: p1 after each sx and x, p2 after each ECR; the
    # interleaved Clifford is one ECR, whose error is (1 - (1 - p2)) * 3/4.
    group = rbw.CliffordGroup(2, gate_set="ecr+sx")
    noise = rbw.NoiseModel(p1=0.001, p2=0.02, meas_1to0=0.02)
    lengths = [1, 3, 6, 10, 16, 25, 40]
    ref = rbw.design_experiment(group, lengths, 30, 2024)
    inter = rbw.design_experiment(group, lengths, 30, 2024, interleaved="ecr")
    assert group.decomposition(inter.interleaved) == [group.gate_names.index("ecr")]
    sim = rbw.Simulator(2, noise)
    shots = 2000
    y_ref = sim.counts(ref, shots, 1) / shots
    y_int = sim.counts(inter, shots, 2) / shots
    e = rbw.fit_interleaved(ref.sequence_lengths, y_ref, inter.sequence_lengths, y_int, 4)
    true = 0.75 * noise.p2
    assert abs(e.r - true) < 3 * e.r_err, (e.r, e.r_err, true)
    assert e.bounds[0] <= true <= e.bounds[1]
    # Without the ECR error the interleaved Clifford's error vanishes.
    assert rbw.expected_decay(group, rbw.NoiseModel(p1=0.001)) > rbw.expected_decay(group, noise)


def test_error_per_gate_names_the_sets_two_qubit_gate():
    group = rbw.CliffordGroup(2, gate_set="ecr+sx")
    noise = rbw.NoiseModel(p2=0.02)
    p = rbw.expected_decay(group, noise)
    fit = rbw.fit_decay(np.array([1.0, 2, 4, 8, 16, 32]), 0.25 + 0.7 * p ** np.array([1.0, 2, 4, 8, 16, 32]), 4)
    errors = rbw.error_per_gate(fit, group)
    assert set(errors.epg) == {"ecr"}
    # All of the error is the ECR's: EPC = n_ecr * EPG (first order).
    assert errors.epg["ecr"] * 1.5 == pytest.approx(fit.r)
    assert errors.epg["ecr"] == pytest.approx(0.75 * noise.p2, rel=0.05)


def test_digest_names_a_non_default_set_and_keeps_the_default():
    assert rbw.group_digest(rbw.CliffordGroup(1, gate_set="xy")) == rbw.group_digest(rbw.CliffordGroup(1))
    digests = {rbw.group_digest(rbw.CliffordGroup(1, gate_set=s)) for s in SETS_1Q}
    assert len(digests) == 3
