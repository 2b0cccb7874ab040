"""Purity (unitarity) RB analysis, after Wallman, Granade, Harper and
Flammia, New J. Phys. 17, 113020 (2015).

Per sequence, every non-identity Pauli expectation <P> is read from the
bases that measure it (every product basis that agrees with P where P is not
the identity), and <P>^2 is estimated without the finite-shot bias: with N
shots of +-1 values summing to S (the shots of all those bases pooled),
(S^2 - N) / (N (N - 1)) is unbiased for <P>^2, where S^2 / N^2 exceeds it by
(1 - <P>^2) / N. The shifted purity is P = sum_{P != I} <P>^2 / (d - 1), 1
for a pure state and 0 for the maximally mixed one.

P(m) = A u^(m-1) + B is fitted by the package's decay fit (fit_decay, on
m - 1, with its bounds), giving the unitarity u per Clifford.

Errors. The floor B, which unital noise puts near 0 (the read-out offset
squared), sits at its bound 0 in about half of all experiments. fit_decay's
covariance is then the three-parameter curvature, that of a fit in which B
moves, though the fit held it, and it overstates u's error. The errors
here are those of the fit with the parameters it holds at a bound taken
as fixed (a two-parameter fit when B is held), scaled by the scatter of
every sequence about the curve, with its degrees of freedom (points less
parameters fitted); docs/coverage.md measures their coverage. The fit of length
means (`average`) keeps fit_decay's errors. The error per
Clifford's incoherent part r_inc = (d - 1)/d (1 - sqrt(u)) is the lower
bound on r that decoherence alone sets (Wallman et al., Prop. 8); with a
standard RB fit of the same group, the rest, r - r_inc, is the coherent
part.

State preparation and measurement. The design plays no recovery, so the
ideal final state is a uniformly random stabilizer state: the mean of any
quadratic function of it (the read-out's offsets and factors included) is
affine in the purity of the state before the last random Clifford. SPAM and
asymmetric read-out therefore move A and B only; no term decays at the RB
rate, and u is free of them.

A one-sided bound. Every fit also gives r_inc <= `bound.r_incoherent_upper`
at `bound.confidence` (95% unless asked), from the lower confidence limit of
u: u - t * u_err, t the one-sided Student-t quantile of the error's degrees
of freedom (normal when they are infinite). While the purity falls by less
than half across the measured lengths, A and B cannot be told apart (a flat
purity fits A = 0 with any u), so the bound then comes from the fit with the
floor held, P(m) = A u^(m-1): the floor B is what a fully decohered state
reads, the read-out offset squared for unital noise (about 0.5% of A on the
test devices), and a floor B makes the bound low by about the fraction B/A.
Its error is that of the length means, with the lengths weighted by their
numbers of sequences (estimated weights make the error short) and the
degrees of freedom of the spreads (Welch-Satterthwaite).
"""

from __future__ import annotations

import itertools
import math
from dataclasses import dataclass, replace
from functools import cache
from typing import Any

import numpy as np
import numpy.typing as npt

from ..analysis.fit import NOT_PROBABILITIES, DecayFit, fit_decay, satterthwaite, t_quantile
from ..analysis.interleaved import InterleavedError, interleaved_error
from ..analysis.least_squares import A_BOUNDS, B_BOUNDS, jacobian
from ..saved_files import plain
from .design import bases
from .results import PurityResults

FloatArray = npt.NDArray[np.float64]


@cache
def _pauli_weights(num_qubits: int) -> tuple[FloatArray, FloatArray]:
    """(signs[b, x, P], measured[b, P]): the sign of outcome x in basis b as a
    value of Pauli P (0 where b does not measure P), and whether b measures P;
    P over the non-identity labels in the simulator's order."""
    labels = list(itertools.product(range(4), repeat=num_qubits))[1:]
    bs = bases(num_qubits)
    signs = np.zeros((len(bs), 2**num_qubits, len(labels)))
    measured = np.zeros((len(bs), len(labels)))
    for j, label in enumerate(labels):
        mask = sum(1 << q for q, k in enumerate(label) if k)
        for i, b in enumerate(bs):
            if all(k in (0, bq) for k, bq in zip(label, b)):
                measured[i, j] = 1.0
                signs[i, :, j] = [(-1.0) ** bin(x & mask).count("1") for x in range(2**num_qubits)]
    return signs, measured


