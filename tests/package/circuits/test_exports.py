"""Exports of gate lists and designs to OpenQASM 3 and 2, Qiskit and Cirq,
checked with the real libraries on random non-identity gate lists (a whole RB
sequence multiplies to the identity in any order and would prove nothing),
the time order they share, and the virtual-Z compilation."""

import random
import subprocess
import sys
from decimal import Decimal

import cirq
import numpy as np
import pytest
import qiskit
import qiskit.qasm2
import qiskit.qasm3
from qiskit.quantum_info import Operator

import qorvella_rb as rbw

# (num_qubits, package qubit k -> device qubit)
MAPPINGS = [(1, None), (1, [2]), (2, None), (2, [1, 0]), (2, [3, 1]), (2, [0, 4])]
IDENTITIES = ["drop", "id", rbw.Delay(40)]


def random_gate_lists(num_qubits, count, seed):
    """Gate lists whose product is not the identity, each with identity gates in it."""
    rng = random.Random(seed)
    num_gates = 7 if num_qubits == 1 else 14
    out = []
    while len(out) < count:
        gates = [rng.randrange(num_gates) for _ in range(rng.randrange(3, 16))] + [0]
        rng.shuffle(gates)
        m = rbw.sequence_matrix(num_qubits, gates)
        if not rbw.equal_up_to_phase(m, np.eye(2**num_qubits)):
            out.append(gates)
    return out


def expected_operator(num_qubits, gates, qubits, width):
    """The gate list's matrix placed on device qubits, as a Qiskit Operator:
    Qiskit's first qarg is its least significant bit, the package's last qubit."""
    qubits = list(range(num_qubits)) if qubits is None else qubits
    return Operator(np.eye(2**width)).compose(Operator(rbw.sequence_matrix(num_qubits, gates)), qargs=qubits[::-1])


def exported_operators(num_qubits, gates, qubits, **kw):
    """(name, Operator) of every export whose unitary Qiskit can take."""
    out = [
        ("qiskit", Operator(rbw.to_qiskit(num_qubits, gates, qubits, **kw))),
        ("openqasm3", Operator(qiskit.qasm3.loads(rbw.to_openqasm3(num_qubits, gates, qubits, **kw)))),
    ]
    if not isinstance(kw.get("identity"), rbw.Delay):
        out.append(("openqasm2", Operator(qiskit.qasm2.loads(rbw.to_openqasm2(num_qubits, gates, qubits, **kw)))))
    return out


@pytest.mark.parametrize(
    "virtual_z,identity", [(False, i) for i in IDENTITIES] + [(True, "drop")], ids=["drop", "id", "delay", "virtual_z"]
)
@pytest.mark.parametrize("num_qubits,qubits", MAPPINGS)
def test_exports_play_the_gate_lists_matrix(num_qubits, qubits, virtual_z, identity):
    kw = {"identity": identity, "virtual_z": virtual_z}
    for gates in random_gate_lists(num_qubits, 12, seed=num_qubits * 100 + len(str(qubits))):
        width = 1 + max(qubits or range(num_qubits))
        expected = expected_operator(num_qubits, gates, qubits, width)
        for name, op in exported_operators(num_qubits, gates, qubits, **kw):
            assert op.num_qubits == width, name
            assert op.equiv(expected), (name, gates)
        circuit = rbw.to_cirq(num_qubits, gates, qubits, **kw)
        order = [cirq.LineQubit(q) for q in (qubits or range(num_qubits))]
        # Cirq's qubit order puts its first qubit on the most significant bit, like the package's.
        assert rbw.equal_up_to_phase(circuit.unitary(qubit_order=order), rbw.sequence_matrix(num_qubits, gates)), gates


def test_the_obvious_qubit_mapping_is_qiskits_reversed(group44):
    # A Clifford whose matrix is not symmetric under exchanging the qubits.
    c = next(
        i
        for i in range(group44.order)
        if not rbw.equal_up_to_phase(
            group44.matrix(i), group44.matrix(i).reshape(2, 2, 2, 2).transpose(1, 0, 3, 2).reshape(4, 4)
        )
    )
    qc = rbw.to_qiskit(2, group44.decomposition(c))
    assert Operator(qc).reverse_qargs().equiv(Operator(group44.matrix(c)))
    assert not Operator(qc).equiv(Operator(group44.matrix(c)))


