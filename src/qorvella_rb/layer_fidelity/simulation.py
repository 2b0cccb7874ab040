"""Exact simulation of a layer-fidelity design under product noise, pair by pair.

Noise model (`ChainNoise`): after every one-qubit pulse on qubit q, a
depolarising channel of probability p1(q) on q; after every two-qubit gate
on a pair, a two-qubit depolarising channel of probability p2(pair) on the
pair (the channels of simulation.NoiseModel, per gate as
simulation.gate_transfer_matrices gives them in the design's sets: a virtual
rz is exact). The circuits are played as listed (virtual_z=False). Nothing acts across sites, so each pair
and lone qubit of a layer is simulated on its own, exactly, by Pauli transfer
matrices (as simulation.Simulator), all circuits of one length at once, so the
cost grows with the chain's length, not exponentially with its qubits.
Read-out errors (meas_0to1, meas_1to0, the same on every qubit) act on each
qubit's outcome at the end; a site's survival is the probability of reading
its target (0s without a random frame).

The injected process fidelity of a site is the one its decay measures: the
process fidelity of the mean error of one step (noisy step times the ideal
step's inverse), averaged over the step's random one-qubit Cliffords;
expected_layer_fidelity and expected_eplg combine them as the analysis does.
"""

from __future__ import annotations

import functools
import math
from collections.abc import Mapping
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from .. import integers
from ..cliffords.gate_sets import default_gate_set
from ..cliffords.gates import acted_qubits
from ..cliffords.set_gates import set_gates, two_qubit_gate
from ..read_only import read_only
from ..simulation import NoiseModel, gate_transfer_matrices, probability
from .design import LayerFidelityDesign, spoken
from .results import LayerFidelityResults

RealArray = npt.NDArray[np.float64]


@dataclass(frozen=True)
class ChainNoise:
    """p1: depolarising probability after each one-qubit pulse, one number for
    every qubit or a {qubit: probability} mapping; p2: after each two-qubit
    gate, one number or a {(a, b): probability} mapping (either order).
    meas_0to1, meas_1to0: every qubit's read-out errors, P(read 1 | 0) and
    P(read 0 | 1) (as simulation.NoiseModel's)."""

    p1: float | Mapping[int, float] = 0.0
    p2: float | Mapping[tuple[int, int], float] = 0.0
    meas_0to1: float = 0.0
    meas_1to0: float = 0.0

    def __post_init__(self) -> None:
        # Checked whole here (simulation.probability): a bad value is refused when
        # the model is made, not when a simulation first reads it.
        for name in ("p1", "p2", "meas_0to1", "meas_1to0"):
            value = getattr(self, name)
            for key, p in value.items() if isinstance(value, Mapping) else [(None, value)]:
                probability(p, name if key is None else f"{name}[{key!r}]")

    def one(self, q: int) -> float:
        q = integers.physical_qubit(q, "q")
        value = self.p1.get(q) if isinstance(self.p1, Mapping) else self.p1
        return _probability(value, f"p1 of qubit {q}")

    def read_out(self) -> RealArray:
        """[read, prepared]: each qubit's read-out probabilities."""
        e01, e10 = float(self.meas_0to1), float(self.meas_1to0)
        return np.array([[1.0 - e01, e10], [e01, 1.0 - e10]])

    def two(self, a: int, b: int) -> float:
        a, b = integers.physical_qubit(a, "a"), integers.physical_qubit(b, "b")
        value = self.p2.get((a, b), self.p2.get((b, a))) if isinstance(self.p2, Mapping) else self.p2
        return _probability(value, f"p2 of pair ({a}, {b})")


def _probability(value: float | None, what: str) -> float:
    if value is None:
        raise ValueError(f"the noise model has no {what}")
    return probability(value, what)


@functools.cache
def _one_qubit_cliffords(p1: float, family: str) -> RealArray:
    """(24, 4, 4): each one-qubit Clifford's transfer matrix in `family`, p1 after each of its pulses."""
    one = spoken(1, family)
    gates = gate_transfer_matrices(1, NoiseModel(p1=p1), family)
    out = np.empty((one.order, 4, 4))
    for c in range(one.order):
        r = np.eye(4)
        for g in one.decomposition(c):  # matrix order: the first gate leftmost
            r = r @ gates[g]
        out[c] = r
    return read_only(out)