def pauli_squares(results: PurityResults) -> FloatArray:
    """Unbiased estimates of <P>^2 for every sequence (rows) and non-identity
    Pauli P (columns, labels I, X, Y, Z per qubit, qubit 0 the more
    significant, the identity left out)."""
    signs, measured = _pauli_weights(results.num_qubits)
    counts = results.counts.astype(np.float64)
    total = np.einsum("ibx,bxp->ip", counts, signs)
    shots = counts.sum(axis=2) @ measured
    return np.asarray((total * total - shots) / (shots * (shots - 1.0)), dtype=np.float64)


def shifted_purities(results: PurityResults) -> FloatArray:
    """The shifted purity of every sequence's final state (see the module's notes)."""
    return np.asarray(pauli_squares(results).sum(axis=1) / (results.dimension - 1), dtype=np.float64)


@dataclass(frozen=True)
class IncoherentBound:
    """r_inc <= r_incoherent_upper at `confidence` (one-sided), from the lower
    confidence limit u_lower of u (see the module's notes). floor_held: from
    the fit with B held at 0 (the purity fell by less than half), else from
    the unitarity fit itself. dof: the degrees of freedom of the error used."""

    confidence: float
    u_lower: float
    r_incoherent_upper: float
    dof: float
    floor_held: bool

    @property
    def source(self) -> str:
        return "the fit with the floor B held at 0" if self.floor_held else "the unitarity fit"

    def to_dict(self) -> dict[str, Any]:
        return {
            "confidence": self.confidence,
            "u_lower": plain(self.u_lower),
            "r_incoherent_upper": plain(self.r_incoherent_upper),
            "dof": plain(self.dof),
            "floor_held": self.floor_held,
        }

    @classmethod
    def from_dict(cls, data: Any) -> IncoherentBound:
        if not isinstance(data["floor_held"], bool):
            raise TypeError("floor_held must be true or false")
        dof = data["dof"]
        return cls(
            confidence=_number(data["confidence"]),
            u_lower=_number(data["u_lower"]),
            r_incoherent_upper=_number(data["r_incoherent_upper"]),
            dof=math.inf if dof is None else _number(dof),  # plain() writes an infinite dof as null
            floor_held=data["floor_held"],
        )


@dataclass(frozen=True)
class UnitarityFit:
    """The unitarity u per Clifford from P(m) = A u^(m-1) + B (`decay`: the
    fit on m - 1, its p is u), and the incoherent part of the error per
    Clifford, r_inc = (d - 1)/d (1 - sqrt(u))."""

    u: float
    u_err: float
    r_incoherent: float
    r_incoherent_err: float
    decay: DecayFit
    decay_seen: bool  # the mean purity falls significantly from the shortest length to the longest
    warnings: tuple[str, ...] = ()
    bound: IncoherentBound | None = None  # None only in fits made by hand or saved before it existed

    @property
    def dimension(self) -> int:
        return self.decay.dimension

    def model(self, lengths: Any) -> FloatArray:
        """The fitted shifted purity at the given lengths (numbers of random Cliffords)."""
        return self.decay.model(np.asarray(lengths, dtype=np.float64) - 1.0)

    def to_dict(self) -> dict[str, Any]:
        return {
            "u": plain(self.u),
            "u_err": plain(self.u_err),
            "r_incoherent": plain(self.r_incoherent),
            "r_incoherent_err": plain(self.r_incoherent_err),
            "decay": self.decay.to_dict(),
            "decay_seen": self.decay_seen,
            "warnings": list(self.warnings),
            "bound": None if self.bound is None else self.bound.to_dict(),
        }

    @classmethod
    def from_dict(cls, data: Any) -> UnitarityFit:
        """The fit `to_dict` wrote (one saved before the bound existed has
        none). ValueError, KeyError or TypeError for a value that is not one."""
        bound = data.get("bound")
        if not isinstance(data["decay_seen"], bool):
            raise TypeError("decay_seen must be true or false")
        return cls(
            u=_number(data["u"]),
            u_err=_number(data["u_err"]),
            r_incoherent=_number(data["r_incoherent"]),
            r_incoherent_err=_number(data["r_incoherent_err"]),
            decay=DecayFit.from_dict(data["decay"]),
            decay_seen=data["decay_seen"],
            warnings=_strings(data["warnings"]),
            bound=None if bound is None else IncoherentBound.from_dict(bound),
        )


