"""Exact simulation of a layer-fidelity design under product noise, pair by pair.

Noise model (`ChainNoise`): after every one-qubit native gate on qubit q, a
depolarising channel of probability p1(q) on q; after every cz on a pair, a
two-qubit depolarising channel of probability p2(pair) on the pair (the
channels of simulation.NoiseModel). Nothing acts across sites, so each pair
and lone qubit of a layer is simulated on its own, exactly, by Pauli transfer
matrices (as simulation.Simulator), all circuits of one length at once, so the
cost grows with the chain's length, not exponentially with its qubits.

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
from ..read_only import read_only
from ..simulation import NoiseModel, gate_transfer_matrices, probability
from .design import LayerFidelityDesign, groups
from .results import LayerFidelityResults

RealArray = npt.NDArray[np.float64]


@dataclass(frozen=True)
class ChainNoise:
    """p1: depolarising probability after each one-qubit native gate, one number
    for every qubit or a {qubit: probability} mapping; p2: after each cz, one
    number or a {(a, b): probability} mapping (either order)."""

    p1: float | Mapping[int, float] = 0.0
    p2: float | Mapping[tuple[int, int], float] = 0.0

    def __post_init__(self) -> None:
        # Checked whole here (simulation.probability): a bad value is refused when
        # the model is made, not when a simulation first reads it.
        for name in ("p1", "p2"):
            value = getattr(self, name)
            for key, p in value.items() if isinstance(value, Mapping) else [(None, value)]:
                probability(p, name if key is None else f"{name}[{key!r}]")

    def one(self, q: int) -> float:
        q = integers.physical_qubit(q, "q")
        value = self.p1.get(q) if isinstance(self.p1, Mapping) else self.p1
        return _probability(value, f"p1 of qubit {q}")

    def two(self, a: int, b: int) -> float:
        a, b = integers.physical_qubit(a, "a"), integers.physical_qubit(b, "b")
        value = self.p2.get((a, b), self.p2.get((b, a))) if isinstance(self.p2, Mapping) else self.p2
        return _probability(value, f"p2 of pair ({a}, {b})")


def _probability(value: float | None, what: str) -> float:
    if value is None:
        raise ValueError(f"the noise model has no {what}")
    return probability(value, what)


@functools.cache
def _one_qubit_cliffords(p1: float) -> RealArray:
    """(24, 4, 4): each one-qubit Clifford's transfer matrix with p1 after each of its gates."""
    one, _ = groups()
    gates = gate_transfer_matrices(1, NoiseModel(p1=p1))
    out = np.empty((one.order, 4, 4))
    for c in range(one.order):
        r = np.eye(4)
        for g in one.decomposition(c):  # matrix order: the first gate leftmost
            r = r @ gates[g]
        out[c] = r
    return read_only(out)


@functools.cache
def _cz(p2: float) -> RealArray:
    _, two = groups()
    return gate_transfer_matrices(2, NoiseModel(p2=p2))[two.gate_names.index("CZ")]


