"""Simulation of a mirror-RB design under Pauli noise, so a design can be
checked before it runs.

Noise model (`MirrorNoise`): after every physical one-qubit pulse on qubit q
(sx, x, y, rx, ry, u; rz is virtual and exact), a depolarising channel of
parameter p1(q); after every two-qubit gate on a pair, one of parameter
p2(pair) on the pair; before read-out, each qubit's bit flips with
probability `readout`(q). A depolarising channel of parameter λ keeps a state
with weight 1 - λ and replaces it with the maximally mixed one otherwise (as
Qiskit Aer's depolarizing_error(λ, k) and simulation.NoiseModel do): every
Pauli not the identity on its qubits is scaled by 1 - λ.

The circuits are Clifford and the noise is Pauli, so both simulations work on
Pauli codes (paulis.py):
- `polarisations`: exact, by carrying each Z-type observable of the read-out
  back through the circuit (a channel scales it by 1 - λ where it acts);
  2^n observables, for up to 14 qubits.
- `results`: shots drawn by carrying a sampled Pauli error frame forward,
  any number of qubits.
"""

from __future__ import annotations

import math
from collections.abc import Mapping
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from .. import integers
from ..circuits.clifford_compile import PULSES, op_matrix
from ..simulation import probability
from .circuits import pulses_per_clifford, reverse_operations
from .design import MirrorDesign, two_qubit_tables
from .gates import one_qubit_set
from .paulis import conjugation_table, one_qubit_tables
from .results import MirrorResults

EXACT_QUBITS = 14
IntArray = npt.NDArray[np.int64]


@dataclass(frozen=True)
class MirrorNoise:
    """p1: depolarising parameter after each one-qubit pulse, one number for
    every qubit or a {qubit: value} mapping; p2: after each two-qubit gate, one
    number or a {(a, b): value} mapping (either order); readout: the
    probability that a qubit's bit flips, one number or a mapping."""

    p1: float | Mapping[int, float] = 0.0
    p2: float | Mapping[tuple[int, int], float] = 0.0
    readout: float | Mapping[int, float] = 0.0

    def __post_init__(self) -> None:
        for name in ("p1", "p2", "readout"):
            value = getattr(self, name)
            for key, p in value.items() if isinstance(value, Mapping) else [(None, value)]:
                probability(p, name if key is None else f"{name}[{key!r}]")

    def one(self, q: int) -> float:
        return _value(self.p1, integers.physical_qubit(q, "q"), f"p1 of qubit {q}")

    def two(self, a: int, b: int) -> float:
        a, b = integers.physical_qubit(a, "a"), integers.physical_qubit(b, "b")
        if isinstance(self.p2, Mapping):
            return _value(self.p2.get((a, b), self.p2.get((b, a))), None, f"p2 of pair ({a}, {b})")
        return probability(self.p2, "p2")

    def flip(self, q: int) -> float:
        return _value(self.readout, integers.physical_qubit(q, "q"), f"readout of qubit {q}")


def _value(value: object, key: int | None, what: str) -> float:
    if isinstance(value, Mapping):
        value = value.get(key)
    if value is None:
        raise ValueError(f"the noise model has no {what}")
    return probability(value, what)