def _number(x: Any) -> float:
    """A float as `plain` saved it (null for a non-finite one)."""
    if x is None:
        return math.nan
    if isinstance(x, bool) or not isinstance(x, int | float):
        raise TypeError(f"{x!r} is not a number")
    return float(x)


def _strings(x: Any) -> tuple[str, ...]:
    if not isinstance(x, list) or not all(isinstance(w, str) for w in x):
        raise TypeError("warnings must be a list of strings")
    return tuple(x)


def fit_unitarity(
    results: PurityResults, *, average: bool = False, bootstrap: int = 0, seed: int = 0, confidence: float = 0.95
) -> UnitarityFit:
    """Fits the shifted purities of the sequences (or, with `average`, their
    means per length) by the package's decay fit; arguments as for fit_decay.
    confidence: the level of the one-sided bound on r_inc (`bound`; see the
    module's notes)."""
    if not 0.0 < confidence < 1.0:
        raise ValueError(f"confidence must lie in (0, 1), not {confidence!r}")
    d = results.dimension
    purities = shifted_purities(results)
    decay = fit_decay(results.lengths - 1, purities, d, average=average, bootstrap=bootstrap, seed=seed)
    if not average:
        decay = _held_errors(results.lengths, purities, decay)
    u, u_err = decay.p, decay.p_err
    scale = (d - 1) / d
    r_inc = scale * (1.0 - math.sqrt(u))
    r_inc_err = scale * u_err / (2.0 * math.sqrt(u)) if u > 0 else math.nan
    # The shifted purities are unbiased estimates, not probabilities: shot noise puts some outside [0, 1].
    notes = [w.replace("p = ", "u = ") for w in decay.warnings if not w.startswith(NOT_PROBABILITIES)]
    seen = _falls(results.lengths, purities)
    if not seen:
        # A flat purity leaves u and A undetermined together: its error says little.
        notes.append(
            "the mean purity does not fall significantly across the measured lengths: the error is "
            "consistent with no incoherent part (u = 1); longer sequences would bound it"
        )
    bound = incoherent_bound(results.lengths, purities, decay, confidence)
    return UnitarityFit(u, u_err, r_inc, r_inc_err, decay, seen, tuple(notes), bound)


def _held_errors(lengths: npt.NDArray[np.int64], purities: FloatArray, decay: DecayFit) -> DecayFit:
    """`decay` (the unweighted fit of every sequence) with its errors those
    of the fit with the parameters it holds at a bound taken as fixed (see
    the module's notes); `decay` as it is where none is held, or where its
    errors cannot be estimated."""
    free = [k for k, v in enumerate((decay.A, decay.p, decay.B)) if k == 1 or not _held(k, v)]
    excess = purities.size - len(free)
    if len(free) == 3 or excess < 1 or not math.isfinite(decay.p_err) or decay.A <= 0:
        return decay
    x_all = lengths.astype(np.float64) - 1.0
    x, where = np.unique(x_all, return_inverse=True)
    count = np.bincount(where).astype(np.float64)
    jac = jacobian(x, decay.A, decay.p, decay.B)[:, free]
    if not np.all(np.isfinite(jac)):
        return decay
    try:
        inverse = np.linalg.inv(jac.T @ (jac * count[:, None]))
    except np.linalg.LinAlgError:
        return decay
    resid = purities - decay.model(x_all)
    cov = np.zeros((3, 3))
    cov[np.ix_(free, free)] = inverse * (float(resid @ resid) / excess)
    errs = np.sqrt(np.diag(cov))
    return replace(
        decay,
        p_err=float(errs[1]),
        A_err=float(errs[0]),
        B_err=float(errs[2]),
        r_err=float(errs[1]) * (decay.dimension - 1) / decay.dimension,
        covariance=tuple(tuple(float(v) for v in row) for row in cov),
        dof=float(excess),
        warnings=tuple(w.replace(_CURVATURE_NOTE, _HELD_NOTE) for w in decay.warnings),
    )


def _held(k: int, value: float) -> bool:
    """Whether A (k = 0) or B (k = 2) lies at a bound of its physical range."""
    low, high = A_BOUNDS if k == 0 else B_BOUNDS
    return value <= low or value >= high


