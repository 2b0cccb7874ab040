"""Layer fidelity: chains in coupling maps, seeded designs, their exported
circuits (checked through Qiskit's Operator and Cirq's unitary), results from
counts in the stated bit order, the analysis against the exact product-noise
simulation's injected fidelities, and the refusals of bad input."""

import dataclasses
import itertools
import json
import math
import random
import sys

import cirq
import numpy as np
import pytest
import qiskit.qasm2
import qiskit.qasm3
from qiskit.quantum_info import Operator

import qorvella_rb as rbw
from qorvella_rb.design.sequences import _uniform_index
from qorvella_rb.layer_fidelity import chain as chain_module
from qorvella_rb.layer_fidelity.chain import chain_layers, checked_layers
from qorvella_rb.layer_fidelity.design import _tensor_table, draw_one_qubit_cliffords
from qorvella_rb.layer_fidelity.results import site_positions
from qorvella_rb.layer_fidelity.simulation import _one_qubit_cliffords


def assert_chain(edges, chain, n):
    coupled = {frozenset(e) for e in edges}
    assert len(chain) == n and len(set(chain)) == n
    assert all(frozenset(p) in coupled for p in zip(chain, chain[1:]))


def grid(rows, cols):
    return [(r * cols + c, r * cols + c + 1) for r in range(rows) for c in range(cols - 1)] + [
        (r * cols + c, (r + 1) * cols + c) for r in range(rows - 1) for c in range(cols)
    ]


def heavy_hex_like(rows, cols):
    """Rows of `cols` qubits joined by bridge qubits at alternating columns, as on heavy-hex chips."""
    edges, n = [], rows * cols
    edges += [(r * cols + c, r * cols + c + 1) for r in range(rows) for c in range(cols - 1)]
    for r in range(rows - 1):
        for c in range(r % 2 * 2, cols, 4):
            edges += [(r * cols + c, n), (n, (r + 1) * cols + c)]
            n += 1
    return edges


# --- chains --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "edges,n",
    [
        ([(0, 1), (1, 2), (2, 3), (3, 4)], 5),
        ([(1, 0), (0, 1), (2, 1), (3, 2)], 4),  # a directed map lists both directions
        (grid(4, 4), 16),
        (grid(3, 5), 9),
        (heavy_hex_like(7, 15), 100),
    ],
    ids=["line", "directed", "grid-hamiltonian", "grid-part", "heavy-hex-100"],
)
def test_find_chain_finds_a_simple_path(edges, n):
    assert_chain(edges, rbw.find_chain(edges, n), n)


def test_find_chain_avoids_bad_edges():
    ring = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 0)]
    for bad in range(6):
        errors = {e: (0.3 if k == bad else 0.01) for k, e in enumerate(ring)}
        chain = rbw.find_chain(ring, 6, errors)
        assert_chain(ring, chain, 6)
        assert frozenset(ring[bad]) not in {frozenset(p) for p in zip(chain, chain[1:])}
    # A sequence aligned with the edges is the same.
    assert rbw.find_chain(ring, 6, [0.3, 0.01, 0.01, 0.01, 0.01, 0.01]) == rbw.find_chain(
        ring, 6, {(1, 0): 0.3, **{e: 0.01 for e in ring[1:]}}
    )


@pytest.mark.parametrize(
    "edges,n,errors,message",
    [
        ([(0, 1), (0, 2), (0, 3)], 4, None, "no chain of 4 qubits \\(searched every"),
        ([(0, 1), (1, 2), (3, 4), (4, 5)], 4, None, "largest connected part has 3"),
        ([(0, 1), (1, 2)], 1, None, "at least 2 qubits"),
        ([(0, 0)], 2, None, "two distinct qubits"),
        ([(0, 1), (1, 2)], 3, [0.1], "1 errors for 2 edges"),
        ([(0, 1), (1, 2)], 3, [0.1, 1.5], "must lie in \\[0, 1\\]"),
        ([(0, 1), (1, 2)], 3, {(0, 1): 0.1}, "no error for edge \\(1, 2\\)"),
    ],
)
def test_find_chain_refuses(edges, n, errors, message):
    with pytest.raises(ValueError, match=message):
        rbw.find_chain(edges, n, errors)


