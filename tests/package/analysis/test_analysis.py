"""Interleaved gate error, error per gate, the report and the figure; the
errors recovered from simulated experiments with known injected errors."""

import dataclasses
import json
import math
import subprocess
import sys

import matplotlib
import numpy as np
import pytest

import qorvella_rb as rbw

matplotlib.use("Agg")

SHOTS = 500
LENGTHS1 = [1, 2, 4, 8, 16, 32, 64, 128, 256]
LENGTHS2 = [1, 2, 4, 8, 16, 32, 64]
SPAM = {"prep": 0.02, "meas_0to1": 0.01, "meas_1to0": 0.03}
NOISE1 = rbw.NoiseModel(p1=0.004, **SPAM)
NOISE2 = rbw.NoiseModel(p1=0.002, p2=0.02, **SPAM)
# One-qubit RB on either qubit of the two-qubit device: the same p1.
NOISE_QUBIT = rbw.NoiseModel(p1=0.002, **SPAM)


def measure(group, noise, lengths, samples, seed, interleaved=None):
    """A simulated experiment read out with SHOTS shots per sequence."""
    design = rbw.design_experiment(group, lengths, samples, seed, interleaved=interleaved)
    counts = rbw.Simulator(group.num_qubits, noise).counts(design, SHOTS, seed=seed + 1000)
    survivals, errors = rbw.survival_from_counts(counts, SHOTS)
    return rbw.RBData.of(
        group.num_qubits, [s.length for s in design.sequences], survivals, errors, interleaved=design.interleaved
    )


def exact(lengths, p, a=0.7, b=0.25):
    m = np.repeat(lengths, 3)
    return m, a * p ** m.astype(float) + b


# --- recoveries of injected errors ---------------------------------------------

SEEDS = range(1, 9)


@pytest.fixture(scope="module")
def recoveries(group22, group44):
    """(fitted value, its standard error, injected value) per quantity and seed."""
    out = {k: [] for k in ("EPC 1q", "EPG 1q", "EPC 2q", "interleaved CZ", "EPG CZ")}
    epc1 = rbw.expected_error_per_clifford(group22, NOISE1)  # exact for one qubit
    epc2 = rbw.expected_error_per_clifford(group44, NOISE2)  # first order in p1, p2
    for seed in SEEDS:
        one = rbw.rb_report(measure(group22, NOISE1, LENGTHS1, 20, seed), group=group22)
        qubits = tuple(
            rbw.rb_report(measure(group22, NOISE_QUBIT, LENGTHS1, 20, seed + k), group=group22).gate_errors
            for k in (500, 600)
        )
        two = rbw.rb_report(
            measure(group44, NOISE2, LENGTHS2, 15, seed),
            measure(group44, NOISE2, LENGTHS2, 15, seed, interleaved="CZ"),
            group=group44,
            single_qubit=qubits,
        )
        assert one.warnings == () and two.warnings == ()
        out["EPC 1q"].append((one.fit.r, one.fit.r_err, epc1))
        out["EPG 1q"].append((one.gate_errors.epg["X/2"], one.gate_errors.epg_err["X/2"], NOISE1.p1 / 2))
        out["EPC 2q"].append((two.fit.r, two.fit.r_err, epc2))
        ie = two.interleaved_error
        out["interleaved CZ"].append((ie.r, ie.r_err, 0.75 * NOISE2.p2))
        assert ie.bounds[0] <= 0.75 * NOISE2.p2 <= ie.bounds[1]
        out["EPG CZ"].append((two.gate_errors.epg["CZ"], two.gate_errors.epg_err["CZ"], 0.75 * NOISE2.p2))
    return out


# Measured over seeds 1..60 of this setup (z = (fitted - injected) / stated
# standard error): EPC 1q z spread 0.79, largest |z| 2.2; EPG 1q 0.79, 2.2;
# EPC 2q 0.85, 2.7 (its injected value is first order only); interleaved CZ
# 0.77, 2.0; EPG CZ 0.89, 2.2. Hence every seed within 3.5 standard errors,
# and the root mean square of z over the seeds below 1.5, which an error
# understated by half would fail. Stated errors relative to the injected
# value were about 6%, 6%, 6%, 7% and 7%: the bound on them keeps the test
# from passing on an inflated error.
RECOVERY = [("EPC 1q", 0.1), ("EPG 1q", 0.1), ("EPC 2q", 0.1), ("interleaved CZ", 0.15), ("EPG CZ", 0.15)]


