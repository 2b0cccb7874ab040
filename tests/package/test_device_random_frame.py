"""Random-frame RB from two lengths on a simulated device with preparation and
read-out errors recovers the device's true error per Clifford: rb_report
fits the design's results with B fixed at 1/d.

The device: Qiskit Aer, one qubit, native rz (virtual, exact), sx and x, a
depolarising error after each sx and x; each circuit starts with a reset
followed by an X error with probability PREP (a wrong preparation), and
reads out with an asymmetric error. Truth from the channels: the mean over
the 24 Cliffords, as the exports play them, of 1 - the average gate
fidelity of the device's noisy channel (which is the decay's EPC for noise
that commutes with every gate, as depolarising noise does).
"""

import numpy as np
import pytest

import qorvella_rb as rbw

qiskit = pytest.importorskip("qiskit")
aer = pytest.importorskip("qiskit_aer")
noise = pytest.importorskip("qiskit_aer.noise")
from qiskit import QuantumCircuit, transpile  # noqa: E402
from qiskit.quantum_info import Operator, SuperOp, average_gate_fidelity  # noqa: E402

BASIS = ["rz", "sx", "x"]
DEPOLARISING = 4e-3
PREP = 0.04
READOUT = [[0.97, 0.03], [0.09, 0.91]]


def model():
    m = noise.NoiseModel(basis_gates=BASIS)
    m.add_quantum_error(noise.depolarizing_error(DEPOLARISING, 1), ["sx", "x"], [0])
    m.add_quantum_error(noise.pauli_error([("X", PREP), ("I", 1 - PREP)]), "reset", [0])
    m.add_readout_error(noise.ReadoutError(READOUT), [0])
    return m


def prepared(circuit):
    # A reset first, which carries the preparation error; name and metadata kept for device_results.
    out = QuantumCircuit(*circuit.qregs, *circuit.cregs, name=circuit.name, metadata=circuit.metadata)
    out.reset(0)
    return out.compose(circuit)


def true_epc():
    from qorvella_rb.circuits.clifford_compile import element_table, played_blocks
    from qorvella_rb.circuits.export import program, qiskit_circuit

    error = SuperOp(noise.depolarizing_error(DEPOLARISING, 1))
    infidelities = []
    for c in range(24):
        played = transpile(
            qiskit_circuit(program([(played_blocks(element_table(1, False), [c]), (0,))], barriers=False)),
            basis_gates=BASIS,
            optimization_level=0,
        )
        channel = SuperOp(np.eye(4))
        for inst in played.data:
            step = SuperOp(inst.operation)
            channel = channel.compose(step.compose(error) if inst.operation.name in ("sx", "x") else step)
        infidelities.append(1.0 - average_gate_fidelity(channel, Operator(played.remove_final_measurements(False))))
    return float(np.mean(infidelities))


def test_two_lengths_on_a_device_with_spam_recover_the_true_epc():
    group = rbw.CliffordGroup(1)
    design = rbw.design_experiment(group, [1, 120], samples=16, seed=17, random_frame=True)
    native = transpile(
        [prepared(c) for c in design.to_qiskit([0])], basis_gates=[*BASIS, "reset"], optimization_level=0
    )
    backend = aer.AerSimulator(method="density_matrix", noise_model=model())
    results = design.results_from(backend.run(native, shots=2000, seed_simulator=7).result())
    # The results know the frame from the design, and the report fits it so.
    report = rbw.rb_report(results)
    fit = report.fit
    assert fit.offset_fixed and results.targets == design.targets
    truth = true_epc()
    said = f"r = {fit.r:.4g} ± {fit.r_err:.2g} against {truth:.4g}"
    assert abs(fit.r - truth) < 3 * fit.r_err, said
    assert fit.r_err < 0.1 * truth, said  # a test that can fail
    # Without the frame, the same fit of the 0...0 survivals carries the read-out's
    # bias (p moves by about 8 of its errors here).
    plain = rbw.design_experiment(group, [1, 120], samples=16, seed=17)
    native = transpile([prepared(c) for c in plain.to_qiskit([0])], basis_gates=[*BASIS, "reset"], optimization_level=0)
    zeros = plain.results_from(backend.run(native, shots=2000, seed_simulator=7).result())
    biased = rbw.fit_frame_decay(zeros.lengths, zeros.survivals, 2, sigma=zeros.standard_errors)
    assert abs(biased.r - truth) > 3 * biased.r_err, f"r = {biased.r:.4g} ± {biased.r_err:.2g} against {truth:.4g}"
