"""Layer fidelity with a random Pauli frame: every site's recovery ends in a
played Pauli, each circuit reads a recorded target, the results count it,
and every site's fit holds B at 1/d, which an asymmetric read-out cannot move."""

import hashlib
import json

import numpy as np
import pytest
from qiskit.quantum_info import Operator

import qorvella_rb as rbw
from qorvella_rb.layer_fidelity.results import site_positions

CHAIN = [4, 1, 2, 7, 5]
READ_OUT = {"meas_0to1": 0.01, "meas_1to0": 0.03}


def _body_digest(path):
    """SHA-256 of a saved file's fields but the package's version (which moves with releases)."""
    body = json.loads(path.read_text())
    body.pop("package_version")
    return hashlib.sha256(json.dumps(body, sort_keys=True).encode()).hexdigest()


def test_without_the_frame_designs_files_exports_and_results_are_unchanged(tmp_path):
    # The digests below were made by the package before layer-fidelity designs had a frame.
    plain = rbw.design_layer_fidelity(CHAIN, [2, 3], 3, seed=17, gate_set="ecr+sx", virtual_z=True)
    off = rbw.design_layer_fidelity(CHAIN, [2, 3], 3, seed=17, gate_set="ecr+sx", virtual_z=True, random_frame=False)
    assert off == plain and not plain.random_frame and set(plain.targets) == {0}
    assert plain.digest == "a3d4864d42e288db9c12cb1d8dad00976f179aca778266253837420d5744264b"
    plain.save(tmp_path / "d.json")
    assert _body_digest(tmp_path / "d.json") == "64c16bb1de74865a447a8948f0eea9a797697ab38f7f2d84451ce07e78204c53"
    qasm = "\n".join(plain.to_openqasm3()).encode()
    assert hashlib.sha256(qasm).hexdigest() == "6c2354b0797c5a165c4245168883e5a40d92770e604105da940c1e4954497cb2"
    results = rbw.LayerFidelitySimulator(plain, rbw.ChainNoise(p1=1e-3, p2=1e-2)).results(shots=100, seed=2)
    results.save(tmp_path / "r.json")
    assert _body_digest(tmp_path / "r.json") == "374b31fb2e170ba79412ce4006473bce9c250022dd5c8d242ed8d8fbb661e23f"
    assert results.targets is None and "random_frame" not in plain.facts.to_dict()


