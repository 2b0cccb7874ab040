"""Purity designs, their outcomes and the unitarity fit on the package's
simulator, with its exact outcome probabilities checked against Aer's."""

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb.circuits.clifford_compile import element_table
from qorvella_rb.purity import outcome_probabilities, pauli_squares
from qorvella_rb.purity.analysis import shifted_purities
from qorvella_rb.purity.design import bases, basis_cliffords

PAULI = [np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0])]


@pytest.mark.parametrize(("num_qubits", "gate_set"), [(1, "xy"), (1, "sx"), (2, "cz+xy"), (2, "ecr+sx")])
def test_each_basis_change_turns_its_pauli_into_z(num_qubits, gate_set):
    group = rbw.CliffordGroup(num_qubits, gate_set)
    for basis, b in zip(bases(num_qubits), basis_cliffords(group)):
        u = group.matrix(b)
        for q in range(num_qubits):
            z = [PAULI[3] if k == q else PAULI[0] for k in range(num_qubits)]
            p = [PAULI[basis[q]] if k == q else PAULI[0] for k in range(num_qubits)]
            measured = u.conj().T @ np.kron(*z) @ u if num_qubits == 2 else u.conj().T @ z[0] @ u
            assert np.allclose(measured, np.kron(*p) if num_qubits == 2 else p[0]), (basis, q)


def test_design_plays_the_rb_cliffords_then_each_basis_change(tmp_path):
    group = rbw.CliffordGroup(2, "ecr+sx")
    design = rbw.design_purity(group, [1, 4, 9], 3, seed=17)
    rb = rbw.design_experiment(group, [1, 4, 9], 3, seed=17)
    assert len(design.circuits) == 9 * len(rb.sequences)
    assert [s.cliffords for s in design.sequences[::9]] == [s.cliffords for s in rb.sequences]
    changes = basis_cliffords(group)
    for k, seq in enumerate(design.sequences):
        played = design.rb_design.played_cliffords(seq)
        assert played == [*reversed(seq.cliffords), changes[k % 9]]
    names = [qc.name for qc in design.to_qiskit()]
    assert names == design.circuit_names() and len(set(names)) == len(names)
    assert len(design.to_openqasm3()) == len(design.to_cirq()) == len(names)
    path = tmp_path / "purity.json"
    design.save(path)
    assert rbw.PurityDesign.load(path).sequences == design.sequences
    path.write_text(path.read_text().replace('"seed":17', '"seed":18'))
    with pytest.raises(ValueError, match="do not follow from seed 18"):
        rbw.PurityDesign.load(path)


def test_squared_expectations_are_unbiased_for_the_shots():
    design = rbw.design_purity(rbw.CliffordGroup(1), [1, 2, 3], 1, seed=1)
    counts = np.array([[3, 1], [2, 2], [4, 0]] * 3)  # X, Y, Z bases of each sequence
    squares = pauli_squares(rbw.PurityResults.from_counts(design, counts))
    # (S^2 - N) / (N (N - 1)) with S the sum of the +-1 shots: (4 - 4)/12, (0 - 4)/12, (16 - 4)/12.
    assert squares.tolist() == [[0.0, -1 / 3, 1.0]] * 3


def test_simulator_gives_aer_probabilities():
    pytest.importorskip("qiskit_aer")
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import NoiseModel, ReadoutError, depolarizing_error

    noise = rbw.NoiseModel(p1=0.01, p2=0.05, prep=0.0, meas_0to1=0.02, meas_1to0=0.07)
    model = NoiseModel()
    model.add_all_qubit_quantum_error(depolarizing_error(noise.p1, 1), ["rx", "ry", "x", "y"])
    model.add_all_qubit_quantum_error(depolarizing_error(noise.p2, 2), "cz")
    model.add_all_qubit_readout_error(ReadoutError([[0.98, 0.02], [0.07, 0.93]]))
    design = rbw.design_purity(rbw.CliffordGroup(2), [1, 5], 1, seed=3)
    circuits = design.to_qiskit()
    aer = AerSimulator(method="density_matrix", noise_model=model, max_parallel_threads=1)
    ours = outcome_probabilities(rbw.Simulator(2, noise), design)
    for k, qc in enumerate(circuits):
        qc = qc.copy()
        qc.remove_final_measurements()
        qc.save_density_matrix()
        rho = aer.run(qc).result().data()["density_matrix"]
        p = np.real(np.diag(rho.data))  # Qiskit index: bit k is qubit k, as the package's outcomes
        flip = np.array([[0.98, 0.07], [0.02, 0.93]])
        assert ours[k] == pytest.approx(np.kron(flip, flip) @ p, abs=1e-12), k


def test_simulated_experiment_recovers_the_unitarity():
    # One qubit, depolarising per pulse: u is the mean over Cliffords of f^2, f = (1 - p1)^pulses.
    group = rbw.CliffordGroup(1, "sx")
    noise = rbw.NoiseModel(p1=0.01, prep=0.01, meas_0to1=0.02, meas_1to0=0.06)
    table = element_table(1, False, "sx")
    f = np.array([(1 - noise.p1) ** table.unit(i).pulses() for i in range(len(table))])
    design = rbw.design_purity(group, [1, 10, 25, 50, 100, 200], 100, seed=12)
    counts = rbw.simulated_counts(rbw.Simulator(1, noise), design, 1000, seed=4)
    fit = rbw.fit_unitarity(rbw.PurityResults.from_counts(design, counts))
    assert fit.decay_seen and abs(fit.u - np.mean(f * f)) < 3 * fit.u_err, fit


def test_purities_below_zero_at_the_floor_are_no_fault():
    # Long enough for the purity to reach its floor 0, where the unbiased estimates scatter below it.
    design = rbw.design_purity(rbw.CliffordGroup(1, "sx"), [1, 20, 60, 400, 800], 6, seed=3)
    counts = rbw.simulated_counts(rbw.Simulator(1, rbw.NoiseModel(p1=0.01)), design, 100, seed=5)
    results = rbw.PurityResults.from_counts(design, counts)
    fit = rbw.fit_unitarity(results)
    assert np.min(shifted_purities(results)) < 0
    assert any("outside [0, 1]" in w for w in fit.decay.warnings)  # the decay fit's own record keeps it
    assert not any("outside [0, 1]" in w for w in fit.warnings), fit.warnings


def test_the_compile_is_the_designs(tmp_path):
    # Chosen once on the design: every export plays it, a disagreeing one is refused, and it is saved.
    design = rbw.design_purity(rbw.CliffordGroup(1, gate_set="sx"), [1, 4], 2, 3, virtual_z=True)
    listed = rbw.design_purity(rbw.CliffordGroup(1, gate_set="sx"), [1, 4], 2, 3)

    def played(texts):
        return [[line for line in t.splitlines() if not line.startswith("//")] for t in texts]

    assert played(design.to_openqasm3()) == played(design.rb_design.to_openqasm3())
    assert played(design.to_openqasm3()) != played(listed.to_openqasm3())
    with pytest.raises(ValueError, match="the design was made with virtual_z=True"):
        design.to_qiskit(virtual_z=False)
    path = tmp_path / "purity.json"
    design.save(path)
    assert rbw.PurityDesign.load(path) == design != listed
    with pytest.raises(ValueError, match="use virtual_z=False"):
        rbw.design_purity(rbw.CliffordGroup(1, gate_set="any"), [1], 1, 3, virtual_z=True)
