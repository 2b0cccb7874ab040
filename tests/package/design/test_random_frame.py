"""A random Pauli frame on the recovery makes RB blind to preparation and
read-out errors: each sequence reads a recorded target, the fit fixes the
offset at 1/d, and p is the same with and without SPAM."""

import dataclasses
import json

import numpy as np
import pytest

import qorvella_rb as rbw

SPAM = {"prep": 0.04, "meas_0to1": 0.02, "meas_1to0": 0.09}


@pytest.fixture(scope="module", params=[1, 2], ids=["1q", "2q"])
def group(request):
    return rbw.CliffordGroup(request.param)


def test_without_the_option_designs_and_their_files_are_unchanged(group, tmp_path):
    plain = rbw.design_experiment(group, [1, 4], 4, seed=3)
    off = rbw.design_experiment(group, [1, 4], 4, seed=3, random_frame=False)
    assert off == plain and off.digest == plain.digest and not off.random_frame
    plain.save(tmp_path / "a.json")
    off.save(tmp_path / "b.json")
    text = (tmp_path / "a.json").read_text()
    assert text == (tmp_path / "b.json").read_text()
    assert "random_frame" not in text and "target" not in text
    # Nor do their facts, results and reports hold anything of a frame.
    results = rbw.Simulator(group.num_qubits, rbw.NoiseModel(p1=1e-3)).results(plain, shots=100)
    assert "random_frame" not in plain.facts.to_dict() and results.targets is None
    results.save(tmp_path / "r.json")
    assert "targets" not in (tmp_path / "r.json").read_text()
    results.to_csv(tmp_path / "r.csv")
    assert (tmp_path / "r.csv").read_text().splitlines()[0] == "sequence,length,survival,standard_error,counts,shots"


def test_a_framed_recovery_sends_each_sequence_to_its_balanced_target(group, tmp_path):
    d = group.dimension
    plain = rbw.design_experiment(group, [1, 4, 9], 2 * d, seed=5)
    framed = rbw.design_experiment(group, [1, 4, 9], 2 * d, seed=5, random_frame=True)
    # The same Cliffords and gates; only the recovery (one Clifford still) differs.
    for a, b in zip(plain.sequences, framed.sequences):
        assert (a.cliffords, a.gates) == (b.cliffords, b.gates)
        assert len(framed.played_cliffords(b)) == len(b.cliffords) + 1
    for m in framed.lengths:
        assert sorted(s.target for s in framed.at_length(m)) == sorted(2 * list(range(d)))
    assert framed.digest != plain.digest
    # Noiseless, every sequence reads its target with certainty (0...0 only where the target is 0).
    ideal = rbw.Simulator(group.num_qubits, rbw.NoiseModel())
    np.testing.assert_allclose(ideal.survivals(framed), 1.0, atol=1e-12)
    counts = [{format(s.target, f"0{group.num_qubits}b"): 7, "0" * group.num_qubits: 3} for s in framed.sequences]
    got = framed.results_from(counts).survivals
    np.testing.assert_allclose(got, [1.0 if s.target == 0 else 0.7 for s in framed.sequences])
    if group.num_qubits == 1:
        pytest.importorskip("qiskit")
        meta = [c.metadata["qorvella_rb"]["target"] for c in framed.to_qiskit([0])]
        assert meta == list(framed.targets)
    # Saved and loaded, checked against the group; a target that the seed does not give is refused.
    path = tmp_path / "framed.json"
    framed.save(path)
    assert rbw.RBDesign.load(str(path), group) == framed
    body = json.loads(path.read_text())
    assert body["random_frame"] is True
    body["sequences"][0]["target"] ^= 1
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="target of sequence 0"):
        rbw.RBDesign.load(str(path), group)


