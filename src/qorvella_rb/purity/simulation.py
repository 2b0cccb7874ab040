"""Purity designs on the package's simulator: the exact outcome
probabilities of every (sequence, basis) circuit, and counts sampled from
them, so a design can be checked before it runs.

The simulator gives the state after each circuit (its basis change
included) as exact Pauli components (`Simulator.pauli_vectors`); the
probabilities of the measured bits follow from its Z-type components, then
each qubit's read-out flips as the noise model says."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from .. import integers
from ..simulation import Simulator
from .design import PurityDesign

FloatArray = npt.NDArray[np.float64]
IntArray = npt.NDArray[np.int64]


def outcome_probabilities(simulator: Simulator, design: PurityDesign) -> FloatArray:
    """probabilities[i, x]: circuit i reads outcome x (bit k of x is package
    qubit k's bit, as in results.device_outcomes), in design order."""
    n = design.num_qubits
    vectors = simulator.pauli_vectors(design.rb_design)
    outcomes = np.arange(2**n)
    # p(x) = 2^-n sum over qubit subsets T of (-1)^(bits of x in T) <Z_T>.
    ideal = np.zeros((vectors.shape[0], 2**n))
    for t in range(2**n):
        label = sum((3 if t >> q & 1 else 0) * 4 ** (n - 1 - q) for q in range(n))
        signs = (-1.0) ** np.array([bin(x & t).count("1") for x in outcomes])
        ideal += np.outer(vectors[:, label], signs)
    ideal /= 2**n
    m01, m10 = simulator.noise.meas_0to1, simulator.noise.meas_1to0
    flip = np.array([[1.0 - m01, m10], [m01, 1.0 - m10]])  # [read, true] for one qubit
    readout = np.eye(1)
    for _ in range(n):  # the same on every qubit, so the factors' order does not matter
        readout = np.kron(readout, flip)
    return np.asarray(np.clip(ideal @ readout.T, 0.0, 1.0), dtype=np.float64)


def simulated_counts(simulator: Simulator, design: PurityDesign, shots: int, seed: int) -> IntArray:
    """counts[i, x] of `shots` runs of every circuit (see outcome_probabilities):
    multinomial draws by a generator seeded with `seed` only."""
    shots = integers.count(shots, "shots", 1)
    rng = np.random.default_rng(integers.seed(seed))
    probabilities = outcome_probabilities(simulator, design)
    probabilities /= probabilities.sum(axis=1, keepdims=True)
    return np.asarray(rng.multinomial(shots, probabilities), dtype=np.int64)
