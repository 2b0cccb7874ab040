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
polarisation), each depth weighted by the inverse variance of its mean:
the spread of its circuits' polarisations over their number (circuit-to-circuit
variation and shots together), or the shot variances alone for a depth of one
circuit. The error per layer is r = (4^n - 1)/4^n (1 - p). The stated errors
are the least-squares curvature's, scaled up by the reduced chi-square when the
depths scatter more than their errors say. Checked against the spread of p over
300 seeds (4 qubits, 6 depths, 1000 shots): 1.09x the mean stated error with 8
circuits per depth, 1.47x with 3 (a warning says so below 6).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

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


def depth_means(design: MirrorDesign, results: MirrorResults) -> tuple[list[int], FloatArray, FloatArray]:
    """(depths, mean polarisation, standard error of the mean) per distinct depth."""
    results.check(design)
    values, variances = polarisations(design.num_qubits, results.distances)
    depth = np.array([c.depth for c in design.circuits])
    ds = sorted(set(depth.tolist()))
    means, errors = [], []
    for d in ds:
        at = depth == d
        v, k = values[at], int(at.sum())
        shot = float(variances[at].mean()) / k
        spread = float(v.var(ddof=1)) / k if k > 1 else 0.0
        means.append(float(v.mean()))
        errors.append(math.sqrt(max(spread, shot)))  # the spread holds the shot noise; the floor guards few circuits
    return ds, np.array(means), np.array(errors)


def fit_mirror(design: MirrorDesign, results: MirrorResults) -> MirrorFit:
    """The decay of the depths' mean polarisations and the error per layer (see the module)."""
    ds, means, errors = depth_means(design, results)
    n = design.num_qubits
    warnings: list[str] = []
    if len(ds) < 2:
        raise ValueError(f"a decay needs at least 2 depths, not {ds}")
    m = np.array(ds, dtype=np.float64)
    w = 1.0 / errors**2
    a, p, _, at_edge = search(m, means, w, b_bounds=(0.0, 0.0))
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
    if chi2 is not None and chi2 > 1.0:
        cov = cov * chi2
    if dof <= 0:
        warnings.append("two depths fit A and p exactly: the errors do not see the scatter about the decay")
    a_err, p_err = (math.sqrt(x) if x >= 0 else math.nan for x in np.diag(cov))
    fewest = min(int(sum(c.depth == d for c in design.circuits)) for d in ds)
    if fewest < 6:
        # Checked by seed-to-seed runs: the errors match the spread at 8 circuits per
        # depth and understate it 1.5x at 3 (few circuits estimate their spread poorly).
        warnings.append(
            f"{fewest} circuits at a depth: the errors understate the seed-to-seed spread (by 1.5x at 3); "
            "use 8 or more samples per depth"
        )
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
