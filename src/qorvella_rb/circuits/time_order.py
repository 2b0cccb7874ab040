"""Time order: the one statement of the order in which a gate list and an
RB sequence are played, used by every export, the simulator and the docs (docs/conventions.md).

A gate list stands for a matrix product with its first gate leftmost, so
applied to a state its last gate acts first. Played in time, a list runs
from its end to its start:

    ===================  ===========================================================
    gate list            [g1, g2, ..., gk]       matrix  M = G1 · G2 · ... · Gk
    time order           gk first, ..., g1 last   U = G1 · G2 · ... · Gk = M
    RB sequence          the sequence first, the recovery last, right before
                         measurement: Cliffords c1..cm (matrix C1 · ... · Cm)
                         play cm first, ..., c1, then the recovery R; each
                         Clifford plays its own decomposition from its end
                         (played: reversed(gates), then reversed(recovery))
    qubit order          package qubit 0 = the first factor of "X/2 I" = the most
                         significant bit of a basis-state index; `qubits[k]` is
                         the device qubit that plays package qubit k. Qiskit
                         numbers bits the other way (its qubit 0 is the least
                         significant), Cirq's qubit order like this package
    ===================  ===========================================================

The recovery R of Cliffords c1..cm undoes their product P = C1 · ... · Cm
(P · R = 1), so R · P = 1 as well: playing the sequence first and the
recovery last restores the start state. In an interleaved design the
interleaved Clifford follows each random one in `cliffords`, so in time it
comes right before it. What each Clifford plays is clifford_compile's.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Literal

import numpy as np

from .. import integers
from ..cliffords.gates import NumQubits, gate_names


@dataclass(frozen=True)
class Delay:
    """The identity gate played as an idle time of `ns` nanoseconds."""

    ns: float

    def __post_init__(self) -> None:
        if not (isinstance(self.ns, (int, float, np.floating, np.integer)) and math.isfinite(self.ns) and self.ns >= 0):
            raise ValueError(f"a delay needs a finite non-negative duration in ns, not {self.ns!r}")


# How the identity gate is played: left out, an explicit `id`, or a delay.
Identity = Literal["drop", "id"] | Delay


@dataclass(frozen=True)
class PlayedGate:
    """One operation in time order on package qubits.

    name: x, y, rx, ry, rz, sx, u, cz, cx, ecr, iswap, rzz, rxx, id, delay
    or barrier (nothing moves across it on its qubits); param: the angle in
    radians (rx, ry, rz, rzz, rxx) or the duration in ns (delay), else None;
    angles: u's (θ, φ, λ) in radians, else ()."""

    name: str
    qubits: tuple[int, ...]
    param: float | None = None
    angles: tuple[float, ...] = ()


def checked_gates(num_qubits: NumQubits, gates: Iterable[int], count: int | None = None) -> list[int]:
    """A gate list as Python ints: each entry an int or numpy integer in the gate
    set of `count` gates (None: the default set's; TypeError for anything
    else, bools, floats and strings included; IndexError outside the gate
    set), so nothing is played that was not meant."""
    count = len(gate_names(num_qubits)) if count is None else count
    out = []
    for g in gates:
        if isinstance(g, bool) or not isinstance(g, (int, np.integer)):
            raise integers.NotAnInteger(f"a gate in a gate list is an int, not {type(g).__name__} {g!r}")
        k = int(g)
        if not 0 <= k < count:
            raise IndexError(f"gate index {k} is outside 0..{count - 1}")
        out.append(k)
    return out


def played_order(gates: Iterable[int]) -> tuple[int, ...]:
    """The gates of a gate list in the order they are played: the last first."""
    return integers.integer_list(gates, "gates")[::-1]


def rb_gate_list(gates: Sequence[int], recovery: Sequence[int]) -> list[int]:
    """The gate list that plays an RB sequence's gates first and its recovery
    last: `recovery + gates`, whose product R · P is the identity too."""
    return [*(int(g) for g in recovery), *(int(g) for g in gates)]


def rb_played_order(gates: Sequence[int], recovery: Sequence[int]) -> tuple[int, ...]:
    """An RB sequence in time order: its gates, then its recovery, last."""
    return played_order(rb_gate_list(gates, recovery))


def rb_clifford_order(cliffords: Sequence[int], recovery: int) -> list[int]:
    """An RB sequence's Cliffords (group indices) in time order: the last of
    `cliffords` first, ..., the first, then the recovery element last."""
    return [*reversed(cliffords), recovery]


def played_names(
    num_qubits: NumQubits, gates: Iterable[int], names: Sequence[str] | None = None
) -> list[tuple[str, ...]]:
    """The gates of a gate list in time order, each as one name per qubit (qubit
    0 first): "X/2 I" is ("X/2", "I"), CZ is ("CZ", "CZ"), the identity all "I".
    names: the gate set's names by gate index (None: the default set's)."""
    names = gate_names(num_qubits) if names is None else names
    out: list[tuple[str, ...]] = []
    for k in reversed(checked_gates(num_qubits, gates, len(names))):
        parts = names[k].split(" ")
        out.append(tuple(parts) if len(parts) == num_qubits else (names[k],) * num_qubits)
    return out


def check_identity(identity: object) -> None:
    if identity not in ("drop", "id") and not isinstance(identity, Delay):
        raise ValueError(f"identity must be 'drop', 'id' or a Delay, not {identity!r}")