def test_find_chain_says_when_its_budget_ran_out():
    with pytest.raises(ValueError, match="within 10 search steps; one may exist"):
        rbw.find_chain(grid(5, 5), 25, budget=10)


def random_map(seed, qubits, density):
    rng = random.Random(seed)
    return rng, [e for e in itertools.combinations(range(qubits), 2) if rng.random() < density]


@pytest.mark.parametrize(
    "errors,n,expected",
    [
        ("distinct", 12, [8, 9, 1, 4, 6, 13, 0, 7, 10, 11, 12, 5]),
        ("tied", 12, [2, 3, 9, 8, 11, 0, 7, 5, 6, 4, 1, 10]),
        (None, 14, [2, 3, 8, 9, 4, 1, 13, 0, 7, 12, 5, 6, 10, 11]),
    ],
)
def test_find_chain_keeps_its_choices(errors, n, expected):
    # The chains the search has always returned on these maps: a faster search tries the same order.
    rng, edges = random_map(11, 14, 0.4)
    distinct = [round(rng.uniform(0.001, 0.05), 4) for _ in edges]
    tied = [rng.choice([0.01, 0.02]) for _ in edges]
    given = {"distinct": distinct, "tied": tied, None: None}[errors]
    assert rbw.find_chain(edges, n, given) == expected


def traced_steps(call):
    """call() and the number of trace events (calls, lines, returns) it makes
    in the chain module: a count of its work that does not depend on the machine."""
    path = chain_module.__file__
    count = 0

    def local(frame, event, arg):
        nonlocal count
        count += 1
        return local

    def start(frame, event, arg):
        return local(frame, event, arg) if frame.f_code.co_filename == path else None

    sys.settrace(start)
    try:
        result = call()
    finally:
        sys.settrace(None)
    return result, count


@pytest.mark.parametrize("qubits,n,budget", [(100, 100, 300), (160, 4, 10**6)])
def test_find_chain_work_is_bounded_by_its_budget(qubits, n, budget):
    # All-to-all and weighted: ordering a qubit's neighbours once looked at
    # each neighbour's neighbours, degree^2 per step whatever the budget.
    rng, edges = random_map(3, qubits, 1.0)
    errors = [rng.uniform(0.001, 0.05) for _ in edges]
    found, steps = traced_steps(lambda: rbw.find_chain(edges, n, errors, budget=budget))
    assert_chain(edges, found, n)
    extensions = min(budget, qubits * (n - 1))
    assert steps <= 40 * (extensions * (qubits - 1) + len(edges))


@pytest.mark.parametrize("table", ["one-qubit Cliffords", "tensor products"])
def test_the_simulations_kept_tables_cannot_be_made_writeable(table):
    # Kept for the process: a flag set back and a write would change every later simulation.
    array = {"one-qubit Cliffords": lambda: _one_qubit_cliffords(0.01, "xy"), "tensor products": _tensor_table}[table]()
    before = array.copy()
    targets = [array]
    while isinstance(targets[-1].base, np.ndarray):
        targets.append(targets[-1].base)
    for target in targets:
        with pytest.raises(ValueError):
            target.flags.writeable = True
    assert np.array_equal(array, before)


def test_layers_of_a_chain():
    a, b = chain_layers([7, 3, 5, 1, 8])
    assert a.pairs == ((7, 3), (5, 1)) and a.lone == (8,)
    assert b.pairs == ((3, 5), (1, 8)) and b.lone == (7,)
    assert len(chain_layers([4, 2])) == 1


@pytest.mark.parametrize(
    "layers,message",
    [
        ([[(0, 1), (1, 2)]], "overlap on qubit 1"),
        ([[(0, 9)]], "qubit 9, which is not on the chain"),
        ([[(0, 1)], []], "layer 1 has no pair"),
        ([[(2, 2)]], "two distinct qubits"),
        ([], "at least one layer"),
    ],
)
def test_given_layers_are_checked(layers, message):
    with pytest.raises(ValueError, match=message):
        checked_layers([0, 1, 2, 3], layers)


# --- design ---------------------------------------------------------------------------------


