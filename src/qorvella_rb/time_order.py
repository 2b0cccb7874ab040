"""Time order: the one conversion from a gate list to the operations played on
hardware, used by every export.

A gate list stands for a matrix product with its first gate leftmost, so
applied to a state its last gate acts first. Played in time, a list runs
from its end to its start:

    ===================  ===========================================================
    gate list            [g1, g2, ..., gk]       matrix  M = G1 · G2 · ... · Gk
    time order           gk first, ..., g1 last   U = G1 · G2 · ... · Gk = M
    RB sequence          played: reversed(gates), then reversed(recovery) — the
                         recovery last, right before measurement; in time the
                         random Cliffords run from the last of `cliffords` to
                         the first
    qubit order          package qubit 0 = the first factor of "X/2 I" = the most
                         significant bit of a basis-state index; `qubits[k]` is
                         the device qubit that plays package qubit k. Qiskit
                         numbers bits the other way (its qubit 0 is the least
                         significant), Cirq's qubit order like this package
    ===================  ===========================================================

The recovery R of Cliffords c1..cm undoes their product P = C1 · ... · Cm
(P · R = 1), so R · P = 1 as well: playing the sequence's gates first and
the recovery last restores the start state.

Each played gate names one operation on the package's qubits: x, y, rx and
ry with their angle (X/2 = rx(π/2), -Y/2 = ry(-π/2)), cz, and, on request,
id or a delay for the identity gate. With virtual_z=True every maximal run
of single-qubit gates on one qubit (between the CZs that touch it, across
Clifford boundaries) becomes the fewest physical pulses, sx or x, between
virtual rz rotations: a Clifford run needs at most one pulse, and none when
it is diagonal. A run that is an X times a diagonal leaves its X to the runs
after the next CZ (as X on its qubit and Z on the other), so it needs none
either. The unitary stays the same up to a global phase; the CZs stay.
"""

from __future__ import annotations

import cmath
import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Final, Literal

import numpy as np

from .gates import _FACTORS_2Q as FACTORS_2Q
from .gates import CZ, NAMES_1Q, NumQubits, gate_index, gate_matrix

