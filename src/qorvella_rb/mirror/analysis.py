"""From Hamming distances to the mirror-RB decay and the error per layer.

Per circuit, with h_k the fraction of its N shots at Hamming distance k from
the target on n qubits (Proctor et al., PRL 129, 150502 (2022)):

    S = sum_k c_k h_k,  c_k = (-1/2)^k,     P = (4^n S - 1) / (4^n - 1)

(the polarisation: 1 for a perfect circuit, 0 for a uniformly random
outcome). The h_k of one circuit are multinomial, so the shot variance of S
is (sum_k c_k^2 pi_k - S^2) / N, their covariances included (the sum of
c_k^2 Var h_k alone understates it by about 1.8x when 90% of shots hit the
target); pi_k is taken at pseudocount-shrunk fractions, (counts + 1/(n+1)) /
(N + 1), so a circuit with every shot on its target still carries an error.

The mean polarisation at each depth d decays as A p^d; it is fitted by the
package's least-squares core with B held at 0 (a random outcome's
polarisation), each depth weighted by the inverse variance of its mean. That
variance is the circuits' shot variance plus their circuit-to-circuit spread
over their number k_d. A circuit's polarisation is a product over its layers,
each drawn at random, so the spread grows with the depth as

    Var_circuits(P_d) = M_d^2 (a + b d)     (M_d = A p^d)

and a and b (>= 0) are fitted to every depth's sample variance less its shot
variance at once, weighted by the variance of a sample variance of k_d - 1
degrees of freedom. With few circuits per depth, one depth's own sample
variance is a poor estimate of its spread (and the depths it happens to
understate pull the fit and shrink its error); the model pools all depths.
With one circuit per depth there is no spread to learn from: the shot
variances alone, and a warning. The error per layer is r = (4^n - 1)/4^n (1 - p). The
stated errors are the least-squares curvature's, scaled by the reduced
chi-square only when the depths miss the decay beyond chance (a 5% chi-square
test, as fit_decay's means). docs/mirror.md gives the stated error against the
seed-to-seed spread at 3, 5 and 8 circuits per depth.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from ..analysis.fit import MISFIT_LEVEL
from ..analysis.least_squares import search
from ..saved_files import plain
from .design import MirrorDesign
from .results import MirrorResults

FloatArray = npt.NDArray[np.float64]


def polarisations(num_qubits: int, distances: npt.ArrayLike) -> tuple[FloatArray, FloatArray]:
    """(P, Var P) per row of counts by Hamming distance 0..n (see the module)."""
    counts = np.asarray(distances, dtype=np.float64)
    n = num_qubits
    shots = counts.sum(axis=1)
    c = (-0.5) ** np.arange(n + 1)
    s = counts @ c / shots
    shrunk = (counts + 1.0 / (n + 1)) / (shots + 1.0)[:, None]
    s_shrunk = shrunk @ c
    var_s = np.maximum(shrunk @ (c * c) - s_shrunk**2, 0.0) / shots
    tail = 0.25**n  # 4^-n, exact for any n without forming 4^n
    scale = 1.0 / (1.0 - tail)
    return (s - tail) * scale, var_s * scale * scale


@dataclass(frozen=True)
class MirrorFit:
    """The decay A p^d of the mean polarisation and the error per layer r."""

    num_qubits: int
    p: float
    p_err: float
    A: float
    A_err: float
    r: float
    r_err: float
    depths: tuple[int, ...]
    mean_polarisations: tuple[float, ...]
    mean_errors: tuple[float, ...]
    reduced_chi2: float | None
    warnings: tuple[str, ...] = ()

    def model(self, depths: npt.ArrayLike) -> FloatArray:
        return np.asarray(self.A * np.power(self.p, np.asarray(depths, dtype=np.float64)), dtype=np.float64)

    def to_dict(self) -> dict[str, Any]:
        return {
            k: plain(getattr(self, k))
            for k in (
                "num_qubits",
                "p",
                "p_err",
                "A",
                "A_err",
                "r",
                "r_err",
                "depths",
                "mean_polarisations",
                "mean_errors",
                "reduced_chi2",
                "warnings",
            )
        }


def _spread_model(
    depth: FloatArray, k: FloatArray, excess: FloatArray, shot: FloatArray, level: FloatArray
) -> tuple[float, float]:
    """(a, b) >= 0 of the circuit-to-circuit variance level^2 (a + b d), from
    each depth's sample variance less its shot variance (`excess`), weighted
    by the inverse variance of a sample variance of k - 1 degrees of freedom
    under the model itself (a few passes from equal weights)."""
    from scipy.optimize import nnls  # type: ignore[import-untyped]

    used = k > 1
    x = np.column_stack([np.ones(int(used.sum())), depth[used]])
    y = excess[used] / level[used] ** 2
    a = b = 0.0
    weights = (k[used] - 1.0) / (1.0 + depth[used]) ** 2
    for _ in range(3):
        root = np.sqrt(weights)
        (a, b), _ = nnls(x * root[:, None], y * root)
        total = shot[used] / level[used] ** 2 + a + b * depth[used]
        weights = (k[used] - 1.0) / (2.0 * np.maximum(total, 1e-300) ** 2)
    return float(a), float(b)


def _per_depth(
    design: MirrorDesign, results: MirrorResults
) -> tuple[list[int], FloatArray, FloatArray, FloatArray, FloatArray]:
    """(depths, circuits, mean polarisation, sample variance (ddof 1; 0 for one
    circuit), mean shot variance) per distinct depth."""
    results.check(design)
    values, variances = polarisations(design.num_qubits, results.distances)
    depth = np.array([c.depth for c in design.circuits])
    ds = sorted(set(depth.tolist()))
    rows = []
    for d in ds:
        v = values[depth == d]
        rows.append((v.size, v.mean(), v.var(ddof=1) if v.size > 1 else 0.0, variances[depth == d].mean()))
    k, means, spread, shot = (np.array(col, dtype=np.float64) for col in zip(*rows))
    return ds, k, means, spread, shot


def depth_means(
    design: MirrorDesign, results: MirrorResults, levels: npt.ArrayLike | None = None
) -> tuple[list[int], FloatArray, FloatArray]:
    """(depths, mean polarisation, standard error of the mean) per distinct
    depth; the errors from the circuit-to-circuit model (see the module) at
    the polarisation `levels` per depth (default: the depths' means)."""
    ds, k, means, spread, shot = _per_depth(design, results)
    return ds, means, _mean_errors(ds, k, means, spread, shot, levels)[0]


def _mean_errors(
    ds: list[int],
    k: FloatArray,
    means: FloatArray,
    spread: FloatArray,
    shot: FloatArray,
    levels: npt.ArrayLike | None,
) -> tuple[FloatArray, float, float]:
    """(the means' standard errors, a, b) of the circuit-to-circuit model."""
    level = np.abs(np.asarray(means if levels is None else levels, dtype=np.float64))
    level = np.maximum(level, 1e-12)
    depth = np.array(ds, dtype=np.float64)
    if float(np.sum(k - 1.0)) < 2.0:
        return np.sqrt(shot / k), 0.0, 0.0  # no spread to learn from: the shots alone
    a, b = _spread_model(depth, k, spread - shot, shot, level)
    return np.sqrt((shot + level**2 * (a + b * depth)) / k), a, b


def fit_mirror(design: MirrorDesign, results: MirrorResults) -> MirrorFit:
    """The decay of the depths' mean polarisations and the error per layer (see the module)."""
    from scipy import stats  # type: ignore[import-untyped]

    ds, k, means, spread, shot = _per_depth(design, results)
    n = design.num_qubits
    warnings: list[str] = []
    if len(ds) < 2:
        raise ValueError(f"a decay needs at least 2 depths, not {ds}")
    m = np.array(ds, dtype=np.float64)
    levels: FloatArray | None = None
    for _ in range(2):  # the model's variance at the depths' means, then at the fitted decay
        errors = _mean_errors(ds, k, means, spread, shot, levels)[0]
        w = 1.0 / errors**2
        a, p, _, at_edge = search(m, means, w, b_bounds=(0.0, 0.0))
        levels = a * np.power(p, m)
    if at_edge:
        warnings.append("the fit's p lies at an end of (0, 1): the depths do not show the decay")
    # The curvature of A p^d in (A, p), weighted.
    j = np.column_stack([np.power(p, m), np.where(m > 0, a * m * np.power(p, np.maximum(m - 1.0, 0.0)), 0.0)])
    jw = j * np.sqrt(w)[:, None]
    residual = means - a * np.power(p, m)
    dof = len(ds) - 2
    chi2 = float(residual @ (w * residual)) / dof if dof > 0 else None
    try:
        cov = np.linalg.inv(jw.T @ jw)
    except np.linalg.LinAlgError:
        cov = np.full((2, 2), np.nan)
    if chi2 is not None and stats.chi2.sf(chi2 * dof, dof) < MISFIT_LEVEL:
        cov = cov * chi2  # the means miss the decay beyond chance
    if dof <= 0:
        warnings.append("two depths fit A and p exactly: the errors do not see the scatter about the decay")
    a_err, p_err = (math.sqrt(x) if x >= 0 else math.nan for x in np.diag(cov))
    if float(np.sum(k - 1.0)) < 2.0:
        warnings.append("one circuit per depth: the errors hold the shot noise alone, not the circuits' spread")
    if a >= 1.0 or a <= 0.0:
        warnings.append(f"A = {a:.3g} sits on a bound of [0, 1]")
    scale = 1.0 - 0.25**n
    return MirrorFit(
        n,
        float(p),
        float(p_err),
        float(a),
        float(a_err),
        scale * (1.0 - p),
        scale * float(p_err),
        tuple(ds),
        tuple(float(x) for x in means),
        tuple(float(x) for x in errors),
        chi2,
        tuple(warnings),
    )