def test_draws_follow_the_package_rule():
    rng = random.Random(1234)
    expected = [_uniform_index(rng, 24) for _ in range(5000)]
    assert draw_one_qubit_cliffords(1234, 5000).tolist() == expected


@pytest.fixture(scope="module")
def small():
    return rbw.design_layer_fidelity([3, 1, 0, 2], [1, 2, 5], 2, seed=11)


def test_design_is_reproducible_and_seeded(small, tmp_path):
    again = rbw.design_layer_fidelity([3, 1, 0, 2], [1, 2, 5], 2, seed=11)
    assert again == small
    assert rbw.design_layer_fidelity([3, 1, 0, 2], [1, 2, 5], 2, seed=12) != small
    assert [(c.layer, c.length, c.sample) for c in small.circuits][:4] == [(0, 1, 0), (0, 1, 1), (0, 2, 0), (0, 2, 1)]
    assert small.num_edges == 3 and small.gate_set == "cz+xy"
    path = tmp_path / "lf.json"
    small.save(str(path))
    assert rbw.LayerFidelityDesign.load(str(path)) == small


@pytest.mark.parametrize(
    "edit,message",
    [
        (lambda c: c.__setitem__("cliffords", [(c["cliffords"][0] + 1) % 24] + c["cliffords"][1:]), "follow from seed"),
        (lambda c: c.__setitem__("pair_recoveries", [[13]] + c["pair_recoveries"][1:]), "not the inverses"),
        (lambda c: c.pop("lone_recoveries"), "'lone_recoveries' of circuit 3 is missing"),
    ],
)
def test_a_damaged_saved_design_is_refused(small, tmp_path, edit, message):
    path = tmp_path / "lf.json"
    small.save(str(path))
    body = json.loads(path.read_text())
    edit(body["circuits"][3])
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match=message):
        rbw.LayerFidelityDesign.load(str(path))


@pytest.mark.parametrize(
    "kwargs,message",
    [
        ({"gate_set": "ecr+xyz"}, "unknown gate set 'ecr\\+xyz' for 2 qubits"),
        ({"gate_set": {(0, 1): "ecr+sx", (1, 2): "ecr+any"}}, "differ: every pair plays one two-qubit gate"),
        (
            {"gate_set": {(0, 1): "ecr+sx", (2, 1): "ecr+sx"}},
            "no set for pair \\(1, 2\\) \\(it has the pair the other way",
        ),
        (
            {"gate_set": {(0, 1): "cz+xy", (1, 2): "cz+xy", (0, 2): "cz+xy"}},
            "names pair \\(0, 2\\), which is in no layer",
        ),
        ({"layers": [[(0, 1), (1, 2)]]}, "overlap"),
        ({"chain": [0, 1, 1]}, "repeats"),
        ({"lengths": [0, 2]}, "at least 1 step"),
        ({"samples": 0}, r"samples must be an int in 1\.\."),
    ],
)
def test_bad_designs_are_refused(kwargs, message):
    args = {"chain": [0, 1, 2], "lengths": [1, 2], "samples": 1, "seed": 0, **kwargs}
    with pytest.raises(ValueError, match=message):
        rbw.design_layer_fidelity(args.pop("chain"), args.pop("lengths"), args.pop("samples"), args.pop("seed"), **args)


def unmeasured(circuit):
    qc = circuit.copy()
    qc.remove_final_measurements()
    return qc


@pytest.mark.parametrize("virtual_z", [False, True])
def test_every_circuit_undoes_itself(small, virtual_z):
    """Each exported circuit (steps, then recoveries) is the identity up to phase
    on the chain's qubits, through Qiskit's Operator of the Qiskit, OpenQASM 3 and
    OpenQASM 2 exports; and its steps alone are not (the check can fail)."""
    small = dataclasses.replace(small, virtual_z=virtual_z)
    width = max(small.chain) + 1
    qasm3 = small.to_openqasm3()
    qasm2 = small.to_openqasm2()
    for k, qc in enumerate(small.to_qiskit()):
        for circuit in (qc, qiskit.qasm3.loads(qasm3[k]), qiskit.qasm2.loads(qasm2[k])):
            op = Operator(unmeasured(circuit))
            assert rbw.equal_up_to_phase(op.data, np.eye(2**width)), (k, small.circuits[k])
    # Without the recoveries, the steps of a long circuit are far from the identity.
    last = small.programs()[-1]
    layer = small.layers[small.circuits[-1].layer]
    steps = [op for block in last.blocks[:-1] for lay in block for op in lay]  # the last block: the recoveries
    assert sum(op.name == "cz" for op in steps) == 5 * len(layer.pairs)
    assert not rbw.equal_up_to_phase(_operator_of(steps, width), np.eye(2**width))


