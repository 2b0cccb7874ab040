"""Mirror RB on a simulated device: 4 scattered qubits of Qiskit Aer with
per-gate depolarising noise (a different parameter on every qubit and pair),
ECR played in the device's direction. The package's exact Pauli simulation
gives Aer's exact (density-matrix) polarisation of every circuit; the fit of
Aer's sampled shots finds the true decay (the fit of those exact
polarisations) within its stated error; the gates' errors taken as n-qubit
channels predict it to a few percent."""

import numpy as np
import pytest
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error

import qorvella_rb as rbw
from qorvella_rb.mirror.analysis import polarisations

# A simulated device: Aer runs (see the slow marker in pyproject.toml).
pytestmark = pytest.mark.slow

QUBITS = [4, 2, 0, 3]
PAIRS = [(4, 2), (0, 2), (0, 3)]  # the device's ECR directions
P1 = {4: 0.003, 2: 0.006, 0: 0.002, 3: 0.004}
P2 = {(4, 2): 0.03, (0, 2): 0.02, (0, 3): 0.04}


def aer_noise(two="ecr"):
    model = NoiseModel()
    for q, p in P1.items():
        for name in ("sx", "x"):
            model.add_quantum_error(depolarizing_error(p, 1), name, [q])
    for pair, p in P2.items():
        for qubits in (pair, pair[::-1]) if two != "ecr" else (pair,):
            model.add_quantum_error(depolarizing_error(p, 2), two, list(qubits))
    return model


@pytest.fixture(scope="module")
def experiment():
    design = rbw.design_mirror(
        QUBITS, [0, 2, 4, 8, 16, 24], 8, 2027, pairs=PAIRS, gate_set="ecr+sx", density=0.5, virtual_z=True
    )
    ours = rbw.MirrorSimulator(design, rbw.MirrorNoise(P1, P2))
    return design, ours


def _aer_exact(design, two="ecr"):
    circuits = []
    for qc in design.to_qiskit():
        qc = qc.remove_final_measurements(inplace=False)
        qc.save_probabilities(QUBITS)  # index bit k: QUBITS[k], classical bit k
        circuits.append(qc)
    result = AerSimulator(method="density_matrix", noise_model=aer_noise(two)).run(circuits).result()
    rows = []
    for i, c in enumerate(design.circuits):
        probs = np.asarray(result.data(i)["probabilities"])
        distance = np.zeros(len(QUBITS) + 1)
        for x, p in enumerate(probs):
            distance[(x ^ c.target_int).bit_count()] += p
        rows.append(distance)
    return polarisations(len(QUBITS), np.array(rows))[0]


def test_mirror_rb_finds_the_true_decay_on_a_depolarising_device(experiment):
    design, ours = experiment
    exact = _aer_exact(design)
    np.testing.assert_allclose(ours.polarisations(), exact, atol=1e-9)
    # The truth: the decay of these circuits' exact polarisations.
    truth = rbw.fit_mirror(design, rbw.MirrorResults.from_distances(design, _rows_of(exact)))
    backend = AerSimulator(noise_model=aer_noise())
    measured = rbw.fit_mirror(design, rbw.run(design, backend, shots=1000, seed=11))
    assert abs(measured.p - truth.p) < 3 * measured.p_err
    assert measured.r == pytest.approx((1 - 4**-4) * (1 - measured.p))
    # Each gate's error as a 4-qubit channel: 1 - p within a few percent.
    assert 1 - ours.predicted_p() == pytest.approx(1 - truth.p, rel=0.03)


def test_a_gate_that_is_not_its_own_inverse_is_undone_as_aer_plays_it():
    # rxx's inverse is rxx and x pulses on both qubits: their noise is simulated where it acts.
    design = rbw.design_mirror(QUBITS, [0, 2, 4, 8], 3, 5, pairs=PAIRS, gate_set="rxx+xy", density=0.7, virtual_z=True)
    ours = rbw.MirrorSimulator(design, rbw.MirrorNoise(P1, P2))
    np.testing.assert_allclose(ours.polarisations(), _aer_exact(design, "rxx"), atol=1e-9)


def _rows_of(exact):
    """Distance counts whose polarisation is `exact` to 1e-12: every shot at distance 0 or 1."""
    n, scale = len(QUBITS), 10**15
    rows = []
    for value in exact:
        s = value * (1 - 0.25**n) + 0.25**n  # S = h0 - h1/2 with h0 + h1 = 1
        h1 = round((1 - s) / 1.5 * scale)
        rows.append([scale - h1, h1] + [0] * (n - 1))
    return rows
