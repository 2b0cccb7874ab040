"""The least-squares core of the decay fit, survival = A p^m + B: for a
fixed p the model is linear in A and B, so they follow by weighted least
squares (held in their physical bounds) and only p is searched over (0, 1),
by a log-spaced scan of 1 - p and golden-section refinement of the best
bracket; then the curvature at the optimum. It runs on the mean survival at
each distinct length with its total weight (same optimum and curvature as
every point), binned when the lengths are very many."""

from __future__ import annotations

import math

import numpy as np

from ..results.arrays import FloatArray

_SCAN = np.geomspace(1e-7, 1.0 - 1e-9, 601)  # values of 1 - p
_GOLDEN = (math.sqrt(5.0) - 1.0) / 2.0
# Physical ranges of the amplitude and offset (as Qiskit Experiments bounds
# them); p is searched inside (0, 1).
A_BOUNDS = (0.0, 1.0)
B_BOUNDS = (0.0, 1.0)
# Distinct lengths beyond which the scan runs on binned lengths (_binned).
_SCAN_LENGTHS = 2048
# Rows of the scan taken at once: bounds the scan's memory for data of many
# distinct lengths.
_SCAN_CELLS = 1 << 20


def grouped(m: FloatArray, y: FloatArray, w: FloatArray) -> tuple[FloatArray, FloatArray, FloatArray]:
    """Distinct lengths, the weighted mean survival at each and its total
    weight. The model is one value per length, so the weighted residual sum
    of squares is the within-length part (fixed) plus that of the means under
    their total weights: the fit of the means has the same optimum and the
    same curvature as the fit of every point, at the cost of the lengths."""
    lengths, where = np.unique(m, return_inverse=True)
    total = np.bincount(where, w)
    unweighted = np.bincount(where) > 0
    with np.errstate(divide="ignore", invalid="ignore"):
        means = np.where(total > 0, np.bincount(where, w * y) / total, np.bincount(where, y) / unweighted)
    return lengths, means, total


def _binned(m: FloatArray, y: FloatArray, w: FloatArray, bins: int) -> tuple[FloatArray, FloatArray, FloatArray]:
    """Sorted lengths in `bins` runs of equal size: each run's weighted mean
    length and survival and its total weight."""
    starts = np.linspace(0, m.size, bins + 1).astype(np.intp)[:-1]
    total = np.add.reduceat(w, starts)
    count = np.diff(np.append(starts, m.size)).astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        lengths = np.where(total > 0, np.add.reduceat(w * m, starts) / total, np.add.reduceat(m, starts) / count)
        means = np.where(total > 0, np.add.reduceat(w * y, starts) / total, np.add.reduceat(y, starts) / count)
    return lengths, means, total


def _box_parts(
    x: FloatArray, y: FloatArray, w: FloatArray, b_bounds: tuple[float, float] = B_BOUNDS
) -> tuple[FloatArray, FloatArray, FloatArray]:
    """A, B and the weighted RSS for each row of x = p^m (one row per p),
    with A in A_BOUNDS and B in b_bounds: the unconstrained least-squares
    optimum where it lies in the box, else the best of the box's four edges
    (each a one-parameter fit, clipped), which is where a convex quadratic
    has its optimum over a box when not inside. Centred sums keep the slope
    accurate when p^m barely changes; every RSS is summed from residuals,
    since one taken from the sums would lose the digits that tell nearly
    flat fits apart."""
    wsum = float(w.sum())
    xm = (x @ w) / wsum
    ym = float(w @ y) / wsum
    xc = x - xm[:, None]
    sxx = (xc * xc) @ w
    sxy = xc @ (w * (y - ym))
    sx2 = (x * x) @ w
    with np.errstate(divide="ignore", invalid="ignore"):
        a0 = np.where(sxx > 0, sxy / sxx, 0.0)
        b0 = ym - a0 * xm
        # Edges: A held at either bound (B fitted), or B held (A fitted).
        a_of_b = [np.where(sx2 > 0, (x @ (w * (y - bb))) / sx2, 0.0) for bb in b_bounds]
    candidates = [(a0, b0)]
    candidates += [(np.full_like(xm, aa), np.clip(ym - aa * xm, *b_bounds)) for aa in A_BOUNDS]
    candidates += [(np.clip(ab, *A_BOUNDS), np.full_like(xm, bb)) for ab, bb in zip(a_of_b, b_bounds)]
    inside = (a0 >= A_BOUNDS[0]) & (a0 <= A_BOUNDS[1]) & (b0 >= b_bounds[0]) & (b0 <= b_bounds[1])
    rss = np.empty((len(candidates), x.shape[0]))
    for k, (a, b) in enumerate(candidates):
        r = y[None, :] - a[:, None] * x - b[:, None]
        rss[k] = (r * r) @ w
    rss[0] = np.where(inside, rss[0], np.inf)
    rss[1:, inside] = np.inf
    best = np.argmin(rss, axis=0)
    cols = np.arange(x.shape[0])
    a_best = np.stack([a for a, _ in candidates])[best, cols]
    b_best = np.stack([b for _, b in candidates])[best, cols]
    return a_best, b_best, rss[best, cols]


