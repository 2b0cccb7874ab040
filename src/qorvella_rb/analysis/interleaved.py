"""From fitted decays to gate errors: the interleaved gate's error with its
systematic bounds, and the error per native gate from the error per Clifford,
computed as Qiskit Experiments' RB analyses compute them.
"""

from __future__ import annotations

import dataclasses
import math
import warnings as pywarnings
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ..cliffords.group import CliffordGroup
from ..results.arrays import ArrayLike, FloatArray, checked_inputs
from ..saved_files import plain
from .fit import (
    FLOOR_NOTE,
    MISFIT_LEVEL,
    DecayFit,
    fit_decay,
    floor_unresolved,
    length_means,
    satterthwaite,
    spread_dof,
    t_quantile,
)
from .frame_fit import FrameFit, fit_frame_decay


@dataclass(frozen=True)
class InterleavedError:
    """Error of the interleaved Clifford C from a reference and an interleaved decay.

    r = (d - 1)/d (1 - p_int/p_ref) (Magesan et al., PRL 109, 080505 (2012),
    eq. 4); r_err comes from the joint fit's covariance (`fit_interleaved`)
    or propagates two separate fits' errors of p as independent; `bounds` =
    (max(0, r - E), r + E) with E the smaller of the two systematic error terms
    of eq. 5, which hold whatever the form of the error.
    """

    r: float
    r_err: float
    bounds: tuple[float, float]
    systematic: float  # E
    alpha_c: float  # p_int / p_ref, the interleaved Clifford's own depolarising parameter
    alpha_c_err: float
    p_ref: float
    p_int: float
    dimension: int
    joint: bool = False  # from one fit of both decays (fit_interleaved)
    shared_amplitude: bool = False  # the joint fit shared A as well as B
    warnings: tuple[str, ...] = ()
    dof: float = math.inf  # degrees of freedom of r_err (see DecayFit.dof)

    def interval(self, confidence: float = 0.95) -> tuple[float, float]:
        """Confidence interval of r: r ± the Student-t quantile of `dof` times r_err."""
        if not 0.0 < confidence < 1.0:
            raise ValueError(f"confidence must lie in (0, 1), not {confidence!r}")
        k = t_quantile(confidence, self.dof)
        return self.r - k * self.r_err, self.r + k * self.r_err

    def to_dict(self) -> dict[str, Any]:
        return {k: plain(v) for k, v in self.__dict__.items()}


def _interleaved(
    p: float,
    alpha_c: float,
    alpha_c_err: float,
    dimension: int,
    notes: list[str],
    joint: bool,
    shared_amplitude: bool = False,
) -> InterleavedError:
    d = dimension
    scale = (d - 1) / d
    r = scale * (1.0 - alpha_c)
    # Magesan et al. eq. 5, as Qiskit Experiments evaluates it.
    e1 = scale * (abs(p - alpha_c) + (1.0 - p))
    e2 = 2.0 * (d * d - 1) * (1.0 - p) / (p * d * d) + 4.0 * math.sqrt(1.0 - p) * math.sqrt(d * d - 1) / p
    e = min(e1, e2)
    if alpha_c > 1.0:
        notes.append(
            f"the interleaved decay is slower than the reference (p_int/p_ref = {alpha_c:.6g} > 1): "
            "the interleaved Clifford's error comes out negative"
        )
    return InterleavedError(
        r=r,
        r_err=scale * alpha_c_err,
        bounds=(max(r - e, 0.0), r + e),
        systematic=e,
        alpha_c=alpha_c,
        alpha_c_err=alpha_c_err,
        p_ref=p,
        p_int=p * alpha_c,
        dimension=d,
        joint=joint,
        shared_amplitude=shared_amplitude,
        warnings=tuple(notes),
    )


def interleaved_error(reference: DecayFit, interleaved: DecayFit) -> InterleavedError:
    """The interleaved Clifford's error r, its standard error and its systematic
    bounds, from the fits of the reference and of the interleaved experiment
    (same lengths and random Cliffords, the interleaved Clifford after each).

    The same quantities as Qiskit Experiments' InterleavedRBAnalysis (EPC,
    EPC_systematic_err, EPC_systematic_bounds), from two separate fits whose
    p are taken as independent. Both experiments share their random
    Cliffords, so their p are correlated and this overstates r_err (about
    twice, in simulations); `fit_interleaved` fits both together as Qiskit
    does and does not.

    Raises ValueError when the fits are of different dimensions. Warnings of
    either fit are passed on; a slower interleaved decay (r < 0) is flagged.
    """
    if reference.dimension != interleaved.dimension:
        raise ValueError(f"the fits are of different dimensions ({reference.dimension} and {interleaved.dimension})")
    p, pc = reference.p, interleaved.p
    alpha_c_err = math.hypot(interleaved.p_err / p, pc * reference.p_err / (p * p))
    notes = [f"reference fit: {w}" for w in reference.warnings]
    notes += [f"interleaved fit: {w}" for w in interleaved.warnings]
    # The smaller of the two fits' degrees of freedom: a cautious interval.
    return dataclasses.replace(
        _interleaved(p, pc / p, alpha_c_err, reference.dimension, notes, joint=False),
        dof=min(reference.dof, interleaved.dof),
    )


