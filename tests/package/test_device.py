"""RB on a simulated device recovers the device's true errors within the
errors it states.

The device: Qiskit Aer, five qubits, native gates rz (virtual, exact), sx, x
and cz; per-gate depolarising and thermal-relaxation noise that differs
from qubit to qubit, and read-out error. The design's exported circuits are
translated to the native gates gate by gate (Qiskit's transpiler at level 0,
which merges nothing), run with fixed seeds and read back with
`device_results`; the analysis is the lab's, `rb_report`.

True values, from the device's own channels:
- one-qubit EPC: under gate-dependent noise the survival decays as p^m with
  p the largest eigenvalue, after the trivial 1, of the average over the
  Cliffords of (noisy played Clifford's transfer matrix) x (ideal one's)
  (Wallman, Quantum 2, 47 (2018)); each Clifford's noisy channel is built
  from the instructions the device plays for it and Aer's noise channels;
- CZ error: 1 - average gate fidelity of the device's noisy CZ channel.
"""

import math

import numpy as np
import pytest

import qorvella_rb as rbw

# Simulated devices: minutes of Aer runs (see the slow marker in pyproject.toml).
pytestmark = pytest.mark.slow

qiskit = pytest.importorskip("qiskit")
aer = pytest.importorskip("qiskit_aer")
noise = pytest.importorskip("qiskit_aer.noise")
from qiskit import QuantumCircuit, transpile  # noqa: E402
from qiskit.quantum_info import PTM, Operator, SuperOp, average_gate_fidelity  # noqa: E402

BASIS = ["rz", "sx", "x", "cz"]
SHOTS = 1000
# Per qubit: (depolarising parameter of sx and x, T1 (ns), T2 (ns)).
QUBITS = {0: (1.0e-3, 90e3, 70e3), 1: (1.5e-3, 70e3, 60e3), 3: (2.5e-3, 50e3, 45e3)}
PULSE_NS, CZ_NS, CZ_DEPOLARISING = 50.0, 300.0, 0.02
READOUT = [[0.97, 0.03], [0.06, 0.94]]
OVER_ROTATION = 0.1  # radians added to every sx and x of the coherent device
# One-qubit lengths by compile: with virtual Z a Clifford plays 0.833 pulses
# instead of the listed gates' 2 or more, so its decay needs longer sequences.
LENGTHS_1Q = {False: [1, 25, 50, 100, 200, 300], True: [1, 60, 120, 250, 500, 800]}


@pytest.fixture(scope="module")
def group22():
    return rbw.CliffordGroup(1)


@pytest.fixture(scope="module")
def group44():
    return rbw.CliffordGroup(2)  # the built-in group: no data file to load


def pulse_error(q):
    p, t1, t2 = QUBITS[q]
    return noise.depolarizing_error(p, 1).compose(noise.thermal_relaxation_error(t1, t2, PULSE_NS))


def cz_error(a, b):
    """Error after CZ on (a, b): a is the error's qubit 0."""
    relax = [noise.thermal_relaxation_error(QUBITS[q][1], QUBITS[q][2], CZ_NS) for q in (a, b)]
    return noise.depolarizing_error(CZ_DEPOLARISING, 2).compose(relax[1].tensor(relax[0]))


def coherent_error():
    over = QuantumCircuit(1)
    over.rx(OVER_ROTATION, 0)
    return noise.coherent_unitary_error(Operator(over))


def device(coherent=False):
    model = noise.NoiseModel(basis_gates=BASIS)
    for q in QUBITS:
        model.add_quantum_error(coherent_error() if coherent else pulse_error(q), ["sx", "x"], [q])
        if not coherent:
            model.add_readout_error(noise.ReadoutError(READOUT), [q])
    if not coherent:
        for a, b in ((1, 3), (3, 1), (0, 1), (1, 0)):
            model.add_quantum_error(cz_error(a, b), "cz", [a, b])
    return model


def run(circuits, model, seed):
    native = transpile(circuits, basis_gates=BASIS, optimization_level=0)
    backend = aer.AerSimulator(method="density_matrix", noise_model=model)
    return backend.run(native, shots=SHOTS, seed_simulator=seed).result()


# --- true values from the channels ------------------------------------------------------------


def noisy_channel(circuit, q, model_error):
    """The channel the device plays for a one-qubit circuit on device qubit q,
    instruction by instruction (gate, then its error)."""
    native = transpile(circuit, basis_gates=BASIS, optimization_level=0)
    channel = SuperOp(np.eye(4))
    for inst in native.data:
        if inst.operation.name in ("barrier", "measure"):
            continue
        assert [native.find_bit(b).index for b in inst.qubits] == [q]
        step = SuperOp(inst.operation)
        if inst.operation.name in ("sx", "x"):
            step = step.compose(SuperOp(model_error))
        channel = channel.compose(step)
    return channel


def played_clifford(c, q, virtual_z):
    """Clifford c on device qubit q as a design's circuits play it: compiled on its
    own (with virtual Z, as one unit whose pulses sit between virtual rz; the
    device's noise commutes with rz, so the frame a unit starts in does not matter)."""
    from qorvella_rb.circuits.clifford_compile import element_table, played_blocks
    from qorvella_rb.circuits.export import program, qiskit_circuit

    return qiskit_circuit(program([(played_blocks(element_table(1, virtual_z), [c]), (q,))], barriers=False))


