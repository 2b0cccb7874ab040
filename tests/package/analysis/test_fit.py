"""The decay fit: refusals, warnings, weighting, agreement with
scipy.optimize.curve_fit, bootstrap intervals."""

import math
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from scipy.optimize import curve_fit

import qorvella_rb as rbw
from qorvella_rb.analysis import fit as fit_module

M = np.repeat([1, 2, 4, 8, 16, 32, 64, 128], 6).astype(float)


def decay(m, a=0.45, p=0.985, b=0.5):
    return a * p ** np.asarray(m, dtype=float) + b


def noisy(seed, scale=0.01, m=M, **kw):
    return decay(m, **kw) + np.random.default_rng(seed).normal(0.0, scale, np.size(m))


# (lengths, survivals, dimension, keyword arguments, what the message names)
BAD_INPUTS = [
    (M, np.where(M == 4, np.nan, decay(M)), 2, {}, "survivals hold non-finite"),
    (np.where(M == 4, np.inf, M), decay(M), 2, {}, "lengths hold non-finite"),
    (M, decay(M), 2, {"sigma": np.where(M == 4, np.nan, 0.01)}, "sigma hold non-finite"),
    (M, decay(M)[:-1], 2, {}, "differ in size"),
    (M, decay(M), 2, {"sigma": np.full(M.size - 1, 0.01)}, "sigma and survivals differ in size"),
    ([1, 1, 2, 2, 2], [0.9, 0.9, 0.8, 0.8, 0.8], 2, {}, "at least 3 distinct lengths, got 2"),
    ([1, 2, 3], [0.9, 0.8, 0.7], 2, {}, "at least 4 points"),
    ([-1, 2, 4, 8], [0.9, 0.8, 0.7, 0.6], 2, {}, "negative"),
    (M, decay(M), 2, {"sigma": np.where(M == 4, 0.0, 0.01)}, "sigma must be positive"),
    (M, decay(M), 1, {}, "dimension"),
    (M, decay(M), True, {}, "dimension"),
    (M, decay(M), 2.0, {}, "dimension"),
    (M.reshape(2, -1), decay(M).reshape(2, -1), 2, {}, "1-d"),
    (["a", "b", "c", "d"], [0.9, 0.8, 0.7, 0.6], 2, {}, "lengths must be numbers"),
    (M, decay(M), 2, {"bootstrap": -1}, "bootstrap"),
    (M, decay(M), 2, {"confidence": 1.0}, "confidence"),
    (np.append(M, 3.0), np.append(noisy(5), 0.9), 2, {"average": True}, "length 3 has 1"),
    ([1, 1, 2, 2, 4, 4], [0.9, 0.91, 0.8, 0.82, 0.7, 0.71], 2, {"average": True}, "at least 4 distinct lengths"),
    (M, decay(M), 2, {"average": True}, "at length 1 do not vary"),
]


@pytest.mark.parametrize("lengths,survivals,dimension,kwargs,message", BAD_INPUTS)
def test_refuses_bad_input_naming_the_problem(lengths, survivals, dimension, kwargs, message):
    with pytest.raises(ValueError, match=message):
        rbw.fit_decay(lengths, survivals, dimension, **kwargs)