def fit_frame_interleaved(
    reference_lengths: ArrayLike,
    reference_survivals: ArrayLike,
    interleaved_lengths: ArrayLike,
    interleaved_survivals: ArrayLike,
    dimension: int,
    *,
    reference_sigma: ArrayLike | None = None,
    interleaved_sigma: ArrayLike | None = None,
    reference_targets: ArrayLike | None = None,
    interleaved_targets: ArrayLike | None = None,
) -> InterleavedError:
    """The interleaved Clifford's error from two random-frame decays, each
    fitted with B fixed at 1/d (`fit_frame_decay`), alpha_c = p_int / p.

    The standard error is taken sequence by sequence: sequence i of the
    interleaved design plays the random Cliffords of the reference's
    sequence i, so their survivals covary. Each pair contributes
    g_ref y_i + g_int z_i (g: alpha_c's derivative by each length's mean),
    and alpha_c's variance is that of its mean over the pairs at each
    length (spread about each target's mean, pooled over the targets),
    summed over the lengths. Where that spread does not exceed what the
    shots alone give (`sigma`) beyond chance (a chi-square test at 5%),
    the shots' variance stands, a known value: with few sequences the
    larger of the two would overstate it (docs/coverage.md has the
    figures). Pairs of different designs' Cliffords are valid too (their
    covariance is then zero on average).

    Needs the two experiments' sequences paired: the same lengths in the
    same order and the same targets. Otherwise (or when no length has a
    spread or shots to measure) the result is `interleaved_error` of the
    two fits, their p taken as independent, with a warning saying so.
    Arguments and refusals as for `fit_frame_decay`, per experiment.
    """
    ref = fit_frame_decay(
        reference_lengths, reference_survivals, dimension, sigma=reference_sigma, targets=_targets(reference_targets)
    )
    inter = fit_frame_decay(
        interleaved_lengths,
        interleaved_survivals,
        dimension,
        sigma=interleaved_sigma,
        targets=_targets(interleaved_targets),
    )
    separate = interleaved_error(ref.decay_fit(), inter.decay_fit())
    d = ref.dimension
    m1, y1, s1 = checked_inputs(
        reference_lengths, reference_survivals, d, reference_sigma, fewest_lengths=2, fewest_points=2
    )
    m2, y2, s2 = checked_inputs(
        interleaved_lengths, interleaved_survivals, d, interleaved_sigma, fewest_lengths=2, fewest_points=2
    )
    t1 = np.zeros(m1.size) if reference_targets is None else np.asarray(reference_targets, dtype=np.float64)
    t2 = np.zeros(m2.size) if interleaved_targets is None else np.asarray(interleaved_targets, dtype=np.float64)
    if not (np.all(np.array(ref.mean_errors) > 0) and np.all(np.array(inter.mean_errors) > 0)):
        return separate  # its warnings say that no scatter was measured
    if m1.shape != m2.shape or np.any(m1 != m2) or np.any(t1 != t2) or (s1 is None) != (s2 is None):
        unpaired = (
            "the two experiments' sequences are not paired (lengths, targets or sigma differ): "
            "their p are taken as independent"
        )
        return dataclasses.replace(separate, warnings=(*separate.warnings, unpaired))
    p, pi = ref.p, inter.p
    ac = pi / p
    g1 = -ac / p * _frame_gradient(ref)
    g2 = _frame_gradient(inter) / p
    from scipy import stats  # type: ignore[import-untyped]

    parts, dofs = [], []
    for k, length in enumerate(ref.lengths):
        at = m1 == length
        c = g1[k] * y1[at] + g2[k] * y2[at]
        t = t1[at]
        groups = np.unique(t)
        counts = np.array([np.sum(t == g) for g in groups], dtype=np.float64)
        residual = np.concatenate([c[t == g] - np.mean(c[t == g]) for g in groups])
        nu = float(c.size - groups.size)
        spread = float(residual @ residual) / nu if nu > 0 else math.nan
        shots = (
            0.0 if s1 is None or s2 is None else float(np.mean(np.square(g1[k] * s1[at]) + np.square(g2[k] * s2[at])))
        )
        # The variance of the mean over the targets of each target's mean.
        per_mean = float(np.sum(1.0 / counts)) / groups.size**2
        if nu > 0 and (shots == 0.0 or stats.chi2.sf(nu * spread / shots, nu) < MISFIT_LEVEL):
            parts.append(spread * per_mean)
            dofs.append(nu)
        elif shots > 0.0:
            parts.append(shots * per_mean)
            dofs.append(math.inf)
        else:
            lost = "a length's pairs show neither spread nor shots to measure: their p are taken as independent"
            return dataclasses.replace(separate, warnings=(*separate.warnings, lost))
    variance = float(np.sum(parts))
    error_dof = satterthwaite(np.ones(len(parts)), np.sqrt(np.array(parts)), np.array(dofs))
    # A fit whose means miss its curve beyond chance scales its errors up (fit_frame_decay): so here.
    for fit in (ref, inter):
        free = len(fit.lengths) - 2
        if fit.reduced_chi2 is not None and stats.chi2.sf(fit.reduced_chi2 * free, free) < MISFIT_LEVEL:
            variance *= fit.reduced_chi2
            error_dof = min(error_dof, float(free))
    notes = [f"reference fit: {w}" for w in ref.warnings] + [f"interleaved fit: {w}" for w in inter.warnings]
    return dataclasses.replace(
        _interleaved(p, ac, math.sqrt(variance), d, notes, joint=False),
        dof=error_dof,
    )


