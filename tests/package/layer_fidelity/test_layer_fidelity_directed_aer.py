"""Layer fidelity on simulated directed devices: Qiskit Aer with ECR (and,
apart, CX) running one way on each edge, some edges reversed, per-pulse
depolarising and relaxation, and a different two-qubit error on every edge.
Each pair plays the direction rbw.gate_set_for reads from the device, and
the analysis of Aer's counts recovers every site's process fidelity, LF and
EPLG within their stated errors of the truth: the process fidelity of each
layer's noisy step restricted to the site (McKay et al. 2023), averaged over
the step's one-qubit Cliffords, computed here from the channels."""

import itertools
import math

import numpy as np
import pytest
from qiskit.circuit.library import CXGate, ECRGate, RZGate, SXGate, XGate
from qiskit.quantum_info import Kraus, Operator
from qiskit.transpiler import CouplingMap
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, depolarizing_error, thermal_relaxation_error

import qorvella_rb as rbw
from qorvella_rb.layer_fidelity import chain_layers

# A simulated device: Aer runs (see the slow marker in pyproject.toml).
pytestmark = pytest.mark.slow

CHAIN = [0, 1, 2, 3, 4]
T1 = {0: 80e3, 1: 120e3, 2: 60e3, 3: 100e3, 4: 90e3}  # ns
T2 = {0: 70e3, 1: 90e3, 2: 50e3, 3: 120e3, 4: 60e3}
P1 = {0: 0.0015, 1: 0.003, 2: 0.001, 3: 0.002, 4: 0.0025}
PULSE_NS, GATE_NS = 35.0, 400.0
# The device's directions (from, to): 1 -> 2 and 4 -> 3 run against the chain's order.
DEVICES = {
    "ecr": {(0, 1): 0.012, (2, 1): 0.02, (2, 3): 0.008, (4, 3): 0.03},
    "cx": {(1, 0): 0.018, (1, 2): 0.01, (3, 2): 0.025, (3, 4): 0.006},
}
GATES = {"ecr": ECRGate(), "cx": CXGate()}


def relaxation(q, ns):
    return thermal_relaxation_error(T1[q], T2[q], ns)


def pulse_error(q):
    return depolarizing_error(P1[q], 1).compose(relaxation(q, PULSE_NS))


def gate_error(a, b, p2):
    """On device qubits [a, b] (Qiskit's qubit 0 is a): depolarising, then relaxation on both."""
    return depolarizing_error(p2, 2).compose(relaxation(a, GATE_NS).expand(relaxation(b, GATE_NS)))


def device(gate):
    model = NoiseModel(basis_gates=[gate, "sx", "x", "rz"])
    for q in CHAIN:
        for name in ("sx", "x"):
            model.add_quantum_error(pulse_error(q), name, [q])
    for (a, b), p2 in DEVICES[gate].items():
        model.add_quantum_error(gate_error(a, b, p2), gate, [a, b])
    return AerSimulator(
        method="density_matrix", noise_model=model, coupling_map=CouplingMap(list(DEVICES[gate])), seed_simulator=5
    )


# --- the truth, from the channels -------------------------------------------------------------

PAULIS = [np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0])]
SWAP = np.eye(4)[[0, 2, 1, 3]]


def ptm(kraus, n):
    """Pauli transfer matrix of a channel given by Kraus operators, the first qubit the more significant factor."""
    basis = [np.kron(*p) if n == 2 else p[0] for p in itertools.product(PAULIS, repeat=n)]
    return (
        np.array([[sum(np.trace(pi @ k @ pj @ k.conj().T) for k in kraus).real for pj in basis] for pi in basis]) / 2**n
    )


def big_endian(m):
    """A two-qubit matrix from Qiskit's order (qubit 0 least significant) to the first qubit most significant."""
    return SWAP @ m @ SWAP


def one_qubit_cliffords(q):
    """(noisy, ideal) transfer matrices of the 24 one-qubit Cliffords as the sx family plays them on qubit q."""
    group = rbw.CliffordGroup(1, gate_set="sx")
    error = ptm(Kraus(pulse_error(q).to_quantumchannel()).data, 1)
    noisy, ideal = [], []
    for c in range(24):
        r_noisy, r_ideal = np.eye(4), np.eye(4)
        for op in rbw.played_gates(1, group.decomposition(c), gate_set="sx"):
            gate = {"sx": SXGate(), "x": XGate()}.get(op.name) or RZGate(op.param)
            u = ptm([Operator(gate).data], 1)
            r_ideal = u @ r_ideal
            r_noisy = (u if op.name == "rz" else error @ u) @ r_noisy
        noisy.append(r_noisy)
        ideal.append(r_ideal)
    return noisy, ideal


