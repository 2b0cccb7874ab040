"""Measured (or simulated) outcomes of an RB experiment, one per sequence:
survival probabilities, or counts and shots with their binomial standard
errors; saved and loaded as versioned JSON, written as CSV for spreadsheets."""

from __future__ import annotations

import csv
import io
import math
import os
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from . import integers
from .saved_files import RESULTS_FORMAT, Fields, is_int, is_int_list, write_file, write_json
from .survival import survival_from_counts

IntArray = npt.NDArray[np.int64]
FloatArray = npt.NDArray[np.float64]


@dataclass(frozen=True)
class RBResults:
    """Per-sequence outcomes, in the design's sequence order.

    interleaved: the interleaved Clifford's group index (None for reference RB).
    Built from survivals, `counts` and `shots` are None; built from counts,
    `survival_values` are counts/shots."""

    num_qubits: int
    interleaved: int | None
    sequence_lengths: tuple[int, ...]
    survival_values: tuple[float, ...]
    counts: tuple[int, ...] | None = None
    shots: tuple[int, ...] | None = None

    def __post_init__(self) -> None:
        n = len(self.sequence_lengths)
        if not integers.is_integer(self.num_qubits) or self.num_qubits not in (1, 2):
            raise ValueError(f"num_qubits must be 1 or 2, not {self.num_qubits!r}")
        if len(self.survival_values) != n:
            raise ValueError(f"{len(self.survival_values)} survivals for {n} sequences")
        if any(not integers.in_range(m, 0) for m in self.sequence_lengths):
            raise ValueError("every length must be a non-negative int below 2**63")
        if any(not (isinstance(p, float) and 0.0 <= p <= 1.0) for p in self.survival_values):
            raise ValueError("every survival must be a probability in [0, 1]")
        if (self.counts is None) != (self.shots is None):
            raise ValueError("counts and shots come together")
        if self.counts is not None and self.shots is not None:
            if len(self.counts) != n or len(self.shots) != n:
                raise ValueError(f"counts and shots must have one entry per sequence ({n})")
            if not all(integers.in_range(s, 1) and integers.in_range(c, 0, s) for c, s in zip(self.counts, self.shots)):
                raise ValueError("every count must be an int in 0..shots, every shot number in 1..2**63 - 1")
        if self.interleaved is not None and not integers.in_range(self.interleaved, 0, None):
            raise ValueError(f"interleaved must be a group index or None, not {self.interleaved!r}")

    @property
    def dimension(self) -> int:
        return int(2**self.num_qubits)

    @property
    def lengths(self) -> IntArray:
        """Length of each sequence."""
        return np.array(self.sequence_lengths, dtype=np.int64)

    @property
    def survivals(self) -> FloatArray:
        """Survival probability of each sequence."""
        return np.array(self.survival_values, dtype=np.float64)

    @property
    def standard_errors(self) -> FloatArray | None:
        """Binomial standard error of each survival (survival_from_counts), when
        built from counts and shots; else None."""
        if self.counts is None or self.shots is None:
            return None
        return survival_from_counts(np.array(self.counts, dtype=np.int64), np.array(self.shots, dtype=np.int64))[1]

    # --- constructors ----------------------------------------------------------------------

    @classmethod
    def from_survivals(
        cls,
        num_qubits: int,
        lengths: Sequence[int] | npt.ArrayLike,
        survivals: Sequence[float] | npt.ArrayLike,
        *,
        interleaved: int | None = None,
    ) -> RBResults:
        """lengths: one per sequence (RBDesign.sequence_lengths); survivals: one per sequence."""
        p = np.asarray(survivals, dtype=np.float64)
        if p.ndim != 1 or not np.all(np.isfinite(p)):
            raise ValueError("survivals must be a 1-d list of finite numbers")
        return cls(
            _int(num_qubits, "num_qubits"),
            _optional_int(interleaved),
            integers.lengths(lengths),
            tuple(float(x) for x in p),
        )

    @classmethod
    def from_counts(
        cls,
        num_qubits: int,
        lengths: Sequence[int] | npt.ArrayLike,
        counts: Sequence[int] | npt.ArrayLike,
        shots: int | Sequence[int] | npt.ArrayLike,
        *,
        interleaved: int | None = None,
    ) -> RBResults:
        """counts: shots that returned the start state, per sequence; shots: one
        number for all sequences or one per sequence."""
        c = integers.counts(counts, "counts")
        n = (
            (integers.count(shots, "shots", 1),) * len(c)
            if integers.is_integer(shots)
            else integers.counts(shots, "shots", 1)
        )
        survivals, _ = survival_from_counts(np.array(c, dtype=np.int64), np.array(n, dtype=np.int64))
        return cls(
            _int(num_qubits, "num_qubits"),
            _optional_int(interleaved),
            integers.lengths(lengths),
            tuple(float(x) for x in survivals),
            c,
            n,
        )

    # --- files ------------------------------------------------------------------------------

    def save(self, path: str | os.PathLike[str]) -> None:
        write_json(
            path,
            RESULTS_FORMAT,
            {
                "num_qubits": self.num_qubits,
                "interleaved": self.interleaved,
                "lengths": list(self.sequence_lengths),
                "survivals": list(self.survival_values),
                "counts": None if self.counts is None else list(self.counts),
                "shots": None if self.shots is None else list(self.shots),
            },
        )

    @classmethod
    def load(cls, path: str | os.PathLike[str], num_qubits: int | None = None) -> RBResults:
        """Reads saved results; with `num_qubits`, refuses those of the other group.
        ValueError naming the problem for a damaged or foreign file."""
        f = Fields(path, RESULTS_FORMAT)
        q = f.get("num_qubits", lambda v: v in (1, 2) and is_int(v), "1 or 2")
        if num_qubits is not None and q != num_qubits:
            raise f.error(f"holds {q}-qubit results, expected {num_qubits}-qubit ones")
        interleaved = f.get("interleaved", lambda v: v is None or is_int(v, 0), "null or a group index")
        lengths = f.get("lengths", lambda v: is_int_list(v, 0), "a list of lengths")
        n = len(lengths)
        survivals = f.get(
            "survivals",
            lambda v: (
                isinstance(v, list)
                and len(v) == n
                and all(isinstance(p, (int, float)) and not isinstance(p, bool) and 0 <= p <= 1 for p in v)
            ),
            f"a list of {n} probabilities",
        )
        counts = f.get(
            "counts", lambda v: v is None or (is_int_list(v, 0) and len(v) == n), f"null or a list of {n} counts"
        )
        shots = f.get(
            "shots",
            lambda v: (v is None) == (counts is None) and (v is None or (is_int_list(v, 1) and len(v) == n)),
            f"null or a list of {n} shot numbers, as counts",
        )
        if counts is not None:
            if any(c > s for c, s in zip(counts, shots)):
                raise f.error("damaged: a count exceeds its shots")
            if any(not math.isclose(p, c / s, abs_tol=1e-12) for p, c, s in zip(survivals, counts, shots)):
                raise f.error("damaged: the survivals are not counts / shots")
            return cls(
                q, interleaved, tuple(lengths), tuple(c / s for c, s in zip(counts, shots)), tuple(counts), tuple(shots)
            )
        return cls(q, interleaved, tuple(lengths), tuple(float(p) for p in survivals))

    def to_csv(self, path: str | os.PathLike[str]) -> None:
        """One row per sequence: sequence, length, survival[, standard_error, counts, shots]."""
        errors = self.standard_errors
        header = ["sequence", "length", "survival"]
        if errors is not None:
            header += ["standard_error", "counts", "shots"]
        f = io.StringIO(newline="")
        w = csv.writer(f)
        w.writerow(header)
        for k, (m, p) in enumerate(zip(self.sequence_lengths, self.survival_values)):
            row: list[Any] = [k, m, repr(p)]
            if errors is not None and self.counts is not None and self.shots is not None:
                row += [repr(float(errors[k])), self.counts[k], self.shots[k]]
            w.writerow(row)
        write_file(path, f.getvalue().encode("utf-8"))


def _int(x: Any, what: str) -> int:
    return integers.integer(x, what)


def _optional_int(x: Any) -> int | None:
    return None if x is None else integers.integer(x, "interleaved", 0)
