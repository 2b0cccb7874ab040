"""Plain arrays of RB outcomes (lengths, survivals and their standard
errors), checked as a decay fit needs them: finite, 1-d, of one size, at
least 3 distinct lengths and 4 points, positive standard errors."""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from .. import integers

IntArray = npt.NDArray[np.int64]  # lengths, counts, shots
FloatArray = npt.NDArray[np.float64]
ArrayLike = Sequence[float] | npt.ArrayLike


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


def checked_inputs(
    lengths: ArrayLike,
    survivals: ArrayLike,
    dimension: int,
    sigma: ArrayLike | None,
    *,
    fewest_lengths: int = 3,
    fewest_points: int = 4,
) -> tuple[FloatArray, FloatArray, FloatArray | None]:
    """The fit's inputs as float arrays; by default what A p^m + B needs
    (a random frame's fit, B fixed, needs 2 lengths and 2 points)."""
    integers.integer(dimension, "dimension (2 for one qubit, 4 for two)", 2)
    m = _checked_array("lengths", lengths)
    y = _checked_array("survivals", survivals)
    if m.size != y.size:
        raise ValueError(f"lengths and survivals differ in size: {m.size} lengths, {y.size} survivals")
    if np.any(m < 0):
        raise ValueError("lengths must not be negative")
    distinct = np.unique(m).size
    if distinct < fewest_lengths:
        raise ValueError(f"the fit needs at least {fewest_lengths} distinct lengths, got {distinct}")
    if m.size < fewest_points:
        raise ValueError(
            f"the fit needs at least {fewest_points} points"
            + (" (3 parameters and one to spare)" if fewest_points == 4 else "")
            + f", got {m.size}"
        )
    s = None
    if sigma is not None:
        s = _checked_array("sigma", sigma)
        if s.size != m.size:
            raise ValueError(f"sigma and survivals differ in size: {s.size} errors, {m.size} survivals")
        if np.any(s <= 0):
            raise ValueError("sigma must be positive: a zero standard error would give its point infinite weight")
    return m, y, s