def _targets(targets: ArrayLike | None) -> list[int] | None:
    return None if targets is None else [int(v) for v in np.asarray(targets).ravel()]


def _frame_gradient(fit: FrameFit) -> FloatArray:
    """d p / d (mean at each length) of fit_frame_decay's weighted fit."""
    x = np.array(fit.lengths, dtype=np.float64)
    w = 1.0 / np.square(np.array(fit.mean_errors))
    jac = np.column_stack([fit.p**x, fit.A * x * fit.p ** (x - 1.0)])
    return np.asarray((np.linalg.inv(jac.T @ (w[:, None] * jac)) @ (jac * w[:, None]).T)[1], dtype=np.float64)


def _points(
    lengths: ArrayLike, survivals: ArrayLike, dimension: int, sigma: ArrayLike | None, average: bool
) -> tuple[FloatArray, FloatArray, FloatArray | None, FloatArray, FloatArray | None]:
    """Points to fit, the degrees of freedom of each one's standard error,
    and (means with sigma) the part of it the shots alone give."""
    m, y, s = checked_inputs(lengths, survivals, dimension, sigma)
    dof = np.full(m.size, np.inf)
    floor = None
    if average:
        dof, floor = spread_dof(m, y, s)
        m, y, s, _ = length_means(m, y, s)
    return m, y, s, dof, None if s is None else floor


def _smooth_error(m: FloatArray, y: FloatArray, lengths: FloatArray, floor: FloatArray) -> FloatArray:
    """A weight for each length's mean that does not follow its own data: the
    variance of the mean from the sequences' spread, modelled over the
    lengths as a power of the length (a line through the logarithms of the
    lengths' sample variances, each less its expected bias, ψ(ν/2) − log(ν/2)
    for ν = count − 1), and at least the shots' floor (`floor`, a standard
    error). Each length's own spread rests on count − 1 degrees of freedom
    (2 at 3 sequences), the line on all of them together."""
    from scipy.special import digamma, polygamma  # type: ignore[import-untyped]

    variance, nu = [], []
    for length in lengths:
        at = m == length
        nu.append(float(at.sum()) - 1.0)
        variance.append(float(np.var(y[at], ddof=1)) / float(at.sum()))
    v, n = np.array(variance), np.array(nu)
    ok = v > 0
    if int(ok.sum()) < 3:
        return floor
    log_m = np.log(np.maximum(lengths, 1.0))
    design = np.column_stack([np.ones(lengths.size), log_m])
    target = np.log(v[ok]) - (digamma(n[ok] / 2.0) - np.log(n[ok] / 2.0))
    weight = 1.0 / np.asarray(polygamma(1, n[ok] / 2.0), dtype=np.float64)  # 1 / var(log of a variance)
    coef = np.linalg.lstsq(design[ok] * np.sqrt(weight)[:, None], target * np.sqrt(weight), rcond=None)[0]
    return np.asarray(np.maximum(floor, np.sqrt(np.exp(design @ coef))), dtype=np.float64)


def _paired_variance(
    reference: tuple[FloatArray, FloatArray, FloatArray],
    interleaved: tuple[FloatArray, FloatArray, FloatArray],
    lengths: FloatArray,
    g_ref: FloatArray,
    g_int: FloatArray,
) -> tuple[float, float]:
    """Variance of sum_m (g_ref[m] mean_ref[m] + g_int[m] mean_int[m]) and its
    degrees of freedom, from the pairs (y_i, z_i) of sequences that share
    their random Cliffords: the spread of g_ref y_i + g_int z_i over the pairs
    at each length (count - 1 degrees of freedom), summed over the lengths,
    or the shots' variance of the sum where that is larger (a known value).
    The shots are a floor for the sum, not for each length: the pairing
    cancels most of the sequences' spread, so each length's spread is mostly
    its shots', and the larger of the two at every length would overstate
    the sum (by a third in variance at 3 sequences per length)."""
    (m, y, s), (_, z, sz) = reference, interleaved
    spreads, shots, dofs = [], [], []
    for k, length in enumerate(lengths):
        at = m == length
        n = float(at.sum())
        c = g_ref[k] * y[at] + g_int[k] * z[at]
        spreads.append(float(np.var(c, ddof=1)) / n)
        shots.append(float(np.sum(np.square(g_ref[k] * s[at]) + np.square(g_int[k] * sz[at]))) / (n * n))
        dofs.append(n - 1.0)
    spread, shot = np.array(spreads), float(np.sum(shots))
    if float(spread.sum()) <= shot:
        return shot, math.inf
    return float(spread.sum()), satterthwaite(np.ones(spread.size), np.sqrt(spread), np.array(dofs))


