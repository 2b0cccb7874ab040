"""The standard RB fit: survival = A p^m + B, with the error per Clifford
r = (1 - p)(d - 1)/d.

The optimum is found without a start value: for a fixed p the model is
linear in A and B, so they follow by (weighted) least squares and only p is
searched over (0, 1) (a log-spaced scan of 1 - p, then golden-section
refinement of the best bracket). The search runs on the mean survival at each
distinct length with its total weight, which has the same optimum and
curvature as the fit of every point: memory and time follow the number of
lengths, not of sequences.

Physical bounds. A and B are held in [0, 1] (as Qiskit Experiments bounds
them) and p in (0, 1): the fit is the best one inside these bounds, and when
it sits on a bound of A or B `warnings` says so. Unphysical values arise
when the measured lengths do not show the decay level off, or when the
decay is no single exponential (coherent errors, leakage); held at the
bound, p keeps a value a physical decay can have, where left free it may
run off together with A and B. The covariance is the least-squares
curvature at the bounded optimum (as scipy's bounded curve_fit, and so
Qiskit Experiments, report it); it does not account for the bound itself.
A fit that does not describe a decay is returned with its `warnings` saying
why, and with NaN, never zero, for an uncertainty that cannot be estimated.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from .. import integers
from ..results.arrays import ArrayLike, FloatArray, checked_inputs
from ..saved_files import plain
from .least_squares import A_BOUNDS, B_BOUNDS, curvature_inverse, grouped, jacobian, model, search

# Order of the parameters in DecayFit.covariance.
PARAMETERS = ("A", "p", "B")

# A fitted decay must fall by more than this many of its standard errors
# across the measured lengths to count as seen.
_DECAY_SIGNIFICANCE = 2.0
# A fit of length means whose chi-square exceeds its 95th percentile scales
# its errors by the reduced chi-square: the curve does not describe the means.
MISFIT_LEVEL = 0.05
# A free floor B is resolved only once the decay has fallen well below its
# amplitude across the measured lengths: above this fraction left at the
# longest length, B and p trade off and the fit's EPC and its error are
# unreliable (docs/coverage.md).
FLOOR_UNRESOLVED = 0.25


def t_quantile(confidence: float, dof: float) -> float:
    """Half-width, in standard errors, of a two-sided interval at `confidence`
    for an error estimated with `dof` degrees of freedom (normal when infinite)."""
    from scipy import stats  # type: ignore[import-untyped]

    tail = 0.5 + confidence / 2.0
    if not math.isfinite(dof):
        return float(stats.norm.ppf(tail))
    return float(stats.t.ppf(tail, max(dof, 1.0)))


def satterthwaite(gradient: FloatArray, sem: FloatArray, dof: FloatArray) -> float:
    """Degrees of freedom of sum_m g_m^2 sem_m^2, each sem_m^2 an estimate
    with dof_m degrees of freedom (Welch-Satterthwaite)."""
    part = np.square(gradient * sem)
    denominator = float(np.sum(np.square(part) / dof))
    return float(np.sum(part) ** 2 / denominator) if denominator > 0 else math.inf


FLOOR_NOTE = "the floor B is not resolved"
NOT_PROBABILITIES = "some survivals lie outside [0, 1]"


def floor_unresolved(p: float, shortest: float, longest: float) -> str | None:
    """The note for a decay p that falls to more than FLOOR_UNRESOLVED of its
    amplitude from the shortest to the longest length, else None."""
    left = p ** (longest - shortest) if 0.0 < p < 1.0 else 0.0
    if left <= FLOOR_UNRESOLVED:
        return None
    return (
        f"the decay falls only to {left:.2f} of its amplitude from length {shortest:g} to {longest:g}: {FLOOR_NOTE}, "
        "B and the decay rate trade off, and the rate may be biased and its error misstated; measure longer "
        f"lengths, until about {FLOOR_UNRESOLVED:g} of the amplitude or less is left (plan_rb proposes such "
        "lengths for RB; a random frame's fit holds B)"
    )


class CannotAverage(ValueError):
    """The data do not allow a fit of length means (raised by fit_decay(average=True))."""


@dataclass(frozen=True)
class BootstrapIntervals:
    """Percentile confidence intervals from refitting redrawn data. A fit of
    length means ("means") redraws each length's mean from its distribution
    given the sequences measured there: the measured mean plus its standard
    error times a Student-t variate of count - 1 degrees of freedom, fitted
    with the standard error that variate implies. Resampling the sequences
    themselves understates the spread at few sequences per length
    (docs/coverage.md); a fit of every sequence
    ("sequences") still resamples them: at every length as many sequences
    as were measured there, with replacement."""

    confidence: float
    resamples: int
    seed: int
    at_edge: int  # resamples whose best p lay at the edge of (0, 1)
    A: tuple[float, float]
    p: tuple[float, float]
    B: tuple[float, float]
    r: tuple[float, float]
    method: str = "sequences"


@dataclass(frozen=True)
class DecayFit:
    """A p^m + B fitted to (length, survival) points.

    Standard errors are NaN when they cannot be estimated (then `warnings`
    says so). `covariance` is over (A, p, B). A weighted fit of every
    sequence (sigma given) takes the given errors as a floor: when the
    points scatter more than they say (reduced chi-square above 1, as
    sequence-to-sequence variation makes them in RB) the covariance is
    scaled up by the reduced chi-square. A fit of length means, whose
    standard errors come from the spread there, takes them as they are
    unless the means scatter about the curve beyond chance (a chi-square
    test at 5%).

    `dof`: degrees of freedom of the stated errors (infinite when they are
    known, not estimated); `interval()` takes Student-t quantiles of them,
    which matter at few sequences per length.

    `offset_fixed`: B was not fitted but held at 1/d, as the fit of a
    random-frame design holds it (FrameFit.decay_fit); B_err is then 0.
    """

    p: float
    p_err: float
    A: float
    A_err: float
    B: float
    B_err: float
    r: float  # error per Clifford, (1 - p)(d - 1)/d
    r_err: float
    dimension: int
    rss: float  # residual sum of squares (unweighted)
    covariance: tuple[tuple[float, ...], ...] = ()
    num_points: int = 0  # points fitted: sequences, or lengths when averaged
    averaged: bool = False
    reduced_chi2: float | None = None  # weighted fits only
    warnings: tuple[str, ...] = ()
    bootstrap: BootstrapIntervals | None = None
    dof: float = math.inf
    offset_fixed: bool = False

    def interval(self, confidence: float = 0.95, parameter: str = "r") -> tuple[float, float]:
        """Confidence interval of `parameter` (r, p, A or B): the estimate ±
        the Student-t quantile of `dof` degrees of freedom times its error."""
        if not 0.0 < confidence < 1.0:
            raise ValueError(f"confidence must lie in (0, 1), not {confidence!r}")
        value, err = {
            "r": (self.r, self.r_err),
            "p": (self.p, self.p_err),
            "A": (self.A, self.A_err),
            "B": (self.B, self.B_err),
        }[parameter]
        k = t_quantile(confidence, self.dof)
        return value - k * err, value + k * err

    def model(self, lengths: ArrayLike) -> FloatArray:
        """The fitted curve A p^m + B at the given lengths."""
        m = np.asarray(lengths, dtype=np.float64)
        return np.asarray(self.A * np.power(self.p, m) + self.B, dtype=np.float64)

    def to_dict(self) -> dict[str, Any]:
        """Plain values for JSON; non-finite numbers become None."""
        out: dict[str, Any] = {
            k: plain(getattr(self, k))
            for k in (
                "p",
                "p_err",
                "A",
                "A_err",
                "B",
                "B_err",
                "r",
                "r_err",
                "dimension",
                "rss",
                "num_points",
                "averaged",
                "reduced_chi2",
                "dof",
            )
        }
        if self.offset_fixed:  # only then: the fits of other reports save as they did
            out["offset_fixed"] = True
        out["covariance"] = {"parameters": list(PARAMETERS), "matrix": plain(self.covariance)}
        out["warnings"] = list(self.warnings)
        b = self.bootstrap
        out["bootstrap"] = (
            None
            if b is None
            else {
                "confidence": b.confidence,
                "resamples": b.resamples,
                "seed": b.seed,
                "at_edge": b.at_edge,
                "method": b.method,
                **{k: plain(getattr(b, k)) for k in ("A", "p", "B", "r")},
            }
        )
        return out

    @classmethod
    def from_dict(cls, data: Any) -> DecayFit:
        """The fit `to_dict` wrote (None read back as NaN). ValueError, KeyError
        or TypeError for a value that is not one."""
        number = _read_number
        cov = data["covariance"]
        if list(cov["parameters"]) != list(PARAMETERS):
            raise ValueError(f"covariance over {cov['parameters']!r}, not {list(PARAMETERS)}")
        b = data["bootstrap"]
        boot = (
            None
            if b is None
            else BootstrapIntervals(
                number(b["confidence"]),
                _read_int(b["resamples"]),
                _read_int(b["seed"]),
                _read_int(b["at_edge"]),
                _read_pair(b["A"]),
                _read_pair(b["p"]),
                _read_pair(b["B"]),
                _read_pair(b["r"]),
                method=_read_str(b.get("method", "sequences")),
            )
        )
        chi2 = data["reduced_chi2"]
        fixed = data.get("offset_fixed", False)
        for name, flag in (("averaged", data["averaged"]), ("offset_fixed", fixed)):
            if not isinstance(flag, bool):
                raise TypeError(f"{name} must be true or false")
        return cls(
            p=number(data["p"]),
            p_err=number(data["p_err"]),
            A=number(data["A"]),
            A_err=number(data["A_err"]),
            B=number(data["B"]),
            B_err=number(data["B_err"]),
            r=number(data["r"]),
            r_err=number(data["r_err"]),
            dimension=_read_int(data["dimension"]),
            rss=number(data["rss"]),
            covariance=tuple(tuple(number(v) for v in row) for row in cov["matrix"]),
            num_points=_read_int(data["num_points"]),
            averaged=data["averaged"],
            reduced_chi2=None if chi2 is None else number(chi2),
            warnings=tuple(_read_str(w) for w in data["warnings"]),
            bootstrap=boot,
            # Written as null when infinite (errors known, not estimated); absent in older reports.
            dof=math.inf if data.get("dof") is None else number(data["dof"]),
            offset_fixed=fixed,
        )


def _read_number(x: Any) -> float:
    """A saved float: a JSON number, or null for a non-finite one (`plain`)."""
    if x is None:
        return float("nan")
    if isinstance(x, bool) or not isinstance(x, int | float):
        raise TypeError(f"{x!r} is not a number")
    return float(x)


def _read_int(x: Any) -> int:
    if not integers.in_range(x, 0):
        raise TypeError(f"{x!r} is not a non-negative int")
    return int(x)


def _read_pair(x: Any) -> tuple[float, float]:
    lo, hi = x
    return _read_number(lo), _read_number(hi)


def _read_str(x: Any) -> str:
    if not isinstance(x, str):
        raise TypeError(f"{x!r} is not a string")
    return x


def length_means(
    m: FloatArray, y: FloatArray, s: FloatArray | None
) -> tuple[FloatArray, FloatArray, FloatArray, npt.NDArray[np.intp]]:
    """Distinct lengths, the mean survival at each, its standard error, and
    each point's length position. The standard error is the sequences'
    spread over sqrt(count), but at least the one their own errors imply."""
    lengths, where = np.unique(m, return_inverse=True)
    count = np.bincount(where).astype(np.float64)
    short = lengths[count < 2]
    if short.size:
        raise CannotAverage(f"averaging needs at least 2 sequences at every length; length {short[0]:g} has 1")
    if lengths.size < 4:
        raise CannotAverage(
            f"averaging needs at least 4 distinct lengths (3 parameters and one to spare), got {lengths.size}"
        )
    means = np.bincount(where, y) / count
    sem = np.sqrt(np.bincount(where, (y - means[where]) ** 2) / (count - 1.0) / count)
    if s is not None:
        sem = np.maximum(sem, np.sqrt(np.bincount(where, s * s)) / count)
    if np.any(sem <= 0):
        raise CannotAverage(
            f"the survivals at length {lengths[np.argmax(sem <= 0)]:g} do not vary and no sigma is "
            "given: their mean has no standard error to weight it by"
        )
    return lengths, means, sem, where


def spread_dof(m: FloatArray, y: FloatArray, s: FloatArray | None) -> tuple[FloatArray, FloatArray]:
    """For each length of length_means: the degrees of freedom of its
    standard error (count - 1 from the spread, infinite where the floor the
    points' own errors imply is the larger, a known value) and that floor."""
    lengths, means, sem, where = length_means(m, y, s)
    count = np.bincount(where).astype(np.float64)
    floor = np.zeros_like(sem) if s is None else np.sqrt(np.bincount(where, s * s)) / count
    return np.where(sem > floor, count - 1.0, np.inf), floor


def fit_decay(
    lengths: ArrayLike,
    survivals: ArrayLike,
    dimension: int,
    *,
    sigma: ArrayLike | None = None,
    average: bool = False,
    bootstrap: int = 0,
    seed: int = 0,
    confidence: float = 0.95,
) -> DecayFit:
    """Fits A p^m + B to (length, survival) points, one point per sequence or
    per length mean, with p in (0, 1) and A, B in [0, 1] (a warning says when
    the fit is held at a bound of A or B; see the module's notes).

    dimension: 2 for one qubit, 4 for two.
    sigma: standard error of each survival (from `survival_from_counts`, or
    of a mean); the fit is then weighted by 1/sigma^2.
    average: fit the mean survival at each length instead, weighted by its
    standard error from the spread of the sequences there (at least the one
    sigma implies), as Qiskit Experiments does. This takes the spread from
    sequence to sequence, which grows with length, into the weights: the
    standard errors then match the scatter of repeated experiments better
    than a fit of the single sequences. Needs 2 sequences at every length
    and 4 lengths.
    bootstrap: number of resamples for `BootstrapIntervals` at `confidence`
    (0: none), drawn from a generator seeded with `seed` only.

    Raises ValueError for non-finite values, lengths and survivals (or sigma)
    of different sizes, negative lengths, fewer than 3 distinct lengths or 4
    points, sigma not positive, or a dimension below 2; CannotAverage (a
    ValueError) when `average` finds too few sequences or lengths, or a
    length whose mean has no standard error. A fit that does not describe a
    decay is returned with non-empty `warnings`.
    """
    m, y, s = checked_inputs(lengths, survivals, dimension, sigma)
    bootstrap = integers.count(bootstrap, "bootstrap (a resample count)")
    seed = integers.seed(seed)
    if not 0.0 < confidence < 1.0:
        raise ValueError(f"confidence must lie in (0, 1), not {confidence!r}")
    bootstrap = int(bootstrap)
    sequences = (m, y, s)
    mean_dof = np.full(m.size, np.inf)
    if average:
        mean_dof = spread_dof(m, y, s)[0]
        m, y, s, _ = length_means(m, y, s)
    # Weights relative to the smallest sigma: one factor on every sigma
    # changes neither them nor the fitted curve, whatever its size.
    s_min = 1.0 if s is None else float(s.min())
    w = np.ones_like(m) if s is None else np.square(s_min / s)

    notes: list[str] = []
    a, p, b, at_edge = search(m, y, w)
    resid = y - model(m, a, p, b)
    rss = float(resid @ resid)
    wrss = rss if s is None else float(np.square(resid) @ w)  # in units of s_min^2
    dof = m.size - 3
    reduced_chi2 = None
    cov = np.full((3, 3), np.nan)
    error_dof = math.inf
    if at_edge:
        notes.append(
            (
                f"p = {p:.9g} lies at the edge of (0, 1): the best fit is no decay across these lengths"
                if p > 0.5
                else f"p = {p:.3g} lies at the edge of (0, 1): the decay is faster than these lengths resolve"
            )
            + "; the uncertainty cannot be estimated there"
        )
    else:
        lengths_, _, weights_ = grouped(m, y, w)
        inverse = curvature_inverse(lengths_, weights_, a, p, b)
        if inverse is None:
            notes.append("the uncertainty cannot be estimated: the covariance is singular")
        elif s is None:
            # Errors from the scatter about the curve, as curve_fit without sigma.
            cov = inverse * (wrss / dof)
            error_dof = float(dof)
        elif average:
            # The means' standard errors are estimates from the spread at each
            # length: taken as they are (a floor at a reduced chi-square of 1,
            # with so few degrees of freedom, overstates the errors), with the
            # degrees of freedom they carry, unless the means miss the curve
            # beyond chance.
            cov = inverse * (s_min * s_min)
            jac = jacobian(lengths_, a, p, b) * weights_[:, None]
            gradient = (inverse @ jac.T)[1]  # d p / d mean
            error_dof = satterthwaite(gradient, s, mean_dof)
            from scipy import stats

            if stats.chi2.sf(wrss / (s_min * s_min), dof) < MISFIT_LEVEL:
                cov = inverse * (wrss / dof)
                error_dof = min(error_dof, float(dof))
        else:
            # Sigma as a floor: scaled up by a reduced chi-square above 1.
            cov = inverse * max(s_min * s_min, wrss / dof)
            error_dof = float(dof) if wrss / dof > s_min * s_min else math.inf
    if s is not None:
        with np.errstate(over="ignore", divide="ignore"):
            reduced_chi2 = float(np.float64(wrss / dof) / np.float64(s_min) ** 2)
    bounds_held = [
        f"{name} at {value:g}"
        for name, value, (low, high) in (("A", a, A_BOUNDS), ("B", b, B_BOUNDS))
        if value in (low, high) and not (name == "A" and value <= 0)
    ]
    if bounds_held:
        notes.append(
            f"the fit is held at a physical bound ({', '.join(bounds_held)}; 0 <= A <= 1, 0 <= B <= 1): "
            "unconstrained, the data would put it outside, as lengths too short to see the decay level off "
            "or errors that are no single exponential (coherent, leakage) make them; the stated errors are "
            "the curvature's there and do not include the bound"
        )
    errs = np.sqrt(np.diag(cov))
    if np.any(errs == 0.0):
        notes.append(
            "the points lie exactly on the fitted curve: the standard errors of zero say only that "
            "no scatter was measured"
        )

    if not at_edge and p <= _DECAY_SIGNIFICANCE * errs[1]:
        notes.append(
            f"p = {p:.3g} ± {errs[1]:.2g} cannot be told from 0: the decay is faster than these lengths resolve"
        )
    if a <= 0:
        notes.append(f"A = {a:.4g} is not positive: the survival does not fall with length")
    # The fitted fall across the measured lengths, against its standard error.
    lo, hi = float(m.min()), float(m.max())
    fall = a * (p**lo - p**hi)
    grad = np.array([p**lo - p**hi, a * (lo * p ** (lo - 1.0) - hi * p ** (hi - 1.0)) if p > 0 else 0.0, 0.0])
    with np.errstate(over="ignore", invalid="ignore"):
        fall_err = float(np.sqrt(grad @ cov @ grad))
    if fall <= 0 or fall <= _DECAY_SIGNIFICANCE * fall_err:
        notes.append(
            f"no significant decay across the measured lengths: the fitted survival falls by "
            f"{fall:.3g} ± {fall_err:.2g} from length {lo:g} to {hi:g}"
        )
    unresolved = None if at_edge else floor_unresolved(p, lo, hi)
    if unresolved:
        notes.append(unresolved)
    if np.any((y < 0) | (y > 1)):
        notes.append(f"{NOT_PROBABILITIES}: they are no probabilities")

    scale = (dimension - 1) / dimension
    intervals = None
    if bootstrap:
        intervals = _bootstrap(*sequences, average, scale, bootstrap, seed, confidence)
        if intervals.at_edge > 0.05 * bootstrap:
            notes.append(f"{intervals.at_edge} of {bootstrap} bootstrap resamples put p at the edge of (0, 1)")
    return DecayFit(
        p=p,
        p_err=float(errs[1]),
        A=a,
        A_err=float(errs[0]),
        B=b,
        B_err=float(errs[2]),
        r=(1.0 - p) * scale,
        r_err=float(errs[1]) * scale,
        dimension=int(dimension),
        rss=rss,
        covariance=tuple(tuple(float(v) for v in row) for row in cov),
        num_points=int(m.size),
        averaged=average,
        reduced_chi2=reduced_chi2,
        warnings=tuple(notes),
        bootstrap=intervals,
        dof=error_dof,
    )


def _bootstrap(
    m: FloatArray,
    y: FloatArray,
    s: FloatArray | None,
    average: bool,
    scale: float,
    resamples: int,
    seed: int,
    confidence: float,
) -> BootstrapIntervals:
    rng = np.random.default_rng(seed)
    s_min = 1.0 if s is None else float(s.min())
    # Each length's points, grouped once: `order` lists them length by length,
    # each length's in index order, from `first` on.
    _, at = np.unique(m, return_inverse=True)
    order = np.argsort(at, kind="stable")
    size = np.bincount(at)
    first = np.repeat(np.cumsum(size) - size, size)
    high = np.repeat(size, size)
    if average:
        lengths, means, sem, _ = length_means(m, y, s)
        mean_dof, floor = spread_dof(m, y, s)
        known = ~np.isfinite(mean_dof)
        mean_dof[known] = 1.0  # drawn but not used
    estimates = np.empty((resamples, 3))
    at_edge = 0
    for i in range(resamples):
        if average:
            # A standard error drawn from its distribution given the measured
            # one (scaled inverse chi-square), and a mean drawn with it.
            drawn = np.where(known, sem, np.maximum(sem * np.sqrt(mean_dof / rng.chisquare(mean_dof)), floor))
            drawn_means = means + drawn * rng.standard_normal(means.size)
            fitted = search(lengths, drawn_means, np.square(drawn.min() / drawn), tol=1e-8)
        else:
            # One draw per point from its length's points: the stream of one
            # rng.integers(0, size, size) call per length in turn.
            pick = order[first + rng.integers(0, high)]
            w = np.ones(pick.size) if s is None else np.square(s_min / s[pick])
            fitted = search(m[pick], y[pick], w, tol=1e-8)
        estimates[i] = fitted[:3]
        at_edge += fitted[3]
    tail = 100.0 * (1.0 - confidence) / 2.0
    lo, hi = np.percentile(estimates, [tail, 100.0 - tail], axis=0)
    return BootstrapIntervals(
        confidence=confidence,
        resamples=resamples,
        seed=seed,
        at_edge=at_edge,
        A=(float(lo[0]), float(hi[0])),
        p=(float(lo[1]), float(hi[1])),
        B=(float(lo[2]), float(hi[2])),
        r=(float((1.0 - hi[1]) * scale), float((1.0 - lo[1]) * scale)),
        method="means" if average else "sequences",
    )