RISING = 0.5 + 0.001 * M
M0 = np.concatenate([[0.0] * 6, M])
# (lengths, survivals, what a warning must say (a regular expression); None:
# a sound fit without warnings)
WARNING_CASES = [
    pytest.param(M, noisy(1), None, id="sound decay"),
    pytest.param(M, RISING, r"edge of \(0, 1\)", id="rising"),
    pytest.param(M, RISING, "A = .* is not positive", id="rising: A"),
    pytest.param(M, RISING, "uncertainty cannot be estimated", id="rising: no uncertainty"),
    pytest.param(M, np.full(M.size, 0.9), "no decay across these lengths", id="flat"),
    pytest.param(
        M,
        0.9 + np.random.default_rng(2).normal(0, 0.01, M.size),
        "no significant decay across the measured lengths",
        id="flat with noise",
    ),
    # Falls by 0.006 in all, under noise of 0.02 per point.
    pytest.param(
        M,
        noisy(3, scale=0.02, p=0.99995),
        "no significant decay across the measured lengths",
        id="decay within the noise",
    ),
    # From 0.95 at length 0 to 0.5 from length 1 on.
    pytest.param(M0, noisy(4, scale=0.003, m=M0, p=1e-4), "faster than these lengths resolve", id="decayed at once"),
    pytest.param(M, 1.1 * decay(M), r"outside \[0, 1\]", id="not probabilities"),
    # Lengths up to 32 at p = 0.985 leave 0.63 of the amplitude: B and p trade off.
    pytest.param(
        M[M <= 32],
        noisy(6, m=M[M <= 32]),
        r"falls only to 0\.\d+ of its amplitude .* not resolved",
        id="floor unresolved",
    ),
]


@pytest.mark.parametrize("lengths,survivals,warning", WARNING_CASES)
def test_flags_fits_that_describe_no_decay(lengths, survivals, warning):
    fit = rbw.fit_decay(lengths, survivals, 2)
    if warning is None:
        assert fit.warnings == ()
        assert all(0 < e < math.inf for e in (fit.p_err, fit.A_err, fit.B_err, fit.r_err))
        return
    assert any(re.search(warning, w) for w in fit.warnings), fit.warnings
    # An error is a positive number or NaN (not estimable, and then said), never an unearned zero.
    for e in (fit.p_err, fit.A_err, fit.B_err, fit.r_err):
        assert e > 0 or (math.isnan(e) and any("uncertainty cannot be estimated" in w for w in fit.warnings))


def test_zero_errors_only_with_a_warning_that_says_why():
    fit = rbw.fit_decay([0, 1, 2, 3, 4], decay([0, 1, 2, 3, 4], a=0.5, p=0.5, b=0.5), 2)
    assert fit.p == pytest.approx(0.5, abs=1e-12)
    if fit.p_err == 0:
        assert any("exactly on the fitted curve" in w for w in fit.warnings)


def reference_curve_fit(m, y, sigma, absolute_sigma):
    """scipy's own fit, from the true parameters, converged tightly and with
    the exact Jacobian (A and B correlate at -0.99 here, so a finite-difference
    Jacobian alone moves the covariance by 1e-6 relative)."""

    def jac(x, a, p, b):
        return np.column_stack([p**x, a * x * p ** (x - 1), np.ones_like(x)])

    popt, pcov = curve_fit(
        lambda x, a, p, b: a * p**x + b,
        m,
        y,
        p0=(0.45, 0.985, 0.5),
        sigma=sigma,
        absolute_sigma=absolute_sigma,
        jac=jac,
        ftol=1e-15,
        xtol=1e-15,
        gtol=1e-15,
        maxfev=10000,
    )
    return popt, pcov


def simulated_counts(seed, shots=400):
    """Per-sequence survivals of a simulated one-qubit RB run with finite shots."""
    rng = np.random.default_rng(seed)
    m = np.repeat([1, 4, 16, 32, 64, 128, 256], 10)
    # Sequence-to-sequence spread of the true survival, as different
    # Cliffords give in RB, on top of the shot noise.
    true = np.clip(decay(m, p=0.99) + rng.normal(0, 0.01, m.size), 0, 1)
    counts = rng.binomial(shots, true)
    y, s = rbw.survival_from_counts(counts, shots)
    return m.astype(float), y, s


# (weighted, sigma multiplier): unweighted; weighted with the points scattering
# more than their shot noise (reduced chi2 > 1: covariance scaled, as
# curve_fit without absolute_sigma); weighted with overstated errors (reduced
# chi2 < 1: the errors are taken as given, as curve_fit with absolute_sigma).
CROSS_CHECKS = [(False, 1.0), (True, 1.0), (True, 5.0)]


