"""The per-Clifford compile: what each Clifford of an RB sequence plays.

RB measures the gates only if each Clifford is played on its own. So every
unit of a sequence (each random Clifford, each interleaved Clifford, the
recovery; for a plain gate list, each listed gate) becomes its own physical
operations, looked up in a table with one entry per unit. Nothing physical
is merged, moved or cancelled across units.

Two compiles, both exact up to a global phase:

- listed (`virtual_z=False`): each native gate of the unit's decomposition
  as its own operation (x, y, rx, ry, cz; the identity as `id`, a delay or
  nothing).
- virtual Z (`virtual_z=True`): within the unit, each run of single-qubit
  gates on one qubit (between the CZs that touch it) becomes at most one
  physical pulse, `sx` or `x`, between virtual `rz`; a diagonal run needs
  none. The Z frames are carried from unit to unit: rz is free and exact,
  commutes with cz and moves through x as rz(θ)·x = x·rz(−θ) (up to phase),
  so a unit's leading rz merges with the previous unit's trailing one and is
  played right before the qubit's next sx. Every pulse stays in its unit.

A table is built from the units' gate lists and each gate's listed
operations (`gate_operations`), so another gate set plugs in by giving its
decompositions and its gate -> operation map. Two-qubit operations other
than cz are played as listed, the frames of their qubits played before them.
"""

from __future__ import annotations

import cmath
import math
import threading
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from functools import cache
from itertools import chain
from typing import TYPE_CHECKING, Final

import numpy as np

from ..cliffords.compact import decompositions
from ..cliffords.gate_sets import checked_gate_set, default_gate_set
from ..cliffords.gates import CZ, FACTORS_2Q, NumQubits, gate_names
from ..cliffords.qubits import checked_qubits
from ..cliffords.set_gates import SetGate, set_gates
from .time_order import Delay, Identity, PlayedGate, check_identity, checked_gates, rb_clifford_order

if TYPE_CHECKING:
    from ..cliffords.group import CliffordGroup

# Physical single-qubit pulses; rz is virtual, id and delay are idle time.
PULSES: Final = frozenset({"x", "y", "rx", "ry", "sx", "u"})
# The two-qubit operations a gate set plays.
TWO_QUBIT: Final = frozenset({"cz", "cx", "ecr", "iswap", "rzz", "rxx"})
# Two-qubit operations that commute with rz on either qubit: frames pass them.
_DIAGONAL_2Q: Final = frozenset({"cz", "rzz"})
_TOL: Final = 1e-9
_HALF_PI: Final = math.pi / 2
# rz by k quarter turns, k = 0..3, as played (the angle wrapped to (-π, π]).
RZ_ANGLES: Final = (0.0, _HALF_PI, math.pi, -_HALF_PI)

# One-qubit gate index -> its listed operation (name, angle); 0 is the identity.
_ONE_QUBIT_OPS: Final = {
    1: ("x", None),
    2: ("y", None),
    3: ("rx", _HALF_PI),
    4: ("ry", _HALF_PI),
    5: ("rx", -_HALF_PI),
    6: ("ry", -_HALF_PI),
}


def gate_operations(num_qubits: NumQubits, gate_set: str | None = None) -> tuple[tuple[PlayedGate, ...], ...]:
    """Each gate's listed operations on package qubits, by gate index. The
    default set: X/2 is rx(π/2), -Y/2 ry(-π/2), CZ cz, the identity `id` on
    every qubit; any other set: each gate's played operation (set_gates.SetGate)."""
    if gate_set is not None and gate_set != default_gate_set(num_qubits):
        return tuple((_set_operation(g),) for g in set_gates(num_qubits, gate_set))
    out: list[tuple[PlayedGate, ...]] = []
    for k in range(len(gate_names(num_qubits))):
        if k == 0:
            out.append(tuple(PlayedGate("id", (q,)) for q in range(num_qubits)))
        elif num_qubits == 2 and k == CZ:
            out.append((PlayedGate("cz", (0, 1)),))
        else:
            factors = (k, 0) if num_qubits == 1 else FACTORS_2Q[k]
            qubit, one = (0, factors[0]) if factors[0] else (1, factors[1])
            name, angle = _ONE_QUBIT_OPS[one]
            out.append((PlayedGate(name, (qubit,), angle),))
    return tuple(out)