def fit_interleaved(
    reference_lengths: ArrayLike,
    reference_survivals: ArrayLike,
    interleaved_lengths: ArrayLike,
    interleaved_survivals: ArrayLike,
    dimension: int,
    *,
    reference_sigma: ArrayLike | None = None,
    interleaved_sigma: ArrayLike | None = None,
    average: bool = False,
    share_amplitude: bool = False,
) -> InterleavedError:
    """The interleaved Clifford's error from one fit of both decays:
    A p^m + B for the reference and A_int (p alpha_c)^m + B for the
    interleaved experiment, with B shared (the same measurement, and the
    same fully mixed state the sequences tend to), so that alpha_c and its
    standard error come from the fit itself and take in the correlation of
    the two decays. r = (d - 1)/d (1 - alpha_c), bounds as in
    `interleaved_error`.

    The amplitudes are fitted apart: a design plays the interleaved gate
    before each random Clifford, so the first one acts on the prepared
    state, where an error such as relaxation towards it does nothing; the
    interleaved decay then starts higher, and a shared A would turn that
    into a slower interleaved decay, a gate error too small (docs/coverage.md
    has the figures).
    share_amplitude=True shares A as well, as Qiskit Experiments'
    InterleavedRBAnalysis does.

    Arguments as for `fit_decay` (per experiment); weighting, the physical
    bounds (A, B in [0, 1], p and p alpha_c in (0, 1); a warning when A or B
    is held at a bound) and the scaling of the covariance by a reduced
    chi-square above 1 as there. Refusals as
    there. When the joint fit fails, the result of `interleaved_error` on
    separate fits is returned, with a warning saying so.

    Length means with both experiments' sigma, on the same lengths in the
    same order (a design and its interleaved design): sequence i of each
    shares its random Cliffords, so the fit weights each mean by a model of
    the spread over the lengths (a power of the length, at least the shots'
    floor: a length's own spread follows its data) and takes alpha_c's
    variance pair by pair, at each length the spread over the
    pairs of g_ref y_i + g_int z_i (g: alpha_c's derivative by that
    length's two means) or its shots' variance where that is larger; `dof`
    by Satterthwaite over the lengths. The misfit test takes the means'
    own standard errors.
    """
    ref = fit_decay(reference_lengths, reference_survivals, dimension, sigma=reference_sigma, average=average)
    inter = fit_decay(interleaved_lengths, interleaved_survivals, dimension, sigma=interleaved_sigma, average=average)
    separate = interleaved_error(ref, inter)
    m1, y1, s1, n1, f1 = _points(reference_lengths, reference_survivals, dimension, reference_sigma, average)
    m2, y2, s2, n2, f2 = _points(interleaved_lengths, interleaved_survivals, dimension, interleaved_sigma, average)
    if (s1 is None) != (s2 is None):
        raise ValueError("give sigma for both experiments or for neither")
    m = np.concatenate([m1, m2])
    flag = np.concatenate([np.zeros(m1.size), np.ones(m2.size)])
    y = np.concatenate([y1, y2])
    s = None if s1 is None or s2 is None else np.concatenate([s1, s2])
    # Sequence i of the interleaved design plays the reference's sequence i's
    # random Cliffords: the two decays' means covary, and their errors are
    # taken pair by pair. The means are then weighted by a smooth model of
    # their spread over the lengths: weights from each length's own spread,
    # on count - 1 degrees of freedom, follow the data, and a fit so weighted
    # states errors too small where it finds a small gate error
    # (docs/coverage.md has the figures).
    pairs = None
    means_sigma = s
    if average and s is not None and f1 is not None and f2 is not None and np.all(f1 > 0) and np.all(f2 > 0):
        r_m, r_y, r_s = checked_inputs(reference_lengths, reference_survivals, dimension, reference_sigma)
        i_m, i_y, i_s = checked_inputs(interleaved_lengths, interleaved_survivals, dimension, interleaved_sigma)
        if r_s is not None and i_s is not None and r_m.shape == i_m.shape and np.all(r_m == i_m):
            pairs = ((r_m, r_y, r_s), (i_m, i_y, i_s))
            s = np.concatenate([_smooth_error(r_m, r_y, m1, f1), _smooth_error(i_m, i_y, m2, f2)])

    # Parameters (A, A_int, B, p, p_int), all in [0, 1] as for fit_decay
    # (A_int tied to A when shared); alpha_c = p_int / p follows with its
    # error from their covariance.
    def model(x: FloatArray, *v: float) -> FloatArray:
        a, ai, b, p, pi = _unpacked(v, share_amplitude)
        inter_ = x[1] > 0
        return np.asarray(np.where(inter_, ai, a) * np.power(np.where(inter_, pi, p), x[0]) + b, dtype=np.float64)

    def jacobian(x: FloatArray, *v: float) -> FloatArray:
        a, ai, b, p, pi = _unpacked(v, share_amplitude)
        inter_ = x[1] > 0
        rate = np.where(inter_, pi, p)
        pm = np.power(rate, x[0])
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            d_rate = np.where(x[0] > 0, np.where(inter_, ai, a) * x[0] * np.power(rate, x[0] - 1.0), 0.0)
        amplitude = [pm] if share_amplitude else [np.where(inter_, 0.0, pm), np.where(inter_, pm, 0.0)]
        return np.column_stack(
            [*amplitude, np.ones_like(pm), np.where(inter_, 0.0, d_rate), np.where(inter_, d_rate, 0.0)]
        )

    # B is shared: the faster decay resolves it for both (the joint fit's own note below), so the
    # separate fits' notes of an unresolved floor do not carry over.
    notes = [
        f"{name} fit: {w}"
        for name, fit in (("reference", ref), ("interleaved", inter))
        for w in fit.warnings
        if FLOOR_NOTE not in w
    ]
    inner = (1e-12, 1.0 - 1e-12)
    amplitudes = [(ref.A + inter.A) / 2] if share_amplitude else [ref.A, inter.A]
    start = (
        *(float(np.clip(v, *inner)) for v in amplitudes),
        float(np.clip((ref.B + inter.B) / 2, *inner)),
        float(np.clip(ref.p, *inner)),
        float(np.clip(inter.p, *inner)),
    )
    # Sigma relative to its smallest value: one factor on every sigma changes
    # nothing but the absolute scale, put back below.
    s_min = 1.0 if s is None else float(s.min())
    # SciPy is imported on first use: its import costs more time and memory
    # than the rest of the package together, and most sessions never fit.
    from scipy.optimize import OptimizeWarning, curve_fit  # type: ignore[import-untyped]

    x = np.vstack([m, flag])
    try:
        with pywarnings.catch_warnings():
            pywarnings.simplefilter("ignore", OptimizeWarning)
            with np.errstate(all="ignore"):
                popt, pcov = curve_fit(
                    model,
                    x,
                    y,
                    p0=start,
                    sigma=None if s is None else s / s_min,
                    absolute_sigma=s is not None,
                    jac=jacobian,
                    bounds=([0.0] * len(start), [1.0] * len(start)),
                    method="trf",
                    x_scale="jac",
                    ftol=1e-14,
                    xtol=1e-14,
                    gtol=1e-14,
                )
    except (RuntimeError, ValueError) as e:
        failed = f"the joint fit failed ({e}); from separate fits"
        return dataclasses.replace(separate, warnings=(*separate.warnings, failed))
    a, ai, b, p, pi = _unpacked(tuple(float(v) for v in popt), share_amplitude)
    cov = np.asarray(pcov, dtype=np.float64)
    dof = m.size - len(start)
    error_dof = float(dof)  # the scatter's, when it sets the errors
    if s is not None:
        wrss = float(np.sum(((y - model(x, *popt)) * (s_min / s)) ** 2))
        if average:
            # As fit_decay does for length means: their standard errors as
            # they are, with the degrees of freedom they carry, unless the
            # means miss the curves beyond chance.
            from scipy import stats

            cov = cov * (s_min * s_min)
            j = jacobian(x, *popt) / np.square(s)[:, None]
            gradient = np.zeros(len(start))
            gradient[-2:] = (-pi / (p * p), 1.0 / p)
            error_dof = satterthwaite(gradient @ cov @ j.T, s, np.concatenate([n1, n2]))
            if pairs is not None and means_sigma is not None:
                g = gradient @ cov @ j.T
                paired_var, error_dof = _paired_variance(*pairs, m1, g[: m1.size], g[m1.size :])
                # The curvature's covariance, rescaled so that alpha_c's variance is the pairs'.
                base = float(gradient @ cov @ gradient)
                cov = cov * (paired_var / base) if base > 0 else cov
                # The misfit test asks whether the means miss the curves beyond their own errors: the
                # chi-square of the best curve under those weights, one Gauss-Newton step from this one.
                w2 = 1.0 / np.square(means_sigma)
                resid = y - model(x, *popt)
                jac_w = jacobian(x, *popt)
                pull = jac_w.T @ (w2 * resid)
                step = np.linalg.lstsq(jac_w.T @ (w2[:, None] * jac_w), pull, rcond=None)[0]
                wrss = (float(resid @ (w2 * resid)) - float(pull @ step)) * s_min * s_min
            if stats.chi2.sf(wrss / (s_min * s_min), dof) < MISFIT_LEVEL:
                cov = cov * (wrss / (s_min * s_min * dof))
                error_dof = min(error_dof, float(dof))
        else:
            cov = cov * max(s_min * s_min, wrss / dof)
            error_dof = float(dof) if wrss / dof > s_min * s_min else math.inf
    if not (0.0 < p < 1.0 and 0.0 < pi < 1.0) or not np.all(np.isfinite(cov)) or np.any(np.diag(cov) < 0):
        failed = "the joint fit gave no usable decay or covariance; from separate fits"
        return dataclasses.replace(separate, warnings=(*separate.warnings, failed))
    # The bounded solver approaches a bound without landing on it exactly.
    fitted = (("A", a), ("B", b)) if share_amplitude else (("A", a), ("A_int", ai), ("B", b))
    held = [f"{name} at {round(v):g}" for name, v in fitted if min(v, 1.0 - v) < 1e-8]
    if held:
        notes.append(
            f"the joint fit is held at a physical bound ({', '.join(held)}; 0 <= A <= 1, 0 <= B <= 1): "
            "the stated errors are the curvature's there and do not include the bound"
        )
    unresolved = floor_unresolved(min(p, pi), float(np.min(x[0])), float(np.max(x[0])))
    if unresolved:
        notes.append(f"joint fit: {unresolved}")
    ac = pi / p
    # d(alpha_c) = d(p_int)/p - alpha_c d(p)/p, from the covariance of (p, p_int).
    grad = np.zeros(len(start))
    grad[-2:] = (-ac / p, 1.0 / p)
    ac_var = float(grad @ cov @ grad)
    if not ac_var >= 0:
        failed = "the joint fit gave no usable covariance; from separate fits"
        return dataclasses.replace(separate, warnings=(*separate.warnings, failed))
    return dataclasses.replace(
        _interleaved(p, ac, math.sqrt(ac_var), dimension, notes, joint=True, shared_amplitude=share_amplitude),
        dof=error_dof,
    )


