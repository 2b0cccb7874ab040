"""A qutrit model of the package's simulator, for leakage RB: each qubit has
levels 0, 1 and 2, the design's operations act on levels 0 and 1 as the
exports play them, and the state is a density matrix (3 or 9 dimensions),
evolved exactly. It gives every circuit's three-level outcome probabilities,
so leakage designs can be checked before they run.

Noise (`QutritNoise`), on what the exports play (as `Simulator`: listed gates
or, with virtual_z=True, sx/x pulses between virtual rz; the identity and rz
carry no error):

- after every single-qubit pulse, on its qutrit, the pulse's
  `LeakageChannel` (|0> -> |2> with probability leak0, |1> -> |2> leak1,
  |2> -> |1> seep), then the NoiseModel's depolarising p1 of levels 0 and 1
  (rho_C -> (1 - p1) rho_C + p1 Tr(rho_C) I/2; |2> untouched);
- after every two-qubit gate, each of its qutrits' `two_qubit` channel, then
  p2 depolarising the four computational states of the pair
  (rho_CC -> (1 - p2) rho_CC + p2 Tr(rho_CC) I/4);
- SPAM: each qubit starts in |1> with probability `prep`; the read-out is
  one 3x3 assignment matrix on every qubit (row: level, column: read), by
  default the NoiseModel's flips 0 <-> 1 with |2> read as 2.

Every channel here is covariant under diagonal unitaries, so the Z frames
that virtual-Z exports carry from Clifford to Clifford, and the phase the
embedding gives |2> against levels 0 and 1, change no outcome probability:
each Clifford's channel is computed once, from its own compile.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass, field
from functools import lru_cache
from itertools import chain, product
from typing import Final

import numpy as np
import numpy.typing as npt

from .. import integers
from ..circuits.clifford_compile import PULSES, TWO_QUBIT, PlayTable, element_table, rb_units
from ..circuits.time_order import PlayedGate
from ..cliffords.gate_sets import checked_gate_set
from ..cliffords.gates import NumQubits
from ..cliffords.qubits import checked_qubits
from ..design.facts import checked_virtual_z
from ..design.sequences import RBDesign
from ..results.arrays import FloatArray
from ..simulation import NoiseModel, operation_matrix, probability
from .results import LEVELS, LeakageResults

ComplexMatrix = npt.NDArray[np.complex128]
RealMatrix = npt.NDArray[np.float64]
Assignment = tuple[tuple[float, ...], ...]  # 3x3: row = level, column = level read

_PAULIS: Final = (
    np.eye(2, dtype=np.complex128),
    np.array([[0, 1], [1, 0]], dtype=np.complex128),
    np.array([[0, -1j], [1j, 0]], dtype=np.complex128),
    np.array([[1, 0], [0, -1]], dtype=np.complex128),
)


@dataclass(frozen=True)
class LeakageChannel:
    """Leakage and seepage of one qutrit in one operation: |0> -> |2> with
    probability leak0, |1> -> |2> with leak1, |2> -> |1> with seep."""

    leak0: float = 0.0
    leak1: float = 0.0
    seep: float = 0.0

    def __post_init__(self) -> None:
        for name in ("leak0", "leak1", "seep"):
            probability(getattr(self, name), name)

    def kraus(self) -> list[ComplexMatrix]:
        k0 = np.diag(np.sqrt([1.0 - self.leak0, 1.0 - self.leak1, 1.0 - self.seep])).astype(np.complex128)
        out = [k0]
        for row, col, rate in ((2, 0, self.leak0), (2, 1, self.leak1), (1, 2, self.seep)):
            if rate > 0:
                k = np.zeros((3, 3), dtype=np.complex128)
                k[row, col] = np.sqrt(rate)
                out.append(k)
        return out


@dataclass(frozen=True)
class QutritNoise:
    """The two-level NoiseModel (depolarising p1, p2 and SPAM) with leakage:
    `pulse` after every single-qubit pulse, `two_qubit` on each qutrit of
    every two-qubit gate, and `readout` the assignment matrix of every
    qubit's three-state read-out (None: the NoiseModel's flips, |2> read as
    2; given, the NoiseModel's flips must be zero)."""

    noise: NoiseModel = field(default_factory=NoiseModel)
    pulse: LeakageChannel = field(default_factory=LeakageChannel)
    two_qubit: LeakageChannel = field(default_factory=LeakageChannel)
    readout: Assignment | None = None

    def __post_init__(self) -> None:
        if self.readout is None:
            return
        r = np.asarray(self.readout, dtype=np.float64)
        if r.shape != (3, 3) or not np.all(np.isfinite(r)) or np.any(r < 0) or not np.allclose(r.sum(axis=1), 1.0):
            raise ValueError("readout must be a 3x3 assignment matrix whose rows (levels) sum to 1")
        if self.noise.meas_0to1 or self.noise.meas_1to0:
            raise ValueError("give the read-out once: readout, or the NoiseModel's meas_0to1 and meas_1to0")

    def assignment(self) -> FloatArray:
        """Each qubit's read-out: row = level, column = level read."""
        if self.readout is not None:
            return np.array(self.readout, dtype=np.float64)
        m01, m10 = self.noise.meas_0to1, self.noise.meas_1to0
        return np.array([[1.0 - m01, m01, 0.0], [m10, 1.0 - m10, 0.0], [0.0, 0.0, 1.0]])