class MirrorSimulator:
    """Polarisations and shots of a design's circuits under a MirrorNoise, in
    the compile the circuits are exported with (`virtual_z`: the pulses differ)."""

    def __init__(self, design: MirrorDesign, noise: MirrorNoise, *, virtual_z: bool | None = None) -> None:
        from ..design.facts import checked_virtual_z

        virtual_z = checked_virtual_z(design.virtual_z, virtual_z, "MirrorSimulator")
        self.design = design
        self.noise = noise
        n = design.num_qubits
        self._keep1 = np.array([1.0 - noise.one(q) for q in design.qubits])
        self._keep2 = np.array([1.0 - noise.two(a, b) for a, b in design.pairs])
        self._flip = np.array([noise.flip(q) for q in design.qubits])
        self._pulses = np.array(pulses_per_clifford(one_qubit_set(design.gate_set), bool(virtual_z)), dtype=np.int64)
        self._forward2, self._backward2 = two_qubit_tables(design.gate_set)
        # What a reverse layer plays per pair: (package qubit or None for the gate, forward and
        # backward tables, noisy), in time order; a forward layer plays the gate alone.
        self._undo: list[tuple[int | None, IntArray, IntArray, bool]] = []
        for op in reverse_operations(design.gate_set, bool(virtual_z)):
            if len(op.qubits) == 2:
                self._undo.append((None, self._forward2, self._backward2, True))
            else:
                u = op_matrix(op.name, op.param, op.angles)
                table = conjugation_table(u)
                self._undo.append((op.qubits[0], table, conjugation_table(u.conj().T), op.name in PULSES))
        self._gate = [(None, self._forward2, self._backward2, True)]
        position = {q: i for i, q in enumerate(design.qubits)}
        self._ends = np.array([[position[a], position[b]] for a, b in design.pairs], dtype=np.int64).reshape(-1, 2)
        self._n = n

    # --- exact ------------------------------------------------------------------------------

    def polarisations(self) -> list[float]:
        """The exact expected polarisation of every circuit (design order)."""
        n = self._n
        if n > EXACT_QUBITS:
            raise ValueError(f"exact polarisations need 2^n observables: at most {EXACT_QUBITS} qubits, not {n}")
        _, backward, _ = one_qubit_tables()
        subsets = (np.arange(1 << n)[:, None] >> np.arange(n)[None, :]) & 1
        weights = 3.0 ** subsets.sum(axis=1)
        out = []
        for c in self.design.circuits:
            o = 2 * subsets  # Z on each subset's qubits
            f = np.prod(np.where(subsets == 1, 1.0 - 2.0 * self._flip, 1.0), axis=1)
            layers = c.clifford_array(n).astype(np.int64)
            two = c.two_qubit_layers()
            for i in range(c.depth, -1, -1):
                cl = layers[i]
                f = f * np.prod(np.where(o != 0, self._keep1 ** self._pulses[cl], 1.0), axis=1)
                o = backward[cl[None, :], o]
                if i > 0 and two[i - 1]:
                    chosen = list(two[i - 1])
                    ends = self._ends[chosen]
                    for which, _, back, noisy in reversed(self._gate if i - 1 < c.depth // 2 else self._undo):
                        if which is None:
                            code = o[:, ends[:, 0]] + 4 * o[:, ends[:, 1]]
                            f = f * np.prod(np.where(code != 0, self._keep2[chosen], 1.0), axis=1)
                            new = back[code]
                            o[:, ends[:, 0]], o[:, ends[:, 1]] = new & 3, new >> 2
                        else:
                            on = ends[:, which]
                            if noisy:
                                f = f * np.prod(np.where(o[:, on] != 0, self._keep1[on], 1.0), axis=1)
                            o[:, on] = back[o[:, on]]
            out.append(float((weights @ f - 1.0) / (4.0**n - 1.0)))
        return out

    # --- sampled ----------------------------------------------------------------------------

    def results(self, shots: int, seed: int = 0) -> MirrorResults:
        """`shots` shots of every circuit, drawn from a generator seeded with `seed` only."""
        shots = integers.count(shots, "shots", 1)
        rng = np.random.default_rng(integers.seed(seed))
        n = self._n
        forward, _, _ = one_qubit_tables()
        rows = []
        for c in self.design.circuits:
            e = np.zeros((shots, n), dtype=np.int64)
            layers = c.clifford_array(n).astype(np.int64)
            two = c.two_qubit_layers()
            for i in range(c.depth + 1):
                cl = layers[i]
                e = forward[cl[None, :], e]
                hit = rng.random((shots, n)) < 0.75 * (1.0 - self._keep1 ** self._pulses[cl])
                e ^= np.where(hit, rng.integers(1, 4, (shots, n)), 0)
                if i < c.depth and two[i]:
                    chosen = list(two[i])
                    ends = self._ends[chosen]
                    for which, ahead, _, noisy in self._gate if i < c.depth // 2 else self._undo:
                        if which is None:
                            new = ahead[e[:, ends[:, 0]] + 4 * e[:, ends[:, 1]]]
                            hit = rng.random((shots, len(chosen))) < 15.0 / 16.0 * (1.0 - self._keep2[chosen])
                            new ^= np.where(hit, rng.integers(1, 16, (shots, len(chosen))), 0)
                            e[:, ends[:, 0]], e[:, ends[:, 1]] = new & 3, new >> 2
                        else:
                            on = ends[:, which]
                            e[:, on] = ahead[e[:, on]]
                            if noisy:
                                hit = rng.random((shots, len(chosen))) < 0.75 * (1.0 - self._keep1[on])
                                e[:, on] ^= np.where(hit, rng.integers(1, 4, (shots, len(chosen))), 0)
            flips = (e & 1) ^ (rng.random((shots, n)) < self._flip)
            rows.append(tuple(np.bincount(flips.sum(axis=1), minlength=n + 1).tolist()))
        return MirrorResults.from_distances(self.design, rows)

    # --- what the noise injects -------------------------------------------------------------

    def predicted_p(self) -> float:
        """The decay per layer the gates' errors predict: each gate's channel taken
        as an n-qubit channel, its parameter (4^n F - 1)/(4^n - 1) with F its
        process fidelity, multiplied over a layer (its one-qubit Cliffords and
        two-qubit gates), averaged (in log) over the design's layers."""
        n = self._n
        tail = 0.25**n  # (4^n F - 1)/(4^n - 1) as (F - 4^-n)/(1 - 4^-n): no 4^n to overflow

        def as_n_qubits(keep: npt.NDArray[np.float64], k: int) -> npt.NDArray[np.float64]:
            fidelity = 1.0 - (1.0 - keep) * (4.0**k - 1.0) / 4.0**k
            return np.asarray((fidelity - tail) / (1.0 - tail))

        one, two = np.log(as_n_qubits(self._keep1, 1)), np.log(as_n_qubits(self._keep2, 2))
        # Per pair, the log of what a forward and a reverse layer's operations on it keep.
        forward = two
        ends = self._ends
        reverse = np.zeros(len(ends))
        for which, _, _, noisy in self._undo:
            if which is None:
                reverse += two
            elif noisy:
                reverse += one[ends[:, which]]
        one_layers, two_layers = [], []
        for c in self.design.circuits:
            layers = c.clifford_array(n).astype(np.int64)
            one_layers += [float(one @ self._pulses[row]) for row in layers]
            h = c.depth // 2
            two_layers += [
                float((forward if k < h else reverse)[list(lay)].sum()) for k, lay in enumerate(c.two_qubit_layers())
            ]
        if not two_layers:
            raise ValueError("the design has no layers (every depth is 0)")
        return math.exp(float(np.mean(one_layers)) + float(np.mean(two_layers)))
