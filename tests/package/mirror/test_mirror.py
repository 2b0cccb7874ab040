"""Mirror RB: every export ends on its circuit's target, designs are seeded,
saved and checked, pairs play in the given direction at the stated density,
the polarisation's shot variance counts the multinomial covariances, the
exact and sampled simulations agree, and the report round-trips."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb.mirror.analysis import polarisations

QUBITS = [4, 1, 0, 3]  # scattered on purpose: classical bit k is QUBITS[k]


@pytest.mark.parametrize(
    "gate_set,virtual_z",
    [
        ("cz+xy", False),
        ("cz+xy", True),
        ("ecr+sx", True),
        ("ecr-flipped+sx", False),
        ("cx+any", False),
        ("iswap+xy", True),  # not their own inverses: the reverse half plays the inverse compiled
        ("rxx+xy", False),
    ],
)
def test_every_circuit_ends_on_its_target(gate_set, virtual_z):
    from qiskit.quantum_info import Statevector

    design = rbw.design_mirror(QUBITS, [0, 2, 6], 2, 11, gate_set=gate_set, density=0.9, virtual_z=virtual_z)
    assert any(c.pairs and any(c.pairs) for c in design.circuits)
    for qc, c in zip(design.to_qiskit(), design.circuits):
        probs = Statevector(qc.remove_final_measurements(inplace=False)).probabilities_dict(qargs=QUBITS)
        key = "".join(map(str, reversed(c.target)))  # bit 0 rightmost
        assert probs.get(key, 0.0) == pytest.approx(1.0, abs=1e-9), qc.name
    # The OpenQASM text of the deepest circuit plays the same.
    from qiskit import qasm2

    text = design.to_openqasm2()[-1]
    qc = qasm2.loads(text, custom_instructions=qasm2.LEGACY_CUSTOM_INSTRUCTIONS).remove_final_measurements(False)
    key = "".join(map(str, reversed(design.circuits[-1].target)))
    assert Statevector(qc).probabilities_dict(qargs=QUBITS).get(key, 0.0) == pytest.approx(1.0, abs=1e-9)
    # Cirq's circuits too, read through the one count parser.
    import cirq

    sampler = cirq.Simulator(seed=5)
    outcomes = [sampler.run(c, repetitions=20) for c in design.to_cirq()]
    results = rbw.MirrorResults.from_counts(design, outcomes)
    assert all(row[0] == 20 for row in results.distances)


def test_pairs_play_in_the_given_direction_with_barriers_between_layers():
    pairs = [(4, 1), (0, 1), (0, 3)]
    for gate_set, flip in (("ecr+sx", False), ("ecr-flipped+sx", True)):
        design = rbw.design_mirror(QUBITS, [4], 3, 2, pairs=pairs, gate_set=gate_set, density=1.0)
        played = set()
        for qc, c in zip(design.to_qiskit(), design.circuits):
            ecr = [tuple(qc.find_bit(q).index for q in i.qubits) for i in qc.data if i.operation.name == "ecr"]
            played |= set(ecr)
            assert len(ecr) == sum(len(layer) for layer in c.two_qubit_layers())
            # A barrier between every two layers: 2d of them, and one before the measurement.
            assert sum(i.operation.name == "barrier" for i in qc.data) == 2 * c.depth + 1
        assert played <= {p[::-1] if flip else p for p in pairs} and played


def test_a_device_runs_the_pairs_only_in_its_own_direction():
    from qiskit.providers.fake_provider import GenericBackendV2

    device = GenericBackendV2(4, basis_gates=["ecr", "sx", "x", "rz"], coupling_map=[[0, 1], [2, 1], [2, 3]], seed=3)
    design = rbw.design_mirror(
        [0, 1, 2, 3], [0, 4], 2, 1, pairs=[(0, 1), (2, 1), (2, 3)], gate_set="ecr+sx", virtual_z=True
    )
    results = rbw.run(design, device, shots=20)
    assert results.shots == (20,) * 4
    against = rbw.design_mirror(
        [0, 1, 2, 3], [4], 2, 1, pairs=[(1, 0), (1, 2), (3, 2)], gate_set="ecr+sx", density=1, virtual_z=True
    )
    with pytest.raises(ValueError, match="ecr-flipped"):
        rbw.run(against, device, shots=20)


def test_density_is_the_mean_fraction_of_qubits_in_a_two_qubit_gate():
    design = rbw.design_mirror(list(range(100)), [40], 10, 5, density=0.25)
    fractions = [2 * len(layer) / 100 for c in design.circuits for layer in c.pairs]
    # A layer's pairs are a sum of many nearly independent choices: its fraction varies by about 0.04.
    assert np.mean(fractions) == pytest.approx(0.25, abs=4 * 0.04 / np.sqrt(len(fractions)))


def test_designs_are_seeded_saved_and_checked(tmp_path):
    make = lambda seed: rbw.design_mirror(QUBITS, [0, 2, 4], 2, seed, gate_set="ecr+sx")  # noqa: E731
    design = make(9)
    assert design == make(9) and design != make(10)
    path = tmp_path / "design.json"
    design.save(path)
    assert rbw.MirrorDesign.load(path) == design
    body = json.loads(path.read_text())
    body["circuits"][3]["target"][0] ^= 1
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="target of circuit 3 do not follow from seed 9"):
        rbw.MirrorDesign.load(path)
    with pytest.raises(ValueError, match="even"):
        rbw.design_mirror(QUBITS, [0, 3], 1, 0)
    with pytest.raises(ValueError, match="two distinct qubits"):
        rbw.design_mirror(QUBITS, [2], 1, 0, pairs=[(4, 2)])


def test_results_read_counts_as_hamming_distances_from_the_target():
    design = rbw.design_mirror(QUBITS, [0, 2], 1, 4)
    counts = []
    for c in design.circuits:
        t = c.target_int
        # Qiskit's key order: classical bit 0 rightmost.
        key = lambda x: format(x, "04b")  # noqa: E731
        counts.append({key(t): 7, key(t ^ 0b0001): 2, key(t ^ 0b1011): 1})
    results = rbw.MirrorResults.from_counts(design, counts)
    assert results.distances == ((7, 2, 0, 1, 0), (7, 2, 0, 1, 0))


def test_the_shot_variance_of_s_counts_the_multinomial_covariances():
    n, shots = 4, 200
    pi = np.array([0.9, 0.07, 0.02, 0.01, 0.0])
    rng = np.random.default_rng(1)
    draws = rng.multinomial(shots, pi, size=4000)
    values, variances = polarisations(n, draws)
    # 4000 repetitions: the sample variance is within 2.2% (one sigma) of the truth.
    assert np.var(values, ddof=1) == pytest.approx(np.mean(variances), rel=0.1)
    c = (-0.5) ** np.arange(n + 1)
    # sum_k c_k^2 Var h_k leaves the covariances out.
    exact = lambda pi: np.sum(c**2 * pi) - (c @ pi) ** 2  # noqa: E731
    naive = lambda pi: np.sum(c**2 * pi * (1 - pi))  # noqa: E731
    # 90% of shots on the target, the rest one flip away: the covariances make it 1.8x.
    one_away = np.array([0.9, 0.1, 0, 0, 0])
    assert exact(one_away) / naive(one_away) == pytest.approx(1.8)


def test_exact_and_sampled_simulations_agree_and_the_fit_finds_the_decay():
    design = rbw.design_mirror(list(range(5)), [0, 4, 8, 16, 32], 4, 21, gate_set="ecr+sx", virtual_z=True)
    sim = rbw.MirrorSimulator(design, rbw.MirrorNoise(0.002, 0.015, 0.01))
    exact = np.array(sim.polarisations())
    results = sim.results(2000, seed=3)
    values, variances = polarisations(5, results.distances)
    z = (values - exact) / np.sqrt(variances)
    assert np.max(np.abs(z)) < 4.0 and abs(np.mean(z)) < 4.0 / np.sqrt(len(z))
    fit = rbw.fit_mirror(design, results)
    truth = rbw.fit_mirror(design, rbw.MirrorResults.from_distances(design, _exact_rows(design, exact)))
    assert abs(fit.p - truth.p) < 3 * fit.p_err
    # The gates' errors as n-qubit channels predict 1 - p within a few percent.
    assert 1 - sim.predicted_p() == pytest.approx(1 - truth.p, rel=0.05)


def test_the_stated_error_of_p_is_its_spread_over_seeds_at_three_circuits_per_depth():
    # 80 seeds of 3 circuits per depth (a new design and new shots each): the sd of
    # z = (p - mean p) / p_err is 1 within 8% (one sigma) when the errors are right.
    qubits, pairs = [4, 2, 0, 3], [(4, 2), (0, 2), (0, 3)]
    noise = rbw.MirrorNoise({4: 0.003, 2: 0.006, 0: 0.002, 3: 0.004}, {(4, 2): 0.03, (0, 2): 0.02, (0, 3): 0.04})
    fits = []
    for seed in range(80):
        design = rbw.design_mirror(qubits, [0, 2, 4, 8, 16, 24], 3, seed, pairs=pairs, density=0.5)
        fits.append(rbw.fit_mirror(design, rbw.MirrorSimulator(design, noise).results(1000, 1000 + seed)))
    p = np.array([f.p for f in fits])
    err = np.array([f.p_err for f in fits])
    assert 0.8 < np.std((p - p.mean()) / err, ddof=1) < 1.25
    assert 0.8 < np.std(p, ddof=1) / err.mean() < 1.25


def _exact_rows(design, exact):
    """Distance counts whose polarisation is `exact` (to 1e-9): all shots at distance 0 or 1."""
    n, scale = design.num_qubits, 10**12
    rows = []
    for value in exact:
        s = value * (1 - 0.25**n) + 0.25**n  # S = h0 - h1/2 with h0 + h1 = 1
        h1 = round((1 - s) / 1.5 * scale)
        rows.append([scale - h1, h1] + [0] * (n - 1))
    return rows


def test_the_report_prints_saves_loads_and_plots(tmp_path):
    design = rbw.design_mirror(QUBITS, [0, 2, 4, 8], 3, 2)
    results = rbw.MirrorSimulator(design, rbw.MirrorNoise(0.004, 0.03)).results(300, seed=1)
    path = tmp_path / "results.json"
    results.save(path)
    assert rbw.MirrorResults.load(path) == results
    report = rbw.mirror_report(design, results)
    assert "error per layer" in str(report)
    report.save(tmp_path / "report.json")
    assert rbw.MirrorReport.load(tmp_path / "report.json") == report
    assert report.plot().axes
    assert rbw.run(design, _aer(), shots=10, seed=1).shots == (10,) * len(design.circuits)


def _aer():
    from qiskit_aer import AerSimulator

    return AerSimulator()
