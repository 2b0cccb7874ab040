"""The package's one rule for integer arguments: group indices, gate indices,
counts, lengths and seeds.

Accepted: a Python int or a numpy integer scalar (and, for lists, a sequence
of them or a 1-d numpy integer array). Refused with `NotAnInteger` (a
TypeError): bool, float, str, Decimal, Fraction, 0-d arrays and anything
else, even when it holds a whole number, so that `[1.7]` or `True` is never
taken as an integer. Out of range: ValueError, or IndexError for a group or
gate index outside its group or gate set.

Counts and lengths stop at 2**63 - 1: every one of them ends up in an int64
array, and a larger one would overflow there long after it was accepted.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping
from typing import Any, Final

import numpy as np

INT64_MAX: Final = 2**63 - 1


class NotAnInteger(TypeError, ValueError):
    """A value that must be an integer is of another type.

    A TypeError; also a ValueError, the type these arguments were refused with
    before this rule existed, so that callers catching ValueError still do."""


def is_integer(x: object) -> bool:
    """A Python int or a numpy integer scalar, not a bool."""
    return isinstance(x, (int, np.integer)) and not isinstance(x, (bool, np.bool_))


def integer(x: Any, what: str, minimum: int | None = None, maximum: int | None = None) -> int:
    """`x` as a Python int: NotAnInteger unless `is_integer(x)`, ValueError
    outside minimum..maximum (either bound may be None)."""
    if not is_integer(x):
        raise NotAnInteger(f"{what} must be an int, not {_short(x)}")
    value = int(x)
    if (minimum is not None and value < minimum) or (maximum is not None and value > maximum):
        raise ValueError(f"{what} must be {_range(minimum, maximum)}, not {value}")
    return value


def count(x: Any, what: str, minimum: int = 0) -> int:
    """A number of things (shots, samples, resamples): minimum..2**63 - 1."""
    return integer(x, what, minimum, INT64_MAX)


def length(x: Any, what: str = "length") -> int:
    """A sequence length in Cliffords: 0..2**63 - 1."""
    return integer(x, what, 0, INT64_MAX)


def seed(x: Any, what: str = "seed") -> int:
    """A generator seed: any non-negative int."""
    return integer(x, what, 0)


def is_seed(x: object) -> bool:
    """Whether a value read from a file is a seed `seed` takes (a saved seed
    loads whenever it could be given)."""
    return in_range(x, 0, None)


def physical_qubit(x: Any, what: str = "a physical qubit") -> int:
    """A device's qubit number: 0..2**63 - 1, as every saved file holds it."""
    return integer(x, what, 0, INT64_MAX)


def is_physical_qubit(x: object) -> bool:
    """Whether a value read from a file is a qubit `physical_qubit` takes."""
    return in_range(x, 0, INT64_MAX)


def group_index(x: Any, order: int, what: str = "group index") -> int:
    """A Clifford's index in a group of `order` elements (IndexError outside)."""
    value = integer(x, what)
    if not 0 <= value < order:
        raise IndexError(f"{what} {value} is outside 0..{order - 1}")
    return value


def gate_index(x: Any, num_gates: int, what: str = "gate index") -> int:
    """A native gate's index in a set of `num_gates` gates (IndexError outside)."""
    value = integer(x, what)
    if not 0 <= value < num_gates:
        raise IndexError(f"{what} {value} is outside 0..{num_gates - 1}")
    return value


def integer_list(values: Any, what: str, minimum: int | None = None, maximum: int | None = None) -> tuple[int, ...]:
    """A 1-d list of integers (a sequence of them or an integer array) as a
    tuple of Python ints, each checked as by `integer`."""
    if isinstance(values, np.ndarray):
        if values.ndim != 1:
            raise NotAnInteger(f"{what} must be a 1-d list of ints, not a {values.ndim}-d array")
        if values.size and values.dtype.kind not in "iu":
            raise NotAnInteger(f"{what} must be ints, not an array of {values.dtype}")
        items: Iterable[Any] = values.tolist()
    elif isinstance(values, (str, bytes, bytearray, Mapping)) or not isinstance(values, Iterable):
        # A mapping iterates as its keys: no list of its values or of anything else.
        raise NotAnInteger(f"{what} must be a list of ints, not {_short(values)}")
    else:
        items = values
    out = []
    for k, x in enumerate(items):
        out.append(integer(x, f"{what}[{k}]", minimum, maximum))
    return tuple(out)


def lengths(values: Any, what: str = "lengths") -> tuple[int, ...]:
    """Sequence lengths: a 1-d list of ints in 0..2**63 - 1."""
    return integer_list(values, what, 0, INT64_MAX)


def counts(values: Any, what: str, minimum: int = 0) -> tuple[int, ...]:
    """Counts (per-sequence shots, survivals counted): ints in minimum..2**63 - 1."""
    return integer_list(values, what, minimum, INT64_MAX)


def in_range(x: object, minimum: int | None = None, maximum: int | None = INT64_MAX) -> bool:
    """Whether a value read from a file is an int (not bool) in minimum..maximum;
    the default maximum keeps it inside int64."""
    return (
        isinstance(x, int)
        and not isinstance(x, bool)
        and (minimum is None or x >= minimum)
        and (maximum is None or x <= maximum)
    )


def _range(minimum: int | None, maximum: int | None) -> str:
    if maximum is None:
        return "an int" if minimum is None else f"an int of at least {minimum}"
    if minimum is None:
        return f"an int of at most {maximum}"
    return f"an int in {minimum}..{maximum}"


def _short(value: object) -> str:
    try:
        text = f"{value!r} ({type(value).__name__})"
    except Exception:  # a hostile __repr__ must not replace the real error
        text = f"a {type(value).__name__}"
    return text if len(text) <= 80 else text[:77] + "..."