def _depolarising(prob: float, width: int) -> list[ComplexMatrix]:
    """Depolarising of the 2**width computational states of `width` qutrits
    with probability prob; every other state untouched."""
    d, n = 2**width, 3**width
    comp = _computational(width)
    k0 = np.eye(n, dtype=np.complex128)
    k0[comp, comp] = np.sqrt(1.0 - prob * (d * d - 1) / (d * d))
    out = [k0]
    if prob > 0:
        for label in product(range(4), repeat=width):
            if any(label):
                p = np.eye(1, dtype=np.complex128)
                for k in label:
                    p = np.kron(p, _PAULIS[k])
                out.append(_embed(np.sqrt(prob) / d * p, width, rest=0.0))
    return out


def _computational(width: int) -> list[int]:
    """Indices of the states of levels 0 and 1 in 3**width, qubit 0 the more
    significant factor (as in the gate matrices), in binary order."""
    return [sum(b[k] * 3 ** (width - 1 - k) for k in range(width)) for b in product((0, 1), repeat=width)]


def _embed(u: ComplexMatrix, width: int, rest: float = 1.0) -> ComplexMatrix:
    big = np.eye(3**width, dtype=np.complex128) * rest
    idx = _computational(width)
    big[np.ix_(idx, idx)] = u
    return big


@lru_cache(maxsize=2)
def _hermitian_basis(dim: int) -> ComplexMatrix:
    """Rows: an orthonormal basis of the Hermitian dim x dim matrices, each as
    its entries row by row; a channel on the coordinates Tr(B_k rho) is real,
    and the diagonal basis elements come first in row k = i dim + i's place."""
    rows = np.zeros((dim * dim, dim, dim), dtype=np.complex128)
    for i, j in product(range(dim), repeat=2):
        b = rows[i * dim + j]
        if i == j:
            b[i, i] = 1.0
        elif i < j:
            b[i, j] = b[j, i] = np.sqrt(0.5)
        else:
            b[j, i], b[i, j] = -1j * np.sqrt(0.5), 1j * np.sqrt(0.5)
    return rows.reshape(dim * dim, dim * dim)


def _mul(a: ComplexMatrix, b: ComplexMatrix) -> ComplexMatrix:
    # einsum, not BLAS: small complex products, where threaded BLAS only contends.
    return np.asarray(np.einsum("ij,jk->ik", a, b), dtype=np.complex128)


def _superoperator(kraus: Sequence[ComplexMatrix]) -> RealMatrix:
    """The channel on the coordinates Tr(B_k rho) (see _hermitian_basis):
    S[k, l] = Tr(B_k E(B_l)), real."""
    b = _hermitian_basis(kraus[0].shape[0])
    vec = sum(np.kron(k, k.conj()) for k in kraus)  # on rho's entries row by row
    out = np.einsum("ka,al->kl", b.conj(), np.einsum("ab,lb->al", vec, b))
    return np.ascontiguousarray(out.real)


def _on_qutrit(kraus: Sequence[ComplexMatrix], num_qubits: int, qubit: int) -> list[ComplexMatrix]:
    if num_qubits == 1:
        return list(kraus)
    one = np.eye(3, dtype=np.complex128)
    return [np.kron(k, one) if qubit == 0 else np.kron(one, k) for k in kraus]