@pytest.mark.parametrize(
    ("virtual_z", "gate_set"),
    [(False, "cz+xy"), (True, dict(zip([(4, 1), (2, 7), (1, 2), (7, 5)], ["ecr+sx", "ecr-flipped+sx"] * 2)))],
    ids=["cz", "ecr-both-ways-virtual-z"],
)
def test_a_framed_circuit_maps_zeros_to_its_target(virtual_z, gate_set):
    plain = rbw.design_layer_fidelity(CHAIN, [1, 3], 4, seed=5, gate_set=gate_set, virtual_z=virtual_z)
    framed = rbw.design_layer_fidelity(
        CHAIN, [1, 3], 4, seed=5, gate_set=gate_set, virtual_z=virtual_z, random_frame=True
    )
    assert framed.random_frame and framed.facts.random_frame and framed.digest != plain.digest
    # The same Cliffords; only the recoveries (one Clifford each still) and the targets differ.
    assert [c.cliffords for c in framed.circuits] == [c.cliffords for c in plain.circuits]
    for k in range(len(framed.layers)):
        for site in site_positions(framed, k):
            for m in framed.lengths:
                bits = [
                    sum(((c.target >> p) & 1) << b for b, p in enumerate(site))
                    for c in framed.circuits_of(k)
                    if c.length == m
                ]
                assert sorted(bits) == sorted((4 // 2 ** len(site)) * list(range(2 ** len(site))))
    # The played circuit (Qiskit's Operator of the export) sends |0...0> to the target string.
    circuits = framed.to_qiskit()
    for c, qc in zip(framed.circuits, circuits):
        assert qc.metadata["qorvella_rb"]["target"] == c.target
        qc.remove_final_measurements()
        image = Operator(qc).data[:, 0]
        index = sum(((c.target >> k) & 1) << q for k, q in enumerate(framed.chain))
        assert abs(abs(image[index]) - 1.0) < 1e-9
    assert {c.target for c in framed.circuits} != {0}
    # The exact simulation plays the same circuits: noiseless, every site reads its target.
    ideal = rbw.LayerFidelitySimulator(framed, rbw.ChainNoise()).survivals()
    np.testing.assert_allclose(np.concatenate(ideal), 1.0, atol=1e-12)


@pytest.fixture(scope="module")
def framed():
    return rbw.design_layer_fidelity(CHAIN, [2, 4, 8, 16], 4, seed=9, random_frame=True)


def test_framed_results_count_targets_and_are_saved_loaded_and_checked(framed, tmp_path):
    width = len(CHAIN)
    sim = rbw.LayerFidelitySimulator(framed, rbw.ChainNoise(p1=1e-3, p2=1e-2, **READ_OUT))
    results = sim.results(shots=500, seed=4)
    assert results.targets == framed.targets
    # Outcomes as a device gives them: the target 7 times, the target with chain qubit 0 flipped 3 times.
    counts = [{format(c.target, f"0{width}b"): 7, format(c.target ^ 1, f"0{width}b"): 3} for c in framed.circuits]
    got = framed.results_from(counts)
    expected = [[0.7 if 0 in site else 1.0 for site in site_positions(framed, c.layer)] for c in framed.circuits]
    np.testing.assert_allclose(np.concatenate(got.survival_values), np.concatenate(expected))
    assert got.facts == framed.facts and got.targets == framed.targets
    bits = [
        np.array([[(c.target >> k) & 1 for k in range(width)]] * 7 + [[1] + [0] * (width - 1)]) for c in framed.circuits
    ]
    measured = rbw.LayerFidelityResults.from_measurements(framed, bits)
    by_counts = [{format(c.target, f"0{width}b"): 7, "0" * (width - 1) + "1": 1} for c in framed.circuits]
    assert measured == rbw.LayerFidelityResults.from_counts(framed, by_counts)
    # Saved and loaded with their targets; the facts and the targets must agree.
    got.save(tmp_path / "r.json")
    assert rbw.LayerFidelityResults.load(tmp_path / "r.json") == got
    body = json.loads((tmp_path / "r.json").read_text())
    del body["targets"]
    (tmp_path / "r.json").write_text(json.dumps(body))
    with pytest.raises(ValueError, match="random frame but the results hold no targets"):
        rbw.LayerFidelityResults.load(tmp_path / "r.json")
    plain = rbw.design_layer_fidelity(CHAIN, [2, 4, 8, 16], 4, seed=9)
    with pytest.raises(ValueError, match="design has a random frame but the results hold no targets"):
        rbw.layer_fidelity_report(framed, rbw.LayerFidelitySimulator(plain, rbw.ChainNoise()).results())
    swapped = type(results)(results.chain, results.survival_values, targets=tuple(reversed(results.targets)))
    with pytest.raises(ValueError, match="target .* is not the design's"):
        rbw.layer_fidelity_report(framed, swapped)
    # A saved design: its frame and targets follow from its seed.
    framed.save(tmp_path / "d.json")
    assert rbw.LayerFidelityDesign.load(str(tmp_path / "d.json")) == framed
    body = json.loads((tmp_path / "d.json").read_text())
    assert body["random_frame"] is True
    body["circuits"][1]["target"] ^= 1
    (tmp_path / "d.json").write_text(json.dumps(body))
    with pytest.raises(ValueError, match="target of circuit 1 does not follow"):
        rbw.LayerFidelityDesign.load(str(tmp_path / "d.json"))


def test_the_frame_holds_every_site_at_1_over_d_and_frees_lone_qubits_of_the_read_out(tmp_path):
    # Exact survivals through P(1|0) 0.01, P(0|1) 0.03: the unframed default (B held at 1/2) makes a
    # lone qubit's 1 - F low by about delta/A = 0.01/0.47, about 2%; with the frame no bias is left.
    lengths, noise = [2, 4, 8, 16, 32, 64, 128], {"p1": 1e-3, "p2": 1e-2, **READ_OUT}
    found = {}
    for frame in (False, True):
        design = rbw.design_layer_fidelity([0, 1, 2, 3], lengths, 32, seed=3, random_frame=frame)
        sim = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(**noise))
        truth = {q: f for _, q, f in sim.expected_process_fidelities()}
        report = rbw.layer_fidelity_report(design, sim.results())
        found[frame] = [(s, truth[s.qubits]) for s in report.sites]
    for s, f in found[True]:
        assert s.fit.offset_fixed and s.fit.B == 1.0 / s.dimension
        assert abs(s.process_fidelity - f) < min(3 * s.process_fidelity_err, 0.01 * (1 - f))
    for s, f in found[False]:
        if s.dimension == 2:
            assert s.fit.B == 0.5
            assert 0.012 < (s.process_fidelity - f) / (1 - f) < 0.03
            assert s.process_fidelity - f > 3 * s.process_fidelity_err
    # The report says how the sites were fitted, and keeps it through a save.
    assert "random Pauli frame: every site's B held at 1/d" in str(report) and "symmetric read-out" not in str(report)
    report.save(tmp_path / "report.json")
    loaded = rbw.LayerFidelityReport.load(tmp_path / "report.json")
    assert loaded.random_frame and str(loaded) == str(report)
    # The frame holds every floor: a calibrated one, or a free fit of the lone qubits, is refused.
    results = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(**noise)).results()
    for kwargs in ({"lone_offsets": {0: 0.51}}, {"hold_lone_offset": False}):
        with pytest.raises(ValueError, match="random-frame design holds every site's B at 1/d"):
            rbw.layer_fidelity_report(design, results, **kwargs)