def _unpacked(v: tuple[float, ...], share_amplitude: bool) -> tuple[float, float, float, float, float]:
    """(A, A_int, B, p, p_int) from the joint fit's parameters."""
    if share_amplitude:
        a, b, p, pi = v
        return a, a, b, p, pi
    a, ai, b, p, pi = v
    return a, ai, b, p, pi


@dataclass(frozen=True)
class GateErrors:
    """Error per native gate (EPG) derived from an error per Clifford (EPC).

    epg[g] = weights[g] * epc, for the gates the EPC is spread over (gates of
    zero assumed error are left out). `counted`: what the gate counts per
    Clifford counted, "listed gates" (the decompositions' native gates) or
    "pulses" (the virtual-Z compile's sx, x and cz), as exported. For two
    qubits with the single-qubit errors given, `epc` is the EPC with their
    part removed ("EPC_corrected" in Qiskit Experiments) and `epc_measured`
    the fitted one.
    """

    num_qubits: int
    epc: float
    epc_err: float
    epc_measured: float
    epc_measured_err: float
    epg: Mapping[str, float] = field(default_factory=dict)
    epg_err: Mapping[str, float] = field(default_factory=dict)
    weights: Mapping[str, float] = field(default_factory=dict)
    assumptions: tuple[str, ...] = ()
    counted: str = "listed gates"

    def to_dict(self) -> dict[str, Any]:
        return {k: plain(dict(v) if isinstance(v, Mapping) else v) for k, v in self.__dict__.items()}


