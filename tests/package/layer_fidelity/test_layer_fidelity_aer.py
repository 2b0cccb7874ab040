"""Layer fidelity on a simulated device: a 5-qubit chain on scattered physical
qubits of Qiskit Aer, with per-gate depolarising noise (a different
probability on every qubit and pair). The package's pair-by-pair simulator
gives Aer's exact marginals, and the analysis of Aer's sampled counts recovers
the injected process fidelities, LF and EPLG within their stated errors."""

import pytest
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error

import qorvella_rb as rbw

# A simulated device: Aer runs (see the slow marker in pyproject.toml).
pytestmark = pytest.mark.slow

CHAIN = [4, 2, 0, 5, 3]
P1 = {4: 0.002, 2: 0.004, 0: 0.001, 5: 0.003, 3: 0.0025}
P2 = {(4, 2): 0.02, (2, 0): 0.012, (0, 5): 0.03, (5, 3): 0.008}


def aer_noise():
    model = NoiseModel()
    for q, p in P1.items():
        for name in ("x", "y", "rx", "ry"):
            model.add_quantum_error(depolarizing_error(p, 1), name, [q])
    for (a, b), p in P2.items():
        for qubits in ([a, b], [b, a]):
            model.add_quantum_error(depolarizing_error(p, 2), "cz", qubits)
    return model


@pytest.fixture(scope="module")
def experiment():
    design = rbw.design_layer_fidelity(CHAIN, [2, 4, 8, 16, 32, 64, 128, 256], 6, seed=2024)
    ours = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(P1, P2))
    return design, ours, AerSimulator(method="density_matrix", noise_model=aer_noise(), seed_simulator=77)


def test_pair_by_pair_simulation_matches_aer(experiment):
    design, ours, aer = experiment
    circuits = []
    for qc in design.to_qiskit()[::5]:  # every fifth circuit: all lengths of both layers
        qc = qc.copy()
        qc.remove_final_measurements()
        qc.save_probabilities(list(range(qc.num_qubits)))
        circuits.append(qc)
    result = aer.run(circuits).result()
    expected = ours.survivals()[::5]
    for k, (circuit, survivals) in enumerate(zip(design.circuits[::5], expected)):
        probabilities = result.data(k)["probabilities"]  # index bit q = physical qubit q
        layer = design.layers[circuit.layer]
        sites = [*layer.pairs, *((q,) for q in layer.lone)]
        marginals = [
            sum(p for i, p in enumerate(probabilities) if not any((i >> q) & 1 for q in site)) for site in sites
        ]
        assert marginals == pytest.approx(list(survivals), abs=1e-9), circuit


def test_aer_counts_give_the_injected_layer_fidelity(experiment):
    design, ours, aer = experiment
    result = aer.run(design.to_qiskit(), shots=3000).result()
    counts = [result.get_counts(k) for k in range(len(design.circuits))]
    report = rbw.layer_fidelity_report(design, rbw.LayerFidelityResults.from_counts(design, counts))
    injected = ours.expected_process_fidelities()
    assert [(s.layer, s.qubits) for s in report.sites] == [(k, q) for k, q, _ in injected]
    for site, (_, _, f) in zip(report.sites, injected):
        assert abs(site.process_fidelity - f) < 4 * site.process_fidelity_err, (site.qubits, site.process_fidelity, f)
    assert abs(report.layer_fidelity - ours.expected_layer_fidelity()) < 3 * report.layer_fidelity_err
    assert abs(report.eplg - ours.expected_eplg()) < 3 * report.eplg_err
