"""Exact noisy simulation of RB sequences, for demonstrations and tests.

Noise model (`NoiseModel(p1, p2)`):

- after every single-qubit native gate (one qubit: gates 1..6; two qubits:
  gates 1..12), a single-qubit depolarising channel with probability p1 on
  the qubit the gate turns: rho -> (1 - p1) rho + p1 (I/2 (x) Tr_q rho);
- after every CZ (two-qubit gate 13), a two-qubit depolarising channel with
  probability p2: rho -> (1 - p2) rho + p2 I/4;
- the identity gate (gate 0 in both sets) is no operation and carries no error;
- state preparation and measurement (SPAM): each qubit starts in |1> instead
  of |0> with probability `prep`, and each qubit's read-out flips with
  probability `meas_0to1` (from 0 to 1) or `meas_1to0` (from 1 to 0), every
  qubit independently. SPAM moves A and B of the decay but not p.

The survival probability is the probability of reading 0...0 after the
sequence followed by its recovery, computed exactly by propagating the
state's Pauli vector through each gate's Pauli transfer matrix. `counts`
samples a finite number of shots from it (binomially, with its own seed).

Order: a gate list stands for the matrix product of its gates with the first
gate leftmost (the module's convention), so the state meets the list's last
gate first. To run a designed sequence on hardware in time order, play
`all_gates` from its end to its start.
"""

from __future__ import annotations

import itertools
from collections.abc import Sequence
from dataclasses import dataclass
from functools import lru_cache

import numpy as np
import numpy.typing as npt

from .design import RBDesign
from .gates import CZ, NumQubits, acted_qubits, gate_matrix, gate_names
from .group import CliffordGroup, require_default_gate_set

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
            value = getattr(self, name)
            if not 0.0 <= value <= 1.0:
                raise ValueError(f"{name} must lie in [0, 1], not {value!r}")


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


def gate_transfer_matrices(num_qubits: NumQubits, noise: NoiseModel) -> list[RealMatrix]:
    """Pauli transfer matrix of each native gate followed by its error, by gate index."""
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


class Simulator:
    """Survival probabilities of gate lists under one noise model."""

    def __init__(self, num_qubits: NumQubits, noise: NoiseModel) -> None:
        self.num_qubits = num_qubits
        self.noise = noise
        self._ptms = gate_transfer_matrices(num_qubits, noise)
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

    def survival(self, gates: Sequence[int]) -> float:
        """Probability of reading 0...0 after the gate list acted on the
        prepared state (the last gate first)."""
        v = self._zero
        ptms = self._ptms
        count = len(ptms)
        for g in reversed(gates):
            if not 0 <= g < count:  # a negative index would pick another gate silently
                raise IndexError(f"gate index {g} is outside 0..{count - 1}")
            v = ptms[g] @ v
        return float(self._readout @ v)

    def survivals(self, design: RBDesign) -> npt.NDArray[np.float64]:
        """Survival of every designed sequence (with its recovery), in design order."""
        if design.num_qubits != self.num_qubits:
            raise ValueError("the design and the simulator are for different numbers of qubits")
        return np.array([self.survival(s.all_gates) for s in design.sequences])

    def counts(self, design: RBDesign, shots: int, seed: int) -> npt.NDArray[np.int64]:
        """How many of `shots` runs of each designed sequence read 0...0: binomial
        draws from `survivals(design)`, by a generator seeded with `seed` only
        (no global random state is read or changed)."""
        if isinstance(shots, bool) or not isinstance(shots, int) or shots < 1:
            raise ValueError(f"shots must be a positive integer, not {shots!r}")
        probabilities = np.clip(self.survivals(design), 0.0, 1.0)  # rounding can leave 1 + 1e-16
        return np.random.default_rng(seed).binomial(shots, probabilities).astype(np.int64)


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


def expected_decay(group: CliffordGroup, noise: NoiseModel) -> float:
    """Decay parameter p expected from the noise model: the average over the
    group of the product of the gate errors' depolarising parameters f along
    each decomposition.

    One qubit: exact as the decay rate. Every error is then a depolarising
    channel, which commutes with every gate, and the mean survival over
    uniformly random sequences is 1/2 + A p^m plus terms that shrink by a
    further factor of order p1 with every Clifford (they come from the
    gate count differing between Cliffords; below 1e-12 relative after
    about 6 Cliffords at p1 = 0.01).
    Two qubits: an approximation. The single-qubit errors do not commute
    with CZ; the product of the f's is exact to first order in p1 and p2 only.
    """
    require_default_gate_set(group, "expected_decay")
    fs = gate_fidelity_parameters(group.num_qubits, noise)
    f_by_index = np.array([fs[name] for name in group.gate_names])
    products = [float(np.prod(f_by_index[gates])) if gates else 1.0 for gates in group.all_decompositions()]
    return float(np.mean(products))


def expected_error_per_clifford(group: CliffordGroup, noise: NoiseModel) -> float:
    """r = (1 - p)(d - 1)/d for the p of expected_decay (same caveats)."""
    d = group.dimension
    return (1.0 - expected_decay(group, noise)) * (d - 1) / d