def _operator_of(ops, width):
    qc = qiskit.QuantumCircuit(width)
    for op in ops:
        getattr(qc, op.name)(*(() if op.param is None else (op.param,)), *op.qubits)
    return Operator(qc).data


def test_each_pair_is_undone_on_its_own(small):
    """A pair's marginal: its steps and recovery alone, taken from the exported
    circuit, multiply to the identity (the lone qubit likewise)."""
    for k, qc in enumerate(small.to_qiskit()):
        layer = small.layers[small.circuits[k].layer]
        for site in [*layer.pairs, *((q,) for q in layer.lone)]:
            sub = qiskit.QuantumCircuit(qc.num_qubits)
            for inst in unmeasured(qc).data:
                touched = {qc.find_bit(q).index for q in inst.qubits}
                if inst.operation.name != "barrier" and touched <= set(site):
                    sub.append(inst.operation, [qc.find_bit(q).index for q in inst.qubits])
            assert rbw.equal_up_to_phase(Operator(sub).data, np.eye(2**qc.num_qubits)), (k, site)


def test_cirq_export_undoes_itself(small):
    for circuit in dataclasses.replace(small, virtual_z=True).to_cirq()[-3:]:
        body = cirq.Circuit(m for m in circuit.moments if not any(cirq.is_measurement(op) for op in m))
        u = cirq.unitary(body)
        assert rbw.equal_up_to_phase(u, np.eye(u.shape[0]))


def test_steps_are_compiled_on_their_own(small):
    """With virtual Z, every step's pulses are its own Cliffords' compiled pulses:
    nothing merged across steps, and barriers between them."""
    from qorvella_rb.circuits.clifford_compile import element_table, played_blocks

    table = element_table(1, True)
    own = [rbw.pulse_count(op for block in played_blocks(table, [c]) for op in block) for c in range(24)]
    for c, prog in zip(small.circuits, dataclasses.replace(small, virtual_z=True).programs()):
        steps = [op for block in prog.blocks[:-1] for lay in block for op in lay]  # the last block: the recoveries
        assert rbw.pulse_count(steps) == sum(own[x] for x in c.cliffords)
        assert len(prog.blocks) == 2 * c.length + 1 and prog.barriers == (tuple(sorted(small.chain)),)
    qasm = small.to_openqasm3()[-1]
    assert qasm.count("barrier") == 2 * small.circuits[-1].length + 1