_PULSE_NAMES = frozenset({"sx", "x", "cz"})


def _counted(counts: Mapping[str, float]) -> str:
    """What a count table counts: its own `kind`, or "pulses" when every name
    is a pulse's (sx, x, cz, or "sx I"-style on two qubits)."""
    kind = getattr(counts, "kind", None)
    if isinstance(kind, str):
        return kind
    names = {part for name in counts for part in name.split(" ")} - {"I"}
    return "pulses" if names and names <= _PULSE_NAMES else "listed gates"


def _single_qubit_parameter(counts: Mapping[str, float], qubit: int, errors: GateErrors) -> tuple[float, float]:
    """Depolarising parameter of all single-qubit gates on `qubit` in an
    average two-qubit Clifford, prod_g (1 - 2 epg_g)^n_g, and its derivative
    with respect to the single-qubit EPC the epg_g were derived from."""
    alpha, dlog = 1.0, 0.0
    for name, n in counts.items():
        factors = name.split(" ")
        if len(factors) != 2 or factors[1 - qubit] != "I" or factors[qubit] == "I":
            continue
        c = errors.weights.get(factors[qubit], 0.0)
        f = 1.0 - 2.0 * c * errors.epc
        alpha *= f**n
        dlog += n * (-2.0 * c) / f
    return alpha, alpha * dlog