def test_identity_handling_in_the_exports():
    gates = [0, 5, 0]  # I, (X/2 on qubit 0), I
    dropped = rbw.to_qiskit(2, gates)
    assert dict(dropped.count_ops()) == {"rx": 1}
    assert dict(rbw.to_qiskit(2, gates, identity="id").count_ops()) == {"rx": 1, "id": 4}
    delayed = rbw.to_qiskit(2, gates, identity=rbw.Delay(35.5))
    delays = [i for i in delayed.data if i.operation.name == "delay"]
    assert len(delays) == 4 and {(i.operation.duration, i.operation.unit) for i in delays} == {(35.5, "ns")}
    assert "delay[35.5ns] q[1];" in rbw.to_openqasm3(2, gates, identity=rbw.Delay(35.5))
    assert len(qiskit.qasm3.loads(rbw.to_openqasm3(2, gates, identity=rbw.Delay(35.5))).count_ops()) == 2
    waits = [
        op
        for op in rbw.to_cirq(2, gates, identity=rbw.Delay(35.5)).all_operations()
        if isinstance(op.gate, cirq.WaitGate)
    ]
    assert len(waits) == 4 and {op.gate.duration for op in waits} == {cirq.Duration(nanos=35.5)}


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: rbw.to_openqasm2(1, [0, 1], identity=rbw.Delay(10)), "no delay"),
        (lambda: rbw.to_qiskit(1, [1], identity="idle"), "identity must be"),
        (lambda: rbw.to_qiskit(2, [1], virtual_z=True, identity="id"), "virtual_z"),
        (lambda: rbw.Delay(-1.0), "non-negative"),
        (lambda: rbw.Delay(float("nan")), "finite"),
        (lambda: rbw.to_qiskit(2, [13], [1, 1]), "distinct"),
        (lambda: rbw.to_qiskit(2, [13], [0]), "distinct"),
        (lambda: rbw.to_qiskit(1, [1], [-1]), "must be an int in 0\\.\\."),
        (lambda: rbw.to_cirq(2, [14]), "outside"),
    ],
)
def test_bad_export_arguments(call, error):
    with pytest.raises((ValueError, IndexError), match=error):
        call()


def test_numpy_gate_lists_and_qubits():
    gates = np.array([13, 5, 11, 2], dtype=np.int32)
    qubits = np.array([2, 0], dtype=np.int64)
    assert rbw.to_openqasm3(2, gates, qubits) == rbw.to_openqasm3(2, [13, 5, 11, 2], [2, 0])
    assert rbw.to_openqasm3(2, list(gates), qubits) == rbw.to_openqasm3(2, [13, 5, 11, 2], [2, 0])
    assert rbw.to_cirq(2, gates, (np.int16(2), np.uint8(0))) == rbw.to_cirq(2, [13, 5, 11, 2], [2, 0])


def test_cirq_puts_gates_of_both_qubits_in_one_moment():
    # In time: X/2 on qubit 0 and Y/2 on qubit 1 together, then CZ, then X on qubit 1.
    circuit = rbw.to_cirq(2, [2, 13, 11, 5])
    assert [len(m.operations) for m in circuit] == [2, 1, 1]


# --- time order -------------------------------------------------------------------------------


def evolve(num_qubits, played, state):
    """Applies played gates one after the other to a state vector."""
    for g in played:
        state = rbw.gate_matrix(num_qubits, g) @ state
    return state


@pytest.mark.parametrize("num_qubits", [1, 2])
def test_played_order_plays_the_list_from_its_end(num_qubits):
    start = np.zeros(2**num_qubits, dtype=complex)
    start[0] = 1
    for gates in random_gate_lists(num_qubits, 10, seed=7):
        after = evolve(num_qubits, rbw.played_order(gates), start)
        assert np.allclose(after, rbw.sequence_matrix(num_qubits, gates) @ start)


def test_rb_sequences_play_their_recovery_last(group):
    q = group.num_qubits
    start = np.zeros(group.dimension, dtype=complex)
    start[0] = 1
    design = rbw.design_experiment(group, [6], 8, 31, interleaved=1 if q == 1 else "CZ")
    moved = 0
    for s in design.sequences:
        assert s.played == tuple(reversed(s.gates)) + tuple(reversed(s.recovery))
        before_recovery = evolve(q, s.played[: len(s.gates)], start)
        moved += not np.isclose(abs(before_recovery[0]), 1)
        assert np.isclose(abs(evolve(q, s.played, start)[0]), 1)
        names = design.played_names(s)
        assert len(names) == len(s.played) and all(len(n) == q for n in names)
    assert moved > 0  # the random part alone leaves the start state


