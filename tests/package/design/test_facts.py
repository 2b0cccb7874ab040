"""Experiments that know themselves: a design's facts (protocol, gate set,
compile, device qubits, digest) stamped on every exported circuit, carried by
the results made from a device's outcomes, and checked by the analysis."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw

LENGTHS, SAMPLES = [1, 4, 16], 3


@pytest.fixture(scope="module")
def one():
    return rbw.CliffordGroup(1)


@pytest.fixture(scope="module")
def two():
    return rbw.CliffordGroup(2)


def aer_result(circuits, seed=3, shots=200):
    from qiskit_aer import AerSimulator

    return AerSimulator(method="density_matrix").run(circuits, shots=shots, seed_simulator=seed).result()


def test_designs_know_their_protocol_and_digest(one, two, tmp_path):
    reference = rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7, qubits=[3, 1])
    interleaved = rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7, interleaved="CZ", qubits=[3, 1])
    chip = rbw.design_simultaneous([one, two], [(0,), (2, 4)], LENGTHS, SAMPLES, seed=5)
    lf = rbw.design_layer_fidelity([3, 1, 0, 2], [1, 2], 2, seed=11)
    assert [d.facts.protocol for d in (reference, interleaved, chip, lf)] == [
        "rb",
        "interleaved",
        "simultaneous",
        "layer_fidelity",
    ]
    assert interleaved.facts.reference_digest == reference.digest
    digests = {
        d.digest
        for d in (
            reference,
            interleaved,
            rbw.design_experiment(two, LENGTHS, SAMPLES, seed=8, qubits=[3, 1]),
            rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7, qubits=[1, 3]),
            rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7, qubits=[3, 1], virtual_z=True),
        )
    }
    assert len(digests) == 5
    # The digest and the facts survive a save and a load.
    path = str(tmp_path / "d.json")
    vz = rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7, qubits=[3, 1], virtual_z=True)
    vz.save(path)
    assert rbw.RBDesign.load(path, two) == vz and rbw.RBDesign.load(path).digest == vz.digest
    lf_vz = rbw.design_layer_fidelity([3, 1, 0, 2], [1, 2], 2, seed=11, virtual_z=True)
    lf_vz.save(str(tmp_path / "lf.json"))
    assert rbw.LayerFidelityDesign.load(str(tmp_path / "lf.json")).digest == lf_vz.digest != lf.digest


def test_every_export_carries_the_circuits_name_and_facts(two, cirq_circuit_tags):
    pytest.importorskip("qiskit")
    design = rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7, interleaved="CZ", virtual_z=True, qubits=[3, 1])
    names = [f"irb-{design.digest[:12]}-{k}" for k in range(len(design.sequences))]
    assert design.circuit_names() == names
    for k, (qc, text3, text2, cc) in enumerate(
        zip(design.to_qiskit(), design.to_openqasm3(), design.to_openqasm2(), design.to_cirq())
    ):
        meta = qc.metadata["qorvella_rb"]
        assert qc.name == names[k] and meta["digest"] == design.digest and meta["index"] == k
        assert (meta["gate_set"], meta["virtual_z"], meta["qubits"]) == ("cz+xy", True, [3, 1])
        for text in (text3, text2):
            line = text.splitlines()[1]
            assert line.startswith("// qorvella_rb ") and json.loads(line[15:])["name"] == names[k]
        for tag in cirq_circuit_tags(cc) or ():
            assert json.loads(tag[len("qorvella_rb ") :])["digest"] == design.digest


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.to_qiskit(virtual_z=True),
        lambda d: d.to_openqasm3(virtual_z=True),
        lambda d: d.to_cirq(virtual_z=True),
        lambda d: rbw.Simulator(1, rbw.NoiseModel(p1=0.01), virtual_z=True).survivals(d),
        lambda d: rbw.rb_report(rbw.Simulator(1, rbw.NoiseModel(p1=0.01)).results(d), virtual_z=True),
    ],
    ids=["qiskit", "openqasm3", "cirq", "simulator", "rb_report"],
)
def test_a_compile_given_again_must_agree_with_the_designs(one, call):
    design = rbw.design_experiment(one, LENGTHS, SAMPLES, seed=1)
    pytest.importorskip("qiskit")
    pytest.importorskip("cirq")
    with pytest.raises(ValueError, match=r"virtual_z=True, but the design was made with virtual_z=False"):
        call(design)
    mapped = design.mapped([4])
    with pytest.raises(ValueError, match=r"given qubits \(2,\), but the design is mapped to device qubits \(4,\)"):
        mapped.to_qiskit([2])


def test_the_report_counts_what_the_design_played(one):
    """Fault: virtual_z given to the export but not to rb_report gave EPG per listed
    gate. Now the compile is the design's, and the report counts pulses (per Aer's
    depolarising channel on each sx/x: EPG = 1/2 of its probability for one qubit)."""
    pytest.importorskip("qiskit_aer")
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import NoiseModel, depolarizing_error

    noise = NoiseModel(basis_gates=["rz", "sx", "x"])
    noise.add_all_qubit_quantum_error(depolarizing_error(0.004, 1), ["sx", "x"])
    device = AerSimulator(method="density_matrix", noise_model=noise)
    design = rbw.design_experiment(one, [1, 50, 100, 200], 6, seed=3, virtual_z=True, qubits=[2])
    results = rbw.device_results(design, device.run(design.to_qiskit(), shots=4000, seed_simulator=1).result())
    assert results.facts == design.facts
    report = rbw.rb_report(results)  # no group, no virtual_z: both from the results
    assert report.gate_errors is not None and report.gate_errors.counted == "pulses"
    assert report.gate_errors.epg["sx"] == pytest.approx(0.004 / 2, rel=0.25)


def test_results_of_another_gate_set_are_refused_with_the_default_group(two):
    ecr = rbw.CliffordGroup(2, gate_set="ecr+sx")
    design = rbw.design_experiment(ecr, LENGTHS, SAMPLES, seed=2, virtual_z=True)
    results = rbw.Simulator(2, rbw.NoiseModel(p1=0.001, p2=0.01)).results(design, 500, seed=1)
    with pytest.raises(ValueError, match="gate set 'ecr\\+sx', but the group given speaks 'cz\\+xy'"):
        rbw.rb_report(results, group=two)
    assert "ecr" in rbw.rb_report(results).gate_errors.epg  # its own group, from the facts


@pytest.mark.parametrize(
    "reference_kw, message",
    [
        ({"seed": 8}, "whose reference design is .* but the reference results are of design"),
        ({"qubits": [1, 3]}, "device qubits is \\(1, 3\\), the interleaved results' is \\(3, 1\\)"),
        ({"virtual_z": False}, "compile is 'listed gates', the interleaved results' is 'virtual Z"),
    ],
    ids=["another seed", "another mapping", "another compile"],
)
def test_report_refuses_a_reference_and_interleaved_pair_that_do_not_match(two, reference_kw, message):
    sim = rbw.Simulator(2, rbw.NoiseModel(p1=0.001, p2=0.01))
    kw = {"seed": 7, "qubits": [3, 1], "virtual_z": True}
    reference = rbw.design_experiment(two, LENGTHS, SAMPLES, **{**kw, **reference_kw})
    interleaved = rbw.design_experiment(two, LENGTHS, SAMPLES, interleaved="CZ", **kw)
    with pytest.raises(ValueError, match=message):
        rbw.rb_report(sim.results(reference), sim.results(interleaved))
    good = rbw.design_experiment(two, LENGTHS, SAMPLES, **kw)
    assert rbw.rb_report(sim.results(good), sim.results(interleaved)).interleaved_error is not None


def test_device_results_match_circuits_by_name(one, two):
    """Fault: every design named its circuits rb_m1_s0...; the reference design's
    outcomes given with the interleaved design were accepted. Now refused; and
    outcomes in another order are put back in the design's."""
    pytest.importorskip("qiskit_aer")
    reference = rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7)
    interleaved = rbw.design_experiment(two, LENGTHS, SAMPLES, seed=7, interleaved="CZ")
    with pytest.raises(ValueError, match="its reference design's outcomes, given with the interleaved design"):
        rbw.device_results(interleaved, aer_result(reference.to_qiskit()))
    other_seed = rbw.design_experiment(two, LENGTHS, SAMPLES, seed=9)
    with pytest.raises(ValueError, match="another design's circuits"):
        rbw.device_results(reference, aer_result(other_seed.to_qiskit()))
    # A noisy device's outcomes, circuits submitted in reverse: the same results as in order.
    from qiskit.circuit import CircuitInstruction
    from qiskit.circuit.library import XGate

    circuits = reference.to_qiskit()
    flipped = []
    for k, qc in enumerate(circuits):
        out = qc.copy()
        if k % 2:  # odd circuits end in 1 on qubit 0: survival 0
            out.data.insert(len(out.data) - 3, CircuitInstruction(XGate(), (out.qubits[0],), ()))
        flipped.append(out)
    in_order = rbw.device_results(reference, aer_result(flipped))
    reversed_ = rbw.device_results(reference, aer_result(flipped[::-1]))
    assert in_order == reversed_ and in_order.counts[1::2] == (0,) * (len(circuits) // 2)
    assert rbw.RBResults.from_counts(reference, aer_result(flipped[::-1])) == in_order


def test_simultaneous_results_in_reverse_order_are_matched_by_name(one, two):
    pytest.importorskip("qiskit_aer")
    chip = rbw.design_simultaneous([one, two], [(3,), (1, 2)], LENGTHS, SAMPLES, seed=5)
    circuits = chip.to_qiskit()
    assert [c.name for c in circuits] == [f"srb-{chip.digest[:12]}-{k}" for k in range(len(circuits))]
    forward = rbw.device_results_per_set(chip, aer_result(circuits))
    backward = rbw.device_results_per_set(chip, aer_result(circuits[::-1]))
    assert forward == backward
    assert [r.facts.qubits for r in forward] == [(3,), (1, 2)]


def test_layer_fidelity_takes_a_device_result_and_draws_to_a_path(tmp_path):
    pytest.importorskip("qiskit_aer")
    pytest.importorskip("matplotlib")
    design = rbw.design_layer_fidelity([3, 1, 0, 2], [1, 2, 4], 2, seed=11)
    result = aer_result(design.to_qiskit()[::-1])
    via_device = rbw.device_results(design, result)
    assert via_device == rbw.LayerFidelityResults.from_counts(design, result)
    assert via_device.facts == design.facts
    assert all(np.isclose(p, 1.0) for row in via_device.survival_values for p in row)  # noiseless
    other = rbw.design_layer_fidelity([3, 1, 0, 2], [1, 2, 4], 2, seed=12)
    with pytest.raises(ValueError, match="of a layer_fidelity design"):
        rbw.device_results(other, result)
    report = rbw.layer_fidelity_report(design, via_device)
    report.plot(str(tmp_path / "lf.png"))
    assert (tmp_path / "lf.png").read_bytes()[:4] == b"\x89PNG"


def test_the_export_module_is_reached_from_the_package():
    import subprocess
    import sys

    code = "import qorvella_rb as rbw; print(rbw.circuits.export.CLIFFORD_TAG)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "qorvella_rb: one Clifford"


def test_saved_results_keep_their_facts(one, tmp_path):
    design = rbw.design_experiment(one, LENGTHS, SAMPLES, seed=1, virtual_z=True, qubits=[5])
    results = rbw.Simulator(1, rbw.NoiseModel(p1=0.01)).results(design, 100, seed=2)
    results.save(str(tmp_path / "r.json"))
    assert rbw.RBResults.load(str(tmp_path / "r.json")).facts == design.facts