@pytest.mark.parametrize("weighted,inflate", CROSS_CHECKS, ids=["unweighted", "chi2>1", "chi2<1"])
@pytest.mark.parametrize("seed", [11, 12, 13])
def test_parameters_and_covariance_agree_with_curve_fit(seed, weighted, inflate):
    m, y, s = simulated_counts(seed)
    sigma = s * inflate if weighted else None
    fit = rbw.fit_decay(m, y, 2, sigma=sigma)
    assert fit.warnings == ()
    if weighted:
        assert (fit.reduced_chi2 > 1) == (inflate == 1.0)
    popt, pcov = reference_curve_fit(m, y, sigma, absolute_sigma=weighted and inflate > 1)
    ours = np.array(fit.covariance)
    np.testing.assert_allclose([fit.A, fit.p, fit.B], popt, rtol=1e-6)
    np.testing.assert_allclose(ours, pcov, rtol=1e-6)
    assert fit.p_err == pytest.approx(math.sqrt(pcov[1, 1]), rel=1e-6)
    assert fit.r_err == pytest.approx(math.sqrt(pcov[1, 1]) / 2, rel=1e-6)


def test_weights_follow_sigma():
    # One length measured far more precisely: the weighted fit follows it,
    # the unweighted one does not.
    m = np.repeat([1, 10, 30, 60, 100], 4).astype(float)
    y = decay(m) + np.where(m == 30, 0.02, 0.0)
    sigma = np.where(m == 30, 1e-4, 0.01)
    at_30 = decay(30) + 0.02
    weighted = rbw.fit_decay(m, y, 2, sigma=sigma)
    plain = rbw.fit_decay(m, y, 2)
    assert abs(weighted.model([30])[0] - at_30) < 0.1 * abs(plain.model([30])[0] - at_30)


def test_bootstrap_intervals():
    m, y, s = simulated_counts(21)
    fit = rbw.fit_decay(m, y, 2, sigma=s, bootstrap=200, seed=5)
    b = fit.bootstrap
    assert b is not None and (b.resamples, b.seed, b.confidence) == (200, 5, 0.95)
    for name in ("A", "p", "B", "r"):
        lo, hi = getattr(b, name)
        assert lo < getattr(fit, name) < hi
    # The 95% interval of r spans about 2 x 1.96 standard errors (the
    # resampling does not know the covariance, so only roughly).
    assert 0.5 < (b.r[1] - b.r[0]) / (2 * 1.96 * fit.r_err) < 2.0
    assert rbw.fit_decay(m, y, 2, sigma=s, bootstrap=200, seed=5).bootstrap == b
    assert rbw.fit_decay(m, y, 2, sigma=s, bootstrap=200, seed=6).bootstrap != b
    assert rbw.fit_decay(m, y, 2, sigma=s).bootstrap is None


def recorded_resamples(monkeypatch, m, y, resamples, seed, average=False):
    """The points each bootstrap resample fits (their survivals), through the fit it calls."""
    seen = []
    real = fit_module.search

    def search(lengths, survivals, weights, tol=None):
        if tol is not None:  # the resamples' fits; the full data's has the default tolerance
            seen.append(np.array(survivals))
        return real(lengths, survivals, weights) if tol is None else real(lengths, survivals, weights, tol=tol)

    monkeypatch.setattr(fit_module, "search", search)
    rbw.fit_decay(m, y, 2, bootstrap=resamples, seed=seed, average=average)
    return seen