def _profile(
    m: FloatArray, y: FloatArray, w: FloatArray, q: FloatArray, b_bounds: tuple[float, float] = B_BOUNDS
) -> tuple[FloatArray, FloatArray, FloatArray]:
    """_box_parts for each value of 1 - p in `q`, in row blocks of bounded size."""
    rows = max(1, _SCAN_CELLS // max(m.size, 1))
    log_p = np.log1p(-q)
    parts = [_box_parts(np.exp(log_p[i : i + rows, None] * m[None, :]), y, w, b_bounds) for i in range(0, q.size, rows)]
    return tuple(np.concatenate([p[k] for p in parts]) for k in range(3))  # type: ignore[return-value]


def search(
    m: FloatArray, y: FloatArray, w: FloatArray, tol: float = 1e-12, b_bounds: tuple[float, float] = B_BOUNDS
) -> tuple[float, float, float, bool]:
    """(A, p, B, at_edge): the least-squares optimum with p in (0, 1) and A, B
    in their bounds (B in `b_bounds`: (0, 0) fits A p^m alone), 1 - p to `tol` relative. Works on the length means
    (grouped), so its cost and memory follow the distinct lengths."""
    m, y, w = grouped(m, y, w)
    if m.size <= _SCAN_LENGTHS:
        rss_scan = _profile(m, y, w, _SCAN, b_bounds)[2]
        k = int(np.argmin(rss_scan))
        lo, hi = float(_SCAN[max(k - 1, 0)]), float(_SCAN[min(k + 1, _SCAN.size - 1)])
    else:
        # Very many distinct lengths: the scan, which only brackets the
        # optimum, runs on the means of runs of neighbouring lengths, and the
        # bracket is widened to make up for the approximation.
        rss_scan = _profile(*_binned(m, y, w, _SCAN_LENGTHS), _SCAN, b_bounds)[2]
        k = int(np.argmin(rss_scan))
        lo, hi = float(_SCAN[max(k - 4, 0)]), float(_SCAN[min(k + 4, _SCAN.size - 1)])
        rss_scan = np.full(_SCAN.size, np.inf)

    w_sum = float(w.sum())
    y_mean = float(w @ y) / w_sum
    w_yc = w * (y - y_mean)

    def rss(q: float) -> float:
        # _box_parts for one p in few numpy calls (the refinement's cost),
        # falling back to it when the optimum leaves the bounds.
        x = np.exp(m * math.log1p(-q))
        xm = float(x @ w) / w_sum
        xc = x - xm
        sxx = float((xc * xc) @ w)
        a = float(xc @ w_yc) / sxx if sxx > 0 else 0.0
        b = y_mean - a * xm
        if A_BOUNDS[0] <= a <= A_BOUNDS[1] and b_bounds[0] <= b <= b_bounds[1]:
            r = y - a * x - b
            return float((r * r) @ w)
        return float(_box_parts(x[None, :], y, w, b_bounds)[2][0])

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
    a, b, _ = _box_parts(np.power(1.0 - q, m)[None, :], y, w, b_bounds)
    # The refinement ran into an end of the range: no minimum inside (0, 1).
    at_edge = bool(q < _SCAN[0] * (1.0 + 1e-6) or q > _SCAN[-1] - 1e-6)
    return float(a[0]), 1.0 - q, float(b[0]), at_edge


def model(m: FloatArray, a: float, p: float, b: float) -> FloatArray:
    return np.asarray(a * np.power(p, m) + b, dtype=np.float64)


def jacobian(m: FloatArray, a: float, p: float, b: float) -> FloatArray:
    pm = np.power(p, m)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        dp = np.where(m > 0, a * m * np.power(p, m - 1.0), 0.0)
    return np.column_stack([pm, dp, np.ones_like(m)])


def curvature_inverse(m: FloatArray, w: FloatArray, a: float, p: float, b: float) -> FloatArray | None:
    """(J^T W J)^-1 at (A, p, B), over the length means with their total
    weights (the same matrix as over every point); None when singular."""
    j = jacobian(m, a, p, b) * np.sqrt(w)[:, None]
    if not np.all(np.isfinite(j)):
        return None
    _, sv, vt = np.linalg.svd(j, full_matrices=False)
    if sv.size < 3 or not sv[-1] > sv[0] * 1e-13:
        return None
    return np.asarray((vt.T / (sv * sv)) @ vt, dtype=np.float64)
