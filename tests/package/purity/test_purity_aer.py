"""Purity RB on simulated devices whose channels give the truth: Qiskit Aer
plays the exported circuits under per-pulse depolarising noise, coherent
over-rotations and asymmetric read-out. The truth is computed here from the
same channels, exactly and apart from the package: each Clifford's Pauli
transfer matrix R_i (its gates' noisy channels multiplied, by Qiskit's
quantum_info), u the leading eigenvalue of the mean of R_i (x) R_i and p that
of the mean of R_i, on the non-identity Paulis (Wallman et al.; for
gate-independent noise they are the channel's unitarity and its RB decay)."""

import numpy as np
import pytest
from qiskit.circuit.library import RZGate
from qiskit.quantum_info import PTM, Operator, SuperOp
from qiskit_aer import AerSimulator
from qiskit_aer.noise import NoiseModel, ReadoutError, coherent_unitary_error, depolarizing_error

import qorvella_rb as rbw
from qorvella_rb.purity.analysis import error_budget, fit_unitarity
from qorvella_rb.purity.design import design_purity
from qorvella_rb.purity.results import PurityResults

# A simulated device: Aer runs (see the slow marker in pyproject.toml).
pytestmark = pytest.mark.slow

PULSES_1Q = ("sx", "x", "rx", "ry", "y")
READOUT = (0.01, 0.05)  # P(read 1 | 0), P(read 0 | 1): asymmetric


def gate_errors(num_qubits, p1, p2, z_over_rotation):
    """The error after each operation, by name (one for every qubit it acts on)."""
    errors = {}
    for name in PULSES_1Q:
        parts = []
        if z_over_rotation and name == "sx":
            parts.append(coherent_unitary_error(RZGate(z_over_rotation).to_matrix()))
        if p1:
            parts.append(depolarizing_error(p1, 1))
        if parts:
            err = parts[0]
            for e in parts[1:]:
                err = err.compose(e)
            errors[name] = err
    if num_qubits == 2 and p2:
        for name in ("cz", "ecr"):
            errors[name] = depolarizing_error(p2, 2)
    return errors


def aer_device(errors):
    model = NoiseModel()
    for name, err in errors.items():
        model.add_all_qubit_quantum_error(err, name)
    m01, m10 = READOUT
    model.add_all_qubit_readout_error(ReadoutError([[1 - m01, m01], [m10, 1 - m10]]))
    return AerSimulator(method="density_matrix", noise_model=model, seed_simulator=5, max_parallel_threads=1)


def gate_transfer_matrices(group, errors):
    """Each gate's Pauli transfer matrix as played, on the non-identity Paulis."""
    n = group.num_qubits
    out = []
    for g in range(len(group.gate_names)):
        circuit = rbw.to_qiskit(n, [g], gate_set=group.gate_set)
        channel = SuperOp(np.eye(4**n))
        for inst in circuit.data:
            qargs = [circuit.find_bit(q).index for q in inst.qubits]
            channel = channel.compose(SuperOp(Operator(inst.operation)), qargs=qargs)
            if inst.operation.name in errors:
                channel = channel.compose(errors[inst.operation.name].to_quantumchannel(), qargs=qargs)
        out.append(np.real(PTM(channel).data)[1:, 1:])
    return out


def clifford_transfer_matrices(group, errors):
    gates = gate_transfer_matrices(group, errors)
    stack = np.array([*gates, np.eye(gates[0].shape[0])])  # the last one pads shorter decompositions
    decompositions = group.all_decompositions()
    padded = np.full((len(decompositions), max(map(len, decompositions))), len(gates))
    for i, d in enumerate(decompositions):
        padded[i, : len(d)] = d
    out = stack[padded[:, 0]]
    for j in range(1, padded.shape[1]):  # M = G1 ... Gk: gk is played first
        out = out @ stack[padded[:, j]]
    return out