def test_played_names_per_qubit():
    assert rbw.played_names(2, [13, 5, 0, 12]) == [("I", "-Y/2"), ("I", "I"), ("X/2", "I"), ("CZ", "CZ")]
    assert rbw.played_names(1, [3, 6]) == [("-Y/2",), ("X/2",)]


# --- each Clifford on its own ----------------------------------------------------------------

PHYSICAL = {"x", "y", "rx", "ry", "sx", "cz"}


def own_pulses(num_qubits, gates, virtual_z):
    """The physical gates one Clifford plays on its own, by (name, package qubits), from
    first principles: its listed non-identity gates; with virtual Z, per qubit each run
    of single-qubit gates between the CZs that touch it needs no pulse when its product
    is diagonal, an x when anti-diagonal, else one sx."""
    names = rbw.gate_names(num_qubits)
    out = {}

    def add(key):
        out[key] = out.get(key, 0) + 1

    runs = [np.eye(2, dtype=complex) for _ in range(num_qubits)]

    def close(q):
        u = runs[q]
        if abs(u[0, 1]) > 1e-9:
            add(("x" if abs(u[0, 0]) < 1e-9 else "sx", (q,)))
        runs[q] = np.eye(2, dtype=complex)

    for g in reversed(gates):  # time order
        if g == 0:
            continue
        if names[g] == "CZ":
            if virtual_z:
                close(0)
                close(1)
            add(("cz", (0, 1)))
            continue
        factors = names[g].split(" ")
        q = 0 if num_qubits == 1 or factors[1] == "I" else 1
        one = rbw.gate_index(1, factors[q] if num_qubits == 2 else names[g])
        if virtual_z:
            runs[q] = rbw.gate_matrix(1, one) @ runs[q]
        else:
            add(({1: "x", 2: "y", 3: "rx", 4: "ry", 5: "rx", 6: "ry"}[one], (q,)))
    if virtual_z:
        for q in range(num_qubits):
            close(q)
    return out


def segments_of(circuit):
    """A Qiskit circuit's physical gates between barriers, by (name, qubits): one dict per segment."""
    segments = [{}]
    for inst in circuit.data:
        name = inst.operation.name
        if name == "barrier":
            segments.append({})
        elif name in PHYSICAL:
            key = (name, tuple(circuit.find_bit(q).index for q in inst.qubits))
            segments[-1][key] = segments[-1].get(key, 0) + 1
    return segments


def on_device(counts, qubits):
    return {(name, tuple(qubits[k] for k in qs)): n for (name, qs), n in counts.items()}


DESIGNS = [(1, None), (1, "X/2"), (2, None), (2, "CZ")]


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
@pytest.mark.parametrize("num_qubits,interleaved", DESIGNS)
def test_every_export_plays_each_clifford_on_its_own(group22, group44, num_qubits, interleaved, virtual_z):
    group = group22 if num_qubits == 1 else group44
    qubits = [2] if num_qubits == 1 else [3, 1]
    design = rbw.design_experiment(group, [1, 3, 8], 3, 40 + num_qubits, interleaved=interleaved, virtual_z=virtual_z)
    kw = {"virtual_z": virtual_z}  # given again: it agrees with the design's
    exports = {
        "qiskit": design.to_qiskit(qubits, **kw),
        "openqasm3": [qiskit.qasm3.loads(t) for t in design.to_openqasm3(qubits, **kw)],
        "openqasm2": [qiskit.qasm2.loads(t) for t in design.to_openqasm2(qubits, **kw)],
    }
    played_anything = 0
    for i, s in enumerate(design.sequences):
        timed = design.played_cliffords(s)
        assert timed[:-1] == list(reversed(s.cliffords))
        own = [on_device(own_pulses(num_qubits, group.decomposition(c), virtual_z), qubits) for c in timed]
        own[-1] = on_device(own_pulses(num_qubits, list(s.recovery), virtual_z), qubits)
        played_anything += sum(sum(o.values()) for o in own)
        for name, circuits in exports.items():
            # One segment per Clifford, then the measurement's: each Clifford's pulses stay in it.
            assert segments_of(circuits[i]) == [*own, {}], (name, s)
        # Cirq (no barriers): the same pulses in all; moments are checked below.
        cirq_ops = [op for m in design.to_cirq(qubits, **kw)[i][:-1] for op in m.operations]
        physical = [op for op in cirq_ops if not isinstance(op.gate, cirq.Rz)]
        assert len(physical) == sum(sum(o.values()) for o in own), s
    assert played_anything > 0  # a whole design that plays nothing would be a bug


