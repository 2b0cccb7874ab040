"""Leakage RB (Wood and Gambetta, PRA 97, 032306 (2018)) from three-level
outcomes of ordinary RB sequences.

The population in the computational subspace decays as
P_C(m) = A + B lambda1^m, whose fixed point A = L2/(L1 + L2) and rate
1 - lambda1 = L1 + L2 give the leakage L1 = (1 - A)(1 - lambda1) and the
seepage L2 = A(1 - lambda1) per Clifford. The survival then decays as
P0(m) = A' + B' lambda1^m + C' lambda2^m; the twirl keeps the block's
populations apart from its traceless part, so P0 - P_C/d = c0 + C lambda2^m
up to the last Clifford's own error, and lambda2 is fitted there (with
lambda1 held in P0 itself, a near-degenerate direction let some fits at a few
sequences put lambda2 at 1, a constant and a line for the slow decay). The
average gate fidelity within the subspace is F = ((d - 1) lambda2 + 1 - L1)/d.
Two qubits: the pair's L1 and L2 come from each qubit's own decay, P_C being
their product (see _pair_rates).

When leakage depends on the state (only |1> leaks, say), the last Clifford
leaks from the state it returns to, and P_C carries a slow second term
C lambda2^m, whose rate is the survival's lambda2. A + B lambda1^m alone then
takes part of it into A and moves L1 (by a few per cent); `extra_term`
fits it with the excess fit's lambda2 held. By default an F-test on P_C says
whether the data need it (the fit's `extra_term` records which was used).

The first fit is the package's decay fit (`fit_decay`, its least-squares
core and warnings); the fits with a second rate search that rate over
(0, 1) with the linear coefficients solved at each value. Standard errors
are the curvature's, scaled by the scatter about the curve (at least the
shots' binomial errors when counts are given), with a held rate's error
carried into the other fit's by the change of its optimum.

Read-out: a three-state discriminator that reads a level wrongly moves A
(and so the split into L1 and L2), not the rates; `readout` takes each
qubit's assignment matrix (readout[k][i][j]: the probability that a qubit in
level i reads j, from preparing 0, 1 and 2) and the outcome probabilities
are corrected by its inverse before the fits.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass, replace
from typing import Any

import numpy as np
import numpy.typing as npt
from scipy import optimize, stats  # type: ignore[import-untyped]

from ..analysis.fit import DecayFit, fit_decay, t_quantile
from ..results.arrays import FloatArray
from ..saved_files import plain
from .results import LEVELS, LeakageResults, outcome_levels

# Significance of the F-test that adds the slow term to P_C.
_EXTRA_TERM_P = 1e-3
# Values of 1 - lambda scanned before refining (log-spaced).
_SCAN = np.geomspace(1e-6, 1.0 - 1e-6, 241)

Readout = Sequence[Sequence[Sequence[float]]] | npt.ArrayLike


@dataclass(frozen=True)
class ExpFit:
    """c[0] + c[1] held^m + c[2] rate^m, or c[0] + c[1] rate^m without a
    held rate; `covariance` over (c..., rate)."""

    coefficients: tuple[float, ...]
    rate: float
    covariance: tuple[tuple[float, ...], ...]
    rss: float
    dof: int
    error_dof: float = math.inf  # of the stated errors: the scatter's when it sets them

    def errors(self) -> FloatArray:
        return np.sqrt(np.diag(np.array(self.covariance)))


@dataclass(frozen=True)
class LeakageFit:
    """Leakage RB figures per Clifford with their standard errors.

    lambda1, A: the decay rate and fixed point of P_C; L1, L2: leakage and
    seepage; lambda2: the decay within the subspace (from P0 - P_C/d); F: the average
    gate fidelity within the subspace, ((d - 1) lambda2 + 1 - L1)/d.
    population_fit: P_C's fit (the package's DecayFit of A + B lambda1^m; with
    the extra term, its A and p are those of the three-term fit). On two
    qubits L1 and L2 are the pair's from its qubits' own decays (qubit_terms;
    P_C their product), lambda1 and A the single exponential's summary."""

    num_qubits: int
    lambda1: float
    lambda1_err: float
    A: float
    A_err: float
    L1: float
    L1_err: float
    L2: float
    L2_err: float
    lambda2: float
    lambda2_err: float
    F: float
    F_err: float
    extra_term: bool
    extra_term_p_value: float | None  # the F-test's, when it ran
    population_fit: DecayFit
    population_terms: tuple[float, ...]  # P_C = c0 + c1 lambda1^m (+ c2 lambda2^m)
    survival_terms: tuple[float, float, float]  # P0 = A' + B' lambda1^m + C' lambda2^m
    readout_corrected: bool
    warnings: tuple[str, ...] = ()
    F_dof: float = math.inf  # of lambda2's and F's errors: the scatter's when it sets them
    # Two qubits: each qubit's own P_C(q) = a + b mu^m as (a, b, mu); P_C is their product.
    qubit_terms: tuple[tuple[float, float, float], ...] = ()
    excess_terms: tuple[float, ...] = ()  # P0 - P_C/d = c0 + C lambda2^m

    @property
    def dimension(self) -> int:
        return int(2**self.num_qubits)

    def F_interval(self, confidence: float = 0.95) -> tuple[float, float]:
        """F ± its error times the Student-t quantile of `F_dof` at `confidence`."""
        k = t_quantile(confidence, self.F_dof)
        return self.F - k * self.F_err, self.F + k * self.F_err

    def population_model(self, lengths: npt.ArrayLike) -> FloatArray:
        m = np.asarray(lengths, dtype=np.float64)
        if self.qubit_terms:
            return np.asarray(np.prod([a + b * mu**m for a, b, mu in self.qubit_terms], axis=0), dtype=np.float64)
        c = self.population_terms
        out = c[0] + c[1] * self.lambda1**m
        return np.asarray(out + (c[2] * self.lambda2**m if len(c) > 2 else 0.0), dtype=np.float64)

    def survival_model(self, lengths: npt.ArrayLike) -> FloatArray:
        m = np.asarray(lengths, dtype=np.float64)
        if self.excess_terms:
            c0, c2 = self.excess_terms
            return np.asarray(self.population_model(m) / self.dimension + c0 + c2 * self.lambda2**m, dtype=np.float64)
        a, b, c = self.survival_terms
        return np.asarray(a + b * self.lambda1**m + c * self.lambda2**m, dtype=np.float64)

    def per_gate(self, gates_per_clifford: float) -> dict[str, float]:
        """L1, L2 and F per gate (and their errors) when a Clifford plays
        `gates_per_clifford` gates of equal error on average (one qubit:
        `group.gate_counts_per_clifford()` without the identity): each rate
        per gate is its per-Clifford value to the power 1/n, the split by A
        unchanged (exact for equal gates in the two-state model)."""
        n = float(gates_per_clifford)
        if not n > 0:
            raise ValueError(f"gates_per_clifford must be positive, not {gates_per_clifford!r}")
        lam1, lam2 = self.lambda1 ** (1.0 / n), self.lambda2 ** (1.0 / n)
        d1 = lam1 / (n * self.lambda1)  # d lam1 / d lambda1
        l1, l2 = (1.0 - self.A) * (1.0 - lam1), self.A * (1.0 - lam1)
        g1 = np.array([-(1.0 - lam1), -(1.0 - self.A) * d1])  # over (A, lambda1)
        g2 = np.array([1.0 - lam1, -self.A * d1])
        cov = np.diag([self.A_err**2, self.lambda1_err**2])
        d = self.dimension
        lam2_err = lam2 / (n * self.lambda2) * self.lambda2_err
        f = ((d - 1) * lam2 + 1.0 - l1) / d
        l1_err = float(np.sqrt(g1 @ cov @ g1))
        return {
            "L1": l1,
            "L1_err": l1_err,
            "L2": l2,
            "L2_err": float(np.sqrt(g2 @ cov @ g2)),
            "lambda2": lam2,
            "lambda2_err": lam2_err,
            "F": f,
            "F_err": math.hypot((d - 1) * lam2_err, l1_err) / d,
        }

    def to_dict(self) -> dict[str, Any]:
        keys = (
            "num_qubits lambda1 lambda1_err A A_err L1 L1_err L2 L2_err lambda2 lambda2_err F F_err "
            "extra_term extra_term_p_value readout_corrected"
        ).split()
        out: dict[str, Any] = {k: plain(getattr(self, k)) for k in keys}
        out["population_terms"] = plain(self.population_terms)
        out["survival_terms"] = plain(self.survival_terms)
        out["population_fit"] = self.population_fit.to_dict()
        out["warnings"] = list(self.warnings)
        return out