def _set_operation(g: SetGate) -> PlayedGate:
    if g.operation == "u":
        return PlayedGate("u", g.qubits, None, g.angles)
    return PlayedGate(g.operation, g.qubits, g.angles[0] if g.angles else None)


# --- single-qubit Cliffords: products as table look-ups ----------------------------------


def op_matrix(name: str, angle: float | None, angles: tuple[float, ...] = ()) -> np.ndarray:
    """A single-qubit operation's unitary; `angles` are u's (θ, φ, λ)."""
    c, s = math.cos((angle or 0.0) / 2), math.sin((angle or 0.0) / 2)
    if name == "x":
        return np.array([[0, 1], [1, 0]], dtype=np.complex128)
    if name == "y":
        return np.array([[0, -1j], [1j, 0]], dtype=np.complex128)
    if name == "sx":
        return np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]], dtype=np.complex128) / 2
    if name == "rx":
        return np.array([[c, -1j * s], [-1j * s, c]], dtype=np.complex128)
    if name == "ry":
        return np.array([[c, -s], [s, c]], dtype=np.complex128)
    if name == "rz":
        return np.diag(np.array([c - 1j * s, c + 1j * s], dtype=np.complex128))
    if name == "id":
        return np.eye(2, dtype=np.complex128)
    if name == "u":
        t, p, lam = angles
        ct, st = math.cos(t / 2), math.sin(t / 2)
        return np.array(
            [[ct, -cmath.exp(1j * lam) * st], [cmath.exp(1j * p) * st, cmath.exp(1j * (p + lam)) * ct]],
            dtype=np.complex128,
        )
    raise ValueError(f"no single-qubit operation {name!r}")


def _key(u: np.ndarray) -> tuple[float, ...]:
    # The matrix up to its global phase, rounded: the same key for the same Clifford.
    flat = u.reshape(-1)
    lead = flat[int(np.argmax(np.abs(flat) > 0.1))]
    v = flat * (abs(lead) / lead)
    return tuple(np.round(np.concatenate([v.real, v.imag]), 6).tolist())


@dataclass(frozen=True)
class _OneQubitCliffords:
    """The 24 one-qubit Cliffords as small ints: products by look-up, and
    each one's fewest-pulse form rz(after) · pulse · rz(before)."""

    keys: dict[tuple[float, ...], int]
    product: tuple[tuple[int, ...], ...]  # product[a][b]: b played after a (matrix B·A)
    # (quarter turns of rz before, pulse name or "", quarter turns of rz after), in time order
    forms: tuple[tuple[int, str, int], ...]


@cache
def _one_qubit_cliffords() -> _OneQubitCliffords:
    gens = [op_matrix("sx", None), op_matrix("rz", _HALF_PI)]
    mats = [np.eye(2, dtype=np.complex128)]
    keys = {_key(mats[0]): 0}
    i = 0
    while i < len(mats):
        for g in gens:
            m = g @ mats[i]
            k = _key(m)
            if k not in keys:
                keys[k] = len(mats)
                mats.append(m)
        i += 1
    assert len(mats) == 24
    product = tuple(tuple(keys[_key(mb @ ma)] for mb in mats) for ma in mats)
    return _OneQubitCliffords(keys, product, tuple(_fewest_pulses(m) for m in mats))


@cache
def _one_qubit_clifford(name: str, angle: float | None) -> int:
    return _one_qubit_cliffords().keys[_key(op_matrix(name, angle))]


def _quarters(theta: float) -> int:
    k = theta / _HALF_PI
    r = round(k)
    if abs(k - r) > 1e-6:
        raise ValueError(f"rz({theta}) is no Clifford")
    return r % 4