@pytest.mark.slow
def test_on_an_aer_device_with_an_asymmetric_read_out_the_framed_sites_are_right():
    from qiskit_aer import AerSimulator
    from qiskit_aer.noise import NoiseModel, ReadoutError, depolarizing_error

    chain, p1, p2 = [3, 0, 2], 0.002, 0.015
    e01, e10 = READ_OUT["meas_0to1"], READ_OUT["meas_1to0"]
    model = NoiseModel()
    for q in chain:
        for name in ("x", "y", "rx", "ry"):
            model.add_quantum_error(depolarizing_error(p1, 1), name, [q])
        model.add_readout_error(ReadoutError([[1 - e01, e01], [e10, 1 - e10]]), [q])
    for a, b in zip(chain, chain[1:]):
        for qubits in ([a, b], [b, a]):
            model.add_quantum_error(depolarizing_error(p2, 2), "cz", qubits)
    aer = AerSimulator(method="density_matrix", noise_model=model, seed_simulator=11)
    design = rbw.design_layer_fidelity(chain, [2, 4, 8, 16, 32, 64, 128], 8, seed=21, random_frame=True)
    ours = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(p1=p1, p2=p2, **READ_OUT))
    # Aer's exact outcome probabilities (before its read-out errors) give ours without them.
    circuits = []
    for qc in design.to_qiskit()[::7]:
        qc = qc.copy()
        qc.remove_final_measurements()
        qc.save_probabilities(list(range(qc.num_qubits)))
        circuits.append(qc)
    exact = aer.run(circuits).result()
    clean = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(p1=p1, p2=p2)).survivals()[::7]
    for k, (c, survivals) in enumerate(zip(design.circuits[::7], clean)):
        probabilities = exact.data(k)["probabilities"]  # index bit q: physical qubit q
        wanted = {chain[j]: (c.target >> j) & 1 for j in range(len(chain))}
        sites = [tuple(chain[p] for p in site) for site in site_positions(design, c.layer)]
        marginals = [
            sum(p for i, p in enumerate(probabilities) if all((i >> q) & 1 == wanted[q] for q in site))
            for site in sites
        ]
        assert marginals == pytest.approx(list(survivals), abs=1e-9), c
    # Aer's counts, read out with its errors: every site, and LF, within its stated error of the truth.
    report = rbw.layer_fidelity_report(design, rbw.run(design, aer, shots=2000, seed=5))
    injected = {q: f for _, q, f in ours.expected_process_fidelities()}
    for s in report.sites:
        assert s.fit.B == 1.0 / s.dimension
        assert abs(s.process_fidelity - injected[s.qubits]) < 3 * s.process_fidelity_err, s
    assert abs(report.layer_fidelity - ours.expected_layer_fidelity()) < 3 * report.layer_fidelity_err