@dataclass(frozen=True)
class InterleavedLeakage:
    """Leakage, seepage and subspace fidelity of the interleaved gate, from
    the interleaved and the reference fits: its rates add to the reference's
    to first order (L1 = L1_int - L1_ref, L2 likewise), its subspace decay is
    lambda2_int / lambda2_ref, and F = ((d - 1) lambda2 + 1 - L1)/d; errors of
    the two independent experiments in quadrature."""

    L1: float
    L1_err: float
    L2: float
    L2_err: float
    lambda2: float
    lambda2_err: float
    F: float
    F_err: float

    def to_dict(self) -> dict[str, Any]:
        return {k: plain(v) for k, v in self.__dict__.items()}


def corrected_probabilities(results: LeakageResults, readout: Readout) -> LeakageResults:
    """The results with each qubit's read-out undone: the outcome
    probabilities times the inverse of the tensor product of the qubits'
    assignment matrices (see the module's notes), as probabilities (no
    longer counts)."""
    r = np.asarray(readout, dtype=np.float64)
    q = results.num_qubits
    if r.shape != (q, LEVELS, LEVELS) or not np.all(np.isfinite(r)) or np.any(r < 0):
        raise ValueError(f"readout must hold one 3x3 assignment matrix per qubit, shape ({q}, 3, 3), not {r.shape}")
    if not np.allclose(r.sum(axis=2), 1.0):
        raise ValueError("each row of an assignment matrix (a level's read-outs) must sum to 1")
    # Outcome index sum of level_k 3**k: qubit 0 is the fastest, the last kron factor.
    full = np.eye(1)
    for k in reversed(range(q)):
        full = np.kron(full, r[k])
    probs = np.array(results.probabilities) @ np.linalg.inv(full)
    return LeakageResults.from_probabilities(q, results.sequence_lengths, probs, interleaved=results.interleaved)