def _fewest_pulses(u: np.ndarray) -> tuple[int, str, int]:
    """rz(a) · pulse · rz(b) = u up to phase, as (b, pulse, a) in quarter turns, in
    time order. A one-qubit Clifford is diagonal (no pulse), anti-diagonal (one
    x) or has all entries of magnitude 1/sqrt(2) (one sx)."""
    a00, a01 = abs(u[0, 0]), abs(u[0, 1])
    if a01 < _TOL:  # rz(θ) = diag(e^{-iθ/2}, e^{iθ/2})
        return 0, "", _quarters(cmath.phase(u[1, 1] / u[0, 0]))
    if a00 < _TOL:  # rz(φ) · x = [[0, e^{-iφ/2}], [e^{iφ/2}, 0]]
        return 0, "x", _quarters(cmath.phase(u[1, 0] / u[0, 1]))
    # rz(a) · sx · rz(b): u10/u00 = -i e^{ia}, u01/u00 = -i e^{ib}.
    a = cmath.phase(u[1, 0] / u[0, 0]) + _HALF_PI
    b = cmath.phase(u[0, 1] / u[0, 0]) + _HALF_PI
    return _quarters(b), "sx", _quarters(a)


# --- a unit's compiled form -----------------------------------------------------------------


@dataclass(frozen=True)
class Slot:
    """Plays the frame carried into a unit on `qubit`, as it stands at this
    point of the unit: sign · frame on entry + quarter turns."""

    qubit: int
    sign: int
    quarter: int


@dataclass(frozen=True)
class Unit:
    """What one unit plays, in time order on package qubits.

    ops: the operations as if every frame were zero on entry (so `ops`
    alone is the unit's unitary up to phase). With virtual Z the first sx
    on qubit q is preceded in `items` by a slot that plays the carried
    frame; `frames[q]` = (sign, quarter turns, reset): the frame leaving the
    unit is sign · frame on entry + quarter turns, or just the quarter turns
    when the unit played an sx on q (reset)."""

    ops: tuple[PlayedGate, ...]
    items: tuple[PlayedGate | Slot, ...]
    frames: tuple[tuple[int, int, bool], ...]
    counts: Mapping[str, int]  # physical operations by name (one qubit) or "name I" / "I name" / "cz"

    def pulses(self) -> int:
        return sum(n for name, n in self.counts.items() if name.split(" ")[0] in PULSES or name in PULSES)


def _counts(num_qubits: int, ops: Sequence[PlayedGate]) -> dict[str, int]:
    out: dict[str, int] = {}
    for op in ops:
        if op.name in ("rz", "id", "delay"):
            continue
        if num_qubits == 1 or len(op.qubits) > 1:
            name = op.name
        else:
            name = f"{op.name} I" if op.qubits[0] == 0 else f"I {op.name}"
        out[name] = out.get(name, 0) + 1
    return out


def _listed_unit(num_qubits: int, ops: tuple[PlayedGate, ...]) -> Unit:
    return Unit(ops, ops, tuple((1, 0, False) for _ in range(num_qubits)), _counts(num_qubits, ops))


@cache
def _rz_op(qubit: int, quarter: int) -> PlayedGate:
    return PlayedGate("rz", (qubit,), RZ_ANGLES[quarter])


@cache
def _pulse_op(name: str, qubit: int) -> PlayedGate:
    return PlayedGate(name, (qubit,))


def _virtual_z_unit(num_qubits: int, listed: Sequence[PlayedGate]) -> Unit:
    one = _one_qubit_cliffords()
    run = [0] * num_qubits  # per qubit, the one-qubit Clifford played since its last two-qubit op
    ops: list[PlayedGate] = []  # as if every frame were zero on entry
    items: list[PlayedGate | Slot] = []  # the frame-carrying form: rz moves a frame, x flips it, sx plays it
    sign = [1] * num_qubits
    quarter = [0] * num_qubits
    reset = [False] * num_qubits

    def play_frame(q: int) -> None:
        if reset[q]:
            if quarter[q]:
                items.append(_rz_op(q, quarter[q]))
        else:
            items.append(Slot(q, sign[q], quarter[q]))
            reset[q] = True
        sign[q], quarter[q] = 1, 0

    def flush(q: int) -> None:
        before, pulse, after = one.forms[run[q]]
        run[q] = 0
        if before:
            ops.append(_rz_op(q, before))
            quarter[q] = (quarter[q] + before) % 4
        if pulse:
            op = _pulse_op(pulse, q)
            ops.append(op)
            if pulse == "x":
                sign[q], quarter[q] = -sign[q], (-quarter[q]) % 4
            else:
                play_frame(q)
            items.append(op)
        if after:
            ops.append(_rz_op(q, after))
            quarter[q] = (quarter[q] + after) % 4

    for op in listed:
        if op.name in ("id", "delay"):
            continue
        if len(op.qubits) == 1:
            q = op.qubits[0]
            run[q] = one.product[run[q]][_one_qubit_clifford(op.name, op.param)]
            continue
        for q in op.qubits:
            flush(q)
        if op.name not in _DIAGONAL_2Q:
            for q in op.qubits:
                play_frame(q)
        ops.append(op)
        items.append(op)
    for q in range(num_qubits):
        flush(q)
    frames = tuple((sign[q], quarter[q], reset[q]) for q in range(num_qubits))
    return Unit(tuple(ops), tuple(items), frames, _counts(num_qubits, ops))


