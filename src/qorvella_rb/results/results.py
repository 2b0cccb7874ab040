"""Measured (or simulated) outcomes of an RB experiment, one per sequence:
survival probabilities, or counts and shots with their binomial standard
errors; saved and loaded as versioned JSON, written as CSV for spreadsheets."""

from __future__ import annotations

import csv
import dataclasses
import io
import math
import os
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Protocol

import numpy as np
import numpy.typing as npt

from .. import integers
from ..cliffords import compact
from ..cliffords.qubits import checked_qubits, is_num_qubits
from ..design.facts import ExperimentFacts
from ..saved_files import RESULTS_FORMAT, Fields, is_int, is_int_list, is_number, write_file, write_json
from .arrays import FloatArray, IntArray, checked_inputs
from .survival import matches_counts, survival_from_counts

if TYPE_CHECKING:
    from ..design.sequences import RBDesign


def check_interleaved(num_qubits: int, interleaved: Any) -> None:
    """Results' interleaved Clifford: None or an index of the num_qubits-qubit group."""
    if interleaved is not None:
        order = compact.order(num_qubits)
        if not integers.in_range(interleaved, 0, order - 1):
            raise ValueError(f"interleaved must be None or a group index in 0..{order - 1}, not {interleaved!r}")


class RBResultsLike(Protocol):
    """What the analysis reads from a set of RB results: one length, survival
    and (optionally) standard error per sequence."""

    @property
    def num_qubits(self) -> int: ...
    @property
    def interleaved(self) -> int | None: ...  # group index of the interleaved Clifford
    @property
    def dimension(self) -> int: ...
    @property
    def lengths(self) -> IntArray: ...
    @property
    def survivals(self) -> FloatArray: ...
    @property
    def standard_errors(self) -> FloatArray | None: ...