def length_errors(lengths: FloatArray, fractions: FloatArray, shots: FloatArray) -> FloatArray:
    """Each sequence's binomial standard error, taken at the mean fraction
    of its length (pseudocount-shrunk, as survival_from_counts shrinks it).
    Taken at each sequence's own fraction, the errors follow the values: a
    sequence that happened to see fewer leaked shots gets a smaller error and
    more weight, which biased L1 and L2 low (by about one standard error at
    100 shots, docs/coverage.md); taken at the raw fraction of a corrected
    read-out, a sequence with no shot leaked got a near-zero error that
    swamped the fit. The spread from sequence to sequence is the fits'
    scatter about the curve, over this floor."""
    out = np.empty_like(fractions)
    for length in np.unique(lengths):
        at = lengths == length
        out[at] = _binomial(np.full(int(at.sum()), float(np.mean(fractions[at]))), shots[at])
    return out


def _binomial(fractions: FloatArray, shots: FloatArray) -> FloatArray:
    shrunk = (np.clip(fractions, 0.0, 1.0) * shots + 0.5) / (shots + 1.0)
    return np.asarray(np.sqrt(shrunk * (1.0 - shrunk) / shots), dtype=np.float64)


def _population_fit(m: FloatArray, y: FloatArray, shots: FloatArray | None, s: FloatArray | None, d: int) -> DecayFit:
    """P_C's decay fit; from counts, refitted once with each sequence's
    binomial error at the fitted curve. A length's mean fraction still
    follows its own few leaked shots (at 100 shots, a handful), so the errors
    shrank with the leakage seen and L1's z-scores had mean -0.47 at 3
    sequences per length (the estimate itself was 4 % low, 0.14 of its
    error); the curve pools every length (docs/coverage.md)."""
    y = np.clip(y, 0.0, 1.0)
    if shots is None:
        return fit_decay(m, y, d, sigma=s)
    pop = fit_decay(m, y, d, sigma=length_errors(m, y, shots))
    if not all(math.isfinite(v) for v in (pop.A, pop.p, pop.B)):
        return pop
    return fit_decay(m, y, d, sigma=_binomial(pop.B + pop.A * pop.p**m, shots))


