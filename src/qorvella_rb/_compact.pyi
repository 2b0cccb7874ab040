"""The one- and two-qubit Clifford groups built in process (qorvella_rb's compiled part)."""
from collections.abc import Sequence
from typing import ClassVar, SupportsIndex

import numpy as np
import numpy.typing as npt

IndexList = Sequence[SupportsIndex] | npt.NDArray[np.integer]
IndexLists = Sequence[IndexList] | npt.NDArray[np.integer]
Batch = tuple[npt.NDArray[np.int32], npt.NDArray[np.int64], npt.NDArray[np.int32], npt.NDArray[np.int64]]


class _CompactGroup:
    """The methods both groups share; not a runtime class."""

    order: ClassVar[int]
    num_qubits: ClassVar[int]
    dimension: ClassVar[int]

    def __init__(self) -> None: ...
    @property
    def identity(self) -> int: ...
    @property
    def gate_elements(self) -> list[int]: ...
    def product(self, a: SupportsIndex, b: SupportsIndex, /) -> int: ...
    def inverse(self, i: SupportsIndex, /) -> int: ...
    def decomposition(self, i: SupportsIndex, /) -> list[int]: ...
    def sequence_and_recovery(self, indices: IndexList, /) -> tuple[list[int], list[int]]: ...
    def sequences_and_recoveries(self, index_lists: IndexLists, /) -> Batch: ...
    @property
    def inverse_table(self) -> npt.NDArray[np.int32]: ...
    @property
    def gate_table(self) -> npt.NDArray[np.int32]: ...
    @property
    def matrices(self) -> npt.NDArray[np.complex128]: ...
    @property
    def decompositions(self) -> npt.NDArray[np.int32]: ...
    @property
    def decomposition_lengths(self) -> npt.NDArray[np.int32]: ...


class CompactGroup22(_CompactGroup):
    """The 24-element single-qubit group."""


class CompactGroup44(_CompactGroup):
    """The 11520-element two-qubit group."""
