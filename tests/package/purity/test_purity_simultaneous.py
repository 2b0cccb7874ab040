"""Simultaneous purity designs: every set's purity design played at once,
each set in its own bases, in every export; saved and loaded; each set's
outcomes read back as its own (the unbiased pooling of repeated bases);
played on the package's simulator and through rbw.run."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb.circuits.clifford_compile import element_table
from qorvella_rb.purity.simulation import outcome_probabilities
from qorvella_rb.purity.simultaneous import simultaneous_probabilities

SETS = [(3,), (0, 1)]


@pytest.fixture(scope="module")
def design():
    groups = [rbw.CliffordGroup(1, "sx"), rbw.CliffordGroup(2, "cz+xy")]
    return rbw.design_simultaneous_purity(groups, SETS, [1, 3], 2, seed=9, virtual_z=True)


def _without_measurements(qc):
    return qc.remove_final_measurements(inplace=False)


def test_every_export_plays_each_sets_own_circuit_in_its_basis(design, cirq_circuit_tags):
    qiskit = pytest.importorskip("qiskit")
    cirq = pytest.importorskip("cirq")
    from qiskit.quantum_info import Operator

    one, two = design.designs
    assert design.designs[0] == rbw.design_purity(
        rbw.CliffordGroup(1, "sx"), [1, 3], 2, rbw.derived_seed(9, 0), virtual_z=True
    )
    # The two-qubit set's 9 bases per sequence, the one-qubit set's 3 each thrice: 9 circuits, not 27.
    assert design.bases_per_sequence == 9 and len(design.circuits) == 9 * design.num_sequences
    for i, c in enumerate(design.circuits):
        j = design.set_circuit(0, i)
        assert (c.length, c.sample) == (one.circuits[j].length, one.circuits[j].sample)
        assert (c.length, c.sample) == (two.circuits[i].length, two.circuits[i].sample)
        assert c.bases == (one.bases[i % 9 % 3], two.bases[i % 9]) == (one.circuits[j].basis, two.circuits[i].basis)
    assert sorted(design.set_circuit(0, i) for i in range(9)) == [0, 0, 0, 1, 1, 1, 2, 2, 2]

    names = design.circuit_names()
    assert names == [f"sprb-{design.digest[:12]}-{i}" for i in range(len(names))]
    assert design.facts.protocol == "simultaneous_purity" and design.facts.qubits == (3, 0, 1)
    assert design.set_facts(1).qubits == (0, 1) and design.set_facts(1).digest == two.digest
    qiskit_circuits, cirq_circuits = design.to_qiskit(), design.to_cirq()
    texts3, texts2 = design.to_openqasm3(), design.to_openqasm2()
    own = [d.to_qiskit(qs) for d, qs in zip(design.designs, SETS)]
    own_cirq = [d.to_cirq(qs) for d, qs in zip(design.designs, SETS)]
    for i in (0, 4, 13, len(names) - 1):
        qc = qiskit_circuits[i]
        expected = {"name": names[i], "index": i, "protocol": "simultaneous_purity", "digest": design.digest}
        expected |= {"bases": ["".join("IXYZ"[k] for k in b) for b in design.circuits[i].bases]}
        stamped = [qc.metadata["qorvella_rb"]] + [json.loads(t.splitlines()[1][15:]) for t in (texts3[i], texts2[i])]
        stamped += [json.loads(t[len("qorvella_rb ") :]) for t in cirq_circuit_tags(cirq_circuits[i]) or ()]
        for meta in stamped:
            assert {key: meta[key] for key in expected} == expected and meta["qubits"] == [3, 0, 1]
        # Its unitary is the sets' own circuits side by side, in every export.
        truth = qiskit.QuantumCircuit(4)
        for k, qs in enumerate(SETS):
            part = _without_measurements(own[k][design.set_circuit(k, i)])
            truth.compose(part, qubits=range(part.num_qubits), inplace=True)
        target = Operator(truth)
        for played in (qc, qiskit.qasm3.loads(texts3[i]), qiskit.QuantumCircuit.from_qasm_str(texts2[i])):
            assert Operator(_without_measurements(played)).equiv(target)
        ops = [
            op
            for k in range(2)
            for op in own_cirq[k][design.set_circuit(k, i)].all_operations()
            if not cirq.is_measurement(op)
        ]
        order = cirq.LineQubit.range(4)
        simultaneous = cirq.Circuit(op for op in cirq_circuits[i].all_operations() if not cirq.is_measurement(op))
        assert cirq.equal_up_to_global_phase(
            simultaneous.unitary(qubit_order=order), cirq.Circuit(ops).unitary(qubit_order=order), atol=1e-9
        )
    # The basis changes close every circuit together: the last block before the measurement.
    programs = design.programs()
    for i in (0, 13):
        last = programs[i].blocks[-1]
        changes = [
            d.rb_design.played_blocks(d.rb_design.sequences[design.set_circuit(k, i)])[-1]
            for k, d in enumerate(design.designs)
        ]
        assert sum(len(layer) for layer in last) == sum(len(c) for c in changes)


def test_saved_design_loads_back_and_a_damaged_one_is_refused(design, tmp_path):
    path = tmp_path / "simultaneous_purity.json"
    design.save(path)
    assert rbw.SimultaneousPurityDesign.load(path) == design
    assert rbw.SimultaneousPurityDesign.load(path, [rbw.CliffordGroup(2, "cz+xy")]).digest == design.digest
    with pytest.raises(ValueError, match="designed in 'cz\\+xy'"):
        rbw.SimultaneousPurityDesign.load(path, [rbw.CliffordGroup(2, "ecr+sx")])
    body = json.loads(path.read_text())
    body["seed"] = 10
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="do not follow from seed 10"):
        rbw.SimultaneousPurityDesign.load(path)
    body["seed"] = 9
    body["designs"][1]["lengths"] = [1, 4]
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="differ in lengths"):
        rbw.SimultaneousPurityDesign.load(path)
    design.designs[0].save(path)
    with pytest.raises(ValueError, match="not a 'qorvella_rb.simultaneous_purity_design'"):
        rbw.SimultaneousPurityDesign.load(path)


def test_each_set_reads_its_own_marginal_with_its_repeated_bases_pooled(design):
    rng = np.random.default_rng(3)
    one, two = design.designs
    c1 = rng.integers(0, 50, size=(len(one.circuits), 2))
    c2 = rng.integers(0, 50, size=(len(two.circuits), 4))
    # Joint counts whose marginals are known exactly: set 0 on bit 0, set 1 on bits 1-2.
    joint = np.array(
        [
            np.outer(c2[design.set_circuit(1, i)], c1[design.set_circuit(0, i)]).reshape(-1)
            for i in range(len(design.circuits))
        ]
    )
    r1, r2 = rbw.purity_results_per_set(design, joint)
    n1, n2 = c1.sum(axis=1), c2.sum(axis=1)
    s0 = np.array([design.set_circuit(0, i) for i in range(len(design.circuits))])
    s1 = np.array([design.set_circuit(1, i) for i in range(len(design.circuits))])
    assert np.array_equal(s1, np.arange(len(design.circuits)))  # the two-qubit set takes every slot
    assert np.array_equal(r1.counts.reshape(-1, 2), c1 * np.bincount(s0, weights=n2[s1]).astype(int)[:, None])
    assert np.array_equal(r2.counts.reshape(-1, 4), c2 * n1[s0][:, None])
    # On the package's simulator, each set's marginal is exactly its own design's outcomes.
    sims = [rbw.Simulator(1, rbw.NoiseModel(p1=0.01, meas_0to1=0.02)), rbw.Simulator(2, rbw.NoiseModel(p2=0.03))]
    joint_p = simultaneous_probabilities(sims, design).reshape(len(design.circuits), 4, 2)
    for k, (sim, d, axis) in enumerate(zip(sims, design.designs, (1, 2))):
        marginal = joint_p.sum(axis=axis)
        own = outcome_probabilities(sim, d)[[design.set_circuit(k, i) for i in range(len(design.circuits))]]
        assert np.allclose(marginal, own, atol=1e-12)


def test_sets_of_different_noise_each_find_their_unitarity_on_the_simulator():
    group = rbw.CliffordGroup(1, "sx")
    design = rbw.design_simultaneous_purity([group], [(0,), (1,)], [1, 20, 50, 100, 200], 20, seed=4)
    noises = [rbw.NoiseModel(p1=0.002, meas_1to0=0.05), rbw.NoiseModel(p1=0.01, meas_0to1=0.02)]
    sims = [rbw.Simulator(1, n) for n in noises]
    results = rbw.purity_results_per_set(design, rbw.simultaneous_counts(sims, design, 500, seed=2))
    table = element_table(1, False, "sx")
    for noise, res in zip(noises, results, strict=True):
        f = np.array([(1 - noise.p1) ** table.unit(i).pulses() for i in range(len(table))])
        u_true = float(np.mean(f * f))
        fit = rbw.fit_unitarity(res)
        assert res.counts.sum(axis=2).min() == 500  # one qubit: 3 bases, one circuit each
        assert abs(fit.u - u_true) < 3 * fit.u_err, (fit.u, u_true)
        assert fit.bound.r_incoherent_upper >= (1 - np.sqrt(u_true)) / 2


def test_run_reads_each_set_and_refuses_another_designs_outcomes(tmp_path):
    pytest.importorskip("qiskit")
    from qiskit.primitives import StatevectorSampler

    small = rbw.design_simultaneous_purity([rbw.CliffordGroup(1)], [(1,), (0,)], [1, 2, 4], 2, seed=5)
    r1, r2 = rbw.run(small, StatevectorSampler(), shots=40, seed=7)
    # Noiseless: every sequence ends in a stabilizer state, certain in one basis: its <P>^2 is exactly 1.
    for res in (r1, r2):
        assert res.counts.sum() == 40 * 3 * res.counts.shape[0]
        assert np.array_equal(rbw.purity.pauli_squares(res).max(axis=1), np.ones(res.counts.shape[0]))
    # Each set's results carry its own facts, on its device qubits, as simultaneous RB's do.
    assert (r1.facts, r2.facts) == (small.set_facts(0), small.set_facts(1)) and r2.facts.qubits == (0,)
    assert r1.facts.protocol == "purity" and r1.facts.digest == small.designs[0].digest
    assert "purity RB on 1 qubit (device qubit 1; gate set " in str(rbw.purity_report(r1))
    r1.save(tmp_path / "r1.json")
    loaded = rbw.PurityResults.load(tmp_path / "r1.json")
    assert loaded.facts == r1.facts and np.array_equal(loaded.counts, r1.counts)
    body = json.loads((tmp_path / "r1.json").read_text())
    del body["facts"]  # as saved before results carried them
    (tmp_path / "r1.json").write_text(json.dumps(body))
    assert rbw.PurityResults.load(tmp_path / "r1.json").facts is None
    # A Cirq sampler's results, read by the circuits' order.
    cirq = pytest.importorskip("cirq")
    c1, c2 = rbw.run(small, cirq.Simulator(seed=3), shots=20)
    assert np.array_equal(rbw.purity.pauli_squares(c2).max(axis=1), np.ones(c2.counts.shape[0]))
    other = rbw.design_simultaneous_purity([rbw.CliffordGroup(1)], [(1,), (0,)], [1, 2, 4], 2, seed=6)
    outcomes = StatevectorSampler().run(other.to_qiskit(), shots=4).result()
    with pytest.raises(ValueError, match=f"{other.digest[:12]}.*{small.digest[:12]}"):
        rbw.purity_results_per_set(small, outcomes)