def _excess(results: LeakageResults, shots: FloatArray | None) -> tuple[FloatArray, FloatArray | None]:
    """Per sequence, P0 - P_C/d, the survival less its share of the
    computational population, and with shots its binomial standard error,
    taken at the mean outcome probabilities of its length (pseudocount-shrunk,
    for the reason length_errors gives). The Clifford twirl leaves the
    computational block's populations (P_C, decaying with lambda1) apart from
    its traceless part (lambda2): what the traceless part does not hold is
    P_C/d, up to the last Clifford's own error, which is not twirled."""
    d = results.dimension
    levels = outcome_levels(results.num_qubits)
    zero, comp = np.all(levels == 0, axis=1), np.all(levels < 2, axis=1)
    coef = np.where(zero, 1.0, 0.0) - np.where(comp, 1.0 / d, 0.0)
    p = np.array(results.probabilities)
    y = p @ coef
    if shots is None:
        return y, None
    m = results.lengths
    out = np.empty_like(y)
    for length in np.unique(m):
        at = m == length
        n = shots[at]
        mean = np.clip(p[at].mean(axis=0), 0.0, 1.0)
        shrunk = (mean[None, :] * n[:, None] + 1.0 / coef.size) / (n[:, None] + 1.0)
        out[at] = np.sqrt(np.maximum(shrunk @ coef**2 - (shrunk @ coef) ** 2, 0.0) / n)
    return y, out


def fit_leakage(
    results: LeakageResults,
    *,
    readout: Readout | None = None,
    extra_term: bool | None = None,
) -> LeakageFit:
    """Leakage, seepage and subspace fidelity per Clifford (see the module's
    notes). readout: each qubit's assignment matrix, to undo a misreading
    read-out; extra_term: fit P_C's slow second term (True), not (False), or
    as an F-test on the data says (None). ValueError as `fit_decay` for too
    few lengths or points."""
    notes: list[str] = []
    if not results.saw_leakage:
        notes.append(
            "no outcome reads 2 on any qubit: the read-out may not tell |2> apart (a two-level "
            "discriminator), and then the leakage figures are not measured"
        )
    shots = None if results.shots is None else np.array(results.shots, dtype=np.float64)
    if readout is not None:
        results = corrected_probabilities(results, readout)
    m = results.lengths.astype(np.float64)
    y_c, s_c = results.computational()
    d = results.dimension
    pop = _population_fit(m, y_c, shots, s_c, d)
    if shots is not None:
        s_c = _binomial(pop.B + pop.A * pop.p**m, shots)
    notes += [f"P_C: {w}" for w in pop.warnings]
    lam1, lam1_err = pop.p, pop.p_err
    terms: tuple[float, ...] = (pop.B, pop.A)
    a_var, cov_a_lam = pop.covariance[2][2], pop.covariance[2][1]
    y_x, s_x = _excess(results, shots)
    surv = _fit_held(m, y_x, s_x, None, math.nan)
    p_value: float | None = None
    use_extra = bool(extra_term)
    if extra_term is None:
        three = _fit_held(m, y_c, s_c, surv.rate, math.nan)
        p_value = _f_test(_rss(m, y_c, s_c, pop.B + pop.A * lam1**m), three.rss, three.dof)
        use_extra = p_value < _EXTRA_TERM_P
    if use_extra:
        # The survival's rate is fitted without lambda1: P_C's fit holds it, once.
        pc = _fit_held(m, y_c, s_c, surv.rate, _err(surv, -1))
        lam1, lam1_err = pc.rate, _err(pc, -1)
        c = pc.coefficients
        terms = (c[0], c[2], c[1])  # c0 + c1 lambda1^m + c2 lambda2^m
        a_var, cov_a_lam = pc.covariance[0][0], pc.covariance[0][-1]
        pop = replace(pop, p=lam1, p_err=lam1_err, A=c[2], B=c[0])
    a = terms[0]
    a_err = math.sqrt(a_var) if a_var >= 0 else math.nan
    L1, L1_err, L2, L2_err = _split(a, a_var, cov_a_lam, lam1, lam1_err)
    qubit_terms: tuple[tuple[float, float, float], ...] = ()
    if results.num_qubits == 2:
        own = _qubit_fits(results, shots)
        ys = [results.computational_of(q)[0] for q in range(2)]
        L1, L1_err, L2, L2_err = _pair_rates(own, _cross_covariance(m, ys, own, shots))
        qubit_terms = tuple((q.A, q.population_fit.A, q.lambda1) for q in own)
        notes += [w for q in own for w in q.warnings]
    lam2, lam2_err = surv.rate, _err(surv, -1)
    F = ((d - 1) * lam2 + 1.0 - L1) / d
    F_err = math.hypot((d - 1) * lam2_err, L1_err) / d
    # P0 = P_C/d + (P0 - P_C/d): the survival's terms from the two fits.
    pc_terms = (*terms, 0.0)[:3]
    survival = (pc_terms[0] / d + surv.coefficients[0], pc_terms[1] / d, pc_terms[2] / d + surv.coefficients[1])
    if lam2 > 1.0 - 2e-6 or lam2 < 2e-6:
        notes.append(
            f"P0: lambda2 = {lam2:.9g} lies at the edge of (0, 1): the survival shows no second decay across "
            "these lengths (longer sequences would), and F is not measured"
        )
    if not 0.0 <= a <= 1.0:
        notes.append(f"P_C's fixed point A = {a:.4g} lies outside [0, 1]: L1 and L2 are no rates")
    return LeakageFit(
        num_qubits=results.num_qubits,
        lambda1=lam1,
        lambda1_err=lam1_err,
        A=a,
        A_err=a_err,
        L1=L1,
        L1_err=L1_err,
        L2=L2,
        L2_err=L2_err,
        lambda2=lam2,
        lambda2_err=lam2_err,
        F=F,
        F_err=F_err,
        extra_term=use_extra,
        extra_term_p_value=p_value,
        population_fit=pop,
        population_terms=terms,
        survival_terms=survival,
        F_dof=surv.error_dof,
        qubit_terms=qubit_terms,
        excess_terms=surv.coefficients,
        readout_corrected=readout is not None,
        warnings=tuple(notes),
    )