# --- tables ------------------------------------------------------------------------------------------


class PlayTable:
    """What each unit plays under one compile: unit i plays the listed
    operations of its gates (`unit_gates[i]`, a matrix-order gate list, so
    played from its end) compiled as listed or with virtual Z. Units are
    compiled on first use."""

    def __init__(
        self,
        num_qubits: NumQubits,
        unit_gates: Sequence[Sequence[int]],
        gate_ops: Sequence[tuple[PlayedGate, ...]],
        *,
        virtual_z: bool,
    ) -> None:
        self.num_qubits = num_qubits
        self.virtual_z = virtual_z
        self.unit_gates = unit_gates
        self.gate_ops = gate_ops
        self._units: list[Unit | None] = [None] * len(unit_gates)
        self._by_gates: dict[tuple[int, ...], int] | None = None
        # What exports rendered of these units, kept for the next export (see export).
        self.rendered: dict[tuple[object, ...], object] = {}
        # Distinct operations of the units compiled so far, and each unit's as their indices.
        self.operations: list[PlayedGate] = []
        self._operation_index: dict[PlayedGate, int] = {}
        self._op_ids: list[tuple[int, ...] | None] = [None] * len(unit_gates)
        # Tables are shared by every thread: what grows in steps (`operations`
        # with its index, `rendered`) grows under this lock; what is built
        # whole is published only when complete.
        self.lock = threading.RLock()

    def __len__(self) -> int:
        return len(self._units)

    def unit(self, i: int) -> Unit:
        u = self._units[i]
        if u is None:
            listed = tuple(op for g in reversed(self.unit_gates[i]) for op in self.gate_ops[g])
            u = _virtual_z_unit(self.num_qubits, listed) if self.virtual_z else _listed_unit(self.num_qubits, listed)
            self._units[i] = u
        return u

    def op_ids(self, i: int) -> tuple[int, ...]:
        """Unit i's operations (`unit(i).ops`) as indices into `operations`."""
        found = self._op_ids[i]
        if found is None:
            ops = self.unit(i).ops
            with self.lock:
                index = self._operation_index
                ids = []
                for op in ops:
                    k = index.get(op)
                    if k is None:
                        k = index[op] = len(self.operations)
                        self.operations.append(op)
                    ids.append(k)
                found = self._op_ids[i] = tuple(ids)
        return found

    def element_of(self, gates: Sequence[int]) -> int:
        """The unit whose gate list is `gates` (ValueError for none)."""
        by_gates = self._by_gates
        if by_gates is None:
            by_gates = {}
            for i, g in enumerate(self.unit_gates):
                by_gates.setdefault(tuple(g), i)
            self._by_gates = by_gates  # only once whole: other threads may look it up at once
        found = by_gates.get(tuple(int(g) for g in gates))
        if found is None:
            raise ValueError(f"no Clifford decomposes into {list(gates)}")
        return found

    def counts_per_unit(self) -> PlayedCounts:
        """Average count of each physical operation over all units (a uniformly drawn one)."""
        total: dict[str, int] = {}
        for i in range(len(self)):
            for name, n in self.unit(i).counts.items():
                total[name] = total.get(name, 0) + n
        kind = "pulses" if self.virtual_z else "listed gates"
        counts = {name: n / len(self) for name, n in sorted(total.items())}
        return PlayedCounts(kind, counts, sum(total.values()) / len(self))