@pytest.mark.parametrize(
    ("num_qubits", "lengths", "noise"), [(1, [1, 150], {"p1": 2e-3}), (2, [1, 30], {"p1": 1e-3, "p2": 1e-2})]
)
def test_two_lengths_give_the_same_p_with_and_without_spam(num_qubits, lengths, noise):
    group = rbw.CliffordGroup(num_qubits)
    design = rbw.design_experiment(group, lengths, 40, seed=11, random_frame=True)
    truth = rbw.expected_decay(group, rbw.NoiseModel(**noise))
    fits = []
    for spam in ({}, SPAM):
        sim = rbw.Simulator(num_qubits, rbw.NoiseModel(**noise, **spam))
        exact = sim.results(design)
        fits.append(rbw.fit_frame_decay(exact.lengths, exact.survivals, exact.dimension, targets=design.targets))
        measured = sim.results(design, shots=1000, seed=5)
        fit = rbw.fit_frame_decay(
            measured.lengths, measured.survivals, 2**num_qubits, sigma=measured.standard_errors, targets=design.targets
        )
        assert abs(fit.p - truth) < 3 * fit.p_err, (fit.p, fit.p_err, truth)
        assert fit.p_err < 0.1 * (1 - truth) and not fit.warnings
    clean, spammed = fits
    # SPAM moves A (and so each survival) but p only by far less than its error.
    assert spammed.A < clean.A - 0.05
    assert abs(spammed.p - clean.p) < 0.05 * clean.p_err
    # The standard fit of the same two lengths cannot run: it needs three.
    with pytest.raises(ValueError, match="3 distinct lengths"):
        rbw.fit_decay(exact.lengths, exact.survivals, exact.dimension)


def test_results_and_reports_of_a_framed_design_fit_it_with_the_offset_fixed(group, tmp_path):
    n, d = group.num_qubits, group.dimension
    lengths, noise = ([1, 150], {"p1": 2e-3}) if n == 1 else ([1, 30], {"p1": 1e-3, "p2": 1e-2})
    design = rbw.design_experiment(group, lengths, 4 * d, seed=7, random_frame=True)
    assert design.facts.random_frame and design.facts.to_dict()["random_frame"] is True
    sim = rbw.Simulator(n, rbw.NoiseModel(**noise, **SPAM))
    results = sim.results(design, shots=1000, seed=3)
    assert results.targets == design.targets and results.facts == design.facts
    # Every way in carries the targets: counts per sequence, and a device's outcomes.
    counts = sim.counts(design, 1000, seed=3)
    assert rbw.RBResults.from_counts(design, counts, 1000) == results
    # Outcomes as a device gives them: the target c times, the string next to it (last bit flipped) the rest.
    outcomes = [
        {format(s.target, f"0{n}b"): int(c), format(s.target ^ (1 << (n - 1)), f"0{n}b"): 1000 - int(c)}
        for s, c in zip(design.sequences, counts)
    ]
    assert design.results_from(outcomes) == results
    report = rbw.rb_report(results)
    fit = report.fit
    direct = rbw.fit_frame_decay(
        results.lengths, results.survivals, d, sigma=results.standard_errors, targets=design.targets
    )
    assert (fit.p, fit.p_err, fit.dof) == (direct.p, direct.p_err, direct.dof)
    assert fit.offset_fixed and fit.B == 1.0 / d and fit.B_err == 0.0
    assert "B fixed at 1/" in str(report) and "SPAM-robust" in str(report)
    truth = rbw.expected_error_per_clifford(group, rbw.NoiseModel(**noise))
    assert abs(fit.r - truth) < 3 * fit.r_err, (fit.r, fit.r_err, truth)
    # Saved and loaded: the results with their targets, the report with its fit and data.
    results.save(tmp_path / "results.json")
    assert rbw.RBResults.load(tmp_path / "results.json") == results
    results.to_csv(tmp_path / "results.csv")
    rows = (tmp_path / "results.csv").read_text().splitlines()
    assert rows[0].endswith(",target") and [int(r.split(",")[-1]) for r in rows[1:]] == list(design.targets)
    report.save(tmp_path / "report.json")
    loaded = rbw.RBReport.load(tmp_path / "report.json")
    assert loaded.fit == fit and loaded.reference == report.reference and str(loaded) == str(report)
    # Results without their targets are refused, the frame being a fact of the design.
    with pytest.raises(ValueError, match="random frame but the results hold no targets"):
        dataclasses.replace(results, targets=None)