def _non_negative(x: object, what: str) -> float:
    """A gate count or error ratio: a finite non-negative real number."""
    if isinstance(x, bool | np.bool_) or not isinstance(x, int | float | np.integer | np.floating):
        raise TypeError(f"{what} must be a number, not {x!r}")
    if not 0 <= x < math.inf:
        raise ValueError(f"{what} must be a finite non-negative number, not {x!r}")
    return float(x)


def _check_counts_qubits(counts: Mapping[str, float], num_qubits: int) -> None:
    """Gate counts of the fit's number of qubits: two-qubit counts name a
    one-qubit gate with its partner ("X/2 I"), and name one gate alone, the
    two-qubit one; one-qubit counts name every gate alone."""
    alone = sorted(n for n in counts if " " not in n and n != "I")
    paired = sorted(n for n in counts if " " in n)
    if num_qubits == 1 and paired:
        raise ValueError(
            f"the fit is of one-qubit RB, the gate counts are two-qubit ones (they name {paired[:3]}): "
            "give the counts of the group the experiment was designed in"
        )
    if num_qubits == 2 and len(alone) > 1:
        raise ValueError(
            f"the fit is of two-qubit RB, the gate counts name one-qubit gates ({alone[:4]}; a two-qubit "
            "count table names one gate alone, its two-qubit gate): give the two-qubit group's counts"
        )