def test_bootstrap_draws_each_length_in_turn(monkeypatch):
    # The resamples of a fit of every sequence, for a seed: one
    # rng.integers(0, size, size) per distinct length, lengths in increasing
    # order, each over its points in input order. (A fit of length means
    # redraws the means instead: BootstrapIntervals.)
    rng = np.random.default_rng(4)
    m = rng.permutation(np.repeat([1.0, 2, 3, 5, 8, 13, 21], [1, 3, 2, 7, 2, 4, 5]))
    y = decay(m) + rng.normal(0.0, 0.01, m.size)
    seen = recorded_resamples(monkeypatch, m, y, 5, seed=9, average=False)
    draws = np.random.default_rng(9)
    groups = [np.flatnonzero(m == length) for length in np.unique(m)]
    for survivals in seen:
        pick = np.concatenate([g[draws.integers(0, g.size, g.size)] for g in groups])
        assert np.array_equal(survivals, y[pick])
    assert len(seen) == 5


def test_bootstrap_of_many_distinct_lengths_groups_them_once():
    # A million points at as many lengths: grouping each length by a scan of
    # every point took minutes. The fits are stubbed so only the resampling
    # runs, in a child process so a regression fails instead of hanging.
    code = textwrap.dedent("""
        import numpy as np
        from qorvella_rb.analysis import fit
        fit.search = lambda m, y, w, tol=None: (0.5, 0.99, 0.5, False)
        m = np.arange(1_000_000, dtype=float)
        b = fit.fit_decay(m, 0.5 * 0.99**m + 0.5, 2, bootstrap=1).bootstrap
        print(b.p)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["(0.99,", "0.99)"]


def test_averaged_fit_weights_each_length_mean_by_its_standard_error():
    m, y, s = simulated_counts(31)
    fit = rbw.fit_decay(m, y, 2, sigma=s, average=True)
    lengths = np.unique(m)
    means = [y[m == k].mean() for k in lengths]
    # Standard error of the mean from the spread, but not below what the
    # shot noise of the sequences alone gives.
    sem = [max(y[m == k].std(ddof=1), math.sqrt(np.mean(s[m == k] ** 2))) / math.sqrt(np.sum(m == k)) for k in lengths]
    direct = rbw.fit_decay(lengths, means, 2, sigma=sem)
    assert fit.averaged and fit.num_points == lengths.size
    assert (fit.p, fit.p_err, fit.A, fit.B) == pytest.approx((direct.p, direct.p_err, direct.A, direct.B), rel=1e-6)
    with pytest.raises(rbw.CannotAverage):
        rbw.fit_decay([1, 2, 4, 8], [0.9, 0.8, 0.7, 0.6], 2, average=True)
    # The bootstrap redraws each mean given its sequences.
    b = rbw.fit_decay(m, y, 2, sigma=s, average=True, bootstrap=200, seed=1).bootstrap
    assert b.method == "means" and b.r[0] < fit.r < b.r[1]
    assert 0.5 < (b.r[1] - b.r[0]) / (2 * 1.96 * fit.r_err) < 2.0


def test_intervals_take_student_t_quantiles_of_the_errors_degrees_of_freedom():
    from scipy import stats

    m, y, s = simulated_counts(31)
    fit = rbw.fit_decay(m, y, 2, sigma=s, average=True)
    # Estimated standard errors: finite degrees of freedom, at most (count - 1) per length.
    counts = np.unique(m, return_counts=True)[1]
    assert 1 <= fit.dof <= np.sum(counts - 1)
    lo, hi = fit.interval(0.95)
    half = stats.t.ppf(0.975, fit.dof) * fit.r_err
    assert (lo, hi) == pytest.approx((fit.r - half, fit.r + half), rel=1e-12)
    assert hi - lo > 2 * 1.96 * fit.r_err
    # Known errors (sigma, the points no more scattered than it says): normal quantiles.
    exact_sigma = rbw.fit_decay(M, decay(M), 2, sigma=np.full(M.size, 0.01))
    assert exact_sigma.dof == math.inf
    assert exact_sigma.interval(0.6827)[1] - exact_sigma.r == pytest.approx(exact_sigma.r_err, rel=1e-3)


def unbounded_curve_fit(m, y, p0):
    popt, _ = curve_fit(lambda x, a, p, b: a * p**x + b, m, y, p0=p0, maxfev=20000)
    return popt


# Data whose unconstrained best fit is unphysical: (survivals at M, start for
# the unconstrained fit, the bound the fit must hold, the parameter's side).
SHORT = np.repeat([1, 5, 10, 20, 40, 60, 80, 100], 6).astype(float)
UNPHYSICAL = [
    # A slow, nearly straight fall: A and B run off to A > 1, B < 0 (as
    # coherent errors made them, with a p far from the truth).
    pytest.param(SHORT, decay(SHORT, a=1.79, p=0.9995, b=-0.80), (1.79, 0.9995, -0.8), "B at 0", id="B below 0"),
    pytest.param(SHORT[6:], decay(SHORT[6:], a=1.25, p=0.98, b=0.02), (1.25, 0.98, 0.02), "A at 1", id="A above 1"),
]


@pytest.mark.parametrize("lengths,survivals,start,held", UNPHYSICAL)
def test_fit_stays_physical_and_says_so_at_a_bound(lengths, survivals, start, held):
    y = survivals + np.random.default_rng(7).normal(0, 1e-4, survivals.size)
    free = unbounded_curve_fit(lengths, y, start)
    assert not (0 < free[0] <= 1 and 0 <= free[2] <= 1)  # the case is real
    fit = rbw.fit_decay(lengths, y, 2)
    assert 0 < fit.A <= 1 and 0 <= fit.B <= 1 and 0 < fit.p < 1
    assert any("physical bound" in w and held in w for w in fit.warnings), fit.warnings
    assert 0 < fit.p_err < math.inf and 0 < fit.r_err < math.inf
    # The best fit inside the bounds: no nearby physical point does better.
    rng = np.random.default_rng(3)
    for _ in range(200):
        a, p, b = np.array([fit.A, fit.p, fit.B]) + rng.normal(0, 1, 3) * [1e-3, 1e-5, 1e-3]
        if 0 < a <= 1 and 0 <= b <= 1 and 0 < p < 1:
            assert np.sum((y - decay(lengths, a=a, p=p, b=b)) ** 2) >= fit.rss * (1 - 1e-12)


# One factor on every sigma, from tiny to huge: the fitted curve is the same.
@pytest.mark.parametrize("factor", [1e-160, 1e-20, 1e20, 1e160])
def test_one_factor_on_every_sigma_leaves_the_fit_alone(factor):
    m, y, s = simulated_counts(41)
    base = rbw.fit_decay(m, y, 2, sigma=s)
    scaled = rbw.fit_decay(m, y, 2, sigma=s * factor)
    # Scaled sigmas round differently; the optimum moves by far less than its error.
    assert abs(scaled.p - base.p) < 1e-5 * base.p_err
    assert (scaled.A, scaled.B) == pytest.approx((base.A, base.B), rel=1e-7)
    uniform = rbw.fit_decay(m, y, 2, sigma=np.full(m.size, factor))
    plain = rbw.fit_decay(m, y, 2)
    assert abs(uniform.p - plain.p) < 1e-5 * plain.p_err
    assert (uniform.A, uniform.B) == pytest.approx((plain.A, plain.B), rel=1e-7)
    if factor < 1:  # the points scatter far more than stated: the scatter sets the errors
        assert uniform.p_err == pytest.approx(plain.p_err, rel=1e-9)


def test_many_distinct_lengths_fit_as_curve_fit_does():
    # Beyond a few thousand distinct lengths the scan works on binned lengths;
    # the optimum must still be curve_fit's.
    m = np.linspace(0, 400, 5000)
    y = noisy(51, m=m, p=0.99)
    fit = rbw.fit_decay(m, y, 2)
    popt, pcov = reference_curve_fit(m, y, None, absolute_sigma=False)
    np.testing.assert_allclose([fit.A, fit.p, fit.B], popt, rtol=1e-6)
    np.testing.assert_allclose(np.array(fit.covariance), pcov, rtol=1e-5)
