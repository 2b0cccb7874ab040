"""A mirror design knows itself as the other designs do: every export named
and stamped with its facts (and each circuit's depth and sample), a device's
outcomes put back in design order by name and another design's refused."""

import json

import pytest

import qorvella_rb as rbw

QUBITS = [4, 1, 0]


def test_every_export_carries_the_designs_names_facts_depth_and_sample(tmp_path, cirq_circuit_tags):
    pytest.importorskip("cirq")
    design = rbw.design_mirror(QUBITS, [0, 2, 4], 2, seed=3, gate_set="ecr+sx")
    names = design.circuit_names()
    assert names == [f"mrb-{design.digest[:12]}-{k}" for k in range(len(design.circuits))]
    assert design.protocol == design.facts.protocol == "mirror"
    other = rbw.design_mirror(QUBITS, [0, 2, 4], 2, seed=4, gate_set="ecr+sx")
    assert other.digest != design.digest and not set(names) & set(other.circuit_names())
    exports = zip(design.to_qiskit(), design.to_openqasm3(), design.to_openqasm2(), design.to_cirq(), strict=True)
    for k, (qc, text3, text2, cc) in enumerate(exports):
        c = design.circuits[k]
        expected = {"name": names[k], "index": k, "digest": design.digest, "protocol": "mirror"}
        expected |= {"depth": c.depth, "sample": c.sample, "qubits": QUBITS, "gate_set": "ecr+sx"}
        tags = cirq_circuit_tags(cc)
        stamped = [qc.metadata["qorvella_rb"]] + [json.loads(t[len("qorvella_rb ") :]) for t in tags or ()]
        stamped += [json.loads(t.splitlines()[1][len("// qorvella_rb ") :]) for t in (text3, text2)]
        assert qc.name == names[k]
        for meta in stamped:
            assert {key: meta[key] for key in expected} == expected
    design.save(tmp_path / "m.json")
    assert rbw.MirrorDesign.load(tmp_path / "m.json").digest == design.digest


def test_device_results_are_matched_by_name_and_another_designs_refused():
    pytest.importorskip("qiskit_aer")
    from qiskit.primitives import StatevectorSampler
    from qiskit_aer import AerSimulator

    design = rbw.design_mirror(QUBITS, [0, 2, 4], 2, seed=3, density=0.9)
    assert len({c.target for c in design.circuits}) > 1  # so that an order other than the design's shows
    circuits = design.to_qiskit()
    shuffled = AerSimulator().run(circuits[::-1], shots=16, seed_simulator=1).result()
    # Noiseless, every circuit ends on its target: all shots at distance 0, once back in design order.
    assert all(row[0] == 16 for row in rbw.MirrorResults.from_counts(design, shuffled).distances)
    as_given = [shuffled.get_counts(i) for i in range(len(circuits))]  # plain counts: taken as given
    assert any(row[0] != 16 for row in rbw.MirrorResults.from_counts(design, as_given).distances)
    # The Sampler's pubs keep the circuits' metadata: rbw.run reads them through it too.
    ran = rbw.run(design, StatevectorSampler(seed=2), shots=8)
    assert all(row[0] == 8 for row in ran.distances)
    other = rbw.design_mirror(QUBITS, [0, 2, 4], 2, seed=4, density=0.9)
    foreign = AerSimulator().run(other.to_qiskit(), shots=4, seed_simulator=1).result()
    with pytest.raises(ValueError, match=f"mirror design {other.digest[:12]}.*{design.digest[:12]}"):
        rbw.MirrorResults.from_counts(design, foreign)
