"""The standard RB fit: survival = A p^m + B, with the error per Clifford
r = (1 - p)(d - 1)/d.

The optimum is found without a start value: for a fixed p the model is
linear in A and B, so they follow by (weighted) least squares and only p is
searched over (0, 1) (a log-spaced scan of 1 - p, then golden-section
refinement of the best bracket). scipy.optimize.curve_fit, started there,
then gives the covariance. A fit that does not describe a decay is returned
with its `warnings` saying why, and with NaN, never zero, for an uncertainty
that cannot be estimated.
"""

from __future__ import annotations

import math
import warnings as pywarnings
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from . import integers

FloatArray = npt.NDArray[np.float64]
ArrayLike = Sequence[float] | npt.ArrayLike

# Order of the parameters in DecayFit.covariance.
PARAMETERS = ("A", "p", "B")

_SCAN = np.geomspace(1e-7, 1.0 - 1e-9, 601)  # values of 1 - p
_GOLDEN = (math.sqrt(5.0) - 1.0) / 2.0
# A fitted decay must fall by more than this many of its standard errors
# across the measured lengths to count as seen.
_DECAY_SIGNIFICANCE = 2.0


class CannotAverage(ValueError):
    """The data do not allow a fit of length means (raised by fit_decay(average=True))."""


@dataclass(frozen=True)
class BootstrapIntervals:
    """Percentile confidence intervals from refitting resampled sequences:
    each resample draws, at every length, as many sequences as were measured
    there, with replacement."""

    confidence: float
    resamples: int
    seed: int
    at_edge: int  # resamples whose best p lay at the edge of (0, 1)
    A: tuple[float, float]
    p: tuple[float, float]
    B: tuple[float, float]
    r: tuple[float, float]