@pytest.mark.parametrize(
    "chain,lengths,identity,virtual_z,gate_set",
    [
        ([3, 1, 0, 2], [1, 2, 5], "drop", False, None),
        ([3, 1, 0, 2], [1, 2, 5], "drop", True, None),
        ([3, 1, 0, 2, 6], [3], "id", False, None),
        ([3, 1, 0, 2, 6], [3], rbw.Delay(40), False, None),
        ([4, 1], [400], "drop", False, None),  # steps where both qubits play nothing
        # Directed ECR, two pairs played flipped: recoveries of several gates per pair.
        ([3, 1, 0, 2], [1, 2, 5], "drop", True, {(3, 1): "ecr+sx", (0, 2): "ecr-flipped+sx", (1, 0): "ecr-flipped+sx"}),
        ([3, 1, 0, 2], [3], "id", False, "iswap+xy"),
    ],
)
def test_exports_play_the_reference_layout(chain, lengths, identity, virtual_z, gate_set):
    """The exports (from the coded layout) give what the operation-by-operation
    program gives through the generic renderers: the same operations in the same
    order, the same OpenQASM text, Qiskit instructions and Cirq moments."""
    from qorvella_rb.circuits.export import LAYER_END, cirq_circuit, coded, openqasm, qiskit_circuit
    from qorvella_rb.layer_fidelity.circuits import layer_fidelity_coded

    design = rbw.design_layer_fidelity(chain, lengths, 2, seed=13, gate_set=gate_set, virtual_z=virtual_z)
    kw = {"identity": identity, "virtual_z": virtual_z}
    progs = design.programs(**kw)
    fast = layer_fidelity_coded(design, **kw)

    def played(p):
        return [None if c == LAYER_END else p.operations[c] for c in p.codes.tolist()]

    assert [played(coded(p)) for p in progs] == [played(p) for p in fast]
    if len(chain) == 2:
        # The case the layout must leave out: a step whose Cliffords are all the identity.
        e = rbw.CliffordGroup(1).identity
        assert any(row == [e, e] for c in design.circuits for row in c.clifford_array(2).tolist())

    def uncommented(text):  # the second line, the circuit's name and facts, taken out
        lines = text.split("\n")
        assert lines[1].startswith("// qorvella_rb {")
        return "\n".join(lines[:1] + lines[2:])

    if not isinstance(identity, rbw.Delay):
        assert [uncommented(t) for t in design.to_openqasm2(**kw)] == [openqasm(p, 2) for p in progs]
    assert [uncommented(t) for t in design.to_openqasm3(**kw)] == [openqasm(p, 3) for p in progs]
    names = [f"lf-{design.digest[:12]}-{k}" for k in range(len(design.circuits))]
    for qc, p, name in zip(design.to_qiskit(**kw), progs, names):
        reference = qiskit_circuit(p, name)
        assert qc.name == name and list(qc.data) == list(reference.data) and qc == reference
    assert [c.moments for c in design.to_cirq(**kw)] == [cirq_circuit(p).moments for p in progs]


# --- results -------------------------------------------------------------------------------


def test_count_keys_follow_the_stated_bit_order():
    design = rbw.design_layer_fidelity([7, 3, 5], [1, 2, 3, 4], 1, seed=0)
    # "001", 1 and "0x1" are one outcome: chain[0] = qubit 7 (the rightmost character, the bit of value 1) read 1.
    for key in ("001", 1, "0x1"):
        one = rbw.LayerFidelityResults.from_counts(design, [{key: 1, "000": 1}] * 8)
        assert one.survival_values[0] == (0.5, 1.0)  # pair (7, 3) not 00 once; lone qubit 5 always 0
    # Layer 0: pair (7, 3), lone 5; layer 1: pair (3, 5), lone 7.
    counts = [{"100": 30, "001": 50, "000": 20}] * 8
    results = rbw.LayerFidelityResults.from_counts(design, counts)
    assert site_positions(design, 0) == [(0, 1), (2,)]
    assert results.survival_values[0] == (0.5, 0.7)  # 00 on (7, 3): "100" and "000"; 0 on 5: "001", "000"
    assert results.survival_values[4] == (0.7, 0.5)  # 00 on (3, 5): "001", "000"; 0 on 7: "100", "000"


def test_measurement_arrays_give_the_same_results_as_counts():
    """Cirq's measurement arrays (column k = chain qubit k), checked against the
    same shots as Qiskit count keys, and a real Cirq run of the exported circuits."""
    design = rbw.design_layer_fidelity([7, 3, 5], [1, 2, 3, 4], 1, seed=0)
    shots = [(0, 0, 1)] * 30 + [(1, 0, 0)] * 50 + [(0, 0, 0)] * 20  # columns: qubits 7, 3, 5
    from_arrays = rbw.LayerFidelityResults.from_measurements(design, [np.array(shots)] * 8)
    key = {(0, 0, 1): "100", (1, 0, 0): "001", (0, 0, 0): "000"}
    counts = {key[s]: shots.count(s) for s in key}
    assert from_arrays == rbw.LayerFidelityResults.from_counts(design, [counts] * 8)
    runs = [cirq.Simulator(seed=1).run(c, repetitions=20).measurements["c"] for c in design.to_cirq()]
    noiseless = rbw.LayerFidelityResults.from_measurements(design, runs)
    assert all(p == 1.0 for row in noiseless.survival_values for p in row)
    with pytest.raises(ValueError, match="must be \\(shots, 3\\) for the chain's qubits"):
        rbw.LayerFidelityResults.from_measurements(design, [np.zeros((5, 4), dtype=int)] * 8)