@pytest.mark.parametrize("quantity,largest_relative_error", RECOVERY)
def test_recovered_errors_lie_within_their_stated_uncertainty(recoveries, quantity, largest_relative_error):
    values = np.array(recoveries[quantity])
    z = (values[:, 0] - values[:, 2]) / values[:, 1]
    assert np.all(np.abs(z) < 3.5), z
    assert np.sqrt(np.mean(z**2)) < 1.5, z
    assert np.all(values[:, 1] < largest_relative_error * values[:, 2]), values[:, 1] / values[:, 2]


# --- interleaved error -----------------------------------------------------------


def separately(m, y, mi, yi, d):
    return rbw.interleaved_error(rbw.fit_decay(m, y, d), rbw.fit_decay(mi, yi, d))


@pytest.mark.parametrize("analysis", [separately, rbw.fit_interleaved], ids=["separate", "joint"])
@pytest.mark.parametrize("d,p,f", [(2, 0.99, 0.995), (4, 0.95, 0.98), (4, 0.9, 1.0)])
def test_interleaved_error_of_exact_decays(analysis, d, p, f):
    # The interleaved Clifford's error is depolarising with parameter f, so
    # p_int = p f exactly and its error is (1 - f)(d - 1)/d.
    m, y = exact([1, 2, 4, 8, 16, 32, 64], p)
    mi, yi = exact([1, 2, 4, 8, 16, 32, 64], p * f)
    e = analysis(m, y, mi, yi, d)
    assert e.joint == (analysis is rbw.fit_interleaved)
    assert e.r == pytest.approx((1 - f) * (d - 1) / d, abs=1e-9)
    assert e.bounds[0] <= e.r <= e.bounds[1] and e.bounds[0] >= 0
    assert not any("slower" in w for w in e.warnings)


def test_joint_fit_takes_in_the_correlation_of_the_two_decays(group44, two_qubit_runs):
    # Both experiments share their random Cliffords: separate fits, taken as
    # independent, state a larger error than the joint fit (over 60 seeds the
    # recovered CZ errors scattered by 0.5 of the separate and 0.8 of the
    # joint error).
    ref, inter = two_qubit_runs
    args = (ref.lengths, ref.survivals, inter.lengths, inter.survivals, 4)
    joint = rbw.fit_interleaved(
        *args, reference_sigma=ref.standard_errors, interleaved_sigma=inter.standard_errors, average=True
    )
    apart = rbw.interleaved_error(
        *(
            rbw.fit_decay(m, y, 4, sigma=s, average=True)
            for m, y, s in (
                (ref.lengths, ref.survivals, ref.standard_errors),
                (inter.lengths, inter.survivals, inter.standard_errors),
            )
        )
    )
    assert joint.joint and not apart.joint
    assert joint.r_err < 0.8 * apart.r_err
    assert abs(joint.r - apart.r) < apart.r_err
    with pytest.raises(ValueError, match="both experiments or for neither"):
        rbw.fit_interleaved(*args, reference_sigma=ref.standard_errors)


@pytest.mark.parametrize(
    "lengths,p,p_int,sources",
    [
        # The reference alone leaves 0.28 of its amplitude; the interleaved decay 0.15 resolves the shared B.
        ([1, 2, 4, 8, 16, 32], 0.96, 0.94, {"separate": ["reference fit"], "joint": []}),
        # Neither decay falls below a quarter: the joint fit says so once, of itself.
        ([1, 2, 3, 4, 6, 8], 0.96, 0.94, {"separate": ["reference fit", "interleaved fit"], "joint": ["joint fit"]}),
    ],
    ids=["interleaved resolves", "neither resolves"],
)
def test_an_unresolved_floor_is_said_of_the_fit_that_has_it(lengths, p, p_int, sources):
    m, y = exact(lengths, p)
    mi, yi = exact(lengths, p_int)
    for name, e in (("separate", separately(m, y, mi, yi, 4)), ("joint", rbw.fit_interleaved(m, y, mi, yi, 4))):
        said = [w.split(": ")[0] for w in e.warnings if "the floor B is not resolved" in w]
        assert said == sources[name], (name, e.warnings)