@functools.cache
def _two_qubit_gate_parts() -> tuple[tuple[int, int] | None, ...]:
    """Per two-qubit native gate: (qubit, one-qubit gate) for a one-qubit gate, None for cz or I."""
    one, two = groups()
    out: list[tuple[int, int] | None] = []
    for name in two.gate_names:
        parts = name.split(" ")
        if len(parts) != 2:
            out.append(None)
        elif parts[0] != "I":
            out.append((0, one.gate_names.index(parts[0])))
        else:
            out.append((1, one.gate_names.index(parts[1])))
    return tuple(out)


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
        """Per circuit (design order), P(00) of each pair of its layer, then P(0) of each lone qubit."""
        d = self.design
        width = len(d.chain)
        position = {q: i for i, q in enumerate(d.chain)}
        out: list[tuple[float, ...]] = [() for _ in d.circuits]
        for k, layer in enumerate(d.layers):
            first = [position[a] for a, _ in layer.pairs]
            second = [position[b] for _, b in layer.pairs]
            lone = [position[q] for q in layer.lone]
            pa = np.stack([_one_qubit_cliffords(self.noise.one(a)) for a, _ in layer.pairs] or [np.empty((24, 4, 4))])
            pb = np.stack([_one_qubit_cliffords(self.noise.one(b)) for _, b in layer.pairs] or [np.empty((24, 4, 4))])
            pl = np.stack([_one_qubit_cliffords(self.noise.one(q)) for q in layer.lone] or [np.empty((24, 4, 4))])
            cz = np.stack([_cz(self.noise.two(a, b)) for a, b in layer.pairs] or [np.empty((16, 16))])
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
                        v = np.einsum("pij,spj->spi", cz, v.reshape(s, len(first), 16)).reshape(s, len(first), 4, 4)
                    if lone:
                        u = np.einsum("spij,spj->spi", pl[lone_ids, cl[:, j, lone]], u)
                for row, i in enumerate(index):
                    c = d.circuits[i]
                    values = []
                    for p, (qa, qb) in enumerate(layer.pairs):
                        w = self._recover_pair(v[row, p], c.pair_recoveries[p], qa, qb)
                        values.append(float(w[0::3, 0::3].sum()) / 4.0)
                    for p, q in enumerate(layer.lone):
                        w1 = u[row, p]
                        for g in reversed(c.lone_recoveries[p]):
                            w1 = _one_qubit_gates(self.noise.one(q))[g] @ w1
                        values.append(float(w1[0] + w1[3]) / 2.0)
                    out[i] = tuple(min(max(x, 0.0), 1.0) for x in values)  # rounding can leave 1 + 1e-16
        return out

    def _recover_pair(self, v: RealArray, gates: tuple[int, ...], qa: int, qb: int) -> RealArray:
        parts = _two_qubit_gate_parts()
        ga, gb = _one_qubit_gates(self.noise.one(qa)), _one_qubit_gates(self.noise.one(qb))
        cz = _cz(self.noise.two(qa, qb))
        for g in reversed(gates):  # the last gate of the list acts first
            part = parts[g]
            if part is None:
                if g != 0:
                    v = (cz @ v.reshape(16)).reshape(4, 4)
            elif part[0] == 0:
                v = ga[part[1]] @ v
            else:
                v = v @ gb[part[1]].T
        return v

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
        ideal1 = _one_qubit_cliffords(0.0)
        ideal_cz = _cz(0.0)
        for k, layer in enumerate(self.design.layers):
            for a, b in layer.pairs:
                na, nb = _one_qubit_cliffords(self.noise.one(a)), _one_qubit_cliffords(self.noise.one(b))
                noisy = _cz(self.noise.two(a, b))
                # Mean over (A, B) of Tr(noisy_step ideal_step^T) / 16, ideal steps orthogonal.
                local = np.einsum("aij,bkl->abikjl", na, nb).reshape(24, 24, 16, 16)
                ideal_local = np.einsum("aij,bkl->abikjl", ideal1, ideal1).reshape(24, 24, 16, 16)
                turned = ideal_cz.T @ noisy  # Tr(Z L M^T Z0^T) = Tr(Z0^T Z L M^T)
                traces = np.einsum("lj,abjk,ablk->ab", turned, local, ideal_local, optimize=True)
                out.append((k, (a, b), float(traces.mean()) / 16.0))
            for q in layer.lone:
                n1 = _one_qubit_cliffords(self.noise.one(q))
                out.append((k, (q,), float(np.einsum("aij,aij->a", n1, ideal1).mean()) / 4.0))
        return out

    def expected_layer_fidelity(self) -> float:
        return float(math.prod(f for _, _, f in self.expected_process_fidelities()))

    def expected_eplg(self) -> float:
        return 1.0 - math.pow(self.expected_layer_fidelity(), 1.0 / self.design.num_edges)


@functools.cache
def _one_qubit_gates(p1: float) -> tuple[RealArray, ...]:
    return tuple(gate_transfer_matrices(1, NoiseModel(p1=p1)))
