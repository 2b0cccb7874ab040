"""Exact noisy simulation of RB sequences, for demonstrations and tests.

Noise model (`NoiseModel(p1, p2)`), on what the exports play in the
design's gate set (see clifford_compile: each Clifford on its own, listed
gates or, with virtual_z=True, sx/x pulses between virtual rz):

- after every physical single-qubit operation (listed: X, Y, ±X/2, ±Y/2,
  sx, x, u; virtual Z: each sx and x pulse), a single-qubit depolarising
  channel with probability p1 on its qubit: rho -> (1 - p1) rho + p1 (I/2 (x) Tr_q rho);
- after every two-qubit gate (cz, cx, ecr, iswap, rzz, rxx), a two-qubit
  depolarising channel with probability p2: rho -> (1 - p2) rho + p2 I/4;
- the identity gate and the virtual rz are no operations and carry no error;
- state preparation and measurement (SPAM): each qubit starts in |1> instead
  of |0> with probability `prep`, and each qubit's read-out flips with
  probability `meas_0to1` (from 0 to 1) or `meas_1to0` (from 1 to 0), every
  qubit independently. SPAM moves A and B of the decay but not p.

The survival probability is the probability of reading 0...0 after the
sequence followed by its recovery, played in the exports' time order (see
time_order: the sequence first, the recovery last), computed exactly on the
state's Pauli vector. Every channel here is a Pauli channel and every
operation a Clifford, so each Clifford's noisy Pauli transfer matrix is a
diagonal times a signed permutation: it is computed once per Clifford, and
the Cliffords of all sequences are multiplied together at once. The
virtual-Z frames that the exports carry from Clifford to Clifford commute
with every channel here, so each Clifford's own compile gives the same
channel. `counts` samples a finite number of shots from the survivals
(binomially, with its own seed).
"""

from __future__ import annotations

import itertools
from collections.abc import Sequence
from dataclasses import dataclass
from functools import lru_cache
from itertools import chain
from typing import TYPE_CHECKING, Final

import numpy as np
import numpy.typing as npt

from . import integers
from .circuits.clifford_compile import (
    PULSES,
    TWO_QUBIT,
    PlayTable,
    element_table,
    gate_table,
    op_matrix,
    rb_units,
)
from .circuits.time_order import PlayedGate, checked_gates
from .cliffords.gate_sets import checked_gate_set, default_gate_set, gate_set_names
from .cliffords.gates import CZ, NumQubits, acted_qubits, gate_matrix, gate_names
from .cliffords.group import CliffordGroup
from .cliffords.qubits import checked_qubits
from .cliffords.set_gates import set_gates
from .design.facts import checked_virtual_z
from .design.sequences import RBDesign

if TYPE_CHECKING:
    from .results.results import RBResults

RealMatrix = npt.NDArray[np.float64]

_PAULIS = (
    np.eye(2, dtype=np.complex128),
    np.array([[0, 1], [1, 0]], dtype=np.complex128),
    np.array([[0, -1j], [1j, 0]], dtype=np.complex128),
    np.array([[1, 0], [0, -1]], dtype=np.complex128),
)


@dataclass(frozen=True)
class NoiseModel:
    """Depolarising probabilities: p1 after each single-qubit gate on its qubit,
    p2 after each CZ; SPAM: `prep` (a qubit starts in |1>), `meas_0to1` and
    `meas_1to0` (a qubit's read-out flips). All in [0, 1]."""

    p1: float = 0.0
    p2: float = 0.0
    prep: float = 0.0
    meas_0to1: float = 0.0
    meas_1to0: float = 0.0

    def __post_init__(self) -> None:
        for name in ("p1", "p2", "prep", "meas_0to1", "meas_1to0"):
            probability(getattr(self, name), name)