def true_epc(group, q, virtual_z, model_error):
    """One-qubit EPC of the device's qubit q as played by the exports (Wallman's eigenvalue)."""
    total = np.zeros((16, 16))
    for c in range(24):
        played = played_clifford(c, q, virtual_z)
        noisy = PTM(noisy_channel(played, q, model_error)).data.real
        ideal = PTM(Operator(rbw.sequence_matrix(1, group.decomposition(c)))).data.real
        total += np.kron(noisy, ideal)
    eigenvalues = np.sort(np.linalg.eigvals(total / 24).real)[::-1]
    assert eigenvalues[0] == pytest.approx(1.0, abs=1e-9)
    return (1.0 - eigenvalues[1]) / 2.0


def true_cz_error(a, b):
    cz = QuantumCircuit(2)
    cz.cz(0, 1)
    return 1.0 - average_gate_fidelity(SuperOp(Operator(cz)).compose(SuperOp(cz_error(a, b))), Operator(cz))


# --- the experiments -------------------------------------------------------------------------


def within(measured, err, truth, sigmas=3.0):
    return abs(measured - truth) <= sigmas * err, f"{measured:.4g} ± {err:.2g} against {truth:.4g}"


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
def test_one_qubit_rb_on_a_mapped_qubit_recovers_the_exact_epc(group22, virtual_z):
    design = rbw.design_experiment(group22, LENGTHS_1Q[virtual_z], samples=8, seed=11, virtual_z=virtual_z)
    result = run(design.to_qiskit([3], virtual_z=virtual_z), device(), seed=5)
    report = rbw.rb_report(rbw.device_results(design, result))
    truth = true_epc(group22, 3, virtual_z, pulse_error(3))
    ok, said = within(report.fit.r, report.fit.r_err, truth)
    assert ok, said
    assert report.fit.r_err < 0.15 * truth, said  # a test that can fail


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
def test_interleaved_cz_recovers_the_cz_channel_error(group44, virtual_z):
    lengths = [1, 3, 6, 10, 16, 24]
    reference = rbw.design_experiment(group44, lengths, samples=8, seed=21, virtual_z=virtual_z)
    interleaved = rbw.design_experiment(group44, lengths, samples=8, seed=21, interleaved="CZ", virtual_z=virtual_z)
    model = device()
    results = [
        rbw.device_results(d, run(d.to_qiskit([3, 1], virtual_z=virtual_z), model, seed=s))
        for d, s in ((reference, 6), (interleaved, 7))
    ]
    e = rbw.rb_report(*results).interleaved_error
    truth = true_cz_error(3, 1)
    ok, said = within(e.r, e.r_err, truth)
    assert ok, said
    assert e.r_err < 0.3 * truth, said


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
def test_perfect_cz_on_a_coherent_device_has_an_error_consistent_with_zero(group44, virtual_z):
    # Coherent errors spread the survivals from sequence to sequence: more samples.
    lengths = [1, 8, 16, 32, 64, 96, 128] if virtual_z else [1, 4, 8, 16, 32, 48, 64]
    reference = rbw.design_experiment(group44, lengths, samples=16, seed=31, virtual_z=virtual_z)
    interleaved = rbw.design_experiment(group44, lengths, samples=16, seed=31, interleaved="CZ", virtual_z=virtual_z)
    model = device(coherent=True)
    results = [
        rbw.device_results(d, run(d.to_qiskit([3, 1], virtual_z=virtual_z), model, seed=s))
        for d, s in ((reference, 8), (interleaved, 9))
    ]
    report = rbw.rb_report(*results)
    e = report.interleaved_error
    ok, said = within(e.r, e.r_err, 0.0)
    assert ok, said
    # The zero is a measurement, not an absence of one: the reference decay was
    # seen, and the CZ error is known to a third of the error per Clifford (the
    # amplitudes, fitted apart, cost the joint fit some precision; on this seed
    # the means miss the curves beyond chance, which scales the error up by
    # 1.4: over 24 seeds of this device the stated error is 0.15 of the error
    # per Clifford and matches the scatter of the CZ error).
    assert report.fit.r > 2 * report.fit.r_err
    assert e.r_err < 0.35 * report.fit.r, said


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
def test_simultaneous_sets_recover_each_sets_epc(group22, virtual_z):
    design = rbw.design_simultaneous(
        [group22], [(3,), (0,)], LENGTHS_1Q[virtual_z], samples=8, seed=41, virtual_z=virtual_z
    )
    result = run(design.to_qiskit(virtual_z=virtual_z), device(), seed=10)
    per_set = rbw.device_results_per_set(design, result)
    for (q,), results in zip(design.qubit_sets, per_set):
        fit = rbw.rb_report(results).fit
        truth = true_epc(group22, q, virtual_z, pulse_error(q))
        ok, said = within(fit.r, fit.r_err, truth)
        assert ok, f"qubit {q}: {said}"
        assert fit.r_err < 0.2 * truth, f"qubit {q}: {said}"


def test_true_epc_is_the_decay_of_a_single_clifford_channel_under_depolarising_noise(group22):
    # Gate-independent check of the eigenvalue: with every Clifford playing one
    # depolarising channel of parameter lam, p = 1 - lam exactly.
    lam = 0.01
    depolarising = noise.depolarizing_error(lam, 1)
    total = np.zeros((16, 16))
    for c in range(24):
        ideal = SuperOp(Operator(rbw.sequence_matrix(1, group22.decomposition(c))))
        noisy = PTM(ideal.compose(SuperOp(depolarising))).data.real
        total += np.kron(noisy, PTM(ideal).data.real)
    eigenvalues = np.sort(np.linalg.eigvals(total / 24).real)[::-1]
    assert eigenvalues[:2] == pytest.approx([1.0, 1.0 - lam], abs=1e-12)
    assert math.isclose((1 - eigenvalues[1]) / 2, lam / 2, rel_tol=1e-9)
