"""The gates a mirror design's set plays: its two-qubit gate, whether that
gate undoes itself, its single-qubit family (read by the design, its
circuits and its simulation alike)."""

from __future__ import annotations

import numpy as np

from ..cliffords.set_gates import SetGate, set_gates


def two_qubit_gate(gate_set: str) -> SetGate:
    """The set's two-qubit gate."""
    return next(g for g in set_gates(2, gate_set) if g.role == "two_qubit")


def self_inverse(gate_set: str) -> bool:
    """Whether the set's two-qubit gate is its own inverse (up to phase): then it undoes itself."""
    u = np.asarray(two_qubit_gate(gate_set).unitary)
    return bool(abs(abs(np.trace(u @ u)) - 4.0) < 1e-9)


def one_qubit_set(gate_set: str) -> str:
    """The single-qubit family of a two-qubit set ("ecr+sx" -> "sx")."""
    return gate_set.split("+")[-1]
