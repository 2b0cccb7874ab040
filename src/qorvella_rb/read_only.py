"""Arrays the package hands out and keeps: their values in immutable bytes.

A read-only flag alone can be set back by anyone holding the array or the
array it views, and a write there would change what every later caller gets.
"""

from __future__ import annotations

# numpy loads at the first call: modules that import this one at their top
# may be ones that a built-in group loads without numpy.
TYPE_CHECKING = False  # typing.TYPE_CHECKING without loading typing
if TYPE_CHECKING:
    from typing import Any

    import numpy.typing as npt


def read_only(a: npt.ArrayLike) -> npt.NDArray[Any]:
    """`a`'s values in a new array, a view of immutable bytes: neither it, nor
    any view of it, nor its base can be made writeable."""
    import numpy as np

    values = np.asarray(a)
    return np.frombuffer(values.tobytes(), dtype=values.dtype).reshape(values.shape)
