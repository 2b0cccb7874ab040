"""The native gates of both groups as numpy matrices, with names for look-ups.

A gate sequence stands for the matrix product of its gates in list order,
the first gate leftmost, exactly as the module's decompositions and checkers
read it.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Final, Literal

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from Qorvella import Generator22Enum as Generator22Enum  # also the groups' (group.py)
else:
    try:
        from Qorvella import Generator22Enum
    except ModuleNotFoundError as missing:
        if missing.name != "Qorvella":
            raise

        # Only CPython 3.13 has the Qorvella module; elsewhere no value is one
        # of its enum members, and this class, never instantiated, says so.
        class Generator22Enum:
            pass


from .. import integers
from .._compact import CompactGroup22, CompactGroup44
from .qubits import checked_qubits

NumQubits = Literal[1, 2]
ComplexMatrix = npt.NDArray[np.complex128]
# A native gate named by its index, its name, or (one qubit) its enum member.
GateLike = int | str | Generator22Enum

# The groups' gate names and matrices (as defined, before any phase is
# normalised), as the compiled module holds them, by gate index.
NAMES_1Q: Final = CompactGroup22.gate_names
NAMES_2Q: Final = CompactGroup44.gate_names
_GATES_1Q: Final = tuple(np.array(m, dtype=np.complex128) for m in CompactGroup22.gate_matrices)
_GATES_2Q: Final = tuple(np.array(m, dtype=np.complex128) for m in CompactGroup44.gate_matrices)

# A two-qubit single-qubit gate is named by its two factors, the one on the
# more significant qubit (qubit 0) first ("X/2 I"): gate index -> the factors'
# one-qubit gate indices. The identity and CZ have one word.
FACTORS_2Q: Final = {
    k: (NAMES_1Q.index(a), NAMES_1Q.index(b))
    for k, (a, _, b) in enumerate(name.partition(" ") for name in NAMES_2Q)
    if b
}
CZ: Final = NAMES_2Q.index("CZ")


def gate_names(num_qubits: NumQubits) -> tuple[str, ...]:
    """Names of the native gates, by gate index."""
    return NAMES_1Q if checked_qubits(num_qubits) == 1 else NAMES_2Q


def gate_index(num_qubits: NumQubits, gate: GateLike) -> int:
    """Gate index of a native gate given by index, name or Generator22Enum member.

    Raises ValueError for an unknown name and IndexError for an index outside the gate set.
    """
    names = gate_names(num_qubits)
    if isinstance(gate, Generator22Enum):
        if num_qubits != 1:
            raise ValueError(f"{gate.name} is a single-qubit gate")
        return int(gate.value)
    if isinstance(gate, str):
        try:
            return names.index(gate)
        except ValueError:
            raise ValueError(f"unknown gate name {gate!r}; the gates are {', '.join(names)}") from None
    if not integers.is_integer(gate):
        raise integers.NotAnInteger(f"a gate is an int, a name or a Generator22Enum member, not {type(gate).__name__}")
    return integers.gate_index(gate, len(names))


def gate_matrix(num_qubits: NumQubits, gate: GateLike) -> ComplexMatrix:
    """The gate's unitary (a new array); two-qubit gate A⊗B means A acts on qubit 0,
    the more significant bit of the basis-state index."""
    k = gate_index(num_qubits, gate)
    return (_GATES_1Q if num_qubits == 1 else _GATES_2Q)[k].copy()


def sequence_matrix(num_qubits: NumQubits, gates: list[int] | tuple[int, ...]) -> ComplexMatrix:
    """Matrix product of a gate sequence, the first gate leftmost."""
    d = 2 ** checked_qubits(num_qubits)
    table = _GATES_1Q if num_qubits == 1 else _GATES_2Q
    product = np.eye(d, dtype=np.complex128)
    for g in gates:
        product = product @ table[gate_index(num_qubits, g)]
    return product


def acted_qubits(num_qubits: NumQubits, gate: GateLike) -> tuple[int, ...]:
    """Qubits a gate changes: () for the identity, both for CZ, else the one it turns."""
    k = gate_index(num_qubits, gate)
    if k == 0:
        return ()
    if num_qubits == 1:
        return (0,)
    if k == CZ:
        return (0, 1)
    a, _ = FACTORS_2Q[k]
    return (0,) if a != 0 else (1,)


def equal_up_to_phase(a: ComplexMatrix, b: ComplexMatrix, tol: float = 1e-8) -> bool:
    """True when unitaries a and b differ only by a global phase: |tr(a^dagger b)| / d = 1."""
    a = np.asarray(a, dtype=np.complex128)
    b = np.asarray(b, dtype=np.complex128)
    if a.shape != b.shape:
        return False
    return bool(abs(abs(np.vdot(a, b)) / a.shape[0] - 1.0) < tol)