def test_interleaved_error_refuses_and_flags():
    m, y = exact([1, 2, 4, 8, 16, 32], 0.97)
    ref = rbw.fit_decay(m, y, 4)
    with pytest.raises(ValueError, match="different dimensions"):
        rbw.interleaved_error(ref, rbw.fit_decay(m, y, 2))
    slower = rbw.interleaved_error(ref, rbw.fit_decay(*exact([1, 2, 4, 8, 16, 32], 0.98), 4))
    assert slower.r < 0 and any("slower than the reference" in w for w in slower.warnings)
    flat = rbw.interleaved_error(ref, rbw.fit_decay(m, np.full(m.size, 0.6), 4))
    assert any(w.startswith("interleaved fit: ") for w in flat.warnings)


# --- error per gate --------------------------------------------------------------


@pytest.mark.parametrize("ratio", [None, {"I": 0, "X": 2, "Y": 2, "X/2": 1, "Y/2": 1, "-X/2": 1, "-Y/2": 1}])
def test_one_qubit_gate_errors_add_up_to_the_error_per_clifford(group22, ratio):
    fit = rbw.fit_decay(*exact(LENGTHS1, 0.99), 2)
    e = rbw.error_per_gate(fit, group22, gate_error_ratio=ratio)
    counts = group22.gate_counts_per_clifford()
    assert sum(counts[g] * v for g, v in e.epg.items()) == pytest.approx(fit.r, rel=1e-12)
    assert "I" not in e.epg and e.assumptions
    if ratio is not None:
        assert e.epg["X"] == pytest.approx(2 * e.epg["X/2"], rel=1e-12)


def test_two_qubit_gate_errors(group22, group44):
    fit = rbw.fit_decay(*exact(LENGTHS2, 0.96), 4)
    counts = group44.gate_counts_per_clifford()
    lumped = rbw.error_per_gate(fit, counts)
    assert lumped.epg["CZ"] * counts["CZ"] == pytest.approx(fit.r, rel=1e-12)
    assert "overstates" in lumped.assumptions[0]
    # Single-qubit gates without error take nothing off; with error, they do.
    noisy = rbw.error_per_gate(rbw.fit_decay(*exact(LENGTHS1, 0.995), 2), group22)
    perfect = dataclasses.replace(noisy, epc=0.0, epc_err=0.0, epg={}, epg_err={})
    assert rbw.error_per_gate(fit, counts, single_qubit=(perfect, perfect)).epc == pytest.approx(fit.r, rel=1e-9)
    corrected = rbw.error_per_gate(fit, counts, single_qubit=(noisy, perfect))
    assert corrected.epc < fit.r and corrected.epc_measured == fit.r


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed gates", "pulses"])
def test_the_two_qubit_correction_works_with_what_was_counted(group22, group44, virtual_z):
    fit = rbw.fit_decay(*exact(LENGTHS2, 0.96), 4)
    noisy = rbw.error_per_gate(rbw.fit_decay(*exact(LENGTHS1, 0.995), 2), group22, virtual_z=virtual_z)
    counted = "pulses" if virtual_z else "listed gates"
    assert noisy.counted == counted
    # Per pulse, one-qubit RB's EPC is spread over 0.833 pulses: each pulse carries more error.
    per_gate = noisy.epc / group22.gates_per_clifford(virtual_z=virtual_z)
    if virtual_z:
        assert noisy.epg["sx"] == pytest.approx(noisy.epc / (20 / 24), rel=1e-12)
    counts = group44.gate_counts_per_clifford(virtual_z=virtual_z)
    # The same counts given as a plain mapping are recognised as what they count.
    for given in (group44, counts, dict(counts)):
        e = rbw.error_per_gate(fit, given, single_qubit=(noisy, noisy), virtual_z=virtual_z and given is group44)
        assert e.counted == counted and e.epc < fit.r - 0.5 * per_gate
        # The assumption names what was removed, and it was removed.
        assert f"per {counted[:-1]}" in e.assumptions[0] and f"-> {e.epc:.4g}" in e.assumptions[0]
    # First order: what is removed is the single-qubit gates' summed EPG on both qubits.
    single = sum(n for name, n in counts.items() if name.lower() != "cz" and name != "I")
    removed = sum(counts[name] * noisy.epg.get(name.replace(" I", "").replace("I ", ""), 0.0) for name in counts)
    assert removed == pytest.approx(single * per_gate, rel=0.2)
    other = rbw.error_per_gate(rbw.fit_decay(*exact(LENGTHS1, 0.995), 2), group22, virtual_z=not virtual_z)
    with pytest.raises(ValueError, match="same compile"):
        rbw.error_per_gate(fit, counts, single_qubit=(other, noisy))


