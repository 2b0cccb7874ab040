"""The gates of a set, by gate index: each gate's name, what it costs when
played, the operation that plays it and its unitary (see gate_sets for the
sets)."""

from __future__ import annotations

import functools
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Literal

from ..read_only import read_only
from .gate_sets import checked_gate_set, default_gate_set, native

if TYPE_CHECKING:
    from .gates import ComplexMatrix, NumQubits

# What a gate costs when played: the identity (an idle), one physical pulse, a
# virtual Z rotation (a frame change: free), or the two-qubit gate.
GateRole = Literal["identity", "pulse", "virtual", "two_qubit"]


@dataclass(frozen=True)
class SetGate:
    """One gate of a set and the operation that plays it: `operation` as
    OpenQASM 3 and Qiskit name it ("ecr", "sx", "rz", "u", "rx", "cz", "id",
    ...) on package `qubits`, with `angles` in radians in OpenQASM order."""

    name: str
    role: GateRole
    operation: str
    qubits: tuple[int, ...]
    angles: tuple[float, ...]
    unitary: ComplexMatrix = field(compare=False, repr=False)  # d x d, read-only


@functools.cache
def two_qubit_gate(gate_set: str) -> int:
    """The gate index of a two-qubit set's two-qubit gate (CZ in the default set)."""
    from .gates import CZ

    if checked_gate_set(2, gate_set) == default_gate_set(2):
        return CZ
    return next(k for k, g in enumerate(set_gates(2, gate_set)) if g.role == "two_qubit")


@functools.cache
def set_gates(num_qubits: NumQubits, gate_set: str | None = None) -> tuple[SetGate, ...]:
    """The gates of a set, by gate index, with their unitaries and played operations."""
    s = native(num_qubits, checked_gate_set(num_qubits, gate_set))
    unitaries = read_only(s.unitaries)  # each gate's unitary is a view of it
    out = []
    for k, (name, role, (operation, qubits, angles)) in enumerate(zip(s.gate_names, s.gate_roles, s.played)):
        out.append(SetGate(name, role, operation, qubits, angles, unitaries[k]))  # type: ignore[arg-type]
    return tuple(out)
