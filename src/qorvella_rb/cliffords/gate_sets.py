"""Gate sets: the gates a device plays, each with its unitary and the
operation that plays it.

A set is named "<two-qubit>+<single-qubit>" for two qubits and
"<single-qubit>" for one:

    ===========  ================================================================
    two-qubit    cz; cx (package qubit 0 controls); ecr (from qubit 0 to 1);
                 iswap; rzz (rzz(π/2) = exp(-iπ/4 Z⊗Z)); rxx (exp(-iπ/4 X⊗X))
    single-qubit xy: ±X/2, ±Y/2, X, Y pulses; sx: sx and x pulses between
                 virtual rz(±π/2), rz(π); any: every non-diagonal single-qubit
                 Clifford one pulse (a U(θ, φ, λ)), the diagonal ones virtual rz
    ===========  ================================================================

"cz+xy" and "xy" are the default sets: the groups' own gates (the identity "I"
included) with the data files' decompositions. Every other set's
decompositions are minimal per Clifford, first in two-qubit gates, then in
physical pulses, then in virtual rz (free, counted apart), from one
shortest-path search over the whole group.

Package qubit 0 is the first tensor factor, the more significant bit of a
basis-state index; a qubit mapping puts the device's control qubit there.
"""

from __future__ import annotations

import functools
from dataclasses import dataclass, field
from typing import Literal

from .._compact import GateSet, gate_set_choices
from ..read_only import read_only
from .qubits import checked_qubits

TYPE_CHECKING = False  # typing.TYPE_CHECKING without loading typing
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


def default_gate_set(num_qubits: NumQubits) -> str:
    return "xy" if num_qubits == 1 else "cz+xy"


def gate_set_names(num_qubits: NumQubits) -> tuple[str, ...]:
    """Every gate-set name for 1 or 2 qubits, the default first."""
    return tuple(gate_set_choices(checked_qubits(num_qubits)))


def checked_gate_set(num_qubits: NumQubits, gate_set: str | None) -> str:
    """`gate_set` (None: the default) when it names a set for that many qubits;
    ValueError naming the choices otherwise."""
    if gate_set is None:
        return default_gate_set(num_qubits)
    if not isinstance(gate_set, str):
        raise TypeError(f"a gate set is named by a string, not {type(gate_set).__name__}")
    choices = gate_set_names(num_qubits)
    if gate_set not in choices:
        qubits = "1 qubit" if num_qubits == 1 else "2 qubits"
        raise ValueError(f"unknown gate set {gate_set!r} for {qubits}; the choices are {', '.join(choices)}")
    return gate_set


@functools.cache
def native(num_qubits: int, name: str) -> GateSet:
    """The compiled gate set, one object per process."""
    return GateSet(num_qubits, name)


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