def test_a_framed_interleaved_design_gives_the_gate_error_with_the_offset_fixed_on_both_decays():
    group = rbw.CliffordGroup(1)
    noise = rbw.NoiseModel(p1=2e-3, **SPAM)
    designs = [
        rbw.design_experiment(group, [1, 150], 40, seed=9, interleaved=g, random_frame=True) for g in (None, "X/2")
    ]
    ref, inter = (rbw.Simulator(1, noise).results(x, shots=2000, seed=k) for k, x in enumerate(designs))
    report = rbw.rb_report(ref, inter)
    e = report.interleaved_error
    # Depolarising noise after each gate: X/2's error is p1 (d - 1)/d, exactly.
    assert abs(e.r - 1e-3) < 3 * e.r_err and e.r_err < 0.2e-3, (e.r, e.r_err)
    assert report.interleaved_fit.offset_fixed and "B fixed at 1/d on both decays" in str(report)


@pytest.mark.parametrize("framed", ["reference", "interleaved"])
def test_a_framed_and_a_plain_design_are_not_analysed_together(framed):
    group = rbw.CliffordGroup(1)
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=2e-3))
    ref, inter = (
        sim.results(
            rbw.design_experiment(group, [1, 20, 50, 150], 4, seed=9, interleaved=g, random_frame=(which == framed)),
            shots=100,
        )
        for which, g in (("reference", None), ("interleaved", "X/2"))
    )
    with pytest.raises(ValueError, match=f"the {framed} results are of a random-frame design.*not"):
        rbw.rb_report(ref, inter)


def test_simultaneous_sets_each_count_their_own_target():
    # Each set's shots are drawn on its own (the package's simulator, SPAM on) and
    # laid out as a device returns them, all sets' bits in one outcome; each set
    # must count its own bits against its own target and fit with the offset fixed.
    groups = [rbw.CliffordGroup(1), rbw.CliffordGroup(2)]
    design = rbw.design_simultaneous(groups, [[2], [0, 1]], [1, 40], 8, 5, random_frame=True)
    assert design.facts.random_frame and all(d.random_frame for d in design.designs)
    noises = [rbw.NoiseModel(p1=2e-3, **SPAM), rbw.NoiseModel(p1=1e-3, p2=1e-2, **SPAM)]
    sims = [rbw.Simulator(k + 1, noise) for k, noise in enumerate(noises)]
    counts = [sim.counts(d, 500, seed=11 + k) for k, (sim, d) in enumerate(zip(sims, design.designs))]
    rng = np.random.default_rng(2)
    outcomes = []
    for i in range(len(design.circuit_names())):
        columns = []
        for k, d in enumerate(design.designs):
            n, target = d.num_qubits, d.sequences[i].target
            rows = [[(target >> b) & 1 for b in range(n)]] * int(counts[k][i])
            flipped = target ^ (1 << (n - 1))
            rows += [[(flipped >> b) & 1 for b in range(n)]] * (500 - int(counts[k][i]))
            columns.append(rng.permutation(np.array(rows)))
        outcomes.append(np.concatenate(columns, axis=1))
    per_set = rbw.device_results_per_set(design, outcomes)
    for k, (results, d, sim) in enumerate(zip(per_set, design.designs, sims)):
        assert results.targets == d.targets and results.facts == design.set_facts(k)
        assert list(results.counts) == [int(c) for c in counts[k]]
        fit = rbw.rb_report(results).fit
        truth = rbw.expected_error_per_clifford(groups[k], dataclasses.replace(sim.noise, **dict.fromkeys(SPAM, 0.0)))
        assert fit.offset_fixed and abs(fit.r - truth) < 3 * fit.r_err, (k, fit.r, fit.r_err, truth)
    # The circuits carry the target of all their bits.
    circuits = design.to_qiskit()
    assert [qc.metadata["qorvella_rb"]["target"] for qc in circuits] == list(design.targets)
    assert design.targets[3] == design.designs[0].targets[3] | design.designs[1].targets[3] << 1