@pytest.mark.parametrize(
    "counts,message",
    [
        ([{"0000": 10}] * 8, "no string of 3 bits"),
        ([{"000": 10}] * 7, "one count dictionary per circuit \\(8\\), got 7"),
        ({"000": 10}, "got one mapping"),
        ([{"000": -1}] * 8, "must be an int in 0\\.\\."),
        ([{8: 1}] * 8, "no outcome of 3 bits"),
        ([{}] * 8, "no shots"),
    ],
)
def test_bad_counts_are_refused(counts, message):
    design = rbw.design_layer_fidelity([7, 3, 5], [1, 2, 3, 4], 1, seed=0)
    with pytest.raises(ValueError, match=message):
        rbw.LayerFidelityResults.from_counts(design, counts)


def test_results_for_another_design_are_refused(small, tmp_path):
    other = rbw.design_layer_fidelity([0, 1, 2, 3], [1, 2, 5], 2, seed=11)
    results = rbw.LayerFidelitySimulator(small, rbw.ChainNoise(0.01, 0.02)).results(shots=100)
    with pytest.raises(ValueError, match="results are for chain"):
        rbw.layer_fidelity_report(other, results)
    path = tmp_path / "r.json"
    results.save(path)
    assert rbw.LayerFidelityResults.load(path) == results


# --- analysis against the simulation's injected values -----------------------------------


def noisy_chain(n, seed):
    rng = random.Random(seed)
    chain = list(range(n))
    p1 = {q: rng.uniform(0.0005, 0.003) for q in chain}
    p2 = {(a, b): rng.uniform(0.005, 0.03) for a, b in zip(chain, chain[1:])}
    return chain, rbw.ChainNoise(p1, p2)


@pytest.fixture(scope="module")
def simulated():
    chain, noise = noisy_chain(8, 3)
    # Long enough for the lone qubits' slow decay to show (else its fit is held at B = 0).
    design = rbw.design_layer_fidelity(chain, [2, 4, 8, 16, 32, 64, 128, 256], 12, seed=5)
    sim = rbw.LayerFidelitySimulator(design, noise)
    return design, sim


@pytest.mark.parametrize("shots", [None, 2000], ids=["exact", "sampled"])
def test_the_analysis_recovers_the_injected_values_within_their_errors(simulated, shots):
    """From exact survivals (only the random sequences' spread) and from sampled
    counts: every site's F, LF and EPLG agree with the injected values within
    their stated errors, and the errors are small against the infidelities."""
    design, sim = simulated
    report = rbw.layer_fidelity_report(design, sim.results(shots=shots, seed=9))
    injected = sim.expected_process_fidelities()
    assert [(s.layer, s.qubits) for s in report.sites] == [(k, q) for k, q, _ in injected]
    pulls = [(s.process_fidelity - f) / s.process_fidelity_err for s, (_, _, f) in zip(report.sites, injected)]
    assert max(abs(p) for p in pulls) < 3.5, pulls
    assert abs(report.layer_fidelity - sim.expected_layer_fidelity()) < 3 * report.layer_fidelity_err
    assert abs(report.eplg - sim.expected_eplg()) < 3 * report.eplg_err
    assert 0 < report.eplg_err < 0.1 * report.eplg
    assert not report.warnings


@pytest.mark.parametrize(
    "lengths, flagged",
    [([1, 2, 4, 8, 16, 32, 64], False), ([1, 2, 4, 8, 16], True)],
    ids=["left-out", "kept"],
)
def test_short_lengths_are_left_out_of_the_pairs_fits_or_flagged(lengths, flagged):
    """The shortest lengths lie off a pair's decay (the twirl is not complete
    yet). With 4 lengths of 4 steps or more the pairs' fits start there and LF
    is right; with fewer they keep length 1, whose bias is larger than the
    random sequences' spread, and the report says so."""
    chain, noise = noisy_chain(4, 3)
    design = rbw.design_layer_fidelity(chain, lengths, 40, seed=6)
    sim = rbw.LayerFidelitySimulator(design, noise)
    report = rbw.layer_fidelity_report(design, sim.results())
    assert any("length 1 lies off the decay" in w for w in report.warnings) == flagged
    pull = (report.layer_fidelity - sim.expected_layer_fidelity()) / report.layer_fidelity_err
    assert pull < -2 if flagged else abs(pull) < 2


