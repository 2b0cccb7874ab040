"""Outcomes of a purity design: the counts of every outcome of every
(sequence, basis) circuit, from a device, the package's simulator or plain
arrays; saved and loaded as versioned JSON."""

from __future__ import annotations

import dataclasses
import os
from dataclasses import dataclass
from typing import Any, Final

import numpy as np
import numpy.typing as npt

from .. import integers
from ..cliffords.qubits import checked_qubits, is_num_qubits
from ..design.facts import ExperimentFacts
from ..results.device_outcomes import outcome_counts
from ..results.matching import matched
from ..saved_files import Fields, is_int_list, write_json
from .design import PurityDesign, bases

RESULTS_FORMAT: Final = "qorvella_rb.purity_results"
IntArray = npt.NDArray[np.int64]


@dataclass(frozen=True, eq=False)
class PurityResults:
    """counts[i, b, x]: shots of random sequence i (in design order) measured
    in basis b (in `design.bases` order) that read outcome x (bit k of x is
    package qubit k). Read-only. facts: the design's (with the device qubits
    the circuits ran on, where known), for results of a design's circuits."""

    num_qubits: int
    sequence_lengths: tuple[int, ...]
    counts: IntArray
    facts: ExperimentFacts | None = None

    def __post_init__(self) -> None:
        n = checked_qubits(self.num_qubits)
        c = np.array(self.counts, dtype=np.int64)
        shape = (len(self.sequence_lengths), 3**n, 2**n)
        if c.shape != shape:
            raise ValueError(f"counts must be of shape {shape} (sequences, bases, outcomes), not {c.shape}")
        if np.any(c < 0):
            raise ValueError("counts must not be negative")
        if np.any(c.sum(axis=2) < 2):
            raise ValueError("every circuit needs at least 2 shots (the squared expectations take two)")
        if any(not integers.in_range(m, 1) for m in self.sequence_lengths):
            raise ValueError("every length must be a positive int")
        c.flags.writeable = False
        object.__setattr__(self, "counts", c)

    @property
    def dimension(self) -> int:
        return int(2**self.num_qubits)

    @property
    def lengths(self) -> IntArray:
        return np.array(self.sequence_lengths, dtype=np.int64)

    @classmethod
    def from_counts(cls, design: PurityDesign, counts: Any) -> PurityResults:
        """counts: one row of outcome counts per circuit of the design
        (circuits x 2^n, as `simulated_counts` gives them), or anything
        `from_device` reads."""
        a = np.asarray(counts) if not isinstance(counts, list | tuple) else None
        if a is not None and a.ndim == 2 and a.shape == (len(design.circuits), 2**design.num_qubits):
            rows = integers.counts(a.reshape(-1), "counts")
            table = np.array(rows, dtype=np.int64).reshape(a.shape)
        else:
            return cls.from_device(design, counts)
        return dataclasses.replace(cls._of(design, table), facts=design.facts)

    @classmethod
    def from_device(cls, design: PurityDesign, data: Any) -> PurityResults:
        """From what a device returns for the design's circuits: as
        `device_results` takes it (a Qiskit Result, Sampler V2 result, a list of
        Counts, count dictionaries, Cirq Results or arrays of shots). Circuits
        are found by their names and metadata where the client keeps them (see
        results.matching), else taken in design order; ValueError, naming both
        designs, for another design's circuits."""
        data, facts = matched(data, design.facts, len(design.circuits))
        out = cls._of(design, outcome_counts(data, len(design.circuits), design.num_qubits))
        return dataclasses.replace(out, facts=facts)

    @classmethod
    def _of(cls, design: PurityDesign, table: IntArray) -> PurityResults:
        n = design.num_qubits
        return cls(n, design.sequence_lengths, table.reshape(design.num_sequences, 3**n, 2**n))

    def to_dict(self) -> dict[str, Any]:
        return {
            "num_qubits": self.num_qubits,
            "lengths": list(self.sequence_lengths),
            "bases": ["".join("IXYZ"[k] for k in b) for b in bases(self.num_qubits)],
            "counts": self.counts.tolist(),
            **({} if self.facts is None else {"facts": self.facts.to_dict()}),
        }

    def save(self, path: str | os.PathLike[str]) -> None:
        write_json(path, RESULTS_FORMAT, self.to_dict())

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> PurityResults:
        f = Fields(path, RESULTS_FORMAT)
        n = f.get("num_qubits", is_num_qubits, "1 or 2")
        lengths = f.get("lengths", lambda v: is_int_list(v, 1), "a list of positive lengths")
        counts = f.get("counts", lambda v: isinstance(v, list) and len(v) == len(lengths), "one entry per sequence")
        try:
            return cls(n, tuple(lengths), np.array(counts, dtype=np.int64), facts_of(f.body))
        except (ValueError, TypeError, OverflowError) as e:
            raise f.error(f"damaged: {e}") from None


def facts_of(body: dict[str, Any]) -> ExperimentFacts | None:
    """The facts saved with results (None in files saved without them, or before they were)."""
    raw = body.get("facts")
    if raw is None:
        return None
    if not isinstance(raw, dict):
        raise TypeError("facts must be an object")
    return ExperimentFacts.from_dict(raw)