def test_error_per_gate_refusals(group22, group44):
    fit1 = rbw.fit_decay(*exact(LENGTHS1, 0.99), 2)
    fit2 = rbw.fit_decay(*exact(LENGTHS2, 0.96), 4)
    e1 = rbw.error_per_gate(fit1, group22)
    for call, message in [
        (lambda: rbw.error_per_gate(rbw.fit_decay(*exact(LENGTHS2, 0.96), 8), group44), "dimension 2 or 4"),
        (lambda: rbw.error_per_gate(fit1, group22, single_qubit=(e1, e1)), "two-qubit fit"),
        (lambda: rbw.error_per_gate(fit2, group44, gate_error_ratio={"CZ": 1}), "for one qubit"),
        (
            lambda: rbw.error_per_gate(fit2, group44, single_qubit=(e1, rbw.error_per_gate(fit2, group44))),
            "one-qubit RB",
        ),
        (lambda: rbw.error_per_gate(fit1, group22, gate_error_ratio={"X": 0, "Y/2": 0}), "no gate"),
    ]:
        with pytest.raises(ValueError, match=message):
            call()


# --- report ------------------------------------------------------------------------


@pytest.fixture(scope="module")
def two_qubit_runs(group44):
    return (measure(group44, NOISE2, LENGTHS2, 10, 77), measure(group44, NOISE2, LENGTHS2, 10, 77, interleaved="CZ"))


def test_report_from_results_and_from_plain_data(group44, two_qubit_runs):
    ref, inter = two_qubit_runs
    plain = rbw.rb_report(ref, inter, group=group44)
    assert plain.fit.averaged and plain.interleaved_fit.averaged and plain.interleaved_error.joint
    # The same counts as the package's results type.
    sim = rbw.Simulator(2, NOISE2)
    typed = rbw.rb_report(
        *(
            rbw.RBResults.from_counts(
                2, d.sequence_lengths, sim.counts(d, SHOTS, seed=1077), SHOTS, interleaved=d.interleaved
            )
            for d in (
                rbw.design_experiment(group44, LENGTHS2, 10, 77),
                rbw.design_experiment(group44, LENGTHS2, 10, 77, interleaved="CZ"),
            )
        ),
        group=group44,
    )
    assert typed.fit == plain.fit and typed.interleaved_error == plain.interleaved_error
    assert plain.interleaved_gate == "CZ"
    text = str(plain)
    for needle in (
        "2 qubits",
        "error per Clifford (EPC)",
        "error of CZ",
        "systematic bounds",
        "EPG",
        "CZ",
        *plain.gate_errors.assumptions,
    ):
        assert needle in text
    # Without the single-qubit errors the report says CZ's error is overstated.
    assert "overstates" in text
    # Each error's 95% interval is printed: Student-t where the error is estimated (wider than ±1.96
    # errors), normal where it is known (here the CZ error's, from the shots).
    for figure, estimated in ((plain.fit, True), (plain.interleaved_error, False)):
        lo, hi = figure.interval(0.95)
        assert math.isfinite(figure.dof) == estimated
        assert (hi - lo > 2 * 1.96 * figure.r_err) == estimated
        said = f"95% interval [{lo:.3e}, {hi:.3e}]" + (f" (t, {figure.dof:.0f} dof)" if estimated else ",")
        assert said in text, (said, text)


def test_report_refusals(group22, group44, two_qubit_runs):
    ref, inter = two_qubit_runs
    for call, message in [
        (lambda: rbw.rb_report(inter), "reference results are of an interleaved"),
        (lambda: rbw.rb_report(ref, ref), "name no interleaved Clifford"),
        (lambda: rbw.rb_report(ref, group=group22), "group is for 1 qubit"),
        (lambda: rbw.RBData.of(1, [1, 2.5, 4, 8], [0.9, 0.8, 0.7, 0.6]), "whole numbers"),
        (lambda: rbw.RBData.of(3, [1, 2, 4, 8], [0.9, 0.8, 0.7, 0.6]), "num_qubits"),
        (lambda: rbw.RBData.of(1, [1, 2, 4, 8], [0.9, 0.8, np.nan, 0.6]), "non-finite"),
    ]:
        with pytest.raises(ValueError, match=message):
            call()