@dataclass(frozen=True, eq=False)
class PlayedCounts(Mapping[str, float]):
    """Average number of each physical gate a Clifford plays, by name, and
    what was counted: "listed gates" (the decomposition's gates, by their
    names, the identity "I" and a set's virtual rz included; role_counts_per_clifford
    splits them) or "pulses" (the virtual-Z compile's sx and x, "sx I" /
    "I sx" on two qubits, and the two-qubit gate; rz is virtual and not
    counted)."""

    kind: str
    counts: Mapping[str, float]
    total: float  # all of them together, per Clifford

    def __getitem__(self, name: str) -> float:
        return self.counts[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self.counts)

    def __len__(self) -> int:
        return len(self.counts)


def gate_table(num_qubits: NumQubits, virtual_z: bool, gate_set: str | None = None) -> PlayTable:
    """Each gate of the set a unit of its own: how a plain gate list is played."""
    n = checked_qubits(num_qubits)
    return _gate_table(n, bool(virtual_z), checked_virtual_z(n, checked_gate_set(n, gate_set), virtual_z))


@cache
def _gate_table(num_qubits: NumQubits, virtual_z: bool, gate_set: str) -> PlayTable:
    ops = gate_operations(num_qubits, gate_set)
    return PlayTable(num_qubits, [[g] for g in range(len(ops))], ops, virtual_z=virtual_z)


def element_table(num_qubits: NumQubits, virtual_z: bool, gate_set: str | None = None) -> PlayTable:
    """Each element of the Clifford group a unit, by group index: how an RB
    sequence's Cliffords are played in a gate set (None: the default). Built-in
    and data-file groups hold the same decompositions, so one table per
    number of qubits and gate set serves both."""
    n = checked_qubits(num_qubits)
    return _element_table(n, bool(virtual_z), checked_virtual_z(n, checked_gate_set(n, gate_set), virtual_z))


@cache
def _element_table(num_qubits: NumQubits, virtual_z: bool, gate_set: str) -> PlayTable:
    return PlayTable(
        num_qubits, decompositions(num_qubits, gate_set), gate_operations(num_qubits, gate_set), virtual_z=virtual_z
    )


def checked_virtual_z(num_qubits: NumQubits, gate_set: str, virtual_z: bool) -> str:
    """`gate_set` where virtual_z applies to it: the xy and sx families (each
    Clifford's single-qubit runs as at most one sx or x between virtual rz, the
    frames carried from Clifford to Clifford). The any family's Z rotations
    are virtual already and its pulses are u, not sx: ValueError."""
    if virtual_z and gate_set.split("+")[-1] == "any":
        raise ValueError(
            f"virtual_z=True recompiles into sx and x pulses; gate set {gate_set!r} plays one u pulse per "
            "single-qubit Clifford with its rz already virtual: use virtual_z=False"
        )
    return gate_set


# --- playing units in time order ---------------------------------------------------------------


class FramePlayer:
    """A table's units played one after the other in time order, the Z frames
    carried from unit to unit as the module docstring says (listed units
    carry none). The frames are one code, 2 bits (quarter turns) per qubit;
    each unit is played once per frame code on entry and then looked up.
    identity: how a listed identity gate plays ("drop": not at all, "id", or
    a Delay on each qubit)."""

    def __init__(self, table: PlayTable, identity: Identity = "drop") -> None:
        check_identity(identity)
        if table.virtual_z and identity != "drop":
            raise ValueError("virtual_z=True plays idle gates as nothing; use identity='drop'")
        self.table = table
        self.identity = identity
        self._steps: dict[tuple[int, int], tuple[tuple[PlayedGate, ...], int]] = {}

    def step(self, i: int, frame: int) -> tuple[tuple[PlayedGate, ...], int]:
        """What unit i plays entered with frame code `frame`, and the code after it."""
        found = self._steps.get((i, frame))
        if found is None:
            u = self.table.unit(i)
            if not self.table.virtual_z:
                found = (tuple(_idle_as(u.ops, self.identity)), 0)
            else:
                ops: list[PlayedGate] = []
                for item in u.items:
                    if isinstance(item, Slot):
                        k = (item.sign * ((frame >> (2 * item.qubit)) & 3) + item.quarter) % 4
                        if k:
                            ops.append(_rz_op(item.qubit, k))
                    else:
                        ops.append(item)
                found = (tuple(ops), _frames_after(u.frames)[frame])
            self._steps[(i, frame)] = found
        return found

    def closing(self, frame: int) -> tuple[PlayedGate, ...]:
        """The rz that play the frames left after the last unit."""
        return tuple(_rz_op(q, k) for q in range(self.table.num_qubits) if (k := (frame >> (2 * q)) & 3))

    def blocks(self, units: Iterable[int]) -> list[list[PlayedGate]]:
        """One block of operations per unit; the frames left after the last
        unit are played at the end of its block."""
        frame = 0
        out: list[list[PlayedGate]] = []
        for i in units:
            ops, frame = self.step(i, frame)
            out.append(list(ops))
        if out:
            out[-1].extend(self.closing(frame))
        return out