def error_per_gate(
    fit: DecayFit,
    gate_counts: Mapping[str, float] | CliffordGroup,
    *,
    single_qubit: tuple[GateErrors, GateErrors] | None = None,
    gate_error_ratio: Mapping[str, float] | None = None,
    virtual_z: bool = False,
) -> GateErrors:
    """Error per native gate from a fit's error per Clifford, as Qiskit
    Experiments' RBAnalysis computes it (first order in the errors).

    gate_counts: average count of each physical gate per Clifford, by name,
    of the compile that was played: `group.gate_counts_per_clifford()`
    (listed gates) or `group.gate_counts_per_clifford(virtual_z=True)`
    (pulses), or the group itself, whose counts `virtual_z` selects. A plain
    mapping of names counts pulses when all its names are sx, x, cz ("sx I"
    style on two qubits), else listed gates. The result says which (`counted`).

    One qubit. Assumptions: every gate's error is a fixed multiple of one
    error (`gate_error_ratio`; by default 1 for each physical gate, X, Y,
    ±X/2, ±Y/2 or sx and x, each one pulse, as Qiskit's table has x and sx
    at 1, and 0 for the identity, which is no operation), and the errors of
    a Clifford's gates add up: EPC = sum_g n_g EPG_g. Then
    EPG_g = ratio_g EPC / sum_g ratio_g n_g.

    Two qubits. Assumptions: all two-qubit error is CZ's; the single-qubit
    gates' errors are those measured by one-qubit RB on each qubit
    (`single_qubit`: the GateErrors of qubit 0 and of qubit 1, counted as
    the two-qubit counts are: ValueError otherwise) and are depolarising,
    each with parameter 1 - 2 EPG. Their combined two-qubit depolarising
    parameter is alpha_1q = (a0 + a1 + 3 a0 a1)/5, with a_q the product of
    (1 - 2 EPG_g)^n_g over the single-qubit gates on qubit q; the EPC
    without them is 3/4 (1 - (1 - 4/3 EPC)/alpha_1q), and
    EPG_CZ = that / n_CZ. Without `single_qubit`, all of the EPC is put on
    CZ, which overstates its error (Qiskit Experiments does the same).

    Standard errors propagate the EPC's (and the single-qubit EPCs') to first
    order, taking them as independent.
    """
    if not isinstance(fit, DecayFit):
        raise TypeError(f"fit must be a DecayFit (from fit_decay), not {type(fit).__name__}")
    if fit.dimension not in (2, 4):
        raise ValueError(f"error per gate needs a one- or two-qubit fit (dimension 2 or 4), not {fit.dimension}")
    num_qubits = 1 if fit.dimension == 2 else 2
    if isinstance(gate_counts, CliffordGroup):
        if gate_counts.num_qubits != num_qubits:
            raise ValueError(
                f"the fit is of {num_qubits}-qubit RB (dimension {fit.dimension}), the group is the "
                f"{gate_counts.num_qubits}-qubit one: give the group the experiment was designed in"
            )
        counts_table: Mapping[str, float] = gate_counts.gate_counts_per_clifford(virtual_z=virtual_z)
    elif virtual_z:
        raise ValueError("virtual_z selects a group's counts; given counts are used as they are")
    elif not isinstance(gate_counts, Mapping):
        raise TypeError(
            f"gate_counts must be a CliffordGroup or a mapping of gate names, not {type(gate_counts).__name__}"
        )
    else:
        counts_table = gate_counts
    counted = _counted(counts_table)
    counts = {name: _non_negative(n, f"the count of gate {name!r} per Clifford") for name, n in counts_table.items()}
    _check_counts_qubits(counts, num_qubits)
    epc, epc_err = fit.r, fit.r_err
    assumptions: tuple[str, ...]
    if num_qubits == 1:
        if single_qubit is not None:
            raise ValueError("single-qubit errors are for a two-qubit fit")
        ratio = (
            {name: _non_negative(r, f"gate_error_ratio[{name!r}]") for name, r in gate_error_ratio.items()}
            if gate_error_ratio is not None
            else {name: 0.0 if name == "I" or name.split("(")[0] == "rz" else 1.0 for name in counts}
        )
        assumptions = (
            f"EPC is the sum of the errors of a Clifford's {counted} (first order)",
            "gate error ratios " + ", ".join(f"{k}: {v:g}" for k, v in ratio.items()),
        )
        corrected, corrected_err = epc, epc_err
    else:
        if gate_error_ratio is not None:
            raise ValueError("two qubits: the error is put on CZ; gate_error_ratio is for one qubit")
        # The two-qubit gate is the one name without a space ("I" is the identity).
        two_qubit = next((n for n in counts if " " not in n and n != "I"), "cz" if counted == "pulses" else "CZ")
        ratio = {two_qubit: 1.0}
        if single_qubit is None:
            corrected, corrected_err = epc, epc_err
            assumptions = (
                f"all of the EPC is put on {two_qubit}: without single-qubit errors this overstates its error",
            )
        else:
            if (
                not isinstance(single_qubit, tuple | list)
                or len(single_qubit) != 2
                or not all(isinstance(e, GateErrors) for e in single_qubit)
            ):
                got = [type(e).__name__ for e in single_qubit] if isinstance(single_qubit, tuple | list) else None
                raise TypeError(
                    "single_qubit takes two GateErrors (error_per_gate of one-qubit RB on qubit 0 and on qubit 1), "
                    f"not {got or type(single_qubit).__name__}"
                )
            if any(e.num_qubits != 1 for e in single_qubit):
                raise ValueError("single_qubit takes the GateErrors of one-qubit RB on qubit 0 and on qubit 1")
            for q, e in enumerate(single_qubit):
                if e.counted != counted:
                    raise ValueError(
                        f"qubit {q}'s single-qubit errors are per {e.counted[:-1]}, the two-qubit counts count "
                        f"{counted}: derive both from the same compile"
                    )
                # Errors of gates the two-qubit Cliffords never play on this qubit would remove nothing.
                played = {f.split(" ")[q] for f in counts if len(f.split(" ")) == 2} - {"I"}
                foreign = sorted(set(e.weights) - played)
                if foreign:
                    raise ValueError(
                        f"qubit {q}'s single-qubit errors are of gates {foreign}, which the two-qubit counts do not "
                        f"play on qubit {q} (they play {sorted(played)}): measure both in the same gate set"
                    )
            (a0, da0), (a1, da1) = (_single_qubit_parameter(counts, q, e) for q, e in enumerate(single_qubit))
            alpha_1q = (a0 + a1 + 3.0 * a0 * a1) / 5.0
            alpha_2q = 1.0 - 4.0 / 3.0 * epc
            corrected = 0.75 * (1.0 - alpha_2q / alpha_1q)
            d_alpha_1q = 0.75 * alpha_2q / alpha_1q**2  # derivative of `corrected` by alpha_1q
            corrected_err = math.sqrt(
                (epc_err / alpha_1q) ** 2
                + (d_alpha_1q * (1.0 + 3.0 * a1) / 5.0 * da0 * single_qubit[0].epc_err) ** 2
                + (d_alpha_1q * (1.0 + 3.0 * a0) / 5.0 * da1 * single_qubit[1].epc_err) ** 2
            )
            assumptions = (
                (
                    f"the single-qubit gates' errors are depolarising, as measured per {counted[:-1]} by "
                    f"one-qubit RB on each qubit; their part (alpha_1q = {alpha_1q:.6g} from "
                    f"a0 = {a0:.6g}, a1 = {a1:.6g}) is removed from the EPC ({epc:.4g} -> {corrected:.4g})"
                ),
                f"the rest of the EPC is {two_qubit}'s",
            )
    norm = sum(r * counts.get(name, 0.0) for name, r in ratio.items())
    if not norm > 0:
        raise ValueError("the gate error ratios give no gate of the Clifford any error")
    weights = {name: r / norm for name, r in ratio.items() if r > 0}
    return GateErrors(
        num_qubits=num_qubits,
        epc=corrected,
        epc_err=corrected_err,
        epc_measured=epc,
        epc_measured_err=epc_err,
        epg={k: w * corrected for k, w in weights.items()},
        epg_err={k: w * corrected_err for k, w in weights.items()},
        weights=weights,
        assumptions=assumptions,
        counted=counted,
    )
