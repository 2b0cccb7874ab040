"""rbw.run on simulated devices reports their channels' true errors within the
errors it states.

The ECR device: three qubits, basis rz (virtual, exact), sx, x and ECR directed
0 -> 1 and 1 -> 2; per-pulse depolarising and thermal relaxation, per-ECR
depolarising and relaxation, read-out error. Its two-qubit design is on
qubits [1, 0], against the device's ECR: run in the set gate_set_for names
(ecr-flipped+sx), the interleaved ECR is the device's own.

True values from the channels: the one-qubit EPC is Wallman's eigenvalue of
the average over the Cliffords of (noisy played Clifford's transfer matrix) x
(ideal one's) (as tests/package/test_device.py); the ECR error is 1 - average
gate fidelity of the noisy ECR channel. The CZ device's layer fidelity is
checked against the package's own simulator of the same channels, as
tests/package/layer_fidelity/test_layer_fidelity_aer.py does.
"""

import numpy as np
import pytest

import qorvella_rb as rbw

pytestmark = pytest.mark.slow

pytest.importorskip("qiskit_aer")
from qiskit.circuit.library import ECRGate, RZGate, SXGate, XGate  # noqa: E402
from qiskit.providers.fake_provider import GenericBackendV2  # noqa: E402
from qiskit.quantum_info import PTM, Operator, SuperOp, average_gate_fidelity  # noqa: E402
from qiskit_aer import AerSimulator  # noqa: E402
from qiskit_aer.noise import NoiseModel, ReadoutError, depolarizing_error, thermal_relaxation_error  # noqa: E402

SHOTS = 1000
# Per qubit: depolarising parameter of sx and x, T1 and T2 (ns).
QUBITS = {0: (1.0e-3, 90e3, 70e3), 1: (1.5e-3, 70e3, 60e3), 2: (2.0e-3, 60e3, 50e3)}
PULSE_NS, ECR_NS, ECR_DEPOLARISING = 50.0, 400.0, 0.02
READOUT = [[0.97, 0.03], [0.05, 0.95]]
EDGES = [(0, 1), (1, 2)]
LENGTHS_1Q = [1, 50, 150, 300, 600, 1000]


def pulse_error(q):
    p, t1, t2 = QUBITS[q]
    return depolarizing_error(p, 1).compose(thermal_relaxation_error(t1, t2, PULSE_NS))


def ecr_error(a, b):
    """After ECR a -> b; a is the error's qubit 0 (Qiskit's order)."""
    relax = [thermal_relaxation_error(QUBITS[q][1], QUBITS[q][2], ECR_NS) for q in (a, b)]
    return depolarizing_error(ECR_DEPOLARISING, 2).compose(relax[1].tensor(relax[0]))


@pytest.fixture(scope="module")
def ecr_device():
    backend = GenericBackendV2(3, basis_gates=["ecr", "sx", "x", "rz"], coupling_map=[list(e) for e in EDGES], seed=1)
    model = NoiseModel(basis_gates=["ecr", "sx", "x", "rz"])
    for q in QUBITS:
        model.add_quantum_error(pulse_error(q), ["sx", "x"], [q])
        model.add_readout_error(ReadoutError(READOUT), [q])
    for a, b in EDGES:
        model.add_quantum_error(ecr_error(a, b), "ecr", [a, b])
    return AerSimulator.from_backend(backend, noise_model=model, method="density_matrix")


def true_epc(group, q):
    """Wallman's eigenvalue for device qubit q, each Clifford played as its decomposition in the group's set."""
    gates = {"sx": SXGate(), "x": XGate()}
    total = np.zeros((16, 16))
    for c in range(group.order):
        channel = SuperOp(np.eye(4))
        for g in group.decomposition(c)[::-1]:  # time order: the matrix product's last gate first
            op = group.gates[g]
            if op.operation == "rz":
                channel = channel.compose(SuperOp(RZGate(op.angles[0])))
            else:
                channel = channel.compose(SuperOp(gates[op.operation])).compose(SuperOp(pulse_error(q)))
        total += np.kron(PTM(channel).data.real, PTM(Operator(group.matrix(c))).data.real)
    eigenvalues = np.sort(np.linalg.eigvals(total / group.order).real)[::-1]
    assert eigenvalues[0] == pytest.approx(1.0, abs=1e-9)
    return (1.0 - eigenvalues[1]) / 2.0


