"""Measured (or simulated) outcomes of a mirror-RB experiment: per circuit,
how many shots ended at each Hamming distance k = 0..n from its target.

Bit order: as for every count this package reads (results/device_outcomes.py,
the one parser): classical bit k is qubits[k], the k-th character from the
right of a Qiskit count key, the bit of value 2**k of an integer key, column
k of an array of shots (Cirq's measurements).
"""

from __future__ import annotations

import os
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np
import numpy.typing as npt

from .. import integers
from ..results.device_outcomes import circuit_entries, outcome_pairs
from ..results.matching import matched
from ..saved_files import Fields, write_json

if TYPE_CHECKING:
    from .design import MirrorDesign

RESULTS_FORMAT: Final = "qorvella_rb.mirror_results"


@dataclass(frozen=True)
class MirrorResults:
    """distances[i][k]: shots of circuit i (design order) at Hamming distance k
    from its target, k = 0..n, for the design's `qubits`."""

    qubits: tuple[int, ...]
    distances: tuple[tuple[int, ...], ...]

    def __post_init__(self) -> None:
        if not self.qubits or not all(integers.is_physical_qubit(q) for q in self.qubits):
            raise ValueError(f"the qubits must be physical qubits (ints in 0..2**63 - 1), not {self.qubits!r}")
        width = len(self.qubits) + 1
        for i, row in enumerate(self.distances):
            if len(row) != width or not all(integers.in_range(c, 0) for c in row):
                raise ValueError(f"circuit {i}: {width} counts in 0..2**63 - 1 (distances 0..n), not {row!r}")
            if not 0 < sum(row) <= integers.INT64_MAX:
                raise ValueError(f"circuit {i}: the shots must total 1..2**63 - 1, not {sum(row)}")

    @property
    def shots(self) -> tuple[int, ...]:
        return tuple(sum(row) for row in self.distances)

    def fractions(self) -> npt.NDArray[np.float64]:
        """h[i, k]: the fraction of circuit i's shots at distance k."""
        counts = np.array(self.distances, dtype=np.float64).reshape(len(self.distances), len(self.qubits) + 1)
        return np.asarray(counts / counts.sum(axis=1, keepdims=True), dtype=np.float64)

    def check(self, design: MirrorDesign) -> None:
        """ValueError unless these results are for `design` (its qubits and circuits)."""
        if self.qubits != design.qubits:
            raise ValueError(f"the results are for qubits {list(self.qubits)}, the design's are {list(design.qubits)}")
        if len(self.distances) != len(design.circuits):
            raise ValueError(f"{len(self.distances)} circuits' results for {len(design.circuits)} circuits")

    # --- constructors ----------------------------------------------------------------------

    @classmethod
    def from_counts(cls, design: MirrorDesign, data: Any) -> MirrorResults:
        """From the device's outcomes of the design's circuits: anything
        device_results takes (a Qiskit Result, a Sampler's PrimitiveResult, a
        list of Counts, dictionaries, Cirq Results or (shots, n) arrays).
        Circuits are found by their names and metadata where the client keeps
        them (see results.matching), else taken in design order; ValueError,
        naming both designs, for another design's circuits."""
        data, _ = matched(data, design.facts, len(design.circuits))
        entries = circuit_entries(data)
        if len(entries) != len(design.circuits):
            raise ValueError(f"outcomes of {len(entries)} circuits for a design of {len(design.circuits)}")
        n = design.num_qubits
        rows = []
        for i, (c, entry) in enumerate(zip(design.circuits, entries)):
            target = c.target_int
            row = [0] * (n + 1)
            for outcome, shots in outcome_pairs(entry, n, i):
                row[(outcome ^ target).bit_count()] += shots
            rows.append(tuple(row))
        out = cls(design.qubits, tuple(rows))
        out.check(design)
        return out

    @classmethod
    def from_distances(cls, design: MirrorDesign, distances: Sequence[Sequence[int]]) -> MirrorResults:
        """Per circuit, the shots at each Hamming distance 0..n from its target."""
        rows = tuple(integers.counts(row, f"the distances of circuit {i}") for i, row in enumerate(distances))
        out = cls(design.qubits, rows)
        out.check(design)
        return out

    # --- saved results ------------------------------------------------------------------

    def save(self, path: str | os.PathLike[str]) -> None:
        write_json(path, RESULTS_FORMAT, {"qubits": list(self.qubits), "distances": [list(r) for r in self.distances]})

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> MirrorResults:
        f = Fields(path, RESULTS_FORMAT)
        qubits = f.get("qubits", lambda v: isinstance(v, list) and len(v) > 0, "a non-empty list of qubits")
        rows = f.get(
            "distances",
            lambda v: isinstance(v, list) and all(isinstance(r, list) for r in v),
            "rows of counts",
        )
        try:
            return cls(tuple(qubits), tuple(tuple(r) for r in rows))
        except (ValueError, TypeError) as e:
            raise f.error(f"damaged: {e}") from None
