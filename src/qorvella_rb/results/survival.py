"""From measured counts to survival probabilities with their standard errors.

The estimate is the plain fraction counts/shots. Its binomial standard error
is taken at a pseudocount-shrunk probability, (counts + 1/2)/(shots + 1), so a
sequence that survived in every shot (or in none) still carries the error its
finite number of shots leaves, instead of an unearned zero.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from .arrays import FloatArray


def survival_from_counts(
    counts: Sequence[int] | npt.ArrayLike, shots: int | Sequence[int] | npt.ArrayLike
) -> tuple[FloatArray, FloatArray]:
    """Survival probabilities and their binomial standard errors.

    counts: how many shots of each sequence returned the start state.
    shots: shots per sequence, one number for all or one per sequence.
    Raises ValueError for non-integer, negative or inconsistent values.
    """
    c = np.asarray(counts)
    n = np.broadcast_to(np.asarray(shots), c.shape) if np.ndim(shots) == 0 else np.asarray(shots)
    for name, a in (("counts", c), ("shots", n)):
        if a.dtype == np.bool_ or not np.issubdtype(a.dtype, np.integer):
            raise ValueError(f"{name} must be integers, not {a.dtype}")
    if c.ndim != 1 or n.shape != c.shape:
        raise ValueError(f"counts and shots must be 1-d of the same size, not {c.shape} and {n.shape}")
    if np.any(n < 1):
        raise ValueError("every shot count must be at least 1")
    if np.any(c < 0) or np.any(c > n):
        raise ValueError("every count must lie in 0..shots")
    cf = c.astype(np.float64)
    nf = n.astype(np.float64)
    shrunk = (cf + 0.5) / (nf + 1.0)
    return cf / nf, np.sqrt(shrunk * (1.0 - shrunk) / nf)