@cache
def _frames_after(moves: tuple[tuple[int, int, bool], ...]) -> tuple[int, ...]:
    """The frame code after a unit with these frame moves (Unit.frames), by the code before it."""
    return tuple(
        sum(
            (quarter if reset else (sign * ((f >> (2 * q)) & 3) + quarter) % 4) << (2 * q)
            for q, (sign, quarter, reset) in enumerate(moves)
        )
        for f in range(4 ** len(moves))
    )


def _idle_as(ops: Iterable[PlayedGate], identity: Identity) -> Iterator[PlayedGate]:
    for op in ops:
        if op.name != "id" or identity == "id":
            yield op
        elif isinstance(identity, Delay):
            yield PlayedGate("delay", op.qubits, float(identity.ns))


def played_blocks(table: PlayTable, units: Iterable[int], identity: Identity = "drop") -> list[list[PlayedGate]]:
    """The operations of units played in time order, one block per unit (see FramePlayer)."""
    return FramePlayer(table, identity).blocks(units)


def played_gates(
    num_qubits: NumQubits,
    gates: Iterable[int],
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    gate_set: str | None = None,
) -> list[PlayedGate]:
    """The operations that play a gate list (matrix product, first gate
    leftmost), in time order, each listed gate on its own: nothing is merged
    across listed gates.

    identity: the identity gate is left out ("drop"), played as `id` on every
    qubit ("id"), or as a Delay on every qubit.
    virtual_z: each gate as sx/x pulses between virtual rz, the Z frames
    carried from gate to gate (identity gates are then left out; "drop" is
    the only choice).
    gate_set: the set the gate indices are of (None: the default).
    """
    table = gate_table(checked_qubits(num_qubits), bool(virtual_z), gate_set)
    timed = checked_gates(num_qubits, gates, len(table))[::-1]
    return [op for block in played_blocks(table, timed, identity) for op in block]


def pulse_count(ops: Iterable[PlayedGate]) -> int:
    """Physical single-qubit pulses among played operations (rz is virtual)."""
    return sum(op.name in PULSES for op in ops)


def rb_units(table: PlayTable, cliffords: Sequence[int], gates: Sequence[int], recovery: Sequence[int]) -> list[int]:
    """An RB sequence's Cliffords in time order (see time_order), checked
    against its gates: ValueError when its gates are not its Cliffords'
    decompositions or its recovery is no element's."""
    try:
        listed = tuple(chain.from_iterable(map(table.unit_gates.__getitem__, cliffords)))
    except (IndexError, TypeError):
        raise ValueError("the sequence names a Clifford outside the group") from None
    if listed != tuple(gates):
        raise ValueError("the sequence's gates are not its Cliffords' decompositions")
    element = table.element_of(recovery)
    return rb_clifford_order(cliffords, element)


def listed_counts(group: CliffordGroup) -> PlayedCounts:
    """A group's decompositions' native gates per Clifford, by gate name (the identity "I" included)."""
    names = group.gate_names
    total = [0] * len(names)
    decompositions = group.all_decompositions()
    for gates in decompositions:
        for g in gates:
            total[g] += 1
    counts = {name: total[k] / len(decompositions) for k, name in enumerate(names)}
    return PlayedCounts("listed gates", counts, sum(total) / len(decompositions))
