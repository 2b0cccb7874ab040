"""The qubit counts the package serves: one and two, those of its two
Clifford groups. Every entry point checks a qubit count here."""

from __future__ import annotations

import sys

TYPE_CHECKING = False  # typing.TYPE_CHECKING without loading typing
if TYPE_CHECKING:
    from .gates import NumQubits


def is_num_qubits(x: object) -> bool:
    """1 or 2, as an int or a numpy integer (not a bool)."""
    numpy = sys.modules.get("numpy")  # a numpy integer exists only once numpy is loaded
    integral = type(x) is int or (numpy is not None and isinstance(x, numpy.integer))
    return integral and x in (1, 2)


def checked_qubits(num_qubits: object, what: str = "num_qubits") -> NumQubits:
    """`num_qubits` as 1 or 2 when it is one of them; NotAnInteger for a value
    of another type (1.0, True), ValueError for another int, naming `what`."""
    if not is_num_qubits(num_qubits):
        from .. import integers  # loads numpy, so only on the way to an error

        integers.integer(num_qubits, what)
        raise ValueError(f"{what} must be 1 or 2, not {num_qubits!r}")
    return 1 if num_qubits == 1 else 2