@dataclass(frozen=True)
class ExpectedLeakage:
    """A channel's leakage RB figures per Clifford: L1 = Tr[P_L E(P_C/d)],
    L2 = Tr[P_C E(P_L/d_L)], L2_single the same from the states with one
    qubit leaked (what a two-qubit decay's seepage is, to first order; L2
    itself on one qubit), F the average gate fidelity within the subspace."""

    L1: float
    L2: float
    L2_single: float
    F: float


class QutritSimulator:
    """Exact three-level outcome probabilities of designs under one
    QutritNoise, played as their exports play them (each design in its own
    gate set and compile; `virtual_z`, when given, must agree with a
    design's, and is the compile `expected` plays)."""

    def __init__(self, num_qubits: NumQubits, noise: QutritNoise, *, virtual_z: bool | None = None) -> None:
        self.num_qubits = checked_qubits(integers.integer(num_qubits, "num_qubits"))
        self.noise = noise
        self._given_virtual_z = None if virtual_z is None else bool(virtual_z)
        self.virtual_z = bool(virtual_z)
        n = self.num_qubits
        self._pulse = [_superoperator(self._after_pulse(q)) for q in range(n)]
        self._two = _superoperator(self._after_two_qubit()) if n == 2 else None
        self._ops: dict[PlayedGate, RealMatrix] = {}
        self._cliffords: dict[tuple[str, int], RealMatrix] = {}

    def _after_pulse(self, qubit: int) -> list[ComplexMatrix]:
        leak = _on_qutrit(self.noise.pulse.kraus(), self.num_qubits, qubit)
        depol = _on_qutrit(_depolarising(self.noise.noise.p1, 1), self.num_qubits, qubit)
        return [_mul(b, a) for a in leak for b in depol]

    def _after_two_qubit(self) -> list[ComplexMatrix]:
        k = self.noise.two_qubit.kraus()
        one = np.eye(3, dtype=np.complex128)
        both = [_mul(np.kron(b, one), np.kron(one, a)) for a in k for b in k]
        return [_mul(d, e) for e in both for d in _depolarising(self.noise.noise.p2, 2)]

    def _op(self, op: PlayedGate) -> RealMatrix:
        found = self._ops.get(op)
        if found is None:
            if len(op.qubits) == 1:  # on its own qutrit, whatever level the other is in
                u = _on_qutrit([_embed(operation_matrix(1, op), 1)], self.num_qubits, op.qubits[0])[0]
            else:  # on the pair's computational states; the identity when either has leaked
                u = _embed(operation_matrix(2, op), 2)
            found = _superoperator([u])
            if op.name in PULSES:
                found = self._pulse[op.qubits[0]] @ found
            elif op.name in TWO_QUBIT:
                assert self._two is not None
                found = self._two @ found
            self._ops[op] = found
        return found

    def _clifford(self, table: PlayTable, gate_set: str, i: int) -> RealMatrix:
        found = self._cliffords.get((gate_set, i))
        if found is None:
            found = np.eye(9**self.num_qubits)
            for k in table.op_ids(i):  # time order
                found = self._op(table.operations[k]) @ found
            self._cliffords[(gate_set, i)] = found
        return found

    def _initial(self) -> RealMatrix:
        # A diagonal state: its coordinates are its populations, at i dim + i.
        prep = self.noise.noise.prep
        pops = np.ones(1)
        for _ in range(self.num_qubits):
            pops = np.kron(pops, [1.0 - prep, prep, 0.0])
        dim = 3**self.num_qubits
        out = np.zeros(dim * dim)
        out[:: dim + 1] = pops
        return out

    def probabilities(self, design: RBDesign) -> FloatArray:
        """probabilities[i, o]: sequence i (design order) reads outcome o,
        index sum of level_k 3**k (as LeakageResults), read-out included."""
        n = self.num_qubits
        if design.num_qubits != n:
            raise ValueError("the design and the simulator are for different numbers of qubits")
        gate_set = checked_gate_set(n, design.gate_set)
        virtual_z = checked_virtual_z(design.virtual_z, self._given_virtual_z, "the QutritSimulator")
        table = element_table(n, virtual_z, gate_set)
        units = [rb_units(table, s.cliffords, s.gates, s.recovery) for s in design.sequences]
        used = sorted(set(chain.from_iterable(units)))
        supers = np.array([self._clifford(table, gate_set, i) for i in used])
        position = {e: k for k, e in enumerate(used)}
        dim = 3**n
        states = np.empty((len(units), dim * dim))
        by_length: dict[int, list[int]] = {}
        for i, u in enumerate(units):
            by_length.setdefault(len(u), []).append(i)
        start = self._initial()
        for length, rows in by_length.items():
            steps = np.array([[position[e] for e in units[r]] for r in rows], dtype=np.intp).reshape(len(rows), length)
            v = np.broadcast_to(start, (len(rows), dim * dim)).copy()
            for j in range(length):
                v = np.einsum("sab,sb->sa", supers[steps[:, j]], v)
            states[rows] = v
        # Populations, 3**n index qubit 0 first; outcome index has qubit 0 fastest.
        pops = states[:, :: dim + 1].reshape((len(units),) + (LEVELS,) * n)
        pops = pops.transpose((0, *reversed(range(1, n + 1)))).reshape(len(units), -1)
        readout = np.eye(1)
        for _ in range(n):
            readout = np.kron(readout, self.noise.assignment())
        return np.asarray(np.clip(pops @ readout, 0.0, 1.0), dtype=np.float64)

    def expected(self, gate_set: str | None = None) -> ExpectedLeakage:
        """The figures leakage RB estimates, of the channel of a uniformly
        drawn Clifford of `gate_set` (None: the default) as this simulator
        plays it, exactly: the average over every group element of its
        played channel after its ideal inverse (SPAM left out). Two qubits:
        all 11520 Cliffords, about a second."""
        n = self.num_qubits
        gate_set = checked_gate_set(n, gate_set)
        table = element_table(n, self.virtual_z, gate_set)
        dim, d = 3**n, 2**n
        comp = _computational(n)
        leaked = [i for i in range(dim) if i not in comp]
        # Rows of the channel needed (coordinates, see _hermitian_basis): the
        # computational block's (for F) and the two subspaces' populations.
        block = [i * dim + j for i in comp for j in comp]
        rows = np.zeros((len(block) + 2, dim * dim))
        rows[np.arange(len(block)), block] = 1.0
        rows[-2, [i * (dim + 1) for i in comp]] = 1.0
        rows[-1, [i * (dim + 1) for i in leaked]] = 1.0
        start_c, start_l, start_1 = np.zeros(dim * dim), np.zeros(dim * dim), np.zeros(dim * dim)
        start_c[[i * (dim + 1) for i in comp]] = 1.0 / d
        start_l[[i * (dim + 1) for i in leaked]] = 1.0 / len(leaked)
        single = [i for i in leaked if sum((i // 3**k) % 3 == 2 for k in range(n)) == 1]
        start_1[[i * (dim + 1) for i in single]] = 1.0 / len(single)
        ideal = QutritSimulator(n, QutritNoise(), virtual_z=self.virtual_z)
        fe = l1 = l2 = l2_single = 0.0
        for e in range(len(table)):
            full, perfect = rows, rows[:-2]
            for k in reversed(table.op_ids(e)):  # rows of the product: the last operation first
                op = table.operations[k]
                full = full @ self._op(op)
                perfect = perfect @ ideal._op(op)
            noisy = full[:-2]
            # Entanglement fidelity within the block of the channel after U^-1 (a unitary's
            # channel is orthogonal in this basis: its inverse is its transpose).
            fe += float(np.sum(noisy * perfect)) / d**2
            l1 += float(full[-1] @ start_c)
            l2 += float(full[-2] @ start_l)
            l2_single += float(full[-2] @ start_1)
        count = len(table)
        fe, l1, l2, l2_single = fe / count, l1 / count, l2 / count, l2_single / count
        return ExpectedLeakage(l1, l2, l2_single, (d * fe + 1.0 - l1) / (d + 1))

    def results(self, design: RBDesign) -> LeakageResults:
        """The design's exact LeakageResults."""
        return LeakageResults.from_probabilities(
            self.num_qubits, design.sequence_lengths, self.probabilities(design), interleaved=design.interleaved
        )

    def sampled(self, design: RBDesign, shots: int, seed: int) -> LeakageResults:
        """LeakageResults of `shots` runs of every sequence: multinomial draws
        from `probabilities`, by a generator seeded with `seed` only."""
        shots = integers.count(shots, "shots", 1)
        rng = np.random.default_rng(integers.seed(seed))
        p = self.probabilities(design)
        counts = rng.multinomial(shots, p / p.sum(axis=1, keepdims=True))
        return LeakageResults(
            self.num_qubits,
            design.interleaved,
            design.sequence_lengths,
            tuple(tuple(float(c / shots) for c in row) for row in counts),
            tuple(tuple(int(c) for c in row) for row in counts),
            (shots,) * len(counts),
        )