# fit_decay's note on a fit held at a bound, and what it says of the errors here instead.
_CURVATURE_NOTE = "the stated errors are the curvature's there and do not include the bound"
_HELD_NOTE = "the stated errors are those of the fit with it held there"


def incoherent_bound(
    lengths: npt.NDArray[np.int64], purities: FloatArray, decay: DecayFit, confidence: float
) -> IncoherentBound:
    """The one-sided bound on r_inc of the sequences' shifted purities and
    their unitarity fit `decay` (see the module's notes)."""
    u0, err0, dof0 = _floor_held_fit(lengths, purities)
    x = lengths.astype(np.float64) - 1.0
    fell_half = u0 <= 1.0 and u0 ** float(x.max() - x.min()) <= 0.5
    if fell_half and math.isfinite(decay.p_err) and decay.p_err > 0:
        u, err, dof, held = decay.p, decay.p_err, decay.dof, False
    else:
        u, err, dof, held = u0, err0, dof0, True
    u_lower = u - t_quantile(2.0 * confidence - 1.0, dof) * err if math.isfinite(err) else math.nan
    scale = (decay.dimension - 1) / decay.dimension
    upper = scale * (1.0 - math.sqrt(min(max(u_lower, 0.0), 1.0))) if math.isfinite(u_lower) else scale
    return IncoherentBound(float(confidence), float(u_lower), float(upper), float(dof), held)


def _floor_held_fit(lengths: npt.NDArray[np.int64], purities: FloatArray) -> tuple[float, float, float]:
    """(u, its standard error, its degrees of freedom) of A u^(m-1) fitted to
    the mean purity at each length, the lengths weighted by their numbers of
    sequences; the error from the spread of the sequences at each length (at
    least 2 there; else from the scatter of every sequence about the curve)."""
    from scipy import optimize  # type: ignore[import-untyped]

    x_all = lengths.astype(np.float64) - 1.0
    x, where = np.unique(x_all, return_inverse=True)
    count = np.bincount(where).astype(np.float64)
    means = np.bincount(where, purities) / count
    span = max(float(x.max()), 1.0)

    def amplitude(u: float) -> float:
        f = np.power(u, x)
        return float((count * f) @ means / ((count * f) @ f))

    def cost(u: float) -> float:
        r = means - amplitude(u) * np.power(u, x)
        return float((count * r) @ r)

    # u above 1 is allowed, so that a flat purity's estimate is not held at an edge.
    found = optimize.minimize_scalar(
        cost, bounds=(0.05 ** (1.0 / span), 2.0 ** (1.0 / span)), method="bounded", options={"xatol": 1e-14}
    )
    u = float(found.x)
    a = amplitude(u)
    jac = np.stack([np.power(u, x), a * x * np.power(u, np.maximum(x - 1.0, 0.0))], axis=1)
    try:
        inverse = np.linalg.inv(jac.T @ (jac * count[:, None]))
    except np.linalg.LinAlgError:
        return u, math.nan, math.inf
    gradient = (inverse @ (jac * count[:, None]).T)[1]  # d u / d mean
    if count.min() >= 2:
        spread = np.bincount(where, (purities - means[where]) ** 2) / (count - 1.0)
        sem = np.sqrt(spread / count)
        err = float(np.sqrt(np.sum(np.square(gradient * sem))))
        return u, err, satterthwaite(gradient, sem, count - 1.0)
    resid = purities - a * np.power(u, x_all)
    dof = purities.size - 2
    if dof < 1:
        return u, math.nan, math.inf
    return u, math.sqrt(float(resid @ resid) / dof * inverse[1, 1]), float(dof)


def _falls(lengths: npt.NDArray[np.int64], purities: FloatArray) -> bool:
    """Whether the mean purity at the shortest length exceeds that at the
    longest by more than _SIGNIFICANT standard errors of their difference."""
    means, sems = [], []
    for m in (lengths.min(), lengths.max()):
        y = purities[lengths == m]
        means.append(float(y.mean()))
        sems.append(float(y.std(ddof=1) / math.sqrt(y.size)) if y.size > 1 else math.inf)
    return means[0] - means[1] > _SIGNIFICANT * math.hypot(*sems)