@pytest.mark.parametrize(
    "num_qubits,gate_set,virtual_z,identity,interleaved",
    [
        (1, None, False, "id", None),
        (1, None, True, "drop", "X/2"),
        (1, "sx", True, "drop", None),
        (2, None, False, rbw.Delay(40), "CZ"),
        (2, None, True, "drop", None),
        (2, None, True, "drop", "CZ"),
        (2, "ecr-flipped+sx", True, "drop", None),
        (2, "iswap+sx", False, "drop", None),
    ],
)
def test_design_circuits_are_the_programs_they_lay_out(num_qubits, gate_set, virtual_z, identity, interleaved):
    # The exports code a design's units once per frame on entry; what they play
    # must be, operation for operation, the program laid out of its blocks.
    from qorvella_rb.circuits.export import cirq_circuit, openqasm, qiskit_circuit

    group = rbw.CliffordGroup(num_qubits, gate_set=gate_set) if gate_set else rbw.CliffordGroup(num_qubits)
    qubits = [4] if num_qubits == 1 else [3, 1]
    design = rbw.design_experiment(group, [0, 1, 2, 9], 3, 7, interleaved=interleaved, virtual_z=virtual_z)
    progs = design.programs(qubits, identity=identity)
    texts = design.to_openqasm3(qubits, identity=identity)
    circuits = design.to_qiskit(qubits, identity=identity)
    moments = design.to_cirq(qubits, identity=identity) if not isinstance(identity, rbw.Delay) else [None] * 12
    assert any(len(p.operations) > 4 for p in progs)
    for prog, text, qc, cc in zip(progs, texts, circuits, moments, strict=True):
        lines = text.splitlines()
        assert lines[1].startswith("// qorvella_rb ")
        assert "\n".join(lines[:1] + lines[2:]) + "\n" == openqasm(prog, 3)
        assert list(qc.data) == list(qiskit_circuit(prog).data)
        if cc is not None:
            assert cirq.Circuit(cc.moments) == cirq_circuit(prog)


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
@pytest.mark.parametrize("kind", ["rb", "purity"])
def test_simultaneous_circuits_are_the_programs_they_lay_out(kind, virtual_z):
    # Sets side by side are coded unit by unit, as one set is; what they play
    # must be the program laid out of every set's blocks.
    from qorvella_rb.circuits.export import cirq_circuit, openqasm, qiskit_circuit

    groups = [rbw.CliffordGroup(1, gate_set="sx"), rbw.CliffordGroup(2, gate_set="ecr+sx"), rbw.CliffordGroup(1)]
    sets = [[5], [3, 1], [0]]
    make = rbw.design_simultaneous if kind == "rb" else rbw.design_simultaneous_purity
    design = make(groups, sets, [1, 4] if kind == "purity" else [0, 1, 4], 2, 11, virtual_z=virtual_z)
    progs = design.programs()
    pairs = zip(progs, design.to_openqasm2(), design.to_qiskit(), design.to_cirq(), strict=True)
    assert any(len(p.operations) > 10 for p in progs)
    for prog, text, qc, cc in pairs:
        lines = text.split("\n")
        assert "\n".join(lines[:1] + lines[2:]) == openqasm(prog, 2)
        assert list(qc.data) == list(qiskit_circuit(prog).data)
        assert cirq.Circuit(cc.moments) == cirq_circuit(prog)


CIRQ_NAMES = {cirq.CZ: "cz", cirq.X: "x", cirq.X**0.5: "sx"}


