"""A purity design knows itself as the other designs do: every export named
and stamped with its facts (and each circuit's basis), a device's outcomes
put back in design order by name and another design's refused."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw


def test_every_export_carries_the_designs_names_facts_and_basis(tmp_path, cirq_circuit_tags):
    pytest.importorskip("cirq")
    group = rbw.CliffordGroup(2, "cz+xy")
    design = rbw.design_purity(group, [1, 3], 1, seed=5, virtual_z=True)
    names = design.circuit_names()
    assert names == [f"prb-{design.digest[:12]}-{k}" for k in range(len(design.circuits))]
    assert design.protocol == design.facts.protocol == "purity"
    rb = rbw.design_experiment(group, [1, 3], 1, seed=5, virtual_z=True)
    other = rbw.design_purity(group, [1, 3], 1, seed=6, virtual_z=True)
    assert len({design.digest, rb.digest, other.digest}) == 3
    assert not set(names) & set(other.circuit_names())
    exports = zip(design.to_qiskit(), design.to_openqasm3(), design.to_openqasm2(), design.to_cirq(), strict=True)
    for k, (qc, text3, text2, cc) in enumerate(exports):
        c = design.circuits[k]
        expected = {"name": names[k], "index": k, "digest": design.digest, "protocol": "purity", "virtual_z": True}
        expected |= {"length": c.length, "sample": c.sample, "basis": "".join("IXYZ"[b] for b in c.basis)}
        tags = cirq_circuit_tags(cc)
        stamped = [qc.metadata["qorvella_rb"]] + [json.loads(t[len("qorvella_rb ") :]) for t in tags or ()]
        stamped += [json.loads(t.splitlines()[1][len("// qorvella_rb ") :]) for t in (text3, text2)]
        assert qc.name == names[k]
        for meta in stamped:
            assert {key: meta[key] for key in expected} == expected and meta["qubits"] == [0, 1]
    # A design saved before these names existed loads with the same digest (it is computed).
    design.save(tmp_path / "p.json")
    assert rbw.PurityDesign.load(tmp_path / "p.json").digest == design.digest


def test_device_results_are_matched_by_name_and_another_designs_refused():
    pytest.importorskip("qiskit_aer")
    from qiskit_aer import AerSimulator

    group = rbw.CliffordGroup(1, "sx")
    design = rbw.design_purity(group, [1, 4], 2, seed=5)
    circuits = design.to_qiskit()
    shuffled = AerSimulator().run(circuits[::-1], shots=64, seed_simulator=3).result()
    as_given = [shuffled.get_counts(i) for i in range(len(circuits))]  # plain counts: taken as given
    matched = rbw.PurityResults.from_device(design, shuffled)
    assert np.array_equal(matched.counts, rbw.PurityResults.from_device(design, as_given[::-1]).counts)
    # Noiseless, each sequence ends in a stabilizer state: read in one basis with certainty, so
    # the circuits in another order read otherwise.
    assert not np.array_equal(matched.counts, rbw.PurityResults.from_device(design, as_given).counts)
    other = rbw.design_purity(group, [1, 4], 2, seed=6)
    foreign = AerSimulator().run(other.to_qiskit(), shots=8, seed_simulator=3).result()
    with pytest.raises(ValueError, match=f"purity design {other.digest[:12]}.*{design.digest[:12]}"):
        rbw.PurityResults.from_device(design, foreign)
    rb = rbw.design_experiment(group, [1, 4], 6, seed=5)
    both = f"rb design {rb.digest[:12]}.*purity design is {design.digest[:12]}.*another protocol"
    with pytest.raises(ValueError, match=both):
        rbw.PurityResults.from_device(design, AerSimulator().run(rb.to_qiskit(), shots=8).result())