def true_ecr_error(a, b):
    ecr = Operator(ECRGate())
    return 1.0 - average_gate_fidelity(SuperOp(ecr).compose(SuperOp(ecr_error(a, b))), ecr)


def within(measured, err, truth, sigmas=3.0):
    return abs(measured - truth) <= sigmas * err, f"{measured:.4g} ± {err:.2g} against {truth:.4g}"


def test_one_qubit_rb_reports_the_true_epc(ecr_device):
    group = rbw.CliffordGroup(1, gate_set=rbw.gate_set_for(ecr_device, [2]))
    design = rbw.design_experiment(group, LENGTHS_1Q, 8, seed=11)
    fit = rbw.rb_report(rbw.run(design, ecr_device, shots=SHOTS, seed=5, qubits=[2])).fit
    truth = true_epc(group, 2)
    ok, said = within(fit.r, fit.r_err, truth)
    assert ok, said
    assert fit.r_err < 0.15 * truth, said


def test_interleaved_ecr_against_the_designs_order_reports_the_devices_ecr_error(ecr_device):
    qubits = [1, 0]  # the device's ECR runs 0 -> 1: the other way
    gate_set = rbw.gate_set_for(ecr_device, qubits)
    assert gate_set == "ecr-flipped+sx"
    group = rbw.CliffordGroup(2, gate_set=gate_set)
    lengths = [1, 3, 6, 10, 16, 24]
    reference = rbw.design_experiment(group, lengths, 8, seed=21)
    interleaved = rbw.design_experiment(group, lengths, 8, seed=21, interleaved="ecr")
    results = [
        rbw.run(d, ecr_device, shots=SHOTS, seed=s, qubits=qubits) for d, s in ((reference, 6), (interleaved, 7))
    ]
    e = rbw.rb_report(*results).interleaved_error
    truth = true_ecr_error(0, 1)
    ok, said = within(e.r, e.r_err, truth)
    assert ok, said
    assert e.r_err < 0.3 * truth, said


def test_simultaneous_rb_reports_each_qubits_true_epc(ecr_device):
    group = rbw.CliffordGroup(1, gate_set="sx")
    design = rbw.design_simultaneous([group], [(0,), (2,)], LENGTHS_1Q, 8, seed=41)
    for (q,), results in zip(design.qubit_sets, rbw.run(design, ecr_device, shots=SHOTS, seed=10)):
        fit = rbw.rb_report(results).fit
        truth = true_epc(group, q)
        ok, said = within(fit.r, fit.r_err, truth)
        assert ok, f"qubit {q}: {said}"
        assert fit.r_err < 0.2 * truth, f"qubit {q}: {said}"


def test_layer_fidelity_on_a_cz_device_reports_the_injected_figures():
    chain = [0, 1, 2, 3]
    p1 = {0: 0.002, 1: 0.004, 2: 0.001, 3: 0.003}
    p2 = {(0, 1): 0.02, (1, 2): 0.012, (2, 3): 0.03}
    edges = [list(e) for a, b in p2 for e in ((a, b), (b, a))]
    backend = GenericBackendV2(4, basis_gates=["cz", "x", "y", "rx", "ry"], coupling_map=edges, seed=1)
    model = NoiseModel(basis_gates=["cz", "x", "y", "rx", "ry"])
    for q, p in p1.items():
        model.add_quantum_error(depolarizing_error(p, 1), ["x", "y", "rx", "ry"], [q])
    for (a, b), p in p2.items():
        for pair in ([a, b], [b, a]):
            model.add_quantum_error(depolarizing_error(p, 2), "cz", pair)
    device = AerSimulator.from_backend(backend, noise_model=model, method="density_matrix")
    design = rbw.design_layer_fidelity(chain, [2, 4, 8, 16, 32, 64, 128], 6, seed=2024)
    report = rbw.layer_fidelity_report(design, rbw.run(design, device, shots=2000, seed=3))
    truth = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(p1, p2))
    assert abs(report.layer_fidelity - truth.expected_layer_fidelity()) < 3 * report.layer_fidelity_err
    assert abs(report.eplg - truth.expected_eplg()) < 3 * report.eplg_err
    assert report.eplg_err < 0.3 * truth.expected_eplg()