@pytest.mark.parametrize("num_qubits", [1, 2])
def test_cirq_keeps_each_clifford_in_moments_of_its_own(group22, group44, num_qubits):
    group = group22 if num_qubits == 1 else group44
    design = rbw.design_experiment(group, [5], 2, 3, virtual_z=True)
    for s, circuit in zip(design.sequences, design.to_cirq()):
        # Label each qubit's operations, in time order, with the Clifford that plays them.
        queues = {q: [] for q in range(num_qubits)}
        for k, block in enumerate(design.played_blocks(s)):
            for op in block:
                for q in op.qubits:
                    queues[q].append((op.name, k))
        last = 0
        for moment in circuit[:-1]:
            cliffords = set()
            for op in moment.operations:
                name = CIRQ_NAMES.get(op.gate, "rz" if isinstance(op.gate, cirq.Rz) else None)
                for q in op.qubits:
                    played, k = queues[q.x].pop(0)
                    assert played == name
                    cliffords.add(k)
            # No moment holds two Cliffords, and the Cliffords come in order.
            assert len(cliffords) == 1 and min(cliffords) >= last
            last = min(cliffords)
        assert not any(queues.values())
        assert all(rbw.export.CLIFFORD_TAG in op.tags for m in circuit[:-1] for op in m.operations)
        # Cirq's merging transformers leave the tagged operations alone when told so.
        context = cirq.TransformerContext(tags_to_ignore=(rbw.export.CLIFFORD_TAG,))
        merged = cirq.merge_single_qubit_gates_to_phxz(circuit, context=context)
        assert sum(1 for _ in merged.all_operations()) == sum(1 for _ in circuit.all_operations())


def test_virtual_z_one_qubit_cliffords_play_at_most_one_pulse(group22):
    pulses = [group22.gates_per_clifford(virtual_z=True)]
    kinds = {}
    for c in range(24):
        own = own_pulses(1, group22.decomposition(c), True)
        kinds[tuple(sorted(name for name, _ in own))] = kinds.get(tuple(sorted(name for name, _ in own)), 0) + 1
    assert kinds == {(): 4, ("x",): 4, ("sx",): 16}
    assert pulses == [pytest.approx(20 / 24)]
    counts = group22.gate_counts_per_clifford(virtual_z=True)
    assert counts.kind == "pulses" and dict(counts) == pytest.approx({"sx": 16 / 24, "x": 4 / 24})
    listed = group22.gate_counts_per_clifford()
    assert listed.kind == "listed gates" and group22.gates_per_clifford() == 1.875


def test_two_qubit_pulses_per_clifford(group44):
    counts = group44.gate_counts_per_clifford(virtual_z=True)
    expected = {}
    for c in range(0, group44.order, 7):  # a fixed sample of the group: the same rule by first principles
        for (name, qs), n in own_pulses(2, group44.decomposition(c), True).items():
            key = "cz" if name == "cz" else (f"{name} I" if qs == (0,) else f"I {name}")
            expected[key] = expected.get(key, 0) + n
    total = len(range(0, group44.order, 7))
    assert dict(counts).keys() == expected.keys()
    for key, n in expected.items():
        assert counts[key] == pytest.approx(n / total, rel=0.05)
    assert counts["cz"] == pytest.approx(group44.gate_counts_per_clifford()["CZ"])
    assert group44.gates_per_clifford(virtual_z=True) == pytest.approx(sum(counts.values()))


BAD_ENTRIES = [[1.7], [True], ["3"], np.array([3.0]), [Decimal("1.9")], [np.bool_(True)]]


@pytest.mark.parametrize("gates", BAD_ENTRIES, ids=["float", "bool", "str", "float-array", "decimal", "np-bool"])
@pytest.mark.parametrize(
    "call",
    [
        lambda g: rbw.to_openqasm3(1, g),
        lambda g: rbw.to_openqasm2(1, g),
        lambda g: rbw.to_qiskit(1, g),
        lambda g: rbw.to_cirq(1, g, virtual_z=True),
        lambda g: rbw.played_names(1, g),
        lambda g: rbw.played_gates(1, g),
        lambda g: rbw.Simulator(1, rbw.NoiseModel()).survival(g),
    ],
    ids=["openqasm3", "openqasm2", "qiskit", "cirq", "played_names", "played_gates", "survival"],
)
def test_gate_entries_must_be_integers(call, gates):
    with pytest.raises(TypeError, match="gate"):
        call(gates)


# --- designs and chip-wide designs ------------------------------------------------------------------


