"""The fit of a random-frame design (design_experiment(..., random_frame=True)):
survival - 1/d = A p^m, no offset, from as few as two lengths.

Why B is 1/d and not fitted. Twirled by the random Cliffords, the noise
leaves the state after m Cliffords as p^m times the frame's target state
(with the preparation's error) plus (1 - p^m) times the maximally mixed
state I/d. The probability of reading target t is then A_t p^m + B_t with
B_t = Tr(E_t I/d), E_t the read-out operator of outcome t: the read-out's
errors move B_t from string to string (a qubit that reads 0 more easily than
1 gives 0...0 the larger B). The read-out operators of all d outcomes sum
to the identity, so the mean of B_t over the d strings is 1/d whatever the
read-out errors: with every string equally often the target at each length
(frame_paulis balances them), the mean survival at a length is
mean(A_t) p^m + 1/d exactly. Preparation and read-out errors go into A
alone, and with B known two lengths fix p: p = (y2/y1)^(1/(m2 - m1)) for
the offset means y1, y2. Fitting B as well (fit_decay) stays valid but needs
lengths long enough to see the decay level off.

This assumes noise that leaves the maximally mixed state alone (unital);
amplitude damping toward |0> moves the asymptote, and so p, a little.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

from .. import integers
from ..results.arrays import ArrayLike, checked_inputs
from .fit import MISFIT_LEVEL, DecayFit, satterthwaite, t_quantile


@dataclass(frozen=True)
class FrameFit:
    """A p^m + 1/d fitted to the mean survival (of each sequence's target) at
    each length. Standard errors of the means come from the spread of the
    sequences there (at least what `sigma` implies); p_err and A_err propagate
    them (NaN when no scatter was measured, `warnings` then says so), scaled
    up only when the means miss the curve beyond chance (a chi-square test
    at 5%, as fit_decay's means). `dof`: the degrees of freedom of the
    stated errors (Satterthwaite over the spreads they rest on; infinite
    when the shots' floor set them); `interval()` takes Student-t quantiles."""

    p: float
    p_err: float
    A: float
    A_err: float
    r: float  # error per Clifford, (1 - p)(d - 1)/d
    r_err: float
    dimension: int
    lengths: tuple[int, ...]  # distinct lengths, ascending
    means: tuple[float, ...]  # mean survival at each
    mean_errors: tuple[float, ...]
    warnings: tuple[str, ...] = ()
    dof: float = math.inf
    covariance: tuple[tuple[float, ...], ...] = ()  # over (A, p)
    rss: float = math.nan  # of the means about the curve (unweighted)
    reduced_chi2: float | None = None  # with 3 lengths or more

    @property
    def B(self) -> float:
        """The offset, fixed at 1/d."""
        return 1.0 / self.dimension

    def interval(self, confidence: float = 0.95) -> tuple[float, float]:
        """Confidence interval of r: r ± the Student-t quantile of `dof` times r_err."""
        if not 0.0 < confidence < 1.0:
            raise ValueError(f"confidence must lie in (0, 1), not {confidence!r}")
        k = t_quantile(confidence, self.dof)
        return self.r - k * self.r_err, self.r + k * self.r_err

    def decay_fit(self) -> DecayFit:
        """The same fit as a DecayFit (what rb_report holds and saves): B = 1/d
        with no error, `offset_fixed` set, covariance over (A, p, B) as
        fit.PARAMETERS orders them."""
        cov = np.full((3, 3), np.nan) if not self.covariance else np.zeros((3, 3))
        if self.covariance:
            cov[:2, :2] = np.array(self.covariance)
        return DecayFit(
            p=self.p,
            p_err=self.p_err,
            A=self.A,
            A_err=self.A_err,
            B=self.B,
            B_err=0.0,
            r=self.r,
            r_err=self.r_err,
            dimension=self.dimension,
            rss=self.rss,
            covariance=tuple(tuple(float(v) for v in row) for row in cov),
            num_points=len(self.lengths),
            averaged=True,
            reduced_chi2=self.reduced_chi2,
            warnings=self.warnings,
            dof=self.dof,
            offset_fixed=True,
        )


def fit_frame_decay(
    lengths: ArrayLike,
    survivals: ArrayLike,
    dimension: int,
    *,
    sigma: ArrayLike | None = None,
    targets: Sequence[int] | None = None,
) -> FrameFit:
    """Fits survival = A p^m + 1/d to a random-frame design's survivals (the
    probability of each sequence's target; see the module's notes), one
    mean per distinct length weighted by its standard error.

    dimension: 2 for one qubit, 4 for two.
    sigma: standard error of each survival (survival_from_counts): a floor
    on the means' errors, and what a length with one sequence needs.
    targets: each survival's target (`design.targets`). With them the mean
    at a length is taken target by target and then over the targets, so
    the read-out's difference between targets, which cancels in the mean,
    does not count in its error (without them it does, and p_err is larger).

    Raises ValueError for non-finite values, sizes that differ, negative
    lengths, fewer than 2 distinct lengths, a length with one sequence and
    no sigma, or a mean survival at or below 1/d (the decay lost in the noise).
    """
    d = integers.integer(dimension, "dimension (2 for one qubit, 4 for two)", 2)
    # A p^m with B known: two lengths and two points suffice.
    m, y, s = checked_inputs(lengths, survivals, d, sigma, fewest_lengths=2, fewest_points=2)
    t = np.zeros(m.size, dtype=np.int64)
    if targets is not None:
        t = np.array(integers.integer_list(targets, "targets", 0, d - 1), dtype=np.int64)
        if t.size != m.size:
            raise ValueError(f"targets and survivals differ in size: {t.size} targets, {m.size} survivals")
    distinct = np.unique(m)
    means, errors, mean_dof = [], [], []
    for length in distinct:
        parts = []  # (mean, variance of the mean, its degrees of freedom) of each target at this length
        for target in np.unique(t[m == length]):
            at = (m == length) & (t == target)
            n = int(at.sum())
            if n < 2 and s is None:
                raise ValueError(f"length {length:g} has one sequence (of a target): its mean's error needs sigma")
            spread = float(np.var(y[at], ddof=1)) / n if n > 1 else 0.0
            floor = 0.0 if s is None else float(np.mean(np.square(s[at]))) / n
            parts.append((float(np.mean(y[at])), max(spread, floor), n - 1.0 if spread > floor else math.inf))
        means.append(sum(p for p, _, _ in parts) / len(parts) - 1.0 / d)
        errors.append(math.sqrt(sum(v for _, v, _ in parts)) / len(parts))
        variances = np.array([v for _, v, _ in parts])
        mean_dof.append(satterthwaite(np.ones(len(parts)), np.sqrt(variances), np.array([f for _, _, f in parts])))
    x, z, e = distinct, np.array(means), np.array(errors)
    if np.any(z <= 0):
        bad = [f"{v:g}" for v, zz in zip(x, z) if zz <= 0]
        raise ValueError(f"the mean survival at length(s) {', '.join(bad)} is at or below 1/d: no decay left to fit")
    notes: list[str] = []
    scattered = bool(np.all(e > 0))
    if not scattered:
        notes.append("some length's survivals show no scatter: the standard errors cannot be estimated")
    # Weighted least squares in (log A, log p) on the log means is exact for two
    # lengths and the start for Gauss-Newton on the means themselves otherwise.
    w = 1.0 / np.square(e) if scattered else np.ones_like(z)
    lw = w * np.square(z)  # the log mean's weight: var(log z) = var(z) / z^2
    design = np.column_stack([np.ones_like(x), x])
    log_a, log_p = np.linalg.solve(design.T @ (lw[:, None] * design), design.T @ (lw * np.log(z)))
    a, p = math.exp(log_a), math.exp(log_p)
    for _ in range(50):
        f = a * p**x
        jac = np.column_stack([p**x, a * x * p ** (x - 1.0)])
        step = np.linalg.lstsq(jac * np.sqrt(w)[:, None], (z - f) * np.sqrt(w), rcond=None)[0]
        a, p = a + float(step[0]), p + float(step[1])
        if abs(step[1]) < 1e-15 * max(p, 1.0):
            break
    jac = np.column_stack([p**x, a * x * p ** (x - 1.0)])
    cov = np.linalg.inv(jac.T @ (w[:, None] * jac)) if scattered else np.full((2, 2), np.nan)
    error_dof = math.inf
    if scattered:
        gradient = (cov @ (jac * w[:, None]).T)[1]  # d p / d mean
        error_dof = satterthwaite(gradient, e, np.array(mean_dof))
    dof = x.size - 2
    resid = z - a * p**x
    reduced_chi2 = None
    if scattered and dof > 0:
        from scipy import stats  # type: ignore[import-untyped]

        chi2 = float(np.square(resid) @ w)
        reduced_chi2 = chi2 / dof
        if stats.chi2.sf(chi2, dof) < MISFIT_LEVEL:  # the means miss the curve beyond their errors
            cov = cov * reduced_chi2
            error_dof = min(error_dof, float(dof))
    if not 0.0 < p < 1.0:
        notes.append(f"p = {p:.9g} lies outside (0, 1): the survivals do not decay across these lengths")
    p_err, a_err = float(math.sqrt(cov[1, 1])), float(math.sqrt(cov[0, 0]))
    scale = (d - 1) / d
    return FrameFit(
        p=p,
        p_err=p_err,
        A=a,
        A_err=a_err,
        r=(1.0 - p) * scale,
        r_err=p_err * scale,
        dimension=d,
        lengths=tuple(int(v) for v in x),
        means=tuple(float(v) + 1.0 / d for v in z),
        mean_errors=tuple(float(v) for v in e),
        warnings=tuple(notes),
        dof=error_dof,
        covariance=tuple(tuple(float(v) for v in row) for row in cov),
        rss=float(resid @ resid),
        reduced_chi2=reduced_chi2,
    )
