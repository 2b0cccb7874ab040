"""Three-level outcomes of RB sequences, for leakage RB: per sequence, the
probability of each read-out of its qubits as 0, 1 or 2 (a three-state
discriminator tells |2> apart), from count dictionaries, arrays of shots or
given probabilities.

Qubit order is the one of results/device_outcomes.py, with one level per
character instead of one bit: in a count key, package qubit k (classical
position k; a simultaneous design's sets take consecutive positions in set
order) is the k-th character from the RIGHT, each "0", "1" or "2" (spaces
between registers are ignored); in an array of shots, column k. Outcome
index: sum of level_k 3**k, as an integer key's bit k is worth 2**k.
Integer count keys are refused: their base is ambiguous.

Ordinary two-level results stay RBResults; `standard_results` gives the
survival a two-level read-out would have measured on the same runs, |2> read
as 1, so that both analyses run on the same data.
"""

from __future__ import annotations

import os
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np
import numpy.typing as npt

from .. import integers
from ..cliffords.qubits import checked_qubits, is_num_qubits
from ..results.arrays import FloatArray, IntArray
from ..results.device_outcomes import circuit_entries, only_register
from ..results.matching import is_qiskit_result
from ..results.results import RBResults, check_interleaved
from ..results.survival import survival_from_counts
from ..saved_files import Fields, is_int, is_int_list, read_plain, write_json

if TYPE_CHECKING:
    from ..design.sequences import RBDesign
    from ..design.simultaneous import SimultaneousDesign

LEAKAGE_RESULTS_FORMAT: Final = "qorvella_rb.leakage_results"
LEVELS: Final = 3


