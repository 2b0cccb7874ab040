"""The purity report on the package's simulator (depolarising noise, so the
truth is known in closed form): its figures, text, saved file, figure and
table, and the unitarity-tightened interleaved bounds on exact decays."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb.analysis.interleaved import InterleavedError
from qorvella_rb.circuits.clifford_compile import element_table

LENGTHS = [1, 10, 25, 50, 100, 200]


@pytest.fixture(scope="module")
def experiment():
    group = rbw.CliffordGroup(1, "sx")
    noise = rbw.NoiseModel(p1=0.01, prep=0.01, meas_0to1=0.02, meas_1to0=0.06)
    sim = rbw.Simulator(1, noise)
    design = rbw.design_purity(group, LENGTHS, 40, seed=12)
    results = rbw.PurityResults.from_counts(design, rbw.simulated_counts(sim, design, 1000, seed=4))
    rb = rbw.design_experiment(group, LENGTHS, 40, seed=12)
    reference = rbw.RBData.of(1, rb.sequence_lengths, sim.survivals(rb))
    table = element_table(1, False, "sx")
    f = np.array([(1 - noise.p1) ** table.unit(i).pulses() for i in range(len(table))])
    return results, reference, float(np.mean(f * f))


def test_report_gives_the_unitarity_and_a_coherent_part_of_none(experiment, tmp_path):
    results, reference, u_true = experiment
    report = rbw.purity_report(results, reference=reference)
    fit, budget = report.fit, report.budget
    assert abs(fit.u - u_true) < 3 * fit.u_err, (fit.u, u_true)
    assert abs(budget.r_coherent) < 3 * budget.r_coherent_err  # depolarising: all incoherent
    assert budget.r == report.reference.r == rbw.rb_report(reference).fit.r
    text = str(report)
    assert f"u = {fit.u:.6f}" in text and f"coherent part r - r_inc: {budget.r_coherent:.3e}" in text
    # The saved file loads back to the same report, figures and outcomes alike.
    path = tmp_path / "purity_report.json"
    report.save(path)
    loaded = rbw.PurityReport.load(path)
    assert loaded.to_dict() == report.to_dict() and str(loaded) == text
    assert json.loads(report.to_json())["fit"]["u"] == fit.u
    body = json.loads(path.read_text())
    body["fit"]["decay"]["covariance"]["parameters"] = ["p", "A", "B"]
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="damaged"):
        rbw.PurityReport.load(path)
    # A fit given as the reference is taken as it is; one of another dimension is refused.
    assert rbw.purity_report(results, reference=report.reference).budget == budget
    with pytest.raises(ValueError, match="dimension 4"):
        rbw.purity_report(results, reference=rbw.fit_decay([1, 2, 4, 8], [0.9, 0.8, 0.6, 0.4], 4))


def test_report_figure_and_table(experiment, tmp_path):
    pytest.importorskip("matplotlib")
    results, reference, _ = experiment
    report = rbw.purity_report(results, reference=reference)
    fig = report.plot(tmp_path / "purity.png")
    assert (tmp_path / "purity.png").read_bytes()[:4] == b"\x89PNG"
    ax = fig.axes[0]
    assert "u = " in ax.get_legend().get_texts()[0].get_text() and len(ax.collections) >= 2  # the band
    pandas = pytest.importorskip("pandas")
    df = report.to_dataframe()
    assert isinstance(df, pandas.DataFrame) and len(df) == len(results.sequence_lengths)
    assert df["fit"].tolist() == pytest.approx(report.fit.model(results.lengths).tolist())


def test_report_warns_when_the_purity_does_not_fall():
    design = rbw.design_purity(rbw.CliffordGroup(1), [1, 10, 20], 10, seed=2)
    counts = rbw.simulated_counts(rbw.Simulator(1, rbw.NoiseModel()), design, 200, seed=1)
    report = rbw.purity_report(rbw.PurityResults.from_counts(design, counts))
    assert not report.fit.decay_seen and report.budget is None
    assert "does not fall" in str(report) and "no decay of the purity seen" in str(report)


def _error(p_ref, p_int, d=2):
    return InterleavedError(
        r=(d - 1) / d * (1 - p_int / p_ref),
        r_err=1e-12,
        bounds=(0.0, 1.0),
        systematic=0.5,
        alpha_c=p_int / p_ref,
        alpha_c_err=1e-12,
        p_ref=p_ref,
        p_int=p_int,
        dimension=d,
    )


def test_unitarity_bounds_close_on_depolarising_noise_and_hold_for_a_rotation():
    # Depolarising reference noise (u = p^2): the interleaved estimate is exact.
    fit = rbw.fit_decay([1, 50, 100, 200], [0.99, 0.7, 0.5, 0.3], 2)
    unitarity = rbw.UnitarityFit(0.98**2, 1e-12, 0.0, 0.0, fit, True)
    b = rbw.unitarity_bounds(_error(0.98, 0.95), unitarity)
    assert b.bounds == pytest.approx((b.r, b.r)) and b.narrower
    # A unitary reference error (u = 1) and a depolarising gate: the truth within, an interval of order sqrt(r).
    theta, lam = 0.1, 0.97
    p_ref = (1 + 2 * np.cos(theta)) / 3  # a rotation's RB decay
    unitarity = rbw.UnitarityFit(1.0 - 1e-12, 1e-12, 0.0, 0.0, fit, True)
    b = rbw.unitarity_bounds(_error(p_ref, lam * p_ref), unitarity)
    r_true = (1 - lam) / 2
    assert b.bounds[0] <= r_true <= b.bounds[1] and b.bounds[1] - b.bounds[0] > 0.5 * np.sqrt(r_true * (1 - p_ref))


def test_one_sided_bound_on_r_inc_covers_the_truth_on_seeds():
    # A weakly incoherent device: its purity falls by about 6% over the longest sequences, so the
    # decay is barely or not resolved and the bound is what a lab would publish. The simulator
    # is exact, so the truth is the mean over Cliffords of f^2 (f = (1 - p1)^pulses).
    group, p1 = rbw.CliffordGroup(1, "sx"), 1e-4
    table = element_table(1, False, "sx")
    f = np.array([(1 - p1) ** table.unit(i).pulses() for i in range(len(table))])
    r_true = (1 - np.sqrt(np.mean(f * f))) / 2
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=p1, meas_0to1=0.01, meas_1to0=0.05))
    covered = unresolved = 0
    for seed in range(100):
        design = rbw.design_purity(group, [1, 20, 50, 100, 200], 10, seed=1000 + seed)
        fit = rbw.fit_unitarity(rbw.PurityResults.from_counts(design, rbw.simulated_counts(sim, design, 500, seed)))
        assert fit.bound.confidence == 0.95
        covered += fit.bound.r_incoherent_upper >= r_true
        unresolved += not fit.decay_seen
    assert 90 <= covered <= 99, covered
    assert unresolved > 50  # the case the bound is for


def test_stated_errors_of_u_cover_the_truth_at_their_nominal_rate_on_seeds():
    # A lab's size (5 sequences per length, 300 shots) on a device whose purity decays to about 5%
    # at the longest length, so the floor B sits at its bound 0 in about half the seeds. The
    # simulator is exact: the truth is the mean over Cliffords of f^2 (f = (1 - p1)^pulses).
    # The errors from the curvature of the bounded fit covered 84% at one standard error.
    group, p1 = rbw.CliffordGroup(1, "sx"), 0.002
    table = element_table(1, False, "sx")
    f = np.array([(1 - p1) ** table.unit(i).pulses() for i in range(len(table))])
    u_true = float(np.mean(f * f))
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=p1, prep=0.01, meas_0to1=0.01, meas_1to0=0.03))
    z = []
    for seed in range(200):
        design = rbw.design_purity(group, [1, 25, 50, 100, 200, 400], 5, seed=5000 + seed)
        fit = rbw.fit_unitarity(rbw.PurityResults.from_counts(design, rbw.simulated_counts(sim, design, 300, seed)))
        z.append((fit.u - u_true) / fit.u_err)
    z = np.abs(np.array(z))
    assert 0.60 <= np.mean(z < 1) <= 0.76, np.mean(z < 1)  # 68% nominal; 200 seeds give it +-3.3%
    assert np.mean(z < 2) >= 0.91, np.mean(z < 2)
    assert 0.88 <= np.sqrt(np.mean(z * z)) <= 1.15, np.sqrt(np.mean(z * z))


def test_bound_in_text_table_and_json_and_reports_saved_before_it_load(experiment, tmp_path):
    results, _, u_true = experiment
    report = rbw.purity_report(results, confidence=0.9)
    b = report.bound
    assert b.confidence == 0.9 and not b.floor_held  # this device's purity falls well past half
    assert b.r_incoherent_upper > report.fit.r_incoherent > 0
    assert f"r_inc <= {b.r_incoherent_upper:.3e} at 90% confidence" in str(report)
    assert f"≤ {b.r_incoherent_upper:.3e} at 90%" in report.table().splitlines()[2]
    path = tmp_path / "report.json"
    report.save(path)
    assert rbw.PurityReport.load(path).bound == b
    # A report saved before the bound existed: the bound (at 95%) from its saved outcomes.
    body = json.loads(path.read_text())
    del body["fit"]["bound"]
    path.write_text(json.dumps(body))
    assert rbw.PurityReport.load(path).bound == rbw.purity_report(results).bound
    # A flat purity: the bound from the fit with the floor held, which determines u there.
    design = rbw.design_purity(rbw.CliffordGroup(1), [1, 10, 20], 10, seed=2)
    flat = rbw.fit_unitarity(
        rbw.PurityResults.from_counts(design, rbw.simulated_counts(rbw.Simulator(1, rbw.NoiseModel()), design, 200, 1))
    )
    assert not flat.decay_seen and flat.bound.floor_held and 0 <= flat.bound.r_incoherent_upper < 2e-3
