"""From measured counts to survival probabilities with their standard errors.

The estimate is the plain fraction counts/shots. Its binomial standard error
is taken at a pseudocount-shrunk probability, (counts + 1/2)/(shots + 1), so a
sequence that survived in every shot (or in none) still carries the error its
finite number of shots leaves, instead of an unearned zero.
"""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from .. import integers
from ..integers import NotAnInteger
from .arrays import FloatArray


def survival_from_counts(
    counts: Sequence[int] | npt.ArrayLike, shots: int | Sequence[int] | npt.ArrayLike
) -> tuple[FloatArray, FloatArray]:
    """Survival probabilities and their binomial standard errors.

    counts: how many shots of each sequence returned the start state.
    shots: shots per sequence, one number for all or one per sequence.
    Raises ValueError for non-integer, negative or inconsistent values.
    """
    # Lists by the integer rule (numpy would make [True, 6] or ["3"] numbers); arrays by their dtype below.
    if not isinstance(counts, np.ndarray) and np.ndim(counts) == 1:
        counts = np.array(_ints(counts, "counts"), dtype=np.int64)
    if not isinstance(shots, np.ndarray) and np.ndim(shots) == 1:
        shots = np.array(_ints(shots, "shots"), dtype=np.int64)
    elif integers.is_integer(shots):
        shots = integers.integer(shots, "shots", None, integers.INT64_MAX)
    c = np.asarray(counts)
    n = np.broadcast_to(np.asarray(shots), c.shape) if np.ndim(shots) == 0 else np.asarray(shots)
    for name, a in (("counts", c), ("shots", n)):
        if a.dtype == np.bool_ or not np.issubdtype(a.dtype, np.integer):
            raise NotAnInteger(f"{name} must be integers, not {a.dtype}")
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


def _ints(values: Sequence[int] | npt.ArrayLike, what: str) -> tuple[int, ...]:
    """By the integer rule, up to int64; the range in counts is checked below."""
    return integers.integer_list(values, what, None, integers.INT64_MAX)


def matches_counts(survivals: Sequence[float], counts: Sequence[int], shots: Sequence[int]) -> bool:
    """Whether stored survivals are their counts / shots (to the last bits of a
    float): results that hold both must not disagree."""
    return len(survivals) == len(counts) == len(shots) and all(
        math.isclose(p, c / s, abs_tol=1e-12) for p, c, s in zip(survivals, counts, shots)
    )