def outcome_levels(num_qubits: int) -> npt.NDArray[np.int64]:
    """levels[o, k]: the level read on qubit k in outcome index o."""
    o = np.arange(LEVELS**num_qubits)
    return np.stack([(o // LEVELS**k) % LEVELS for k in range(num_qubits)], axis=1).astype(np.int64)


@dataclass(frozen=True)
class LeakageResults:
    """Per sequence (in the design's order) the probability of every outcome
    (index sum of level_k 3**k), with the counts and shots when measured.

    computational: all qubits read 0 or 1 (P_C); ground: all read 0 (P0, the
    survival); computational_of(q): qubit q alone read 0 or 1."""

    num_qubits: int
    interleaved: int | None
    sequence_lengths: tuple[int, ...]
    probabilities: tuple[tuple[float, ...], ...]
    counts: tuple[tuple[int, ...], ...] | None = None
    shots: tuple[int, ...] | None = None

    def __post_init__(self) -> None:
        checked_qubits(self.num_qubits)
        n, width = len(self.sequence_lengths), LEVELS**self.num_qubits
        if len(self.probabilities) != n or any(len(row) != width for row in self.probabilities):
            raise ValueError(f"probabilities must hold {width} outcomes for each of the {n} sequences")
        if any(not integers.in_range(m, 0) for m in self.sequence_lengths):
            raise ValueError("every length must be a non-negative int below 2**63")
        for row in self.probabilities:
            if any(not (isinstance(p, float) and 0.0 <= p <= 1.0) for p in row) or abs(sum(row) - 1.0) > 1e-9:
                raise ValueError("each sequence's outcome probabilities must lie in [0, 1] and sum to 1")
        if (self.counts is None) != (self.shots is None):
            raise ValueError("counts and shots come together")
        if self.counts is not None and self.shots is not None:
            if len(self.counts) != n or len(self.shots) != n or any(len(c) != width for c in self.counts):
                raise ValueError(f"counts must hold {width} outcomes and shots one number for each of {n} sequences")
            if any(sum(c) != s or s < 1 or min(c) < 0 for c, s in zip(self.counts, self.shots)):
                raise ValueError("each sequence's counts must be non-negative and add up to its shots (at least 1)")
        check_interleaved(self.num_qubits, self.interleaved)

    @property
    def dimension(self) -> int:
        return int(2**self.num_qubits)

    @property
    def lengths(self) -> IntArray:
        return np.array(self.sequence_lengths, dtype=np.int64)

    @property
    def saw_leakage(self) -> bool:
        """Whether any outcome read 2 on some qubit: without one, the read-out
        may not tell |2> apart at all."""
        leaked = np.any(outcome_levels(self.num_qubits) == 2, axis=1)
        return bool(np.any(np.array(self.probabilities)[:, leaked] > 0))

    def _fraction(self, where: npt.NDArray[np.bool_]) -> tuple[FloatArray, FloatArray | None]:
        """Per sequence, the probability of the outcomes `where` and, from
        counts, its binomial standard error (survival_from_counts)."""
        if self.counts is None or self.shots is None:
            return np.array(self.probabilities)[:, where].sum(axis=1), None
        hits = np.array(self.counts, dtype=np.int64)[:, where].sum(axis=1)
        return survival_from_counts(hits, np.array(self.shots, dtype=np.int64))

    def computational(self) -> tuple[FloatArray, FloatArray | None]:
        """P_C per sequence (and its standard error from counts, else None)."""
        return self._fraction(np.all(outcome_levels(self.num_qubits) < 2, axis=1))

    def computational_of(self, qubit: int) -> tuple[FloatArray, FloatArray | None]:
        """Qubit `qubit`'s own P_C per sequence (and standard error)."""
        q = integers.integer(qubit, "qubit", 0, self.num_qubits - 1)
        return self._fraction(outcome_levels(self.num_qubits)[:, q] < 2)

    def ground(self) -> tuple[FloatArray, FloatArray | None]:
        """P0, every qubit read 0, per sequence (and standard error)."""
        return self._fraction(np.all(outcome_levels(self.num_qubits) == 0, axis=1))

    def standard_results(self) -> RBResults:
        """The RB results of a two-level read-out of the same runs, |2> read as
        1: the survival is P0."""
        zero = np.all(outcome_levels(self.num_qubits) == 0, axis=1)
        if self.counts is not None and self.shots is not None:
            hits = np.array(self.counts, dtype=np.int64)[:, zero].sum(axis=1)
            return RBResults.from_counts(
                self.num_qubits, self.sequence_lengths, hits, self.shots, interleaved=self.interleaved
            )
        return RBResults.from_survivals(
            self.num_qubits, self.sequence_lengths, self.ground()[0], interleaved=self.interleaved
        )

    # --- constructors ----------------------------------------------------------------------

    @classmethod
    def from_probabilities(
        cls,
        num_qubits: int,
        lengths: Sequence[int] | npt.ArrayLike,
        probabilities: npt.ArrayLike,
        *,
        interleaved: int | None = None,
    ) -> LeakageResults:
        """probabilities: shape (sequences, 3**num_qubits), outcome index sum of level_k 3**k."""
        q = checked_qubits(integers.integer(num_qubits, "num_qubits"))
        p = np.asarray(probabilities, dtype=np.float64)
        if p.ndim != 2 or p.shape[1] != LEVELS**q or not np.all(np.isfinite(p)):
            raise ValueError(f"probabilities must be finite, of shape (sequences, {LEVELS**q}), not {p.shape}")
        p = np.clip(p, 0.0, 1.0)  # rounding of an exact simulation can leave -1e-17
        return cls(
            q,
            _optional_int(interleaved),
            integers.lengths(lengths),
            tuple(tuple(float(x) for x in row / row.sum()) for row in p),
        )

    @classmethod
    def from_counts(
        cls,
        num_qubits: int,
        lengths: Sequence[int] | npt.ArrayLike,
        outcomes: Sequence[Any],
        *,
        interleaved: int | None = None,
    ) -> LeakageResults:
        """outcomes: one entry per sequence, each a count dictionary (keys as
        in the module's qubit order), an array of shots (shots, qubits) with
        entries 0, 1, 2, or a Cirq Result whose measurement (key "c") holds
        such an array."""
        q = checked_qubits(integers.integer(num_qubits, "num_qubits"))
        table = np.array([_tally(entry, q, i) for i, entry in enumerate(outcomes)], dtype=np.int64)
        return cls._of_tally(q, integers.lengths(lengths), table.reshape(-1, LEVELS**q), _optional_int(interleaved))

    @classmethod
    def _of_tally(cls, q: int, lengths: tuple[int, ...], table: IntArray, interleaved: int | None) -> LeakageResults:
        shots = table.sum(axis=1)
        if np.any(shots < 1):
            raise ValueError(f"circuit {int(np.argmax(shots < 1))}: no shots")
        return cls(
            q,
            interleaved,
            lengths,
            tuple(tuple(float(c / s) for c in row) for row, s in zip(table, shots)),
            tuple(tuple(int(c) for c in row) for row in table),
            tuple(int(s) for s in shots),
        )

    # --- files ------------------------------------------------------------------------------

    def to_dict(self) -> dict[str, Any]:
        """The fields a saved file (and a saved report) holds of the results."""
        return {
            "num_qubits": self.num_qubits,
            "interleaved": self.interleaved,
            "lengths": list(self.sequence_lengths),
            "probabilities": [list(row) for row in self.probabilities],
            "counts": None if self.counts is None else [list(row) for row in self.counts],
        }

    @classmethod
    def from_dict(cls, d: Any) -> LeakageResults:
        """The results `to_dict` wrote: from the counts when it holds them,
        else the probabilities, checked as the constructor checks them.
        ValueError, KeyError or TypeError for a value that is not one."""
        q = d["num_qubits"]
        checked_qubits(q)
        lengths = integers.lengths(d["lengths"])
        if d["interleaved"] is not None and not integers.in_range(d["interleaved"], 0):
            raise ValueError(f"interleaved {d['interleaved']!r}")
        if d["counts"] is not None:
            table = np.array(d["counts"], dtype=np.int64).reshape(len(lengths), LEVELS**q)
            return cls._of_tally(q, lengths, table, d["interleaved"])
        rows = tuple(tuple(read_plain(tuple[float, ...], r, where="probabilities")) for r in d["probabilities"])
        return cls(q, d["interleaved"], lengths, rows)

    def save(self, path: str | os.PathLike[str]) -> None:
        write_json(path, LEAKAGE_RESULTS_FORMAT, self.to_dict())

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> LeakageResults:
        """Reads saved results; ValueError naming the problem for a damaged or foreign file."""
        f = Fields(path, LEAKAGE_RESULTS_FORMAT)
        q = f.get("num_qubits", is_num_qubits, "1 or 2")
        interleaved = f.get("interleaved", lambda v: v is None or is_int(v, 0), "null or a group index")
        lengths = f.get("lengths", lambda v: is_int_list(v, 0), "a list of lengths")
        width, n = LEVELS**q, len(lengths)
        counts = f.get(
            "counts",
            lambda v: v is None or (isinstance(v, list) and len(v) == n and all(is_int_list(r, 0) for r in v)),
            f"null or {n} lists of counts",
        )
        if counts is not None:
            try:
                return cls._of_tally(q, tuple(lengths), np.array(counts, dtype=np.int64).reshape(n, width), interleaved)
            except ValueError as e:
                raise f.error(f"damaged: {e}") from None
        probabilities = f.get(
            "probabilities",
            lambda v: (
                isinstance(v, list)
                and len(v) == n
                and all(
                    isinstance(r, list)
                    and len(r) == width
                    and all(isinstance(p, int | float) and not isinstance(p, bool) for p in r)
                    for r in v
                )
            ),
            f"{n} lists of {width} probabilities",
        )
        try:
            return cls(q, interleaved, tuple(lengths), tuple(tuple(float(p) for p in r) for r in probabilities))
        except ValueError as e:
            raise f.error(f"damaged: {e}") from None


def leakage_results(design: RBDesign, data: Any) -> LeakageResults:
    """The LeakageResults of a design from a three-state read-out of its
    circuits, in the design's sequence order. data: a Qiskit Result whose
    counts (or, without counts, memory) hold strings of 0/1/2 per qubit, or
    one entry per circuit (see `LeakageResults.from_counts`). ValueError for
    another number of circuits, qubits, or keys that are not strings of 0, 1
    and 2."""
    return leakage_results_per_set_of(design.num_qubits, [design], data)[0]


def leakage_results_per_set(design: SimultaneousDesign, data: Any) -> tuple[LeakageResults, ...]:
    """One LeakageResults per qubit set of a simultaneous design (in
    `design.qubit_sets` order), each from the marginal outcomes of its own
    positions (consecutive, set 0 first)."""
    return leakage_results_per_set_of(sum(len(s) for s in design.qubit_sets), design.designs, data)


def leakage_results_per_set_of(width: int, designs: Sequence[RBDesign], data: Any) -> tuple[LeakageResults, ...]:
    entries = _qiskit_levels(data) if is_qiskit_result(data) else circuit_entries(data)
    circuits = len(designs[0].sequences)
    if len(entries) != circuits:
        raise ValueError(f"outcomes of {len(entries)} circuits for a design of {circuits}")
    full = np.array([_tally(entry, width, i) for i, entry in enumerate(entries)], dtype=np.int64)
    levels = outcome_levels(width)
    out, start = [], 0
    for d in designs:
        # The marginal over the set's positions: outcome index of its own levels.
        own = levels[:, start : start + d.num_qubits] @ (LEVELS ** np.arange(d.num_qubits))
        table = np.zeros((circuits, LEVELS**d.num_qubits), dtype=np.int64)
        for o in range(LEVELS**d.num_qubits):
            table[:, o] = full[:, own == o].sum(axis=1)
        out.append(LeakageResults._of_tally(d.num_qubits, d.sequence_lengths, table, d.interleaved))
        start += d.num_qubits
    return tuple(out)


def _qiskit_levels(result: Any) -> list[dict[str, int]]:
    """Each experiment's counts of level strings, as the result holds them.
    Qiskit's get_counts refuses strings of 0, 1 and 2 under a header with
    memory_slots or creg_sizes (its bit formatting), so its raw data is read:
    the counts, else the memory (one level string per shot)."""
    out = []
    for i in range(len(result.results)):
        data = result.data(i)
        if "counts" in data:
            out.append(dict(data["counts"]))
        elif "memory" in data and all(isinstance(shot, str) for shot in data["memory"]):
            tally: dict[str, int] = {}
            for shot in data["memory"]:
                tally[shot] = tally.get(shot, 0) + 1
            out.append(tally)
        else:
            raise ValueError(f"circuit {i}: the Qiskit result holds neither counts nor a memory of level strings")
    return out


def _tally(entry: Any, width: int, i: int) -> list[int]:
    """Counts of each outcome index of one circuit."""
    if hasattr(entry, "measurements") and not isinstance(entry, Mapping):  # a Cirq Result
        entry = only_register(entry.measurements, f"circuit {i}: the Cirq result's measurement keys")
    out = [0] * LEVELS**width
    if isinstance(entry, Mapping):
        for key, n in entry.items():
            if not isinstance(key, str):
                raise ValueError(
                    f"circuit {i}: count key {key!r} is no string of levels 0, 1, 2 (integer keys are ambiguous)"
                )
            text = key.replace(" ", "")
            if len(text) != width or set(text) - {"0", "1", "2"}:
                raise ValueError(f"circuit {i}: count key {key!r} is no string of {width} levels 0, 1 or 2")
            if isinstance(n, bool) or not isinstance(n, int | np.integer) or n < 0:
                raise ValueError(f"circuit {i}: a count must be a non-negative int, not {n!r}")
            out[int(text, LEVELS)] += int(n)  # the rightmost character is qubit 0
        return out
    shots = np.asarray(entry)
    if shots.ndim != 2 or shots.shape[1] != width or not np.all((shots == 0) | (shots == 1) | (shots == 2)):
        raise ValueError(
            f"circuit {i}: an array of shots must be of shape (shots, {width}) with entries 0, 1 or 2, "
            f"not of shape {shots.shape}"
        )
    values = shots.astype(np.int64) @ (LEVELS ** np.arange(width, dtype=np.int64))
    return [int(v) for v in np.bincount(values, minlength=LEVELS**width)]


def _optional_int(x: Any) -> int | None:
    return None if x is None else integers.integer(x, "interleaved", 0)