def test_lone_qubits_lf_and_eplg_errors_cover_at_few_sequences():
    """Seeded coverage at 3 sequences per length and 100 shots (the harness's
    smallest size, docs/coverage.md): the z-scores of the lone qubits' F, of
    LF and of EPLG against the simulator's truth spread as their stated errors
    say. A lone qubit's free A and B made its error 2.2 times too wide (sd of
    z 0.45, LF's 0.64); B held at 1/2 gives it right."""
    chain, lengths, noise = [0, 1, 2, 3], [2, 4, 8, 16, 32, 64, 128], rbw.ChainNoise(p1=0.001, p2=0.01)
    truth = rbw.LayerFidelitySimulator(rbw.design_layer_fidelity(chain, lengths, 1, 0), noise)
    lone = {f for _, q, f in truth.expected_process_fidelities() if len(q) == 1}
    assert len(lone) == 1
    z: dict[str, list[float]] = {"lone": [], "lf": [], "eplg": []}
    for seed in range(80):
        design = rbw.design_layer_fidelity(chain, lengths, 3, seed)
        report = rbw.layer_fidelity_report(design, rbw.LayerFidelitySimulator(design, noise).results(100, seed))
        z["lone"] += [(s.process_fidelity - min(lone)) / s.process_fidelity_err for s in report.qubit_fidelities]
        z["lf"].append((report.layer_fidelity - truth.expected_layer_fidelity()) / report.layer_fidelity_err)
        z["eplg"].append((report.eplg - truth.expected_eplg()) / report.eplg_err)
    for name, values in z.items():
        a = np.array(values)
        assert 0.75 < a.std() < 1.25, (name, a.std())
        assert 0.9 <= np.mean(np.abs(a) < 2) and 0.55 <= np.mean(np.abs(a) < 1) <= 0.82, name


def read_out(design, survivals, e01, e10):
    """Exact survivals with every lone qubit read through an asymmetric read-out
    (P(1|0) = e01, P(0|1) = e10); the pairs' survivals as they were."""
    rows = []
    for circuit, row in zip(design.circuits, survivals):
        sites = site_positions(design, circuit.layer)
        rows.append([(1 - e01) * v + e10 * (1 - v) if len(s) == 1 else v for s, v in zip(sites, row)])
    return rbw.LayerFidelityResults.from_survivals(design, rows)


def test_a_lone_qubits_offset_is_held_at_its_read_out_floor():
    """Held at 1/2, an asymmetric read-out (B = 0.52 here) makes a lone qubit's
    1 - F low by about (B - 1/2)/A, 4% here, far beyond its error on exact
    survivals; held at the floor the calibration gives, F is right; fitted
    freely, right but with an error 25 times larger."""
    chain, lengths, noise = [0, 1, 2, 3], [2, 4, 8, 16, 32, 64, 128], rbw.ChainNoise(p1=0.001, p2=0.01)
    design = rbw.design_layer_fidelity(chain, lengths, 40, 3)
    sim = rbw.LayerFidelitySimulator(design, noise)
    truth = {q: f for _, q, f in sim.expected_process_fidelities() if len(q) == 1}
    results = read_out(design, sim.survivals(), 0.01, 0.05)
    floor = (1 - 0.01 + 0.05) / 2
    cases = [({}, 0.5), ({"lone_offsets": {0: floor, 3: floor}}, floor), ({"hold_lone_offset": False}, None)]
    for kwargs, held in cases:
        report = rbw.layer_fidelity_report(design, results, **kwargs)
        for s in report.qubit_fidelities:
            pull = (s.process_fidelity - truth[s.qubits]) / s.process_fidelity_err
            relative = (1 - s.process_fidelity) / (1 - truth[s.qubits]) - 1
            low = held == 0.5
            assert (pull > 5 and -0.06 < relative < -0.03) if low else abs(pull) < 2.5, (kwargs, s.qubits, pull)
            assert s.fit.offset_fixed == (held is not None) and (held is None or s.fit.B == held)
        # Held at 1/2 for want of a calibration, the report's text says what that assumes.
        assert ("assume a symmetric read-out" in str(report)) == (held == 0.5), kwargs
    with pytest.raises(ValueError, match="not on the chain"):
        rbw.layer_fidelity_report(design, results, lone_offsets={7: 0.5})
    with pytest.raises(ValueError, match="give one or the other"):
        rbw.layer_fidelity_report(design, results, lone_offsets={0: 0.5}, hold_lone_offset=False)
    with pytest.raises(ValueError, match=r"must lie in \[0, 1\]"):
        rbw.layer_fidelity_report(design, results, lone_offsets={0: 1.5})
    with pytest.raises(TypeError, match="lone_offsets qubit"):
        rbw.layer_fidelity_report(design, results, lone_offsets={0.0: 0.5})