@dataclass(frozen=True)
class ErrorBudget:
    """The error per Clifford r of a standard RB fit split into its
    incoherent part (from the unitarity) and the coherent rest; errors added
    in quadrature (the two experiments are independent)."""

    r: float
    r_err: float
    r_incoherent: float
    r_incoherent_err: float
    r_coherent: float
    r_coherent_err: float
    warnings: tuple[str, ...] = ()

    def to_dict(self) -> dict[str, Any]:
        return {k: plain(getattr(self, k)) for k in self.__dataclass_fields__ if k != "warnings"} | {
            "warnings": list(self.warnings)
        }

    @classmethod
    def from_dict(cls, data: Any) -> ErrorBudget:
        """The budget `to_dict` wrote. ValueError, KeyError or TypeError for a value that is not one."""
        r, r_err, inc, inc_err, coh, coh_err = (
            _number(data[k]) for k in ("r", "r_err", "r_incoherent", "r_incoherent_err", "r_coherent", "r_coherent_err")
        )
        return cls(r, r_err, inc, inc_err, coh, coh_err, _strings(data["warnings"]))


# A fall of the mean purity counts as seen beyond this many standard errors.
_SIGNIFICANT = 2.0
# The incoherent part may exceed r by this many standard errors before the
# two fits are called inconsistent.
_CONSISTENT = 2.0


def error_budget(reference: DecayFit, unitarity: UnitarityFit) -> ErrorBudget:
    """r (from `reference`, a standard RB fit of the same group and gate set)
    = r_incoherent + r_coherent."""
    if reference.dimension != unitarity.dimension:
        raise ValueError(f"the RB fit is of dimension {reference.dimension}, the unitarity's of {unitarity.dimension}")
    r_coh = reference.r - unitarity.r_incoherent
    err = math.hypot(reference.r_err, unitarity.r_incoherent_err)
    notes = []
    if not unitarity.decay_seen:
        # No fall of the purity seen: the incoherent part is consistent with none.
        err = reference.r_err
        notes.append("the purity does not fall across the measured lengths: no incoherent error is seen")
    if r_coh < -_CONSISTENT * err:
        notes.append(
            f"the incoherent part {unitarity.r_incoherent:.3g} exceeds the error per Clifford "
            f"{reference.r:.3g} by more than {_CONSISTENT:g} standard errors: the two fits disagree "
            "(other lengths, other gates, or errors that are no single exponential)"
        )
    return ErrorBudget(
        reference.r,
        reference.r_err,
        unitarity.r_incoherent,
        unitarity.r_incoherent_err,
        r_coh,
        err,
        tuple(notes),
    )


@dataclass(frozen=True)
class UnitarityBounds:
    """The interleaved Clifford's error r_C bounded with the unitarity u of the
    reference's noise (`unitarity_bounds`).

    `bounds` hold at the estimates; `confidence_bounds` are the union of the
    bounds over every input (p_ref, p_int / p_ref, u) within `within`
    standard errors of its estimate, so they take in the statistics as well.
    `untightened`: the interleaved analysis's own bounds (InterleavedError.bounds).
    """

    r: float  # the interleaved estimate (d - 1)/d (1 - p_int/p_ref)
    r_err: float
    bounds: tuple[float, float]
    confidence_bounds: tuple[float, float]
    untightened: tuple[float, float]
    within: float
    u: float
    u_err: float
    p_ref: float
    p_ref_err: float
    p_int: float
    dimension: int
    warnings: tuple[str, ...] = ()

    @property
    def narrower(self) -> bool:
        """Whether the confidence bounds are narrower than the untightened ones."""
        lo, hi = self.confidence_bounds
        return hi - lo < self.untightened[1] - self.untightened[0]

    def to_dict(self) -> dict[str, Any]:
        return {k: plain(v) for k, v in self.__dict__.items()} | {"narrower": self.narrower}


def _fidelity_interval(p: float, alpha: float, u: float) -> tuple[float, float]:
    """The interval of p_C allowed by |p_int - p_C p| <= sqrt((u_C - p_C^2)(u - p^2))
    with u_C <= 1, p_int = alpha p (see unitarity_bounds)."""
    p_int = alpha * p
    u = max(u, p * p)  # every channel has u >= p^2: below it the estimate is noise
    delta = u - p * p  # the reference noise's part that is no depolarising
    half = math.sqrt(delta * max(u - p_int * p_int, 0.0))
    return (p_int * p - half) / u, (p_int * p + half) / u