def mean_local_error(q):
    noisy, ideal = one_qubit_cliffords(q)
    return sum(n @ i.T for n, i in zip(noisy, ideal)) / 24


def true_fidelities(design, gate):
    """(layer, qubits, F) of every site: F = Tr(G^T G~ (S_a ⊗ S_b)) / 16 for a pair (a, b), S the
    mean of a qubit's noisy Clifford times its ideal inverse, G (G~) the gate's ideal (noisy)
    transfer matrix in the pair's direction; Tr(S) / 4 for a lone qubit."""
    local = {q: mean_local_error(q) for q in design.chain}
    out = []
    directions = iter(design.directions())
    for k, layer in enumerate(design.layers):
        for a, b in layer.pairs:
            d = next(directions)
            p2 = DEVICES[gate][d]
            u = big_endian(Operator(GATES[gate]).data)  # from d[0] to d[1]
            error = [big_endian(m) for m in Kraus(gate_error(*d, p2).to_quantumchannel()).data]
            if d != (a, b):  # to the pair's order: a first
                u, error = SWAP @ u @ SWAP, [SWAP @ m @ SWAP for m in error]
            ideal = ptm([u], 2)
            noisy = ptm(error, 2) @ ideal
            out.append((k, (a, b), float(np.trace(ideal.T @ noisy @ np.kron(local[a], local[b]))) / 16))
        for q in layer.lone:
            out.append((k, (q,), float(np.trace(local[q])) / 4))
    return out


@pytest.mark.parametrize("gate", ["ecr", "cx"])
def test_directed_device_gives_the_true_layer_fidelity(gate):
    backend = device(gate)
    sets = {p: rbw.gate_set_for(backend, p) for layer in chain_layers(CHAIN) for p in layer.pairs}
    assert {s.split("+")[0] for s in sets.values()} == {gate, f"{gate}-flipped"}
    design = rbw.design_layer_fidelity(CHAIN, [2, 4, 8, 16, 32, 64, 128, 256], 6, seed=2025, gate_set=sets)
    assert sorted(design.directions()) == sorted(DEVICES[gate])
    results = rbw.run(design, backend, shots=3000, seed=17)  # refused if any gate ran against the device
    report = rbw.layer_fidelity_report(design, results)
    truth = true_fidelities(design, gate)
    assert [(s.layer, s.qubits) for s in report.sites] == [(k, q) for k, q, _ in truth]
    for site, (_, _, f) in zip(report.sites, truth):
        assert abs(site.process_fidelity - f) < 4 * site.process_fidelity_err, (site.qubits, site.process_fidelity, f)
    lf = math.prod(f for _, _, f in truth)
    eplg = 1 - lf ** (1 / design.num_edges)
    assert abs(report.layer_fidelity - lf) < 3 * report.layer_fidelity_err, (report.layer_fidelity, lf)
    assert abs(report.eplg - eplg) < 3 * report.eplg_err, (report.eplg, eplg)
    print(
        f"\n{gate}: LF {report.layer_fidelity:.5f} ± {report.layer_fidelity_err:.5f} (truth {lf:.5f}), "
        f"EPLG {report.eplg:.5f} ± {report.eplg_err:.5f} (truth {eplg:.5f})"
    )


def test_the_simulator_injects_the_truth_without_relaxation():
    """With relaxation off, the package's pair-by-pair simulator's injected fidelities are the truth above."""
    design = rbw.design_layer_fidelity(
        CHAIN,
        [2],
        1,
        seed=1,
        gate_set={p: rbw.gate_set_for(device("ecr"), p) for p in [(0, 1), (2, 3), (1, 2), (3, 4)]},
    )
    saved = dict(T1), dict(T2)
    T1.update({q: math.inf for q in T1})
    T2.update({q: math.inf for q in T2})
    try:
        truth = true_fidelities(design, "ecr")
    finally:
        T1.update(saved[0])
        T2.update(saved[1])
    sim = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(P1, DEVICES["ecr"]))
    assert [f for _, _, f in sim.expected_process_fidelities()] == pytest.approx([f for _, _, f in truth], abs=1e-12)