@dataclass(frozen=True)
class RBResults:
    """Per-sequence outcomes, in the design's sequence order (RBData is the same type).

    interleaved: the interleaved Clifford's group index (None for reference RB).
    targets: each sequence's target outcome, for the results of a
    random-frame design (each survival is the fraction that read it); None
    otherwise. Built from survivals, `counts` and `shots` are None; built from counts,
    `survival_values` are counts/shots. `of` builds the results of a fit from
    plain arrays, with per-point standard errors (`sigma`) when known."""

    num_qubits: int
    interleaved: int | None
    sequence_lengths: tuple[int, ...]
    survival_values: tuple[float, ...]
    counts: tuple[int, ...] | None = None
    shots: tuple[int, ...] | None = None
    sigma: tuple[float, ...] | None = None  # standard errors given with the survivals (`of`)
    facts: ExperimentFacts | None = None  # the design's facts, for results of a design's circuits
    targets: tuple[int, ...] | None = None  # each sequence's target (a random-frame design's results)

    def __post_init__(self) -> None:
        n = len(self.sequence_lengths)
        checked_qubits(self.num_qubits)
        if self.targets is not None:
            d = 2**self.num_qubits
            if len(self.targets) != n or not all(integers.in_range(t, 0, d - 1) for t in self.targets):
                raise ValueError(f"targets must hold {n} outcomes in 0..{d - 1}, one per sequence")
        if self.facts is not None and self.facts.random_frame != (self.targets is not None):
            raise ValueError(
                "the results' design has a random frame but the results hold no targets"
                if self.facts.random_frame
                else "the results hold targets but their design has no random frame"
            )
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
        if self.sigma is not None:
            if self.counts is not None:
                raise ValueError("standard errors come from counts and shots, or are given, not both")
            if len(self.sigma) != n or not all(isinstance(s, float) and 0.0 < s < math.inf for s in self.sigma):
                raise ValueError(f"sigma must hold {n} positive finite standard errors, one per survival")
        check_interleaved(self.num_qubits, self.interleaved)

    @property
    def dimension(self) -> int:
        return int(2**self.num_qubits)

    @property
    def random_frame(self) -> bool:
        """Each survival counts its sequence's own target (see `targets`)."""
        return self.targets is not None

    def of_design(self, design: RBDesign, facts: ExperimentFacts | None = None) -> RBResults:
        """These results carrying the design's facts (or the run's `facts`) and,
        for a random-frame design, its targets."""
        targets = design.targets if design.random_frame else None
        return dataclasses.replace(self, facts=design.facts if facts is None else facts, targets=targets)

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
        """Standard error of each survival: those given (sigma), or the binomial
        ones of counts and shots (survival_from_counts); else None."""
        if self.sigma is not None:
            return np.array(self.sigma, dtype=np.float64)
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
            _optional_index(interleaved, num_qubits),
            integers.lengths(lengths),
            tuple(float(x) for x in p),
        )

    @classmethod
    def from_counts(
        cls,
        num_qubits: int | RBDesign,
        lengths: Sequence[int] | npt.ArrayLike | Any,
        counts: Sequence[int] | npt.ArrayLike | int | None = None,
        shots: int | Sequence[int] | npt.ArrayLike | None = None,
        *,
        interleaved: int | None = None,
    ) -> RBResults:
        """counts: shots that returned the start state, per sequence; shots: one
        number for all sequences or one per sequence.

        With a design first: `from_counts(design, data)` reads what a device
        returned for its circuits (as `device_results`), `from_counts(design,
        counts, shots)` takes counts per sequence (`Simulator.counts`); lengths,
        interleaved Clifford and the design's facts come from the design."""
        if _is_design(num_qubits):
            design: RBDesign = num_qubits  # type: ignore[assignment]
            if interleaved is not None and interleaved != design.interleaved:
                raise ValueError(f"interleaved={interleaved} given, the design interleaves {design.interleaved}")
            if counts is None:  # from_counts(design, data)
                return design.results_from(lengths)
            if shots is not None:
                raise TypeError("from_counts(design, counts, shots) takes counts and shots, no lengths")
            # from_counts(design, counts, shots): counts and shots are the second and third arguments.
            out = cls.from_counts(
                design.num_qubits, design.sequence_lengths, lengths, counts, interleaved=design.interleaved
            )
            return out.of_design(design)
        if counts is None or shots is None:
            raise TypeError("from_counts(num_qubits, lengths, counts, shots) needs counts and shots")
        c = integers.counts(counts, "counts")
        n = (
            (integers.count(shots, "shots", 1),) * len(c)
            if integers.is_integer(shots)
            else integers.counts(shots, "shots", 1)
        )
        survivals, _ = survival_from_counts(np.array(c, dtype=np.int64), np.array(n, dtype=np.int64))
        return cls(
            _int(num_qubits, "num_qubits"),
            _optional_index(interleaved, num_qubits),
            integers.lengths(lengths),
            tuple(float(x) for x in survivals),
            c,
            n,
        )

    @classmethod
    def of(
        cls,
        num_qubits: int,
        lengths: Sequence[int] | npt.ArrayLike,
        survivals: Sequence[float] | npt.ArrayLike,
        sigma: Sequence[float] | npt.ArrayLike | None = None,
        *,
        interleaved: int | None = None,
        targets: Sequence[int] | None = None,
    ) -> RBResults:
        """Results ready for the fit, from plain arrays (ValueError as for
        `fit_decay`; lengths must be whole numbers); `sigma`: each survival's
        standard error, when known; `targets`: each sequence's target, for a
        random-frame design's survivals."""
        q = checked_qubits(num_qubits)
        # A random frame's fit (B fixed) needs 2 lengths.
        fewest = (3, 4) if targets is None else (2, 2)
        m, y, s = checked_inputs(lengths, survivals, 2**q, sigma, fewest_lengths=fewest[0], fewest_points=fewest[1])
        if np.any(m != np.round(m)):
            raise ValueError("lengths must be whole numbers of Cliffords")
        if np.any(m >= 2.0**63):  # beyond int64, where a cast would wrap them
            raise ValueError(f"lengths must be at most {integers.INT64_MAX}")
        return cls(
            q,
            _optional_index(interleaved, q),
            tuple(int(x) for x in m),
            tuple(float(x) for x in y),
            sigma=None if s is None else tuple(float(x) for x in s),
            targets=None if targets is None else integers.integer_list(targets, "targets", 0, 2**q - 1),
        )

    @classmethod
    def from_results(cls, results: RBResultsLike) -> RBResults:
        """Any results the analysis can read (see RBResultsLike), checked as by
        `of`, with their targets when they have them (a random frame's)."""
        return cls.of(
            results.num_qubits,
            results.lengths,
            results.survivals,
            results.standard_errors,
            interleaved=results.interleaved,
            targets=getattr(results, "targets", None),
        )

    def to_dict(self) -> dict[str, Any]:
        """The fields a report saves of its results."""
        errors = self.standard_errors
        return {
            **({} if self.facts is None else {"facts": self.facts.to_dict()}),
            "num_qubits": self.num_qubits,
            "interleaved": self.interleaved,
            "lengths": list(self.sequence_lengths),
            "survivals": list(self.survival_values),
            "standard_errors": None if errors is None else errors.tolist(),
            **({} if self.targets is None else {"targets": list(self.targets)}),
        }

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
                # Only results given with their errors hold them (other files stay as they were).
                **({} if self.sigma is None else {"sigma": list(self.sigma)}),
                **({} if self.facts is None else {"facts": self.facts.to_dict()}),
                # Only a random frame's results hold targets (other files stay as they were).
                **({} if self.targets is None else {"targets": list(self.targets)}),
            },
        )

    @classmethod
    def load(cls, path: str | os.PathLike[str], num_qubits: int | None = None) -> RBResults:
        """Reads saved results; with `num_qubits`, refuses those of the other group.
        ValueError naming the problem for a damaged or foreign file."""
        if num_qubits is not None:
            num_qubits = checked_qubits(num_qubits)
        f = Fields(path, RESULTS_FORMAT)
        q = f.get("num_qubits", is_num_qubits, "1 or 2")
        if num_qubits is not None and q != num_qubits:
            raise f.error(f"holds {q}-qubit results, expected {num_qubits}-qubit ones")
        order = compact.order(q)
        interleaved = f.get(
            "interleaved", lambda v: v is None or is_int(v, 0, order - 1), f"null or a group index in 0..{order - 1}"
        )
        lengths = f.get("lengths", lambda v: is_int_list(v, 0), "a list of lengths")
        n = len(lengths)
        survivals = f.get(
            "survivals",
            lambda v: isinstance(v, list) and len(v) == n and all(is_number(p, 0, 1) for p in v),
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
        facts = None
        if "facts" in f.body:
            raw = f.get("facts", lambda v: isinstance(v, dict), "an experiment's facts")
            try:
                facts = ExperimentFacts.from_dict(raw)
            except ValueError as e:
                raise f.error(f"damaged: {e}") from None
        sigma = None
        if "sigma" in f.body:
            sigma = f.get(
                "sigma",
                lambda v: (
                    counts is None and isinstance(v, list) and len(v) == n and all(is_number(s) and s > 0 for s in v)
                ),
                f"a list of {n} positive standard errors, without counts",
            )
        targets = None
        if "targets" in f.body:
            targets = tuple(
                f.get(
                    "targets",
                    lambda v: is_int_list(v, 0, 2**q) and len(v) == n,
                    f"a list of {n} outcomes in 0..{2**q - 1}",
                )
            )
        if facts is not None and facts.random_frame != (targets is not None):
            raise f.error("damaged: the targets and the facts disagree on the random frame")
        if counts is not None:
            if any(c > s for c, s in zip(counts, shots)):
                raise f.error("damaged: a count exceeds its shots")
            if not matches_counts(survivals, counts, shots):
                raise f.error("damaged: the survivals are not counts / shots")
            return cls(
                q,
                interleaved,
                tuple(lengths),
                tuple(c / s for c, s in zip(counts, shots)),
                tuple(counts),
                tuple(shots),
                facts=facts,
                targets=targets,
            )
        return cls(
            q,
            interleaved,
            tuple(lengths),
            tuple(float(p) for p in survivals),
            sigma=None if sigma is None else tuple(float(s) for s in sigma),
            facts=facts,
            targets=targets,
        )

    def to_csv(self, path: str | os.PathLike[str]) -> None:
        """One row per sequence: sequence, length, survival[, standard_error, counts, shots][, target]
        (the target: a random-frame design's, the outcome the survival counts)."""
        errors = self.standard_errors
        header = ["sequence", "length", "survival"]
        if errors is not None:
            header += ["standard_error"]
        if self.counts is not None:
            header += ["counts", "shots"]
        if self.targets is not None:
            header += ["target"]
        f = io.StringIO(newline="")
        w = csv.writer(f)
        w.writerow(header)
        for k, (m, p) in enumerate(zip(self.sequence_lengths, self.survival_values)):
            row: list[Any] = [k, m, repr(p)]
            if errors is not None:
                row.append(repr(float(errors[k])))
            if self.counts is not None and self.shots is not None:
                row += [self.counts[k], self.shots[k]]
            if self.targets is not None:
                row.append(self.targets[k])
            w.writerow(row)
        write_file(path, f.getvalue().encode("utf-8"))


def _is_design(x: Any) -> bool:
    return hasattr(x, "sequences") and hasattr(x, "facts") and hasattr(x, "sequence_lengths")


def _int(x: Any, what: str) -> int:
    return integers.integer(x, what)


def _optional_index(x: Any, num_qubits: Any) -> int | None:
    """The interleaved Clifford's group index, in the results' group (IndexError outside)."""
    return None if x is None else integers.group_index(x, compact.order(num_qubits), "interleaved")


# The name the analysis used for plain results; one type serves both.
RBData = RBResults