def unitarity_bounds(
    interleaved: InterleavedError | tuple[DecayFit, DecayFit],
    unitarity: UnitarityFit,
    *,
    reference: DecayFit | None = None,
    within: float = 2.0,
) -> UnitarityBounds:
    """Bounds on the interleaved Clifford's error from interleaved RB and the
    unitarity of the same group's Cliffords (purity RB), after
    Carignan-Dugas, Wallman and Emerson, "Bounding the average gate fidelity
    of composite channels using the unitarity" (arXiv:1610.05296).

    With the Cliffords' noise L (RB decay p_ref, unitarity u) and the
    interleaved Clifford's C (p_C, u_C <= 1), the interleaved decay is
    p_int = p(C L), and for the unital blocks A = p_A I + A' (A' traceless)
    |p(C L) - p_C p_ref| = |tr(C' L')| / (d^2 - 1)
                         <= sqrt((u_C - p_C^2)(u - p_ref^2)) (Cauchy-Schwarz).
    Solved for p_C with u_C <= 1, and delta = u - p_ref^2:
    p_C in [(p_int p_ref -+ sqrt(delta (u - p_int^2))) / u], and
    r_C = (d - 1)/d (1 - p_C), held at r_C >= 0. Depolarising reference
    noise (delta = 0) closes the interval on the interleaved estimate; a
    coherent one (u near 1) leaves it of the order sqrt(r).

    interleaved: an InterleavedError, or the (reference, interleaved) fits
    (then `interleaved_error` of them, and the reference gives p_ref's error).
    reference: the reference fit, for p_ref's error when an InterleavedError
    is given (without it p_ref is taken as exact in the confidence bounds,
    and a warning says so). within: standard errors of each input spanned
    by the confidence bounds, which take the inputs as independent.
    ValueError when the dimensions differ or `within` is negative.
    """
    if isinstance(interleaved, tuple):
        reference, fitted = interleaved
        error = interleaved_error(reference, fitted)
    else:
        error = interleaved
    if not within >= 0:
        raise ValueError(f"within must be a non-negative number of standard errors, not {within!r}")
    d = error.dimension
    if unitarity.dimension != d or (reference is not None and reference.dimension != d):
        raise ValueError(f"the interleaved analysis is of dimension {d}, the unitarity's of {unitarity.dimension}")
    notes = list(error.warnings)
    p_err = reference.p_err if reference is not None else 0.0
    if reference is None:
        notes.append("no reference fit given: the confidence bounds take p_ref as exact")
    u, u_err = unitarity.u, unitarity.u_err
    if not unitarity.decay_seen:
        notes.append("the purity does not fall across the measured lengths: u is undetermined, the bounds loose")
    if u < error.p_ref**2:
        notes.append(
            f"u = {u:.6g} is below p_ref^2 = {error.p_ref**2:.6g}: the reference noise looks depolarising, and "
            "the bounds at the estimates close on the interleaved estimate"
        )
    scale = (d - 1) / d

    def r_interval(p: float, alpha: float, uu: float) -> tuple[float, float]:
        lo, hi = _fidelity_interval(p, alpha, min(max(uu, 1e-12), 1.0))
        return max(scale * (1.0 - hi), 0.0), max(scale * (1.0 - lo), 0.0)

    bounds = r_interval(error.p_ref, error.alpha_c, u)
    corners = [
        r_interval(error.p_ref + a * p_err, error.alpha_c + b * error.alpha_c_err, u + c * u_err)
        for a in (-within, 0.0, within)
        for b in (-within, 0.0, within)
        for c in (-within, 0.0, within)
    ]
    if not all(math.isfinite(x) for x in (p_err, error.alpha_c_err, u_err)):
        notes.append("an input has no standard error: the confidence bounds are those at the estimates")
        corners = [bounds]
    confidence = (min(c[0] for c in corners), max(c[1] for c in corners))
    return UnitarityBounds(
        r=error.r,
        r_err=error.r_err,
        bounds=bounds,
        confidence_bounds=confidence,
        untightened=error.bounds,
        within=float(within),
        u=u,
        u_err=u_err,
        p_ref=error.p_ref,
        p_ref_err=p_err,
        p_int=error.p_int,
        dimension=d,
        warnings=tuple(notes),
    )