def _split(a: float, a_var: float, cov_a_lam: float, lam1: float, lam1_err: float) -> tuple[float, float, float, float]:
    """L1, its error, L2, its error from P_C's fixed point A and rate lambda1."""
    cov = _split_covariance(a, a_var, cov_a_lam, lam1, lam1_err)
    l1_err, l2_err = (float(np.sqrt(max(v, 0.0))) for v in np.diag(cov))
    return (1.0 - a) * (1.0 - lam1), l1_err, a * (1.0 - lam1), l2_err


def _split_covariance(a: float, a_var: float, cov_a_lam: float, lam1: float, lam1_err: float) -> FloatArray:
    """The covariance of (L1, L2) from that of (A, lambda1)."""
    cov = np.array([[a_var, cov_a_lam], [cov_a_lam, lam1_err**2]])
    g = np.array([[-(1.0 - lam1), -(1.0 - a)], [1.0 - lam1, -a]])
    return np.asarray(g @ cov @ g.T, dtype=np.float64)


def _pair_rates(own: Sequence[QubitLeakage], cross: FloatArray) -> tuple[float, float, float, float]:
    """The pair's L1, its error, L2, its error from its qubits' own rates,
    for qutrits that leak and seep whatever the other does: each qubit's
    population is then its own two-state chain, a_q + b_q mu_q^m, and P_C
    their product, a constant and three decays (mu_0, mu_1, mu_0 mu_1) that
    one exponential A + B lambda1^m only approximates (its L1 came out 0.4
    and its L2 1.0 of their errors low). Per Clifford the pair leaks when
    either qubit does, L1 = 1 - (1 - l1_0)(1 - l1_1), and a singly leaked
    pair returns when its leaked qubit seeps and the other does not leak,
    L2 = mean over q of l2_q (1 - l1_q'), to first order in the rates'
    correlation from Clifford to Clifford. cross: the covariance of qubit
    0's (l1, l2) with qubit 1's (`_cross_covariance`)."""
    (x0, y0, c0), (x1, y1, c1) = ((q.L1, q.L2, _qubit_covariance(q)) for q in own)
    cov = np.zeros((4, 4))
    cov[:2, :2], cov[2:, 2:] = c0, c1  # over (l1_0, l2_0, l1_1, l2_1)
    cov[:2, 2:], cov[2:, :2] = cross, cross.T
    g1 = np.array([1.0 - x1, 0.0, 1.0 - x0, 0.0])
    g2 = 0.5 * np.array([-y1, 1.0 - x1, -y0, 1.0 - x0])
    l1 = 1.0 - (1.0 - x0) * (1.0 - x1)
    l2 = 0.5 * (y0 * (1.0 - x1) + y1 * (1.0 - x0))
    return l1, float(np.sqrt(max(g1 @ cov @ g1, 0.0))), l2, float(np.sqrt(max(g2 @ cov @ g2, 0.0)))