def test_design_exports_one_measured_circuit_per_sequence(group44):
    design = rbw.design_experiment(group44, [2, 5], 2, 17, interleaved="CZ")
    circuits = design.to_qiskit([3, 1])
    assert [c.name for c in circuits] == [f"irb-{design.digest[:12]}-{k}" for k in range(4)]
    for text3, text2, qc, cc, s in zip(
        design.to_openqasm3([3, 1]), design.to_openqasm2([3, 1]), circuits, design.to_cirq([3, 1]), design.sequences
    ):
        for parsed in (qiskit.qasm3.loads(text3), qiskit.qasm2.loads(text2), qc):
            measures = [
                (parsed.find_bit(i.qubits[0]).index, parsed.find_bit(i.clbits[0]).index)
                for i in parsed.data
                if i.operation.name == "measure"
            ]
            assert measures == [(3, 0), (1, 1)]
            assert parsed.data[-3].operation.name == "barrier"
            assert parsed.count_ops().get("cz", 0) == s.all_gates.count(13)
        assert cc.has_measurements() and cirq.is_measurement(next(iter(cc[-1].operations)))
        assert [q.x for q in next(iter(cc[-1].operations)).qubits] == [3, 1]


def test_chip_wide_design(group22, group44):
    sets = [(0,), (np.int64(1), 2), (4, 3)]
    chip = rbw.design_simultaneous([group22, group44], sets, [1, 4, 9], 2, 123)
    assert chip.qubit_sets == ((0,), (1, 2), (4, 3))
    seeds = [rbw.derived_seed(123, k) for k in range(3)]
    assert len(set(seeds)) == 3
    for design, seed, qs in zip(chip.designs, seeds, chip.qubit_sets):
        assert design == rbw.design_experiment(group22 if len(qs) == 1 else group44, [1, 4, 9], 2, seed, qubits=qs)
    assert chip == rbw.design_simultaneous({1: group22, 2: group44}, sets, [1, 4, 9], 2, 123)
    for circuit in chip.to_cirq(identity="id"):  # every set plays something
        assert circuit.all_qubits() == {cirq.LineQubit(q) for q in range(5)}
        # Every set's last gate sits in the moment right before the measurement.
        for qs in chip.qubit_sets:
            on_set = [i for i, m in enumerate(circuit[:-1]) if m.operates_on([cirq.LineQubit(q) for q in qs])]
            assert max(on_set) == len(circuit) - 2
        assert [q.x for q in next(iter(circuit[-1].operations)).qubits] == [0, 1, 2, 4, 3]
    played = 0
    chip = rbw.design_simultaneous([group22, group44], sets, [1, 4, 9], 2, 123, virtual_z=True)
    for i, (text, qc) in enumerate(zip(chip.to_openqasm3(), chip.to_qiskit())):
        parsed = qiskit.qasm3.loads(text)
        assert Operator(parsed.remove_final_measurements(inplace=False)).equiv(Operator(np.eye(32)))
        assert parsed.count_ops() == qc.count_ops()
        # Every set plays each of its Cliffords' own pulses (the one-qubit set too).
        for design, qs in zip(chip.designs, chip.qubit_sets):
            s = design.sequences[i]
            own = [*(group22.decomposition(c) if len(qs) == 1 else group44.decomposition(c) for c in s.cliffords)]
            expected = sum(sum(own_pulses(len(qs), g, True).values()) for g in [*own, list(s.recovery)])
            on_set = [
                inst
                for inst in qc.data
                if inst.operation.name in PHYSICAL and {qc.find_bit(q).index for q in inst.qubits} <= set(qs)
            ]
            assert len(on_set) == expected
            played += expected if len(qs) == 1 else 0
    assert played > 0  # the one-qubit set plays pulses


@pytest.mark.parametrize(
    "sets,error",
    [
        ([(0,), (1, 0)], "overlap"),
        ([(0, 1, 2)], "3-qubit group"),
        ([], "empty"),
        ([(0, -1)], "must be an int in 0\\.\\."),
    ],
)
def test_bad_chip_wide_designs(group22, group44, sets, error):
    with pytest.raises(ValueError, match=error):
        rbw.design_simultaneous([group22, group44], sets, [1], 1, 0)


THREADS = """
import sys, threading
sys.setswitchinterval(1e-6)  # threads switch at almost every step: a half-built cache is seen
import qorvella_rb as rbw
from qorvella_rb.circuits.clifford_compile import PlayTable, decompositions, gate_operations

def together(work, count=16):
    start = threading.Barrier(count)
    out, errors = [None] * count, []
    def run(k):
        start.wait()
        try:
            out[k] = work(k)
        except Exception as e:
            errors.append(repr(e))
    threads = [threading.Thread(target=run, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors[:3]
    return out

def fresh_table():
    return PlayTable(2, decompositions(2, "cz+xy"), gate_operations(2, "cz+xy"), virtual_z=True)
"""

