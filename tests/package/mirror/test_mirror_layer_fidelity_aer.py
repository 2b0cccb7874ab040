"""Mirror RB and layer fidelity on one simulated device agree: Qiskit Aer with
ECR one way per edge (one edge reversed), per-pulse depolarising noise and a
different depolarising error on every edge. Layer fidelity on the chain, with
layers that leave every qubit lone once, measures each pair's and qubit's
process fidelity; those predict mirror RB's decay per layer at its design's
density (rbw.mirror_p_from_layer_fidelity, docs/mirror.md), which mirror RB,
run on the same device, measures. The prediction's own step (each site's
channel taken as an n-qubit one) is checked first, from the true site
fidelities against the circuits' exact decay."""

import math

import numpy as np
import pytest
from qiskit.transpiler import CouplingMap
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error

import qorvella_rb as rbw
from qorvella_rb.layer_fidelity.analysis import SiteFidelity

# A simulated device: Aer runs (see the slow marker in pyproject.toml).
pytestmark = pytest.mark.slow

CHAIN = [0, 1, 2, 3]
P1 = {0: 0.002, 1: 0.004, 2: 0.003, 3: 0.0015}
P2 = {(0, 1): 0.02, (2, 1): 0.035, (2, 3): 0.012}  # the device's ECR directions: 2 -> 1 against the chain
# Layers of one pair each: every qubit is lone in one of them (0 and 1 in the second, 2 and 3 in the first).
LF_LAYERS = [[(0, 1)], [(2, 3)], [(1, 2)]]
# The n-qubit-channel step of the prediction leaves at most this share of 1 - p (docs/mirror.md).
MAPPING = 0.03


def device():
    model = NoiseModel(basis_gates=["ecr", "sx", "x", "rz"])
    for q, p in P1.items():
        for name in ("sx", "x"):
            model.add_quantum_error(depolarizing_error(p, 1), name, [q])
    for pair, p in P2.items():
        model.add_quantum_error(depolarizing_error(p, 2), "ecr", list(pair))
    return AerSimulator(noise_model=model, coupling_map=CouplingMap(list(P2)), seed_simulator=7, max_parallel_threads=1)


def mirror_design(seed):
    pairs = [(a, b) if (a, b) in P2 else (b, a) for a, b in zip(CHAIN, CHAIN[1:])]
    return rbw.design_mirror(
        CHAIN, [0, 2, 4, 8, 16, 24], 16, seed, pairs=pairs, gate_set="ecr+sx", density=0.5, virtual_z=True
    )


def true_sites():
    """Each site's process fidelity from the channels: a one-qubit Clifford on qubit q
    keeps mean_C (1 - p1)^(pulses of C) of a Pauli (s_q), the ECR keeps 1 - p2 of
    every two-qubit Pauli; a pair's step keeps (1 - p2)(s_a, s_b or s_a s_b) of its
    15 Paulis, so F = (1 + (1 - p2)(3 s_a + 3 s_b + 9 s_a s_b)) / 16, a lone
    qubit's F = (1 + 3 s_q) / 4."""
    group = rbw.CliffordGroup(1, gate_set="sx")
    pulses = [
        sum(op.name in ("sx", "x") for op in rbw.played_gates(1, group.decomposition(c), gate_set="sx"))
        for c in range(24)
    ]
    s = {q: float(np.mean([(1 - p) ** k for k in pulses])) for q, p in P1.items()}
    out = [SiteFidelity(0, (q,), (1 + 3 * s[q]) / 4, 0.0, None) for q in CHAIN]
    for (a, b), p2 in P2.items():
        f = (1 + (1 - p2) * (3 * s[a] + 3 * s[b] + 9 * s[a] * s[b])) / 16
        out.append(SiteFidelity(0, (a, b), f, 0.0, None))
    return out


def test_the_prediction_from_the_true_site_fidelities_is_the_circuits_exact_decay():
    design = mirror_design(31)
    exact = rbw.MirrorSimulator(design, rbw.MirrorNoise(P1, P2)).polarisations()  # Aer's to 1e-15 (test_mirror_aer)
    n, scale = len(CHAIN), 10**12
    rows = []
    for value in exact:  # every shot at distance 0 or 1: the exact polarisation to 1e-9
        h1 = round((1 - (value * (1 - 0.25**n) + 0.25**n)) / 1.5 * scale)
        rows.append([scale - h1, h1] + [0] * (n - 1))
    truth = rbw.fit_mirror(design, rbw.MirrorResults.from_distances(design, rows))
    predicted, _ = rbw.mirror_p_from_layer_fidelity(design, true_sites())
    assert abs((1 - predicted) / (1 - truth.p) - 1) < MAPPING


def test_mirror_rb_measures_what_layer_fidelity_predicts_on_the_same_chain():
    backend = device()
    sets = {pair: rbw.gate_set_for(backend, pair) for layer in LF_LAYERS for pair in layer}
    assert sets[(1, 2)] == "ecr-flipped+sx"
    lf_design = rbw.design_layer_fidelity(
        CHAIN, [2, 8, 32, 64, 128, 256, 400], 6, 41, layers=LF_LAYERS, gate_set=sets, virtual_z=True
    )
    lf = rbw.layer_fidelity_report(lf_design, rbw.run(lf_design, backend, shots=1000, seed=42))
    design = mirror_design(43)
    mirror = rbw.fit_mirror(design, rbw.run(design, backend, shots=1000, seed=44))
    predicted, predicted_err = rbw.mirror_p_from_layer_fidelity(design, lf)
    together = math.hypot(mirror.p_err, predicted_err)
    print(f"mirror p = {mirror.p:.5f} ± {mirror.p_err:.5f}; from layer fidelity {predicted:.5f} ± {predicted_err:.5f}")
    assert abs(mirror.p - predicted) < 3 * together + MAPPING * (1 - predicted)
