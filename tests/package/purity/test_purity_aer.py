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
from qiskit.circuit.library import RXGate, RZGate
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


def x_over_rotation_device():
    """An X over-rotation after every pulse (so the basis changes before the
    measurement tilt too) with depolarising noise, a bad x pulse."""
    over = coherent_unitary_error(RXGate(0.02).to_matrix())
    return {"sx": over.compose(depolarizing_error(0.002, 1)), "x": over.compose(depolarizing_error(0.02, 1))}


def exact_purities(design, errors):
    """Every sequence's shifted purity as the device measures it without shot
    noise: the exact state of each circuit (Aer density matrix, the tilted
    basis change included), read out through the asymmetric read-out."""
    aer = aer_device(errors)
    circuits = []
    for qc in design.to_qiskit():
        qc = qc.copy()
        qc.remove_final_measurements()
        qc.save_density_matrix()
        circuits.append(qc)
    result = aer.run(circuits).result()
    m01, m10 = READOUT
    flip = np.array([[1 - m01, m10], [m01, 1 - m10]])
    mean = np.array(
        [(flip @ np.real(np.diag(result.data(k)["density_matrix"].data))) @ [1, -1] for k in range(len(circuits))]
    )
    return (mean.reshape(-1, 3) ** 2).sum(axis=1)  # one qubit: each Pauli in one basis, the estimator unbiased


def test_x_over_rotation_device_report_and_tightened_interleaved_bounds():
    group = rbw.CliffordGroup(1, "sx")
    errors = x_over_rotation_device()
    aer = aer_device(errors)
    lengths, samples, shots = [1, 25, 50, 100, 200, 300], 40, 2000
    design = design_purity(group, lengths, samples, 41)
    rb = rbw.design_experiment(group, lengths, samples, 41)
    x = group.decomposition_names(3)
    assert x == ["x"]
    inter = rbw.design_experiment(group, lengths, samples, 41, interleaved=3)
    report = rbw.purity_report(
        rbw.run(design, aer, shots=shots, seed=3), reference=rbw.run(rb, aer, shots=shots, seed=4)
    )
    fit, budget = report.fit, report.budget
    # What the circuits give exactly, the tilted measurement included, on these sequences ...
    exact = rbw.fit_decay(np.array(design.sequence_lengths) - 1, exact_purities(design, errors), 2)
    # (the same sequences: only the shots differ, a small part of u_err, which counts the sequences' spread) ...
    assert abs(fit.u - exact.p) < 0.25 * fit.u_err, (fit.u, exact.p)
    # ... and the channels' unitarity and RB decay (the tilt moves A and B only).
    u, p = true_decays(group, errors)
    assert abs(exact.p - u) < 3 * exact.p_err and abs(fit.u - u) < 3 * fit.u_err
    r_inc, r = (1 - np.sqrt(u)) / 2, (1 - p) / 2
    assert abs(budget.r_coherent - (r - r_inc)) < 3 * budget.r_coherent_err, (budget, r - r_inc)
    # The x Clifford's error, bounded with the unitarity: the truth within, tighter than without.
    irb = rbw.rb_report(rbw.run(rb, aer, shots=shots, seed=4), rbw.run(inter, aer, shots=shots, seed=5))
    bounds = rbw.unitarity_bounds(irb.interleaved_error, fit, reference=irb.fit)
    noisy, ideal = clifford_transfer_matrices(group, errors)[3], clifford_transfer_matrices(group, {})[3]
    r_x = (1 - np.trace(noisy @ ideal.T) / 3) / 2
    lo, hi = bounds.confidence_bounds
    assert lo <= r_x <= hi, (bounds, r_x)
    assert bounds.narrower and hi - lo < 0.6 * (bounds.untightened[1] - bounds.untightened[0]), bounds


def test_simultaneous_sets_each_find_their_own_unitarity():
    # A mixed one-qubit set (depolarising and a Z over-rotation after each sx) and a
    # depolarising two-qubit set in another gate set, played at once on device qubits 2 and (0, 1).
    g1, g2 = rbw.CliffordGroup(1, "sx"), rbw.CliffordGroup(2, "cz+xy")
    errors = [gate_errors(1, 0.004, 0.0, 0.12), gate_errors(2, 0.002, 0.015, 0.0)]
    sets = [(2,), (0, 1)]
    model = NoiseModel()
    for qs, errs in zip(sets, errors):
        for name, err in errs.items():
            for on in [[q] for q in qs] if err.num_qubits == 1 else [list(qs), list(qs[::-1])]:
                model.add_quantum_error(err, name, on)
    m01, m10 = READOUT
    model.add_all_qubit_readout_error(ReadoutError([[1 - m01, m01], [m10, 1 - m10]]))
    aer = AerSimulator(method="density_matrix", noise_model=model, max_parallel_threads=1)
    design = rbw.design_simultaneous_purity([g1, g2], sets, [1, 8, 20, 40, 80], 12, seed=35)
    assert len(design.circuits) == 5 * 12 * 9  # the two-qubit set's 9 bases; the other's 3 thrice each
    results = rbw.run(design, aer, shots=1000, seed=6)
    for group, errs, res in zip((g1, g2), errors, results, strict=True):
        u, _ = true_decays(group, errs)
        d = group.dimension
        fit = fit_unitarity(res)
        assert abs(fit.u - u) < 3 * fit.u_err, (group.num_qubits, fit.u, u)
        r_inc = (d - 1) / d * (1 - np.sqrt(u))
        assert abs(fit.r_incoherent - r_inc) < 3 * fit.r_incoherent_err
        assert fit.bound.r_incoherent_upper >= r_inc


def test_two_qubit_bound_on_r_inc_covers_the_channels_truth_on_seeds():
    # The package's exact simulator plays the same depolarising channels as Aer's
    # depolarizing_error (p1 per pulse, p2 per CZ), so the truth is that of the channels; a
    # weakly incoherent pair whose decay is mostly unresolved at these lengths.
    group, p1, p2 = rbw.CliffordGroup(2, "cz+xy"), 1e-5, 5e-5
    u, _ = true_decays(group, gate_errors(2, p1, p2, 0.0))
    r_true = 3 / 4 * (1 - np.sqrt(u))
    sim = rbw.Simulator(2, rbw.NoiseModel(p1=p1, p2=p2, meas_0to1=READOUT[0], meas_1to0=READOUT[1]))
    covered = unresolved = 0
    for seed in range(100):
        design = design_purity(group, [1, 10, 25, 50, 100], 10, 2000 + seed)
        fit = fit_unitarity(PurityResults.from_counts(design, rbw.simulated_counts(sim, design, 300, seed)))
        covered += fit.bound.r_incoherent_upper >= r_true
        unresolved += not fit.decay_seen
    assert 90 <= covered <= 99, covered
    assert unresolved > 50