@functools.cache
def _two_qubit(p2: float, gate_set: str) -> RealArray:
    """The transfer matrix of the set's two-qubit gate, p2 after it."""
    return gate_transfer_matrices(2, NoiseModel(p2=p2), gate_set)[two_qubit_gate(gate_set)]


@functools.cache
def _pair_gates(pa: float, pb: float, p2: float, gate_set: str) -> RealArray:
    """(G, 16, 16): every gate of a pair's set with its noise, a pulse's p1 that of the qubit it turns."""
    on_a = gate_transfer_matrices(2, NoiseModel(p1=pa, p2=p2), gate_set)
    on_b = gate_transfer_matrices(2, NoiseModel(p1=pb, p2=p2), gate_set)
    if gate_set == default_gate_set(2):
        turned = [acted_qubits(2, k) for k in range(len(on_a))]
    else:
        turned = [g.qubits for g in set_gates(2, gate_set)]
    out = np.array([b if q == (1,) else a for a, b, q in zip(on_a, on_b, turned)])
    out.flags.writeable = False
    return out


class LayerFidelitySimulator:
    """Site survivals of a design under a ChainNoise, exactly."""

    def __init__(self, design: LayerFidelityDesign, noise: ChainNoise) -> None:
        self.design = design
        self.noise = noise
        # Checked up front: a missing qubit or pair is a ValueError here, not later.
        for layer in design.layers:
            for a, b in layer.pairs:
                noise.one(a), noise.one(b), noise.two(a, b)
            for q in layer.lone:
                noise.one(q)

    def survivals(self) -> list[tuple[float, ...]]:
        """Per circuit (design order), P(00) of each pair of its layer, then P(0) of
        each lone qubit, as read (the site's target bits in a random-frame design)."""
        d = self.design
        read = self.noise.read_out()
        # From a site's Z components (I, Z on each qubit) to the probabilities of its outcomes.
        hadamard = np.array([[1.0, 1.0], [1.0, -1.0]])
        width = len(d.chain)
        position = {q: i for i, q in enumerate(d.chain)}
        out: list[tuple[float, ...]] = [() for _ in d.circuits]
        for k, layer in enumerate(d.layers):
            first = [position[a] for a, _ in layer.pairs]
            second = [position[b] for _, b in layer.pairs]
            lone = [position[q] for q in layer.lone]
            sets = d.pair_gate_sets[k]
            family = d.one_qubit_gate_set
            empty = [np.empty((24, 4, 4))]
            pa = np.stack([_one_qubit_cliffords(self.noise.one(a), family) for a, _ in layer.pairs] or empty)
            pb = np.stack([_one_qubit_cliffords(self.noise.one(b), family) for _, b in layer.pairs] or empty)
            pl = np.stack([_one_qubit_cliffords(self.noise.one(q), family) for q in layer.lone] or empty)
            gate = np.stack(
                [_two_qubit(self.noise.two(a, b), s) for (a, b), s in zip(layer.pairs, sets)] or [np.empty((16, 16))]
            )
            pair_ids = np.arange(len(first))[None, :]
            lone_ids = np.arange(len(lone))[None, :]
            for m in d.lengths:
                index = [i for i, c in enumerate(d.circuits) if c.layer == k and c.length == m]
                cl = np.stack([d.circuits[i].clifford_array(width) for i in index])  # (S, m, N)
                s = len(index)
                v = np.zeros((s, len(first), 4, 4))
                v[:, :, 0::3, 0::3] = 1.0  # |00>: the components of II, IZ, ZI, ZZ are 1
                u = np.zeros((s, len(lone), 4))
                u[:, :, 0::3] = 1.0
                for j in range(m):
                    if first:
                        a = pa[pair_ids, cl[:, j, first]]
                        b = pb[pair_ids, cl[:, j, second]]
                        v = a @ v @ b.transpose(0, 1, 3, 2)
                        v = np.einsum("pij,spj->spi", gate, v.reshape(s, len(first), 16)).reshape(s, len(first), 4, 4)
                    if lone:
                        u = np.einsum("spij,spj->spi", pl[lone_ids, cl[:, j, lone]], u)
                for row, i in enumerate(index):
                    c = d.circuits[i]
                    values = []
                    for p, (qa, qb) in enumerate(layer.pairs):
                        w = self._recover_pair(v[row, p], c.pair_recoveries[p], qa, qb, sets[p])
                        outcomes = read @ (hadamard @ w[0::3, 0::3] @ hadamard.T / 4.0) @ read.T  # [bit of a, of b]
                        values.append(float(outcomes[_bit(c.target, position[qa]), _bit(c.target, position[qb])]))
                    for p, q in enumerate(layer.lone):
                        w1 = u[row, p]
                        for g in reversed(c.lone_recoveries[p]):
                            w1 = _one_qubit_gates(self.noise.one(q), family)[g] @ w1
                        values.append(float((read @ (hadamard @ w1[0::3] / 2.0))[_bit(c.target, position[q])]))
                    out[i] = tuple(min(max(x, 0.0), 1.0) for x in values)  # rounding can leave 1 + 1e-16
        return out

    def _recover_pair(self, v: RealArray, gates: tuple[int, ...], qa: int, qb: int, gate_set: str) -> RealArray:
        matrices = _pair_gates(self.noise.one(qa), self.noise.one(qb), self.noise.two(qa, qb), gate_set)
        w = v.reshape(16)
        for g in reversed(gates):  # the last gate of the list acts first
            w = matrices[g] @ w
        return w.reshape(4, 4)

    def results(self, shots: int | None = None, seed: int = 0) -> LayerFidelityResults:
        """Exact survivals (shots None), or binomial site counts of `shots` shots per
        circuit from a generator seeded with `seed` only."""
        values = self.survivals()
        if shots is None:
            return LayerFidelityResults.from_survivals(self.design, values)
        shots = integers.count(shots, "shots", 1)
        rng = np.random.default_rng(integers.seed(seed))
        counts = [rng.binomial(shots, np.array(row)).tolist() for row in values]
        return LayerFidelityResults.from_site_counts(self.design, counts, shots)

    # --- what the noise injects ------------------------------------------------------------

    def expected_process_fidelities(self) -> list[tuple[int, tuple[int, ...], float]]:
        """(layer, qubits, injected process fidelity) of every site, in report order."""
        out: list[tuple[int, tuple[int, ...], float]] = []
        family = self.design.one_qubit_gate_set
        ideal1 = _one_qubit_cliffords(0.0, family)
        for k, layer in enumerate(self.design.layers):
            for (a, b), gate_set in zip(layer.pairs, self.design.pair_gate_sets[k]):
                na = _one_qubit_cliffords(self.noise.one(a), family)
                nb = _one_qubit_cliffords(self.noise.one(b), family)
                ideal_gate = _two_qubit(0.0, gate_set)
                noisy = _two_qubit(self.noise.two(a, b), gate_set)
                # Mean over (A, B) of Tr(noisy_step ideal_step^T) / 16, ideal steps orthogonal.
                local = np.einsum("aij,bkl->abikjl", na, nb).reshape(24, 24, 16, 16)
                ideal_local = np.einsum("aij,bkl->abikjl", ideal1, ideal1).reshape(24, 24, 16, 16)
                turned = ideal_gate.T @ noisy  # Tr(Z L M^T Z0^T) = Tr(Z0^T Z L M^T)
                traces = np.einsum("lj,abjk,ablk->ab", turned, local, ideal_local, optimize=True)
                out.append((k, (a, b), float(traces.mean()) / 16.0))
            for q in layer.lone:
                n1 = _one_qubit_cliffords(self.noise.one(q), family)
                out.append((k, (q,), float(np.einsum("aij,aij->a", n1, ideal1).mean()) / 4.0))
        return out

    def expected_layer_fidelity(self) -> float:
        return float(math.prod(f for _, _, f in self.expected_process_fidelities()))

    def expected_eplg(self) -> float:
        return 1.0 - math.pow(self.expected_layer_fidelity(), 1.0 / self.design.num_edges)


def _bit(target: int, k: int) -> int:
    return (target >> k) & 1


@functools.cache
def _one_qubit_gates(p1: float, family: str) -> tuple[RealArray, ...]:
    return tuple(gate_transfer_matrices(1, NoiseModel(p1=p1), family))
