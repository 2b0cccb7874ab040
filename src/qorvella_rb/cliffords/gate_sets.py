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

Each gate of a set, with its unitary and played operation: set_gates.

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

from .._compact import GateSet, gate_set_choices
from .qubits import checked_qubits

# typing.TYPE_CHECKING without loading typing: building a group loads neither
# typing nor dataclasses (their memory counts in every process that does).
TYPE_CHECKING = False
if TYPE_CHECKING:
    from .gates import NumQubits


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
