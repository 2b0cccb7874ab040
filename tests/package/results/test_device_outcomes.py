"""RB results from what real clients return for a design's circuits: Qiskit
results and counts, Sampler (V2) results, Cirq results, plain dictionaries
and arrays of shots; the bit order of each, and the refusals."""

import numpy as np
import pytest

import qorvella_rb as rbw

LENGTHS = [1, 2, 3]
SAMPLES = 2


@pytest.fixture(scope="module")
def groups():
    return rbw.CliffordGroup(1), rbw.CliffordGroup(2)


@pytest.fixture(scope="module")
def chip(groups):
    """Set 0 on device qubit 3 (classical bit 0), set 1 on device qubits 1, 2
    (classical bits 1, 2): keys read left to right would swap them."""
    return rbw.design_simultaneous(groups, [(3,), (1, 2)], LENGTHS, SAMPLES, seed=5)


def with_x_before_measurement(circuit, qubit):
    """An exported Qiskit circuit with an x on `qubit` right before the barrier
    that precedes its measurement (the last one: Cliffords are separated by barriers too)."""
    from qiskit.circuit import CircuitInstruction
    from qiskit.circuit.library import XGate

    out = circuit.copy()
    at = max(i for i, inst in enumerate(out.data) if inst.operation.name == "barrier")
    out.data.insert(at, CircuitInstruction(XGate(), (out.qubits[qubit],)))
    return out


def qiskit_counts(circuits):
    from qiskit.providers.basic_provider import BasicSimulator

    return BasicSimulator().run(circuits, shots=50, seed_simulator=3).result()


def sampler_result(circuits):
    from qiskit.primitives import StatevectorSampler

    return StatevectorSampler(seed=3).run(circuits, shots=50).result()


# How each client's outcomes of the circuits are handed over.
CLIENTS = {
    "qiskit Result": lambda circuits: qiskit_counts(circuits),
    "qiskit Counts": lambda circuits: qiskit_counts(circuits).get_counts(),
    "plain dicts": lambda circuits: [dict(c) for c in qiskit_counts(circuits).get_counts()],
    "int keys": lambda circuits: [{int(k, 2): n for k, n in c.items()} for c in qiskit_counts(circuits).get_counts()],
    "sampler PrimitiveResult": sampler_result,
    "sampler pub results": lambda circuits: list(sampler_result(circuits)),
    "sampler BitArrays": lambda circuits: [pub.data.c for pub in sampler_result(circuits)],
}


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("flipped", [3, 2, None])
def test_simultaneous_sets_get_their_own_bits_from_qiskit_clients(chip, client, flipped):
    pytest.importorskip("qiskit")
    circuits = chip.to_qiskit()
    if flipped is not None:  # the set holding this qubit must see survival 0, the other 1
        circuits = [with_x_before_measurement(c, flipped) for c in circuits]
    per_set = rbw.device_results_per_set(chip, CLIENTS[client](circuits))
    assert len(per_set) == 2
    for qs, design, results in zip(chip.qubit_sets, chip.designs, per_set):
        assert results.num_qubits == len(qs) and results.sequence_lengths == design.sequence_lengths
        assert results.shots == (50,) * len(design.sequences)
        expected = 0.0 if flipped in qs else 1.0
        assert results.survival_values == (expected,) * len(design.sequences), (qs, client)


@pytest.mark.parametrize("flipped", [3, 2, None])
def test_simultaneous_sets_get_their_own_bits_from_cirq(chip, flipped):
    cirq = pytest.importorskip("cirq")
    circuits = chip.to_cirq()
    if flipped is not None:
        circuits = [c[:-1] + cirq.Circuit(cirq.X(cirq.LineQubit(flipped))) + c[-1:] for c in circuits]
    sim = cirq.Simulator(seed=3)
    results = [sim.run(c, repetitions=40) for c in circuits]
    for data in (results, [r.measurements["c"] for r in results]):
        per_set = rbw.device_results_per_set(chip, data)
        for qs, results_ in zip(chip.qubit_sets, per_set):
            assert results_.survival_values == (0.0 if flipped in qs else 1.0,) * len(circuits)
            assert results_.shots == (40,) * len(circuits)


