"""The standard RB fit: survival = A p^m + B, with the error per Clifford
r = (1 - p)(d - 1)/d.

Written for the purpose, numpy only: for a fixed p the model is linear in A
and B, so they follow by least squares and only p is searched (a log-spaced
scan of 1 - p, then golden-section refinement of the best bracket). This
cannot diverge or depend on a start value. Standard errors come from the
Jacobian at the optimum with the residual variance RSS / (n - 3).
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

FloatArray = npt.NDArray[np.float64]

_SCAN = np.geomspace(1e-7, 1.0 - 1e-9, 601)  # values of 1 - p
_GOLDEN = (math.sqrt(5.0) - 1.0) / 2.0


@dataclass(frozen=True)
class DecayFit:
    p: float
    p_err: float
    A: float
    A_err: float
    B: float
    B_err: float
    r: float      # error per Clifford, (1 - p)(d - 1)/d
    r_err: float
    dimension: int
    rss: float    # residual sum of squares


def _linear_part(m: FloatArray, y: FloatArray, p: float) -> tuple[float, float, float]:
    x = np.power(p, m)
    design = np.column_stack([x, np.ones_like(x)])
    (a, b), *_ = np.linalg.lstsq(design, y, rcond=None)
    resid = y - (a * x + b)
    return float(a), float(b), float(resid @ resid)


def fit_decay(lengths: Sequence[float], survivals: Sequence[float], dimension: int) -> DecayFit:
    """Fits A p^m + B to (length, survival) points, one point per sequence or
    per length mean. Needs at least 3 distinct lengths and 4 points; 0 < p < 1.

    dimension: 2 for one qubit, 4 for two.
    """
    m = np.asarray(lengths, dtype=np.float64)
    y = np.asarray(survivals, dtype=np.float64)
    if m.shape != y.shape or m.ndim != 1:
        raise ValueError("lengths and survivals must be 1-d sequences of the same size")
    if len(np.unique(m)) < 3 or m.size < 4:
        raise ValueError("the fit needs at least 3 distinct lengths and 4 points")
    if dimension < 2:
        raise ValueError("dimension must be at least 2")

    rss_scan = [_linear_part(m, y, 1.0 - q)[2] for q in _SCAN]
    k = int(np.argmin(rss_scan))
    lo, hi = _SCAN[max(k - 1, 0)], _SCAN[min(k + 1, _SCAN.size - 1)]
    # Golden-section search on q = 1 - p inside the bracket around the scan's best.
    c = hi - _GOLDEN * (hi - lo)
    e = lo + _GOLDEN * (hi - lo)
    fc, fe = _linear_part(m, y, 1.0 - c)[2], _linear_part(m, y, 1.0 - e)[2]
    for _ in range(200):
        if hi - lo <= 1e-15 + 1e-12 * hi:
            break
        if fc < fe:
            hi, e, fe = e, c, fc
            c = hi - _GOLDEN * (hi - lo)
            fc = _linear_part(m, y, 1.0 - c)[2]
        else:
            lo, c, fc = c, e, fe
            e = lo + _GOLDEN * (hi - lo)
            fe = _linear_part(m, y, 1.0 - e)[2]
    q = float(min((rss_scan[k], _SCAN[k]), (fc, c), (fe, e))[1])
    p = 1.0 - q
    a, b, rss = _linear_part(m, y, p)

    # Covariance of (A, B, p) from the Jacobian of the model.
    jac = np.column_stack([np.power(p, m), np.ones_like(m), a * m * np.power(p, m - 1.0)])
    dof = m.size - 3
    sigma2 = rss / dof if dof > 0 else 0.0
    try:
        cov = sigma2 * np.linalg.inv(jac.T @ jac)
        errs = np.sqrt(np.clip(np.diag(cov), 0.0, None))
    except np.linalg.LinAlgError:
        errs = np.full(3, math.inf)
    scale = (dimension - 1) / dimension
    return DecayFit(p=p, p_err=float(errs[2]), A=a, A_err=float(errs[0]), B=b, B_err=float(errs[1]),
                    r=(1.0 - p) * scale, r_err=float(errs[2]) * scale, dimension=dimension, rss=rss)