@dataclass(frozen=True)
class DecayFit:
    """A p^m + B fitted to (length, survival) points.

    Standard errors are NaN when they cannot be estimated (then `warnings`
    says so). `covariance` is over (A, p, B). A weighted fit (sigma given)
    takes the given errors as a floor: when the points scatter more than they
    say (reduced chi-square above 1, as sequence-to-sequence variation makes
    them in RB) the covariance is scaled up by the reduced chi-square.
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

    def model(self, lengths: ArrayLike) -> FloatArray:
        """The fitted curve A p^m + B at the given lengths."""
        m = np.asarray(lengths, dtype=np.float64)
        return np.asarray(self.A * np.power(self.p, m) + self.B, dtype=np.float64)

    def to_dict(self) -> dict[str, Any]:
        """Plain values for JSON; non-finite numbers become None."""
        out: dict[str, Any] = {
            k: _plain(getattr(self, k))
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
            )
        }
        out["covariance"] = {"parameters": list(PARAMETERS), "matrix": _plain(self.covariance)}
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
                **{k: _plain(getattr(b, k)) for k in ("A", "p", "B", "r")},
            }
        )
        return out


def _plain(x: Any) -> Any:
    if isinstance(x, dict):
        return {k: _plain(v) for k, v in x.items()}
    if isinstance(x, tuple | list):
        return [_plain(v) for v in x]
    if isinstance(x, float | np.floating):
        return float(x) if math.isfinite(x) else None
    return x


def _checked_array(name: str, values: ArrayLike) -> FloatArray:
    try:
        a = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{name} must be numbers ({e})") from None
    if a.ndim != 1:
        raise ValueError(f"{name} must be 1-d, not of shape {a.shape}")
    if not np.all(np.isfinite(a)):
        raise ValueError(
            f"{name} hold non-finite values (NaN or infinity) at positions "
            f"{np.flatnonzero(~np.isfinite(a)).tolist()[:10]}"
        )
    return a


def _checked_inputs(
    lengths: ArrayLike, survivals: ArrayLike, dimension: int, sigma: ArrayLike | None
) -> tuple[FloatArray, FloatArray, FloatArray | None]:
    if isinstance(dimension, bool) or not isinstance(dimension, int | np.integer) or dimension < 2:
        raise ValueError(f"dimension must be an integer of at least 2 (2 for one qubit, 4 for two), not {dimension!r}")
    m = _checked_array("lengths", lengths)
    y = _checked_array("survivals", survivals)
    if m.size != y.size:
        raise ValueError(f"lengths and survivals differ in size: {m.size} lengths, {y.size} survivals")
    if np.any(m < 0):
        raise ValueError("lengths must not be negative")
    distinct = np.unique(m).size
    if distinct < 3:
        raise ValueError(f"the fit needs at least 3 distinct lengths, got {distinct}")
    if m.size < 4:
        raise ValueError(f"the fit needs at least 4 points (3 parameters and one to spare), got {m.size}")
    s = None
    if sigma is not None:
        s = _checked_array("sigma", sigma)
        if s.size != m.size:
            raise ValueError(f"sigma and survivals differ in size: {s.size} errors, {m.size} survivals")
        if np.any(s <= 0):
            raise ValueError("sigma must be positive: a zero standard error would give its point infinite weight")
    return m, y, s


def _linear_parts(
    m: FloatArray, y: FloatArray, w: FloatArray, q: FloatArray
) -> tuple[FloatArray, FloatArray, FloatArray]:
    """A, B and the weighted RSS for each value of 1 - p in `q`, at once.
    Centred sums keep the slope accurate when p^m barely changes; the RSS
    is summed from the residuals, since one taken from the sums would lose
    the digits that tell nearly flat fits apart."""
    x = np.power(1.0 - q[:, None], m[None, :])
    wsum = w.sum()
    xm = (x @ w) / wsum
    ym = float(w @ y) / wsum
    xc = x - xm[:, None]
    sxx = (xc * xc) @ w
    sxy = xc @ (w * (y - ym))
    with np.errstate(divide="ignore", invalid="ignore"):
        a = np.where(sxx > 0, sxy / sxx, 0.0)
    b = ym - a * xm
    resid = y[None, :] - a[:, None] * x - b[:, None]
    return a, b, (resid * resid) @ w


def _search(m: FloatArray, y: FloatArray, w: FloatArray, tol: float = 1e-12) -> tuple[float, float, float, bool]:
    """(A, p, B, at_edge): the least-squares optimum with p in (0, 1), 1 - p
    to `tol` relative."""
    rss_scan = _linear_parts(m, y, w, _SCAN)[2]
    k = int(np.argmin(rss_scan))
    lo, hi = float(_SCAN[max(k - 1, 0)]), float(_SCAN[min(k + 1, _SCAN.size - 1)])
    w_sum, w_y = float(w.sum()), w * y
    y_mean = float(w_y.sum()) / w_sum

    def rss(q: float) -> float:
        # _linear_parts for one q, in fewer numpy calls: the refinement's cost.
        x = np.power(1.0 - q, m)
        xm = float(x @ w) / w_sum
        xc = x - xm
        sxx = float((xc * xc) @ w)
        a = float(xc @ w_y) / sxx if sxx > 0 else 0.0
        r = y - a * xc - y_mean
        return float((r * r) @ w)

    # Golden-section search on q = 1 - p inside the bracket around the scan's best.
    c = hi - _GOLDEN * (hi - lo)
    e = lo + _GOLDEN * (hi - lo)
    fc, fe = rss(c), rss(e)
    for _ in range(200):
        if hi - lo <= 1e-15 + tol * hi:
            break
        if fc < fe:
            hi, e, fe = e, c, fc
            c = hi - _GOLDEN * (hi - lo)
            fc = rss(c)
        else:
            lo, c, fc = c, e, fe
            e = lo + _GOLDEN * (hi - lo)
            fe = rss(e)
    q = float(min((float(rss_scan[k]), float(_SCAN[k])), (fc, c), (fe, e))[1])
    a, b, _ = _linear_parts(m, y, w, np.array([q]))
    # The refinement ran into an end of the range: no minimum inside (0, 1).
    at_edge = bool(q < _SCAN[0] * (1.0 + 1e-6) or q > _SCAN[-1] - 1e-6)
    return float(a[0]), 1.0 - q, float(b[0]), at_edge


def _model(m: FloatArray, a: float, p: float, b: float) -> FloatArray:
    return np.asarray(a * np.power(p, m) + b, dtype=np.float64)


def _jacobian(m: FloatArray, a: float, p: float, b: float) -> FloatArray:
    pm = np.power(p, m)
    with np.errstate(divide="ignore", invalid="ignore"):
        dp = np.where(m > 0, a * m * np.power(p, m - 1.0), 0.0)
    return np.column_stack([pm, dp, np.ones_like(m)])


def _covariance(
    m: FloatArray, y: FloatArray, s: FloatArray | None, start: tuple[float, float, float]
) -> tuple[tuple[float, float, float], FloatArray, str | None]:
    """curve_fit from the searched optimum: its (A, p, B) and covariance, or
    the reason the covariance cannot be had."""
    # SciPy is imported on first use: its import takes about 0.4 s and 50 MB,
    # more than the rest of the package together, and most sessions never fit.
    from scipy.optimize import OptimizeWarning, curve_fit  # type: ignore[import-untyped]

    try:
        with pywarnings.catch_warnings():
            pywarnings.simplefilter("ignore", OptimizeWarning)
            with np.errstate(all="ignore"):
                popt, pcov = curve_fit(
                    lambda x, a, p, b: _model(x, a, p, b),
                    m,
                    y,
                    p0=start,
                    sigma=s,
                    absolute_sigma=s is not None,
                    jac=lambda x, a, p, b: _jacobian(x, a, p, b),
                    method="lm",
                )
    except (RuntimeError, ValueError) as e:
        return start, np.full((3, 3), np.nan), f"curve_fit did not converge ({e})"
    a, p, b = (float(v) for v in popt)
    if not 0.0 < p < 1.0:
        return start, np.full((3, 3), np.nan), f"curve_fit left (0, 1) for p ({p:.6g})"
    cov = np.asarray(pcov, dtype=np.float64)
    if not np.all(np.isfinite(cov)) or np.any(np.diag(cov) < 0.0):
        return (a, p, b), np.full((3, 3), np.nan), "the covariance is singular"
    return (a, p, b), cov, None


def _length_means(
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
    per length mean, with p in (0, 1).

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
    m, y, s = _checked_inputs(lengths, survivals, dimension, sigma)
    bootstrap = integers.count(bootstrap, "bootstrap (a resample count)")
    seed = integers.seed(seed)
    if not 0.0 < confidence < 1.0:
        raise ValueError(f"confidence must lie in (0, 1), not {confidence!r}")
    sequences = (m, y, s)
    if average:
        m, y, s, _ = _length_means(m, y, s)
    w = np.ones_like(m) if s is None else 1.0 / (s * s)

    notes: list[str] = []
    a, p, b, at_edge = _search(m, y, w)
    cov = np.full((3, 3), np.nan)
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
        (a, p, b), cov, failure = _covariance(m, y, s, (a, p, b))
        if failure is not None:
            notes.append(f"the uncertainty cannot be estimated: {failure}")

    resid = y - _model(m, a, p, b)
    rss = float(resid @ resid)
    dof = m.size - 3
    reduced_chi2 = None
    if s is not None:
        reduced_chi2 = float(np.sum((resid / s) ** 2) / dof)
        if reduced_chi2 > 1.0:
            cov = cov * reduced_chi2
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
    fall_err = float(np.sqrt(grad @ cov @ grad))
    if fall <= 0 or fall <= _DECAY_SIGNIFICANCE * fall_err:
        notes.append(
            f"no significant decay across the measured lengths: the fitted survival falls by "
            f"{fall:.3g} ± {fall_err:.2g} from length {lo:g} to {hi:g}"
        )
    if np.any((y < 0) | (y > 1)):
        notes.append("some survivals lie outside [0, 1]: they are no probabilities")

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
    groups = [np.flatnonzero(m == length) for length in np.unique(m)]
    if average:
        # Resampled means keep the full data's weights: a resample may repeat
        # one sequence and show no spread.
        lengths, _, sem, where = _length_means(m, y, s)
        w_means = 1.0 / (sem * sem)
        count = np.bincount(where).astype(np.float64)
    estimates = np.empty((resamples, 3))
    at_edge = 0
    for i in range(resamples):
        pick = np.concatenate([g[rng.integers(0, g.size, g.size)] for g in groups])
        if average:
            fitted = _search(lengths, np.bincount(where[pick], y[pick]) / count, w_means, tol=1e-8)
        else:
            w = np.ones(pick.size) if s is None else 1.0 / (s[pick] * s[pick])
            fitted = _search(m[pick], y[pick], w, tol=1e-8)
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
    )