def test_design_results_keep_lengths_interleaved_and_shots(groups):
    pytest.importorskip("qiskit")
    design = rbw.design_experiment(groups[1], LENGTHS, SAMPLES, seed=9, interleaved="CZ")
    circuits = design.to_qiskit([3, 1])
    results = rbw.device_results(design, qiskit_counts(circuits))
    assert results.num_qubits == 2 and results.interleaved == design.interleaved
    assert results.sequence_lengths == design.sequence_lengths
    assert results.survival_values == (1.0,) * len(circuits) and results.shots == (50,) * len(circuits)
    # Package qubit 1 (device qubit 1) flipped: classical bit 1, the leftmost character.
    flipped = qiskit_counts([with_x_before_measurement(c, 1) for c in circuits])
    assert all(c == {"10": 50} for c in flipped.get_counts())
    assert rbw.device_results(design, flipped).survival_values == (0.0,) * len(circuits)


def test_survival_is_the_fraction_of_all_zero_outcomes(chip):
    n = len(chip.designs[0].sequences)
    # bit 0 (set 0) rightmost; bits 1, 2 (set 1) to its left.
    counts = [{"000": 10, "001": 20, "010": 30, "100": 15, "110": 25}] * n
    one, two = rbw.device_results_per_set(chip, counts)
    assert one.counts == (10 + 30 + 15 + 25,) * n and one.shots == (100,) * n
    assert two.counts == (10 + 20,) * n and two.shots == (100,) * n
    arrays = [np.array([[1, 0, 0]] * 20 + [[0, 1, 1]] * 25 + [[0, 0, 0]] * 10)] * n  # column k is bit k
    one, two = rbw.device_results_per_set(chip, arrays)
    assert one.counts == (35,) * n and two.counts == (30,) * n


N = len(LENGTHS) * SAMPLES  # circuits of a design
GOOD = {"000": 5}
REFUSALS = [
    pytest.param([GOOD] * (N - 1), f"outcomes of {N - 1} circuits for a design of {N}", id="too few circuits"),
    pytest.param([GOOD] * (N + 1), f"outcomes of {N + 1} circuits", id="too many circuits"),
    pytest.param([{"00": 5}] * N, "no string of 3 bits", id="too few bits"),
    pytest.param([{"0000": 5}] * N, "no string of 3 bits", id="too many bits"),
    pytest.param([{"0x8": 5}] * N, "no outcome of 3 bits", id="hex key too large"),
    pytest.param([{8: 5}] * N, "no outcome of 3 bits", id="int key too large"),
    pytest.param([{"000": -1}] * N, "must be an int in 0\\.\\.", id="negative count"),
    pytest.param([{"000": 1.5}] * N, "must be an int, not 1.5", id="float count"),
    pytest.param([{}] * N, "no shots", id="no shots"),
    pytest.param(GOOD, "outcomes of one circuit", id="one dict for all"),
    pytest.param("000", "no outcomes", id="a string"),
    pytest.param([np.zeros((5, 2))] * N, r"shape \(shots, 3\)", id="array of too few bits"),
    pytest.param([np.full((5, 3), 2)] * N, "entries 0 or 1", id="array not of bits"),
]


@pytest.mark.parametrize("data,message", REFUSALS)
def test_refuses_outcomes_that_do_not_fit_the_design(chip, data, message):
    with pytest.raises(ValueError, match=message):
        rbw.device_results_per_set(chip, data)


def test_refuses_qiskit_results_of_other_circuits_or_bits(groups):
    pytest.importorskip("qiskit")
    design = rbw.design_experiment(groups[0], LENGTHS, SAMPLES, seed=9)
    circuits = design.to_qiskit([3])
    other = rbw.design_experiment(groups[0], LENGTHS, SAMPLES, seed=10).to_qiskit([3])
    with pytest.raises(ValueError, match="of a rb design .* but this rb design is"):
        rbw.device_results(design, qiskit_counts(other))
    two = rbw.design_experiment(groups[1], LENGTHS, SAMPLES, seed=9)
    with pytest.raises(ValueError, match="of a rb design"):  # known by their metadata
        rbw.device_results(two, sampler_result(circuits))
    anonymous = [c.copy() for c in circuits]
    for c in anonymous:
        c.metadata = {}
    with pytest.raises(ValueError, match="outcomes of 1 bits, the design measures 2"):
        rbw.device_results(two, sampler_result(anonymous))