def true_decays(group, errors):
    """(u, p) of the device's Cliffords as the exports play them (listed, each
    gate on its own): the leading eigenvalues of the means of R_i (x) R_i and
    of R_i (x) C_i (C_i the ideal Clifford's), which the sequences' purity and
    survival follow."""
    noisy, ideal = clifford_transfer_matrices(group, errors), clifford_transfer_matrices(group, {})
    k = noisy.shape[1]

    def leading(a, b):
        t = (a.reshape(len(a), -1).T @ b.reshape(len(b), -1) / len(a)).reshape(k, k, k, k)
        return float(max(np.linalg.eigvals(t.transpose(0, 2, 1, 3).reshape(k * k, k * k)).real))

    return leading(noisy, noisy), leading(noisy, ideal)


def measure(group, errors, lengths, samples, shots, seed):
    """The purity and RB fits of the device, both on the same random Cliffords."""
    aer = aer_device(errors)
    design = design_purity(group, lengths, samples, seed)
    result = aer.run(design.to_qiskit(), shots=shots).result()
    unitarity = fit_unitarity(PurityResults.from_device(design, result))
    rb = rbw.design_experiment(group, lengths, samples, seed)
    rb_result = aer.run(rb.to_qiskit(), shots=shots).result()
    data = rbw.device_results(rb, rb_result)
    reference = rbw.fit_decay(data.lengths, data.survivals, group.dimension, sigma=data.standard_errors)
    return unitarity, error_budget(reference, unitarity)


def test_one_qubit_sx_mixed_device_splits_its_error():
    group = rbw.CliffordGroup(1, "sx")
    errors = gate_errors(1, 0.004, 0.0, 0.12)
    u, p = true_decays(group, errors)
    r_inc, r = (1 - np.sqrt(u)) / 2, (1 - p) / 2
    unitarity, budget = measure(group, errors, [1, 20, 50, 100, 200], 20, 2000, 31)
    assert r - r_inc > 0.0005  # the device's coherent part is there to be found
    assert abs(unitarity.u - u) < 3 * unitarity.u_err, (unitarity.u, u)
    assert abs(budget.r_incoherent - r_inc) < 3 * budget.r_incoherent_err
    assert abs(budget.r_coherent - (r - r_inc)) < 3 * budget.r_coherent_err, (budget, r - r_inc)


def test_one_qubit_coherent_only_device_has_no_incoherent_part():
    # A Z over-rotation after every sx: unitary, so u = 1, while RB sees its error.
    group = rbw.CliffordGroup(1, "sx")
    errors = gate_errors(1, 0.0, 0.0, 0.4)
    u, p = true_decays(group, errors)
    assert u == pytest.approx(1.0, abs=1e-12)
    unitarity, budget = measure(group, errors, [1, 20, 50, 100, 200], 20, 2000, 32)
    assert not unitarity.decay_seen and unitarity.r_incoherent < 2e-4, unitarity
    assert abs(budget.r - (1 - p) / 2) < 3 * budget.r_err
    assert budget.r_coherent > 3 * budget.r_coherent_err, budget


@pytest.mark.parametrize("gate_set", ["cz+xy", "ecr+sx"])
def test_two_qubit_device_incoherent_part(gate_set):
    group = rbw.CliffordGroup(2, gate_set)
    errors = gate_errors(2, 0.002, 0.015, 0.0)
    u, p = true_decays(group, errors)
    unitarity, budget = measure(group, errors, [1, 4, 8, 16, 32], 12, 1000, 33)
    r_inc = 3 / 4 * (1 - np.sqrt(u))
    assert abs(unitarity.u - u) < 3 * unitarity.u_err, (unitarity.u, u)
    assert abs(budget.r_incoherent - r_inc) < 3 * budget.r_incoherent_err
    # Depolarising only: no coherent part.
    assert abs(budget.r_coherent - (3 / 4 * (1 - p) - r_inc)) < 3 * budget.r_coherent_err, budget