THREADED_CASES = {
    # The process's first exports (and again with the tables dropped): their
    # look-ups are built as the threads ask.
    "first exports": """
from qorvella_rb.circuits import clifford_compile
design = rbw.design_experiment(rbw.CliffordGroup(2), [1, 4, 16], 3, 5, virtual_z=True)
for _ in range(10):
    clifford_compile._element_table.cache_clear()
    texts = together(lambda k: design.to_openqasm3())
    assert all(t == design.to_openqasm3(virtual_z=True) for t in texts)
""",
    "element look-up": """
units = decompositions(2, "cz+xy")
for _ in range(20):
    table = fresh_table()
    found = together(lambda k: [table.element_of(units[i]) for i in range(k, len(units), 997)])
    assert found == [list(range(k, len(units), 997)) for k in range(16)]
""",
    "operation indices": """
for _ in range(20):
    table = fresh_table()
    together(lambda k: [table.op_ids(i) for i in range(k, len(table), 16)])
    assert len(set(table.operations)) == len(table.operations)
    assert all([table.operations[j] for j in table.op_ids(i)] == list(table.unit(i).ops) for i in range(len(table)))
""",
    # More qubit placements than a table keeps rendered: the threads evict one another's.
    "evictions": """
design = rbw.design_experiment(rbw.CliffordGroup(2), [1, 4, 16], 3, 5)
design.to_openqasm3()
for _ in range(5):
    together(lambda k: [design.to_openqasm3([k, 16 + k + r]) for r in range(6)])
""",
}


@pytest.mark.parametrize("case", THREADED_CASES)
def test_threads_asking_at_once_see_every_cache_whole(case):
    # A fresh process, so the caches are cold when the threads, started at once, ask.
    done = subprocess.run(
        [sys.executable, "-c", THREADS + THREADED_CASES[case]], capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr[-3000:]


def test_the_package_imports_without_qiskit_and_cirq():
    code = (
        "import sys, qorvella_rb; "
        "assert not {'qiskit', 'cirq'} & {m.split('.')[0] for m in sys.modules}, sorted(sys.modules)"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def rz_frames(num_qubits):
    """Every product of rz by quarter turns on the package's qubits (the frames a prefix may carry)."""
    turns = [np.diag([1, np.exp(1j * k * np.pi / 2)]) for k in range(4)]
    if num_qubits == 1:
        return turns
    return [np.kron(a, b) for a in turns for b in turns]


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
@pytest.mark.parametrize("num_qubits,interleaved,qubits", [(1, None, [2]), (2, "CZ", [3, 1]), (2, None, [0, 2])])
def test_design_circuits_play_their_cliffords_in_time_order(
    group22, group44, num_qubits, interleaved, qubits, virtual_z
):
    """Up to the recovery, a circuit is the product of its random Cliffords in time order
    (up to the Z frames it carries on); with the recovery, the identity: by Qiskit's
    Operator and cirq.unitary, on mapped qubits."""
    group = group22 if num_qubits == 1 else group44
    design = rbw.design_experiment(group, [2, 5], 2, 9, interleaved=interleaved, virtual_z=virtual_z)
    width = max(qubits) + 1
    frames = rz_frames(num_qubits)
    for s, qc, cc in zip(
        design.sequences, design.to_qiskit(qubits, virtual_z=virtual_z), design.to_cirq(qubits, virtual_z=virtual_z)
    ):
        body = qc.remove_final_measurements(inplace=False)
        assert Operator(body).equiv(Operator(np.eye(2**width)))
        cut = max(i for i, inst in enumerate(body.data) if inst.operation.name == "barrier")
        prefix = body.copy_empty_like()
        for inst in body.data[:cut]:
            prefix.append(inst)
        # In time the last of `cliffords` plays first: the prefix is C1 · C2 · ... · Cm as matrices.
        product = rbw.sequence_matrix(num_qubits, list(s.gates))
        assert any(
            Operator(prefix).equiv(
                expected_operator(num_qubits, [], qubits, width).compose(Operator(f @ product), qargs=qubits[::-1])
            )
            for f in frames
        ), s
        line = [cirq.LineQubit(q) for q in qubits]
        unitary = cirq.Circuit(cc[:-1]).unitary(qubit_order=line)
        assert rbw.equal_up_to_phase(unitary, np.eye(2**num_qubits))
