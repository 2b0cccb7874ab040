"""The interleaved error's standard error from the paired sequences: sequence
i of the interleaved design plays the random Cliffords of the reference's
sequence i, so the two decays' survivals covary pair by pair."""

import math

import numpy as np
import pytest

import qorvella_rb as rbw

JOINT_LENGTHS = [1, 3, 6, 10, 16, 24, 32]
FRAME_LENGTHS = [1, 200]  # two lengths: the fit is exact, whatever its weights


def _pairs(lengths, n, d, p, p_int, shared, seed):
    """Survivals of n paired sequences per length: the two sequences of a
    pair decay faster or slower together (a rate factor exp(-delta) shared
    by both), plus noise of their own."""
    rng = np.random.default_rng(seed)
    m = np.repeat(np.array(lengths, dtype=float), n)
    rate = np.exp(-rng.normal(0.0, shared, m.size))
    y = 0.7 * (p * rate) ** m + 1 / d + rng.normal(0.0, 0.004, m.size)
    z = 0.7 * (p_int * rate) ** m + 1 / d + rng.normal(0.0, 0.004, m.size)
    return m, y, z


def _joint(m, y, z, s, sz):
    return rbw.fit_interleaved(m, y, m, z, 4, reference_sigma=s, interleaved_sigma=sz, average=True)


def _frame(m, y, z, s, sz):
    return rbw.fit_frame_interleaved(m, y, m, z, 2, reference_sigma=s, interleaved_sigma=sz)


CASES = {
    # analysis, lengths, d, p, p_int, sequences per length, spread of the pairs' shared rate
    "joint": (_joint, JOINT_LENGTHS, 4, 0.96, 0.94, 6, 2e-3),
    "frame": (_frame, FRAME_LENGTHS, 2, 0.998, 0.996, 6, 3e-4),
}


# A random frame's two lengths each decide by a chi-square test; "mixed" is the joint fit's case.
@pytest.mark.parametrize(
    "case,regime", [(c, r) for c in sorted(CASES) for r in ("spread", "mixed", "shots") if (c, r) != ("frame", "mixed")]
)
def test_the_error_is_the_pairs_spread_or_their_shots(case, regime):
    # An independent route to r_err: g_ref[m] and g_int[m], r's derivatives by
    # each length's two means, numerically, by shifting every sequence of a
    # length alike (which leaves each length's spread, and so the weights, as
    # they were). r_err^2 is the sum over the lengths of
    # var_i(g_ref y_i + g_int z_i) / n, the pairs' spread, or of
    # (g_ref^2 sum_i s_i^2 + g_int^2 sum_i sz_i^2) / n^2, the shots', whichever
    # sum is the larger. "mixed": the shots exceed the spread at some lengths
    # but not in sum, where the larger of the two at each length would overstate it.
    analysis, lengths, d, p, p_int, n, shared = CASES[case]
    m, y, z = _pairs(lengths, n, d, p, p_int, shared, seed=5)
    # Means on the curves, so that the fit's Gauss-Newton derivatives are
    # the exact ones (the residuals' curvature term vanishes).
    for length in lengths:
        at = m == length
        y[at] += 0.7 * p**length + 1 / d - np.mean(y[at])
        z[at] += 0.7 * p_int**length + 1 / d - np.mean(z[at])
    sigma = {"spread": 1e-4, "mixed": 0.0035, "shots": 0.2}[regime]
    s, sz = np.full(m.size, sigma), np.full(m.size, sigma * 1.1)
    e = analysis(m, y, z, s, sz)
    assert e.warnings == ()
    h = 1e-5

    def derivative(which, length):
        up, down = [np.array(v) for v in (y, z)], [np.array(v) for v in (y, z)]
        up[which][m == length] += h
        down[which][m == length] -= h
        return (analysis(m, *up, s, sz).r - analysis(m, *down, s, sz).r) / (2 * h)

    spread, shots = [], []
    for length in lengths:
        at = m == length
        g_ref, g_int = derivative(0, length), derivative(1, length)
        spread.append(np.var(g_ref * y[at] + g_int * z[at], ddof=1) / n)
        shots.append((g_ref**2 * np.sum(s[at] ** 2) + g_int**2 * np.sum(sz[at] ** 2)) / n**2)
    spread, shots = np.array(spread), np.array(shots)
    if regime == "mixed":
        assert np.any(spread < shots) and spread.sum() > shots.sum(), (spread, shots)
    by_spread = spread.sum() > shots.sum()
    assert by_spread == (regime != "shots")
    assert math.isfinite(e.dof) if by_spread else e.dof == math.inf
    assert e.r_err == pytest.approx(math.sqrt(max(spread.sum(), shots.sum())), rel=1e-5)


@pytest.mark.parametrize("case", sorted(CASES))
def test_the_stated_error_matches_the_scatter_of_repeated_experiments(case):
    # 200 experiments whose pairs share a rate factor: the stated error
    # against the scatter of r. Shuffling the interleaved sequences within
    # each length leaves every mean, and so r, as it was, and breaks the
    # pairs: the error of a random frame's ratio, where the shared factor
    # cancels length by length, is then much too large. (The joint fit's
    # lengths weigh the two decays differently, so there it cancels less.)
    analysis, lengths, d, p, p_int, n, shared = CASES[case]
    rng = np.random.default_rng(2)
    runs = []
    for seed in range(200):
        m, y, z = _pairs(lengths, n, d, p, p_int, shared, seed=100 + seed)
        s = np.full(m.size, 1e-4)
        shuffled = z.copy()
        for L in lengths:
            at = np.flatnonzero(m == L)
            shuffled[at] = z[rng.permutation(at)]
        paired, unpaired = analysis(m, y, z, s, s), analysis(m, y, shuffled, s, s)
        assert paired.r == pytest.approx(unpaired.r, rel=1e-6)
        runs.append((paired.r, paired.r_err, unpaired.r_err))
    r, err, err_unpaired = np.array(runs).T
    scatter = np.std(r, ddof=1)  # known to 5% from 200 experiments
    assert np.sqrt(np.mean(err**2)) == pytest.approx(scatter, rel=0.15)
    if case == "frame":
        assert np.sqrt(np.mean(err_unpaired**2)) > 1.5 * scatter


def test_a_frame_whose_sequences_are_not_paired_takes_the_two_fits_as_independent():
    m, y, z = _pairs(FRAME_LENGTHS, 6, 2, 0.998, 0.996, 3e-4, seed=3)
    keep = np.arange(m.size) != 0  # the interleaved run lost a sequence
    s = np.full(m.size, 0.01)
    e = rbw.fit_frame_interleaved(m, y, m[keep], z[keep], 2, reference_sigma=s, interleaved_sigma=s[keep])
    fits = [
        rbw.fit_frame_decay(lengths, v, 2, sigma=sig).decay_fit()
        for lengths, v, sig in ((m, y, s), (m[keep], z[keep], s[keep]))
    ]
    apart = rbw.interleaved_error(*fits)
    assert (e.r, e.r_err) == (apart.r, apart.r_err)
    assert any("not paired" in w for w in e.warnings)