def test_report_text_json_and_figure(simulated, tmp_path):
    design, sim = simulated
    report = rbw.layer_fidelity_report(design, sim.results(shots=1000, seed=1))
    text = str(report)
    assert f"LF   = {report.layer_fidelity:.6g}" in text and "pair 0-1" in text and "qubit 7" in text
    path = tmp_path / "report.json"
    report.save(path)
    body = json.loads(path.read_text())
    assert body["format"] == "qorvella_rb.layer_fidelity_report" and body["eplg"] == report.eplg
    assert [s["qubits"] for s in body["sites"]] == [list(s.qubits) for s in report.sites]
    subchains = report.subchain_layer_fidelities()
    assert subchains[-1] == (8, pytest.approx(report.layer_fidelity))
    assert all(b[1] <= a[1] for a, b in zip(subchains, subchains[1:]))
    fig = report.plot()
    assert len(fig.axes) == 2
    fig.savefig(tmp_path / "lf.png")


def test_eplg_error_propagation():
    from qorvella_rb.layer_fidelity.analysis import eplg_with_error, process_fidelity, product_with_error

    assert process_fidelity(0.98, 0.001, 4) == (pytest.approx(1 - 15 / 16 * 0.02), pytest.approx(15 / 16 * 0.001))
    lf, err = product_with_error([(0.9, 0.009), (0.8, 0.016)])
    assert lf == pytest.approx(0.72) and err == pytest.approx(0.72 * math.sqrt(0.01**2 + 0.02**2))
    eplg, e_err = eplg_with_error(0.72, 0.01, 9)
    h = 1e-6
    numeric = ((1 - (0.72 + h) ** (1 / 9)) - (1 - (0.72 - h) ** (1 / 9))) / (2 * h)
    assert eplg == pytest.approx(1 - 0.72 ** (1 / 9)) and e_err == pytest.approx(abs(numeric) * 0.01)


def test_simulation_is_site_by_site_and_exact_without_noise():
    """Under product noise a site's survivals depend on its own qubits' noise
    only; without noise every circuit survives exactly; a noise model without
    a value for a pair is refused."""
    design = rbw.design_layer_fidelity(list(range(12)), [2, 6], 2, seed=4, layers=[[(0, 1), (4, 5)]])
    p1 = {q: 0.002 for q in range(12)}
    base = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(p1, 0.02)).survivals()
    changed = rbw.LayerFidelitySimulator(design, rbw.ChainNoise({**p1, 8: 0.05}, 0.02)).survivals()
    # Sites: pairs (0, 1), (4, 5), then lone qubits 2, 3, 6, 7, 8, ...: qubit 8 is site 6.
    for a, b in zip(base, changed):
        assert [x for k, x in enumerate(a) if k != 6] == [x for k, x in enumerate(b) if k != 6]
        assert b[6] < a[6] < 1
    clean = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(0.0, 0.0)).survivals()
    assert all(x == pytest.approx(1.0, abs=1e-12) for row in clean for x in row)
    with pytest.raises(ValueError, match="no p2 of pair \\(0, 1\\)"):
        rbw.LayerFidelitySimulator(design, rbw.ChainNoise(0.0, {(4, 5): 0.1}))