def _cross_covariance(
    m: FloatArray, ys: Sequence[FloatArray], own: Sequence[QubitLeakage], shots: FloatArray | None
) -> FloatArray:
    """The covariance of qubit 0's (l1, l2) with qubit 1's. A sequence that
    plays more CZs leaks both qubits more, so the two fits' residuals are
    correlated (their estimates were, 0.23 for l1 and 0.29 for l2 over 60
    experiments of docs/leakage.md); taken as independent, the pair's errors
    were 1.3 times small. Each fit is linear in its points near its optimum
    (gain G = (J'WJ)^-1 J'W), and each sequence's two points are taken to
    share the correlation rho of the two fits' standardised residuals:
    cov = G_0 diag(rho s_0 s_1) G_1', with s each point's error scaled as the
    fit scales it."""
    gains, scaled, units, grads = [], [], [], []
    for y, q in zip(ys, own):
        f = q.population_fit
        amp, p, off = f.A, f.p, f.B
        jac = np.column_stack([p**m, amp * m * p ** np.maximum(m - 1.0, 0.0), np.ones_like(m)])  # (A, p, B)
        sigma = np.ones_like(m) if shots is None else _binomial(off + amp * p**m, shots)
        resid = np.clip(y, 0.0, 1.0) - (off + amp * p**m)
        chi2 = float(np.sum(np.square(resid / sigma)) / max(m.size - 3, 1))
        sigma = sigma * math.sqrt(chi2 if shots is None else max(chi2, 1.0))
        w = 1.0 / np.square(sigma)
        try:
            gains.append(np.linalg.solve(jac.T @ (jac * w[:, None]), jac.T * w))
        except np.linalg.LinAlgError:
            return np.zeros((2, 2))
        scaled.append(sigma)
        units.append(resid / sigma)
        # (L1, L2) = ((1 - B)(1 - p), B (1 - p)) over (A, p, B)
        grads.append(np.array([[0.0, -(1.0 - off), -(1.0 - p)], [0.0, -off, 1.0 - p]]))
    norm = math.sqrt(float(units[0] @ units[0]) * float(units[1] @ units[1]))
    rho = float(units[0] @ units[1]) / norm if norm > 0 else 0.0
    block = gains[0] @ (gains[1] * (rho * scaled[0] * scaled[1])[None, :]).T
    return np.asarray(grads[0] @ block @ grads[1].T, dtype=np.float64)


def _qubit_covariance(q: QubitLeakage) -> FloatArray:
    c = q.population_fit.covariance
    return _split_covariance(q.A, c[2][2], c[2][1], q.lambda1, q.lambda1_err)


@dataclass(frozen=True)
class QubitLeakage:
    """One qubit's leakage L1 and seepage L2 per Clifford of the register's
    sequences, from its own computational population P_C(q) = A + B lambda1^m
    (read 0 or 1 whatever the other qubit reads); population_fit is that
    decay fit."""

    qubit: int
    lambda1: float
    lambda1_err: float
    A: float
    A_err: float
    L1: float
    L1_err: float
    L2: float
    L2_err: float
    population_fit: DecayFit
    warnings: tuple[str, ...] = ()

    def to_dict(self) -> dict[str, Any]:
        out: dict[str, Any] = {k: plain(v) for k, v in self.__dict__.items() if k != "population_fit"}
        out["population_fit"] = self.population_fit.to_dict()
        out["warnings"] = list(self.warnings)
        return out