def test_report_json(tmp_path, group44, two_qubit_runs):
    report = rbw.rb_report(*two_qubit_runs, group=group44, bootstrap=50, seed=3)
    path = tmp_path / "report.json"
    report.save(path)
    saved = json.loads(path.read_text())
    assert saved["fit"]["r"] == report.fit.r and saved["fit"]["r_err"] == report.fit.r_err
    assert saved["fit"]["bootstrap"]["r"] == list(report.fit.bootstrap.r)
    assert saved["interleaved_error"]["bounds"] == list(report.interleaved_error.bounds)
    assert saved["gate_errors"]["epg"]["CZ"] == report.gate_errors.epg["CZ"]
    assert saved["data"]["reference"]["lengths"] == report.reference.lengths.tolist()
    assert saved["data"]["interleaved"]["interleaved"] == report.interleaved.interleaved


def test_report_of_a_failed_fit_prints_and_saves_it_as_such(tmp_path, group22):
    m = np.repeat([1, 2, 4, 8, 16], 4)
    report = rbw.rb_report(rbw.RBData.of(1, m, np.full(m.size, 0.9)), group=group22)
    assert report.warnings and all(w in str(report) for w in report.warnings)
    assert "n/a" in str(report)  # the errors it could not estimate
    report.save(tmp_path / "r.json")  # strict JSON: NaN is written as null
    saved = json.loads((tmp_path / "r.json").read_text())
    assert saved["fit"]["p_err"] is None and saved["warnings"] == list(report.warnings)
    assert saved["gate_errors"]["epg_err"]["X"] is None and report.interleaved_error is None
    # No spread at a length and no standard errors: no weights for means.
    assert not report.fit.averaged and "to every sequence" in str(report)


# --- figure ------------------------------------------------------------------------


def test_plot_decay(tmp_path, group44, two_qubit_runs):
    report = rbw.rb_report(*two_qubit_runs, group=group44)
    path = tmp_path / "decay.png"
    fig = report.plot(path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    (ax,) = fig.axes
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert len(legend) == 2 and "interleaved CZ" in legend[1]
    assert f"{report.fit.r:.2e} ± {report.fit.r_err:.1e}" in legend[0]
    # Per run: the faint points (every sequence), the fitted curve, and one
    # error bar per length.
    ref = two_qubit_runs[0]
    points = [
        line for line in ax.get_lines() if line.get_linestyle() == "None" and len(line.get_xdata()) == ref.lengths.size
    ]
    assert len(points) == 2
    assert len(ax.containers) == 2 and all(len(c.lines[0].get_xdata()) == len(LENGTHS2) for c in ax.containers)
    # From plain results, fitting on its own, without saving.
    alone = rbw.plot_decay(ref)
    assert len(alone.axes[0].get_legend().get_texts()) == 1


def test_matplotlib_is_imported_only_for_a_figure():
    code = (
        "import sys, qorvella_rb\n"
        "assert 'matplotlib' not in sys.modules\n"
        "sys.modules['matplotlib'] = None\n"
        "try:\n"
        "    qorvella_rb.plot_decay(qorvella_rb.RBData.of(1, [1, 2, 4, 8], [0.9, 0.8, 0.7, 0.6]))\n"
        "except ImportError as e:\n"
        "    assert 'qorvella[plot]' in str(e), e\n"
        "else:\n"
        "    raise SystemExit('no ImportError')\n"
    )
    done = subprocess.run([sys.executable, "-c", code], check=False, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def test_joint_fit_stays_physical_and_says_so_at_a_bound():
    # A slow, nearly straight fall whose free fit runs to A > 1, B < 0.
    m = np.repeat([1, 5, 10, 20, 40, 60, 80, 100], 6).astype(float)
    noise = np.random.default_rng(4).normal(0, 1e-4, (2, m.size))
    y = 1.79 * 0.9995**m - 0.80 + noise[0]
    yi = 1.79 * (0.9995 * 0.999) ** m - 0.80 + noise[1]
    e = rbw.fit_interleaved(m, y, m, yi, 2)
    assert e.joint and 0 < e.p_ref < 1 and 0 < e.p_int < 1
    assert any("joint fit is held at a physical bound" in w and "B at 0" in w for w in e.warnings), e.warnings
    assert 0 < e.r_err < np.inf