# One-qubit gate index -> (operation name, angle); the identity (0) is handled apart.
_ONE_QUBIT_OPS: Final = {
    1: ("x", None),
    2: ("y", None),
    3: ("rx", math.pi / 2),
    4: ("ry", math.pi / 2),
    5: ("rx", -math.pi / 2),
    6: ("ry", -math.pi / 2),
}
PULSES: Final = frozenset({"x", "y", "rx", "ry", "sx"})
_TOL: Final = 1e-9
_ONE: Final = np.eye(2, dtype=np.complex128)
_X: Final = np.array([[0, 1], [1, 0]], dtype=np.complex128)
_Z: Final = np.diag(np.array([1, -1], dtype=np.complex128))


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

    name: x, y, rx, ry, rz, sx, cz, id, delay or barrier (nothing moves
    across it on its qubits); param: the angle in radians (rx, ry, rz) or the
    duration in ns (delay), else None."""

    name: str
    qubits: tuple[int, ...]
    param: float | None = None


def played_order(gates: Iterable[int]) -> tuple[int, ...]:
    """The gates of a gate list in the order they are played: the last first."""
    return tuple(int(g) for g in gates)[::-1]


def rb_gate_list(gates: Sequence[int], recovery: Sequence[int]) -> list[int]:
    """The gate list that plays an RB sequence's gates first and its recovery
    last: `recovery + gates`, whose product R · P is the identity too."""
    return [*(int(g) for g in recovery), *(int(g) for g in gates)]


def rb_played_order(gates: Sequence[int], recovery: Sequence[int]) -> tuple[int, ...]:
    """An RB sequence in time order: its gates, then its recovery, last."""
    return played_order(rb_gate_list(gates, recovery))


def played_gates(
    num_qubits: NumQubits, gates: Iterable[int], *, identity: Identity = "drop", virtual_z: bool = False
) -> list[PlayedGate]:
    """The operations that play a gate list (matrix product, first gate
    leftmost), in time order.

    identity: the identity gate is left out ("drop"), played as `id` on every
    qubit ("id"), or as a Delay on every qubit.
    virtual_z: compile single-qubit runs to sx/x pulses and virtual rz
    (identity gates are then left out; "drop" is the only choice).
    """
    timed = [gate_index(num_qubits, g) for g in played_order(gates)]
    _check_identity(identity)
    if virtual_z:
        if identity != "drop":
            raise ValueError("virtual_z=True recompiles idle gates away; use identity='drop'")
        return _virtual_z(num_qubits, timed)
    out: list[PlayedGate] = []
    for k in timed:
        if k == 0:
            if identity == "id":
                out.extend(PlayedGate("id", (q,)) for q in range(num_qubits))
            elif isinstance(identity, Delay):
                out.extend(PlayedGate("delay", (q,), float(identity.ns)) for q in range(num_qubits))
        elif num_qubits == 2 and k == CZ:
            out.append(PlayedGate("cz", (0, 1)))
        else:
            qubit, one = _single_qubit_gate(num_qubits, k)
            name, angle = _ONE_QUBIT_OPS[one]
            out.append(PlayedGate(name, (qubit,), angle))
    return out


def played_names(num_qubits: NumQubits, gates: Iterable[int]) -> list[tuple[str, ...]]:
    """The gates of a gate list in time order, each as one name per qubit (qubit
    0 first): "X/2 I" is ("X/2", "I"), CZ is ("CZ", "CZ"), the identity all "I"."""
    out: list[tuple[str, ...]] = []
    for k in played_order(gates):
        k = gate_index(num_qubits, k)
        if num_qubits == 2 and k == CZ:
            out.append(("CZ", "CZ"))
            continue
        names = ["I"] * num_qubits
        if k != 0:
            qubit, one = _single_qubit_gate(num_qubits, k)
            names[qubit] = NAMES_1Q[one]
        out.append(tuple(names))
    return out


def pulse_count(ops: Iterable[PlayedGate]) -> int:
    """Physical single-qubit pulses among played operations (rz is virtual)."""
    return sum(op.name in PULSES for op in ops)


def _check_identity(identity: object) -> None:
    if identity not in ("drop", "id") and not isinstance(identity, Delay):
        raise ValueError(f"identity must be 'drop', 'id' or a Delay, not {identity!r}")


def _single_qubit_gate(num_qubits: int, k: int) -> tuple[int, int]:
    """(package qubit, one-qubit gate index) of a single-qubit native gate."""
    if num_qubits == 1:
        return 0, k
    a, b = FACTORS_2Q[k]
    return (0, a) if a != 0 else (1, b)


def _virtual_z(num_qubits: int, timed: list[int]) -> list[PlayedGate]:
    out: list[PlayedGate] = []
    # Per qubit, the product of the single-qubit gates played since its last CZ
    # (later gates multiply from the left).
    pending = [np.eye(2, dtype=np.complex128) for _ in range(num_qubits)]
    for k in timed:
        if k == 0:
            continue
        if num_qubits == 2 and k == CZ:
            # A run that is an X times a diagonal plays only the diagonal (virtual)
            # here; its X moves past the CZ, which turns X on one qubit into X on
            # it and Z on the other (CZ·X⊗1 = X⊗Z·CZ), into the next runs.
            moved = [False, False]
            for q in (0, 1):
                u = pending[q]
                if abs(u[0, 0]) < _TOL:
                    moved[q] = True
                    u = _X @ u
                out.extend(_compiled_run(u, q))
            out.append(PlayedGate("cz", (0, 1)))
            for q in (0, 1):
                x = _X if moved[q] else _ONE
                z = _Z if moved[1 - q] else _ONE
                pending[q] = x @ z
        else:
            qubit, one = _single_qubit_gate(num_qubits, k)
            pending[qubit] = gate_matrix(1, one) @ pending[qubit]
    for q in range(num_qubits):
        out.extend(_compiled_run(pending[q], q))
    return out


def _compiled_run(u: np.ndarray, qubit: int) -> list[PlayedGate]:
    """The fewest sx/x pulses with virtual rz that equal `u` up to phase, in
    time order. A single-qubit Clifford is diagonal (no pulse), anti-diagonal
    (one x) or has all entries of magnitude 1/sqrt(2) (one sx)."""
    q = (qubit,)
    a00, a01, a10 = abs(u[0, 0]), abs(u[0, 1]), abs(u[1, 0])
    if a01 < _TOL:  # rz(θ): diag(e^{-iθ/2}, e^{iθ/2})
        return _rz(cmath.phase(u[1, 1] / u[0, 0]), q)
    if a00 < _TOL:  # rz(φ) · x = [[0, e^{-iφ/2}], [e^{iφ/2}, 0]]
        return [PlayedGate("x", q), *_rz(cmath.phase(u[1, 0] / u[0, 1]), q)]
    if abs(a00 - math.sqrt(0.5)) < 1e-6 and abs(a10 - math.sqrt(0.5)) < 1e-6:
        # rz(a) · rx(π/2) · rz(b), rx(π/2) = sx up to phase: u10/u00 = -i e^{ia}, u01/u00 = -i e^{ib}.
        a = cmath.phase(u[1, 0] / u[0, 0]) + math.pi / 2
        b = cmath.phase(u[0, 1] / u[0, 0]) + math.pi / 2
        return [*_rz(b, q), PlayedGate("sx", q), *_rz(a, q)]
    raise ValueError("a run of native gates is always a Clifford; this matrix is none")


def _rz(theta: float, q: tuple[int, ...]) -> list[PlayedGate]:
    wrapped = math.remainder(theta, 2 * math.pi)  # rz(θ + 2π) = -rz(θ): the same up to phase
    return [] if abs(wrapped) < _TOL else [PlayedGate("rz", q, wrapped)]