def fit_qubit_leakage(results: LeakageResults, *, readout: Readout | None = None) -> tuple[QubitLeakage, ...]:
    """Each qubit's own leakage and seepage (see QubitLeakage), in qubit
    order; readout as in `fit_leakage`. When each qutrit leaks and seeps
    whatever the other does, its own population is a two-state decay of its
    own rates; a leak that needs both qubits (|11> -> |02> in CZ) shows in
    the register's fit, not split here."""
    shots = None if results.shots is None else np.array(results.shots, dtype=np.float64)
    if readout is not None:
        results = corrected_probabilities(results, readout)
    return _qubit_fits(results, shots)


def _qubit_fits(results: LeakageResults, shots: FloatArray | None) -> tuple[QubitLeakage, ...]:
    m = results.lengths.astype(np.float64)
    out = []
    for q in range(results.num_qubits):
        y, s = results.computational_of(q)
        pop = _population_fit(m, y, shots, s, 2)
        a, a_var, cov_a_lam = pop.B, pop.covariance[2][2], pop.covariance[2][1]
        l1, l1_err, l2, l2_err = _split(a, a_var, cov_a_lam, pop.p, pop.p_err)
        notes = [f"P_C({q}): {w}" for w in pop.warnings]
        if not 0.0 <= a <= 1.0:
            notes.append(f"qubit {q}'s fixed point A = {a:.4g} lies outside [0, 1]: L1 and L2 are no rates")
        out.append(
            QubitLeakage(
                q,
                pop.p,
                pop.p_err,
                a,
                math.sqrt(a_var) if a_var >= 0 else math.nan,
                l1,
                l1_err,
                l2,
                l2_err,
                pop,
                tuple(notes),
            )
        )
    return tuple(out)


@dataclass(frozen=True)
class QubitGateLeakage:
    """The interleaved gate's leakage L1 and seepage L2 on one qubit: that
    qubit's rates with the gate interleaved less those without (first order),
    the two experiments' errors in quadrature."""

    qubit: int
    L1: float
    L1_err: float
    L2: float
    L2_err: float

    def to_dict(self) -> dict[str, Any]:
        return {k: plain(v) for k, v in self.__dict__.items()}


def interleaved_qubit_leakage(
    reference: Sequence[QubitLeakage], interleaved: Sequence[QubitLeakage]
) -> tuple[QubitGateLeakage, ...]:
    """Per qubit, the interleaved gate's own leakage and seepage, from
    `fit_qubit_leakage` of the reference and the interleaved experiment."""
    if [r.qubit for r in reference] != [i.qubit for i in interleaved]:
        raise ValueError("the reference and interleaved fits are of different qubits")
    return tuple(
        QubitGateLeakage(
            r.qubit,
            i.L1 - r.L1,
            math.hypot(i.L1_err, r.L1_err),
            i.L2 - r.L2,
            math.hypot(i.L2_err, r.L2_err),
        )
        for r, i in zip(reference, interleaved)
    )


def interleaved_leakage(reference: LeakageFit, interleaved: LeakageFit) -> InterleavedLeakage:
    """The interleaved gate's own figures (see InterleavedLeakage)."""
    if reference.num_qubits != interleaved.num_qubits:
        raise ValueError("the reference and interleaved fits are of different numbers of qubits")
    d = reference.dimension
    lam2 = interleaved.lambda2 / reference.lambda2
    lam2_err = lam2 * math.hypot(
        interleaved.lambda2_err / interleaved.lambda2, reference.lambda2_err / reference.lambda2
    )
    l1 = interleaved.L1 - reference.L1
    l1_err = math.hypot(interleaved.L1_err, reference.L1_err)
    return InterleavedLeakage(
        L1=l1,
        L1_err=l1_err,
        L2=interleaved.L2 - reference.L2,
        L2_err=math.hypot(interleaved.L2_err, reference.L2_err),
        lambda2=lam2,
        lambda2_err=lam2_err,
        F=((d - 1) * lam2 + 1.0 - l1) / d,
        F_err=math.hypot((d - 1) * lam2_err, l1_err) / d,
    )


