"""The compiled groups of `_compact` and their decompositions in each gate
set: immutable once built, so one object per process serves every group of
a kind; a lock makes threads asking at once wait for the one build."""

from __future__ import annotations

import threading

from .._compact import CompactGroup22, CompactGroup44, GateSetDecompositions22, GateSetDecompositions44
from .gate_sets import default_gate_set, native
from .qubits import checked_qubits

TYPE_CHECKING = False  # typing.TYPE_CHECKING without loading typing
if TYPE_CHECKING:
    from collections.abc import Callable

    Compact = CompactGroup22 | CompactGroup44
    Decompositions = GateSetDecompositions22 | GateSetDecompositions44
    Built = Compact | Decompositions | tuple[tuple[int, ...], ...]

_BUILT: dict[object, Built] = {}
_BUILDING = threading.RLock()


def _once(key: object, build: Callable[[], Built]) -> Built:
    found = _BUILT.get(key)
    if found is None:
        with _BUILDING:
            found = _BUILT.get(key)
            if found is None:
                found = _BUILT[key] = build()
    return found


def order(num_qubits: int) -> int:
    """The number of elements of the one- or two-qubit group (24, 11520), without building it."""
    return (CompactGroup22 if checked_qubits(num_qubits) == 1 else CompactGroup44).order


def built(num_qubits: int) -> Compact:
    """The compiled group in its default gate set."""
    n = checked_qubits(num_qubits)
    group = _once(n, CompactGroup22 if n == 1 else CompactGroup44)
    assert isinstance(group, (CompactGroup22, CompactGroup44))
    return group


def in_set(num_qubits: int, gate_set: str) -> Decompositions:
    """The compiled group's elements decomposed in a non-default set."""

    def build() -> Decompositions:
        group = built(num_qubits)
        if isinstance(group, CompactGroup22):
            return GateSetDecompositions22(group, native(num_qubits, gate_set))
        return GateSetDecompositions44(group, native(num_qubits, gate_set))

    found = _once((num_qubits, gate_set), build)
    assert isinstance(found, (GateSetDecompositions22, GateSetDecompositions44))
    return found


def decompositions(num_qubits: int, gate_set: str) -> tuple[tuple[int, ...], ...]:
    """Every element's decomposition in a gate set, by group index."""

    n = checked_qubits(num_qubits)

    def build() -> tuple[tuple[int, ...], ...]:
        if gate_set == default_gate_set(n):
            group = built(num_qubits)
            lengths = group.decomposition_lengths.tolist()
            return tuple(tuple(row[:k]) for row, k in zip(group.decompositions.tolist(), lengths))
        found = in_set(num_qubits, gate_set)
        flat, offsets = found.gates.tolist(), found.offsets.tolist()
        return tuple(tuple(flat[offsets[i] : offsets[i + 1]]) for i in range(len(offsets) - 1))

    found = _once(("decompositions", num_qubits, gate_set), build)
    assert isinstance(found, tuple)
    return found