def probability(value: object, what: str) -> float:
    """The package's one rule for a probability: a real number (an int, a float
    or a numpy integer or floating scalar; not a bool) in [0, 1], as a float.
    TypeError for another type (a str, a bool), ValueError for NaN or a value
    outside [0, 1]."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{what} must be a probability in [0, 1], not {value!r} ({type(value).__name__})")
    if not 0 <= value <= 1:  # compared before float(): a huge int must not overflow; NaN fails here
        raise ValueError(f"{what} must lie in [0, 1], not {value!r}")
    return float(value)


@lru_cache(maxsize=2)
def _pauli_labels(num_qubits: int) -> tuple[tuple[int, ...], ...]:
    # Qubit 0 is the more significant factor, as in the gate matrices.
    return tuple(itertools.product(range(4), repeat=num_qubits))


@lru_cache(maxsize=2)
def _pauli_basis(num_qubits: int) -> npt.NDArray[np.complex128]:
    mats = []
    for label in _pauli_labels(num_qubits):
        m: npt.NDArray[np.complex128] = np.eye(1, dtype=np.complex128)
        for k in label:
            m = np.asarray(np.kron(m, _PAULIS[k]), dtype=np.complex128)
        mats.append(m)
    return np.array(mats)


def _unitary_ptm(num_qubits: int, u: npt.NDArray[np.complex128]) -> RealMatrix:
    p = _pauli_basis(num_qubits)
    d = 2**num_qubits
    # R[i, j] = Tr(P_i U P_j U^dagger) / d, real for a unitary.
    conj = np.einsum("ab,jbc,dc->jad", u, p, u.conj())
    r = np.einsum("iba,jab->ij", p, conj) / d
    return np.ascontiguousarray(r.real)


def _depolarising_ptm(num_qubits: int, qubits: tuple[int, ...], prob: float) -> RealMatrix:
    # Scales every Pauli component that is not the identity on `qubits` by
    # 1 - prob: the single-qubit channel on one qubit, or the two-qubit
    # channel when `qubits` holds both.
    scale = [1.0 if all(label[q] == 0 for q in qubits) else 1.0 - prob for label in _pauli_labels(num_qubits)]
    return np.diag(scale)


def gate_transfer_matrices(num_qubits: NumQubits, noise: NoiseModel, gate_set: str | None = None) -> list[RealMatrix]:
    """Pauli transfer matrix of each gate of a set (None: the default) followed by
    its error, by gate index: p1 after a pulse on its qubit, p2 after the
    two-qubit gate; an identity and a virtual rz are exact."""
    n = checked_qubits(num_qubits)
    name = checked_gate_set(n, gate_set)
    if gate_set is not None and name != default_gate_set(n):
        out = []
        for g in set_gates(n, name):
            ideal = _unitary_ptm(n, np.asarray(g.unitary))
            prob = {"pulse": noise.p1, "two_qubit": noise.p2}.get(g.role)
            out.append(ideal if prob is None else _depolarising_ptm(n, g.qubits, prob) @ ideal)
        return out
    out = []
    for k in range(len(gate_names(num_qubits))):
        ideal = _unitary_ptm(num_qubits, gate_matrix(num_qubits, k))
        qubits = acted_qubits(num_qubits, k)
        if not qubits:
            out.append(ideal)
            continue
        prob = noise.p2 if (num_qubits == 2 and k == CZ) else noise.p1
        out.append(_depolarising_ptm(num_qubits, qubits, prob) @ ideal)
    return out


# A Pauli transfer matrix R = diag(coef) · (signed) permutation, kept as
# (perm, coef): (R v)_i = coef_i v_{perm_i}. R2 · R1 is (perm1[perm2], coef2 · coef1[perm2]).
Perm = npt.NDArray[np.intp]


def _signed_permutation(r: RealMatrix) -> tuple[Perm, RealMatrix]:
    perm = np.argmax(np.abs(r), axis=1)
    coef = r[np.arange(r.shape[0]), perm]
    if not np.allclose(np.abs(r).sum(axis=1), np.abs(coef), atol=1e-9):
        raise ValueError("not a Clifford channel with Pauli noise")
    return perm.astype(np.intp), np.asarray(coef, dtype=np.float64)


def _embedded(num_qubits: int, op: PlayedGate) -> npt.NDArray[np.complex128]:
    if op.name in TWO_QUBIT:
        m = _two_qubit_matrix(op.name)
        # A flipped set plays its gate from package qubit 1 to 0: the matrix conjugated by SWAP.
        return m if op.qubits == (0, 1) else m[np.ix_(_SWAPPED, _SWAPPED)]
    u = op_matrix(op.name, op.param, op.angles)
    if num_qubits == 1:
        return u
    one = np.eye(2, dtype=np.complex128)
    return np.asarray(np.kron(u, one) if op.qubits[0] == 0 else np.kron(one, u), dtype=np.complex128)


def operation_matrix(num_qubits: int, op: PlayedGate) -> npt.NDArray[np.complex128]:
    """The unitary a played operation applies to the package's qubits (qubit 0
    the more significant factor), as this simulator plays it."""
    return _embedded(num_qubits, op)


def _operation_channel(num_qubits: int, noise: NoiseModel, op: PlayedGate) -> tuple[Perm, RealMatrix]:
    perm, coef = _signed_permutation(_unitary_ptm(num_qubits, _embedded(num_qubits, op)))
    if op.name in PULSES:
        coef = coef * np.diag(_depolarising_ptm(num_qubits, op.qubits, noise.p1))
    elif op.name in TWO_QUBIT:
        coef = coef * np.diag(_depolarising_ptm(num_qubits, op.qubits, noise.p2))
    return perm, coef


_SWAPPED: Final = (0, 2, 1, 3)  # basis index b0 b1 -> b1 b0


@lru_cache(maxsize=8)
def _two_qubit_matrix(name: str) -> npt.NDArray[np.complex128]:
    # The gate sets' own unitaries (package qubit 0 first), at the angle they play.
    for gate_set in gate_set_names(2):
        for g in set_gates(2, gate_set):
            if g.role == "two_qubit" and g.operation == name and g.qubits == (0, 1):
                return np.array(g.unitary)
    raise ValueError(f"no two-qubit gate {name!r}")


class Simulator:
    """Survival probabilities of gate lists and designs under one noise model,
    played as the exports play them. A design is played in its own gate set
    and compile (`design.virtual_z`); `virtual_z`, when given, is the compile
    of the gate lists given to `survival` and must agree with every design's.
    gate_set: the set of the gate lists given to `survival` (None: the default)."""

    def __init__(
        self, num_qubits: NumQubits, noise: NoiseModel, *, virtual_z: bool | None = None, gate_set: str | None = None
    ) -> None:
        self.num_qubits = num_qubits
        self.noise = noise
        self._given_virtual_z = None if virtual_z is None else bool(virtual_z)
        self.virtual_z = bool(virtual_z)
        self.gate_set = checked_gate_set(checked_qubits(num_qubits), gate_set)
        labels = _pauli_labels(num_qubits)
        d = 2**num_qubits
        # Pauli components Tr(P rho) of the prepared state, a product of
        # (1 - prep)|0><0| + prep|1><1| = (I + (1 - 2 prep) Z)/2 on each qubit,
        # and Tr(P E)/d of the read-out operator E of the outcome 0...0, a
        # product of (1 - m01)|0><0| + m10|1><1| = ((1 - m01 + m10) I + (1 - m01 - m10) Z)/2.
        z_prep = 1.0 - 2.0 * noise.prep
        i_read, z_read = 1.0 - noise.meas_0to1 + noise.meas_1to0, 1.0 - noise.meas_0to1 - noise.meas_1to0
        self._zero = np.array(
            [
                np.prod([z_prep if k == 3 else 1.0 for k in lab]) if all(k in (0, 3) for k in lab) else 0.0
                for lab in labels
            ]
        )
        self._readout = (
            np.array(
                [
                    np.prod([z_read if k == 3 else i_read for k in lab]) if all(k in (0, 3) for k in lab) else 0.0
                    for lab in labels
                ]
            )
            / d
        )
        # The read-out operator of every outcome t (bit k: package qubit k), for
        # designs whose sequences read a target other than 0...0: a qubit reading 1
        # is (m01 |0><0| + (1 - m10)|1><1|) = ((2 - i_read) I - z_read Z)/2.
        self._readouts = (
            np.array(
                [
                    [
                        np.prod(
                            [
                                (-z_read if (t >> q) & 1 else z_read)
                                if k == 3
                                else (2.0 - i_read if (t >> q) & 1 else i_read)
                                for q, k in enumerate(lab)
                            ]
                        )
                        if all(k in (0, 3) for k in lab)
                        else 0.0
                        for lab in labels
                    ]
                    for t in range(d)
                ]
            )
            / d
        )
        self._channels: dict[PlayedGate, tuple[Perm, RealMatrix]] = {}
        # Each element's channel, per gate set, computed when a design first plays it.
        self._cliffords: dict[str, tuple[Perm, RealMatrix, npt.NDArray[np.bool_]]] = {}

    def _channel(self, op: PlayedGate) -> tuple[Perm, RealMatrix]:
        found = self._channels.get(op)
        if found is None:
            found = self._channels[op] = _operation_channel(self.num_qubits, self.noise, op)
        return found

    def _unit_channels(self, table: PlayTable, units: Sequence[int]) -> tuple[Perm, RealMatrix]:
        """(perm, coef) of each unit, stacked: its operations' channels multiplied in time order."""
        d2 = 4**self.num_qubits
        ids = [table.op_ids(i) for i in units]
        depth = max((len(o) for o in ids), default=0)
        # Operation 0 of the stacks below is the identity, padding the shorter units.
        channels = [self._channel(op) for op in table.operations]
        op_perm = np.array([np.arange(d2), *(c[0] for c in channels)], dtype=np.intp)
        op_coef = np.array([np.ones(d2), *(c[1] for c in channels)])
        padded = np.zeros((len(ids), depth), dtype=np.intp)
        lengths = np.fromiter(map(len, ids), dtype=np.intp, count=len(ids))
        padded[np.arange(depth) < lengths[:, None]] = np.fromiter(chain.from_iterable(ids), dtype=np.intp) + 1
        perm = np.broadcast_to(np.arange(d2), (len(ids), d2)).copy()
        coef = np.ones((len(ids), d2))
        for j in range(depth):
            p2, c2 = op_perm[padded[:, j]], op_coef[padded[:, j]]
            perm, coef = np.take_along_axis(perm, p2, axis=1), c2 * np.take_along_axis(coef, p2, axis=1)
        return perm, coef

    def _clifford_channels(
        self, table: PlayTable, gate_set: str, needed: npt.NDArray[np.intp]
    ) -> tuple[Perm, RealMatrix]:
        # Each element's channel once per simulator and set, when a design first
        # plays it (small: 4^n indices and 4^n numbers each).
        found = self._cliffords.get(gate_set)
        if found is None:
            d2 = 4**self.num_qubits
            found = (np.zeros((len(table), d2), dtype=np.intp), np.zeros((len(table), d2)), np.zeros(len(table), bool))
            self._cliffords[gate_set] = found
        perm, coef, known = found
        missing = needed[~known[needed]]
        if missing.size:
            perm[missing], coef[missing] = self._unit_channels(table, missing.tolist())
            known[missing] = True
        return perm, coef

    def _survival_of(self, perm: Perm, coef: RealMatrix) -> npt.NDArray[np.float64]:
        # readout · R · zero for each stacked R.
        return np.asarray(np.einsum("si,i,si->s", coef, self._readout, self._zero[perm]), dtype=np.float64)

    def survival(self, gates: Sequence[int]) -> float:
        """Probability of reading 0...0 after the gate list acted on the
        prepared state (the last gate first), each gate played on its own as
        the gate-list exports play it."""
        table = gate_table(checked_qubits(self.num_qubits), self.virtual_z, self.gate_set)
        timed = checked_gates(self.num_qubits, gates, len(table))[::-1]
        perm, coef = self._unit_channels(table, range(len(table)))
        p = np.arange(4**self.num_qubits)
        c = np.ones(p.size)
        for g in timed:
            p, c = p[perm[g]], coef[g] * c[perm[g]]
        return float(self._survival_of(p[None, :], c[None, :])[0])

    def survivals(self, design: RBDesign) -> npt.NDArray[np.float64]:
        """Survival of every designed sequence (the sequence first, its recovery
        last, as the exports play it), in design order: the probability of
        reading its target (0...0 unless the design has a random frame)."""
        vectors = self.pauli_vectors(design)
        if not design.random_frame:
            return np.asarray(vectors @ self._readout, dtype=np.float64)
        readouts = self._readouts[np.array(design.targets, dtype=np.intp)]
        return np.asarray(np.einsum("si,si->s", vectors, readouts), dtype=np.float64)

    def pauli_vectors(self, design: RBDesign) -> RealMatrix:
        """The state after every designed sequence (played as `survivals`
        plays it), before read-out, as its Pauli components Tr(P rho): one row
        per sequence, the columns in the order of the Pauli labels (I, X, Y, Z
        on each qubit, qubit 0 the more significant)."""
        if design.num_qubits != self.num_qubits:
            raise ValueError("the design and the simulator are for different numbers of qubits")
        gate_set = checked_gate_set(self.num_qubits, design.gate_set)
        virtual_z = checked_virtual_z(design.virtual_z, self._given_virtual_z, "the Simulator")
        table = element_table(self.num_qubits, virtual_z, gate_set)
        units = [rb_units(table, s.cliffords, s.gates, s.recovery) for s in design.sequences]
        needed = np.unique(np.fromiter(chain.from_iterable(units), dtype=np.intp))
        perm, coef = self._clifford_channels(table, gate_set, needed)
        out = np.empty((len(units), 4**self.num_qubits))
        by_length: dict[int, list[int]] = {}
        for i, u in enumerate(units):
            by_length.setdefault(len(u), []).append(i)
        for length, rows in by_length.items():
            # Chunks of about a million Cliffords bound the memory.
            step = max(1, (1 << 20) // max(length, 1))
            for start in range(0, len(rows), step):
                chunk = rows[start : start + step]
                elements = np.array([units[i] for i in chunk], dtype=np.intp)
                p, c = _multiply_along(perm[elements], coef[elements])
                out[chunk] = c * self._zero[p]
        return out

    def counts(self, design: RBDesign, shots: int, seed: int) -> npt.NDArray[np.int64]:
        """How many of `shots` runs of each designed sequence read its target
        (0...0 unless the design has a random frame): binomial
        draws from `survivals(design)`, by a generator seeded with `seed` only
        (no global random state is read or changed)."""
        shots = integers.count(shots, "shots", 1)
        seed = integers.seed(seed)
        probabilities = np.clip(self.survivals(design), 0.0, 1.0)  # rounding can leave 1 + 1e-16
        return np.random.default_rng(seed).binomial(shots, probabilities).astype(np.int64)

    def results(self, design: RBDesign, shots: int | None = None, seed: int = 0) -> RBResults:
        """The design's RBResults, carrying its facts: the exact survivals, or with
        `shots` the counts of `counts(design, shots, seed)`."""

        from .results.results import RBResults

        if shots is None:
            out = RBResults.from_survivals(
                design.num_qubits, design.sequence_lengths, self.survivals(design), interleaved=design.interleaved
            )
            return out.of_design(design)
        return RBResults.from_counts(design, self.counts(design, shots, seed), shots)


def _multiply_along(perm: npt.NDArray[np.intp], coef: RealMatrix) -> tuple[Perm, RealMatrix]:
    """The product of each row's channels (S x L x d², in time order along L),
    pairs multiplied at once: log2(L) vectorised rounds."""
    while perm.shape[1] > 1:
        odd = perm.shape[1] % 2
        p1, c1, p2, c2 = perm[:, 0:-1:2], coef[:, 0:-1:2], perm[:, 1::2], coef[:, 1::2]
        paired_perm = np.take_along_axis(p1, p2, axis=2)
        paired_coef = c2 * np.take_along_axis(c1, p2, axis=2)
        if odd:  # the last channel waits for the next round
            paired_perm = np.concatenate([paired_perm, perm[:, -1:]], axis=1)
            paired_coef = np.concatenate([paired_coef, coef[:, -1:]], axis=1)
        perm, coef = paired_perm, paired_coef
    return perm[:, 0], coef[:, 0]


def mean_survival(design: RBDesign, survivals: Sequence[float]) -> tuple[list[int], list[float]]:
    """Distinct lengths in design order and the mean survival at each."""
    sums: dict[int, list[float]] = {}
    for seq, value in zip(design.sequences, survivals, strict=True):
        sums.setdefault(seq.length, []).append(float(value))
    return list(sums), [float(np.mean(v)) for v in sums.values()]


def gate_fidelity_parameters(num_qubits: NumQubits, noise: NoiseModel) -> dict[str, float]:
    """Depolarising parameter f of each gate's error, by gate name.

    f = (d^2 F_pro - 1) / (d^2 - 1), whose error per gate is (1 - f)(d - 1)/d:
    one qubit, p1 after a gate: f = 1 - p1; two qubits, p1 on one qubit:
    f = 1 - 4 p1 / 5; p2 after CZ: f = 1 - p2; the identity: f = 1.
    """
    names = gate_names(num_qubits)
    out = {}
    for k, name in enumerate(names):
        if not acted_qubits(num_qubits, k):
            out[name] = 1.0
        elif num_qubits == 1:
            out[name] = 1.0 - noise.p1
        elif k == CZ:
            out[name] = 1.0 - noise.p2
        else:
            out[name] = 1.0 - 4.0 * noise.p1 / 5.0
    return out


def expected_decay(group: CliffordGroup, noise: NoiseModel, *, virtual_z: bool = False) -> float:
    """Decay parameter p expected from the noise model: the average over the
    group of the product of the depolarising parameters f of the errors of
    what each Clifford plays (its listed gates, or with virtual_z its pulses;
    see gate_fidelity_parameters).

    One qubit: exact as the decay rate. Every error is then a depolarising
    channel, which commutes with every gate, and the mean survival over
    uniformly random sequences is 1/2 + A p^m plus terms that shrink by a
    further factor of order p1 with every Clifford (they come from the
    gate count differing between Cliffords; below 1e-12 relative after
    about 6 Cliffords at p1 = 0.01).
    Two qubits: an approximation. The single-qubit errors do not commute
    with CZ; the product of the f's is exact to first order in p1 and p2 only.
    """
    table = element_table(group.num_qubits, virtual_z, group.gate_set)
    one = 1.0 - noise.p1 if group.num_qubits == 1 else 1.0 - 4.0 * noise.p1 / 5.0
    products = []
    for i in range(len(table)):
        f = 1.0
        for name, n in table.unit(i).counts.items():
            f *= (1.0 - noise.p2 if name in TWO_QUBIT else one) ** n
        products.append(f)
    return float(np.mean(products))


def expected_error_per_clifford(group: CliffordGroup, noise: NoiseModel, *, virtual_z: bool = False) -> float:
    """r = (1 - p)(d - 1)/d for the p of expected_decay (same caveats)."""
    d = group.dimension
    return (1.0 - expected_decay(group, noise, virtual_z=virtual_z)) * (d - 1) / d
