# Types of qorvella_rb._compact, the companion package's compiled module,
# checked against the built module by `python -m mypy.stubtest
# qorvella_rb._compact` in `make stubtest`.
#
# Group indices are ints or numpy integers, 0..N-1: an index outside the group
# raises IndexError, a float or other non-integer TypeError. Index lists are
# sequences of indices or 1-D integer arrays.
from collections.abc import Sequence
from typing import ClassVar, SupportsIndex, final, type_check_only

import numpy as np
import numpy.typing as npt

_IndexList = Sequence[SupportsIndex] | npt.NDArray[np.integer]
_IndexLists = Sequence[_IndexList] | npt.NDArray[np.integer]
# gates (int32), gate offsets (int64, one more than the lists), recovery
# (int32), recovery offsets (int64): list i's gates are
# gates[gate_offsets[i]:gate_offsets[i + 1]], its recovery likewise.
_Batch = tuple[npt.NDArray[np.int32], npt.NDArray[np.int64], npt.NDArray[np.int32], npt.NDArray[np.int64]]

# The binding's metaclass of the classes below; not importable at run time.
@type_check_only
class _pybind11_type(type): ...

# What both groups answer; not a class at run time.
@type_check_only
class _CompactGroup(metaclass=_pybind11_type):
    order: ClassVar[int]  # N
    num_qubits: ClassVar[int]
    dimension: ClassVar[int]  # d
    gate_names: ClassVar[tuple[str, ...]]  # the native gates' names, by gate index
    # The native gates as defined, [k][row][column]: X/2 = exp(-i pi X / 4),
    # "A B" = A on qubit 0 (the more significant bit) and B on qubit 1. Their
    # elements' matrices are these in canonical phase (Y as -iY).
    gate_matrices: ClassVar[tuple[tuple[tuple[complex, ...], ...], ...]]

    # Enumerates the group (about 0.1 s for two qubits), the GIL released.
    def __init__(self) -> None: ...
    @property
    def identity(self) -> int: ...
    # Group index of each native gate, by gate index.
    @property
    def gate_elements(self) -> list[int]: ...
    def product(self, a: SupportsIndex, b: SupportsIndex, /) -> int: ...
    def inverse(self, i: SupportsIndex, /) -> int: ...
    def decomposition(self, i: SupportsIndex, /) -> list[int]: ...
    def sequence_and_recovery(self, indices: _IndexList, /) -> tuple[list[int], list[int]]: ...
    # A 2-D integer array (one list per row) or a sequence of index lists;
    # the GIL is released while the sequences are built.
    def sequences_and_recoveries(self, index_lists: _IndexLists, /) -> _Batch: ...
    # The same batch as one (gates, recovery) pair of tuples per list.
    def sequence_tuples(self, index_lists: _IndexLists, /) -> list[tuple[tuple[int, ...], tuple[int, ...]]]: ...
    # Read-only views of the group's own storage.
    @property
    def inverse_table(self) -> npt.NDArray[np.int32]: ...  # (N,)
    @property
    def gate_table(self) -> npt.NDArray[np.int32]: ...  # (N, G): [a, g] = M_a x gate g
    @property
    def matrices(self) -> npt.NDArray[np.complex128]: ...  # (N, d, d): [k, row, column]
    @property
    def decompositions(self) -> npt.NDArray[np.int32]: ...  # (N, slots), -1 after the length
    @property
    def decomposition_lengths(self) -> npt.NDArray[np.int32]: ...  # (N,)

@final
class CompactGroup22(_CompactGroup): ...

@final
class CompactGroup44(_CompactGroup): ...

# Every gate-set name for that many qubits (1 or 2), the default first.
def gate_set_choices(num_qubits: int) -> list[str]: ...

@final
class GateSet(metaclass=_pybind11_type):
    # ValueError naming the choices for an unknown name or number of qubits.
    def __init__(self, num_qubits: int, name: str) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def num_qubits(self) -> int: ...
    @property
    def is_default(self) -> bool: ...
    @property
    def gate_names(self) -> list[str]: ...
    # "identity", "pulse", "virtual" or "two_qubit", by gate index.
    @property
    def gate_roles(self) -> list[str]: ...
    # (operation, package qubits, angles in radians), by gate index.
    @property
    def played(self) -> list[tuple[str, tuple[int, ...], tuple[float, ...]]]: ...
    @property
    def unitaries(self) -> npt.NDArray[np.complex128]: ...  # (G, d, d): [g, row, column]

# What both decomposition tables answer; not a class at run time.
@type_check_only
class _GateSetDecompositions(metaclass=_pybind11_type):
    @property
    def gate_set(self) -> GateSet: ...
    # Group index of each gate of the set, by gate index.
    @property
    def gate_elements(self) -> list[int]: ...
    def decomposition(self, i: SupportsIndex, /) -> list[int]: ...
    # (two-qubit gates, pulses, virtual Z rotations) of the decomposition.
    def cost(self, i: SupportsIndex, /) -> tuple[int, int, int]: ...
    def sequence_and_recovery(self, indices: _IndexList, /) -> tuple[list[int], list[int]]: ...
    def sequences_and_recoveries(self, index_lists: _IndexLists, /) -> _Batch: ...
    def sequence_tuples(self, index_lists: _IndexLists, /) -> list[tuple[tuple[int, ...], tuple[int, ...]]]: ...
    @property
    def gate_table(self) -> npt.NDArray[np.int32]: ...  # (N, G): [a, g] = M_a x gate g
    # Every decomposition, flat: element i's at gates[offsets[i]:offsets[i + 1]].
    @property
    def gates(self) -> npt.NDArray[np.int32]: ...
    @property
    def offsets(self) -> npt.NDArray[np.int32]: ...  # (N + 1,)
    @property
    def costs(self) -> npt.NDArray[np.int32]: ...  # (N, 3), as cost()

# The group's own decompositions for the default set (unless minimal), the
# minimal ones for every other set; the group must be for as many qubits.
@final
class GateSetDecompositions22(_GateSetDecompositions):
    def __init__(self, group: CompactGroup22, gate_set: GateSet, *, minimal: bool = False) -> None: ...

@final
class GateSetDecompositions44(_GateSetDecompositions):
    def __init__(self, group: CompactGroup44, gate_set: GateSet, *, minimal: bool = False) -> None: ...