# --- fits with a held rate -------------------------------------------------------------------


def _err(fit: ExpFit, k: int) -> float:
    v = fit.covariance[k][k]
    return math.sqrt(v) if v >= 0 else math.nan


def _weights(s: FloatArray | None, n: int) -> FloatArray:
    return np.ones(n) if s is None else np.square(float(s.min()) / s)


def _rss(m: FloatArray, y: FloatArray, s: FloatArray | None, model: FloatArray) -> float:
    r = y - model
    return float(np.square(r) @ _weights(s, m.size))


def _f_test(rss_small: float, rss_big: float, dof_big: int) -> float:
    """p-value of one added linear term."""
    if dof_big < 1 or rss_big <= 0:
        return 0.0 if rss_small > rss_big else 1.0
    f = max(rss_small - rss_big, 0.0) / (rss_big / dof_big)
    return float(stats.f.sf(f, 1, dof_big))


def _linear(x: FloatArray, y: FloatArray, w: FloatArray) -> tuple[FloatArray, float]:
    sw = np.sqrt(w)
    c, *_ = np.linalg.lstsq(x * sw[:, None], y * sw, rcond=None)
    r = y - x @ c
    return c, float(np.square(r) @ w)


def _fit_held(
    m: FloatArray,
    y: FloatArray,
    s: FloatArray | None,
    held: float | None,
    held_err: float,
) -> ExpFit:
    """c0 + c1 held^m + c2 rate^m (c0 + c2 rate^m when held is None, its
    coefficients (c0, c2)), the rate searched over (0, 1) (a log scan of
    1 - rate, then bounded refinement) with the c's solved at each value; a
    NaN held_err leaves the held rate's error out."""
    w = _weights(s, m.size)
    scale_floor = 0.0 if s is None else float(s.min()) ** 2

    def solve(h: float | None, q: float) -> tuple[FloatArray, float]:
        cols = [np.ones_like(m)] + ([] if h is None else [np.power(h, m)]) + [np.power(1.0 - q, m)]
        return _linear(np.column_stack(cols), y, w)

    def best_q(h: float | None) -> float:
        rss = np.array([solve(h, q)[1] for q in _SCAN])
        k = int(np.argmin(rss))
        lo, hi = math.log(_SCAN[max(k - 1, 0)]), math.log(_SCAN[min(k + 1, _SCAN.size - 1)])
        res = optimize.minimize_scalar(
            lambda t: solve(h, math.exp(t))[1], bounds=(lo, hi), method="bounded", options={"xatol": 1e-10}
        )
        return float(math.exp(res.x))

    q = best_q(held)
    c, rss = solve(held, q)
    rate = 1.0 - q
    # Curvature over (c..., rate), scaled by the scatter (sigma as a floor).
    cols = [np.ones_like(m)] + ([] if held is None else [np.power(held, m)]) + [np.power(rate, m)]
    jac = np.column_stack([*cols, c[-1] * m * np.power(rate, np.maximum(m - 1.0, 0.0))])
    dof = m.size - jac.shape[1] - (0 if held is None else 1)  # a held rate was fitted too
    jw = jac * np.sqrt(w)[:, None]
    scale = rss / max(dof, 1)
    try:
        inv = np.linalg.inv(jw.T @ jw)
        cov = inv * max(scale_floor, scale)
    except np.linalg.LinAlgError:
        cov = np.full((jac.shape[1], jac.shape[1]), np.nan)
    if held is not None and math.isfinite(held_err) and held_err > 0:
        # The held rate's own error, carried by the change of this optimum.
        h = held_err
        up, down = [
            np.array([*solve(held + sgn * h, qq)[0], 1.0 - qq]) for sgn in (1, -1) for qq in [best_q(held + sgn * h)]
        ]
        grad = (up - down) / (2.0 * h)
        cov = cov + np.outer(grad, grad) * held_err**2
    # Degrees of freedom of the errors: those of the scatter when it sets them.
    error_dof = dof if scale > scale_floor else math.inf
    return ExpFit(
        tuple(float(v) for v in c), rate, tuple(tuple(float(v) for v in row) for row in cov), rss, dof, error_dof
    )
