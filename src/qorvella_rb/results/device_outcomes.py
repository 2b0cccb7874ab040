"""RB results from what a device (or its simulator) returns for a design's
exported circuits: a Qiskit `Result` or `Counts`, a Sampler (V2) result, a
Cirq `Result`, plain count dictionaries or arrays of shots.

Bit order, stated once. A design's circuits measure package qubit k into
classical bit k, and a simultaneous design's qubit sets take consecutive
classical bits in set order (set 0 first). Here classical bit k is:
- in a count key written as a bit string (Qiskit's `Result.get_counts`,
  `Counts`, a Sampler's `BitArray.get_counts`, a plain dictionary): the k-th
  character from the RIGHT (Qiskit writes bit 0 rightmost; spaces between
  registers are ignored);
- in an integer count key (`BitArray.get_int_counts`, a plain dictionary):
  the bit of value 2**k;
- in an array of shots (Cirq's `Result.measurements["c"]`, shape (shots,
  bits)): column k.
A survival is the fraction of shots in which every bit of the qubit set
read 0, the state the sequence returns to.

Qiskit and Cirq are not imported: their objects are read through the
methods they document, so the extras stay optional.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import numpy as np

from .. import integers
from ..design.sequences import RBDesign
from ..design.simultaneous import SimultaneousDesign
from .arrays import IntArray
from .results import RBResults

# The classical register (Qiskit) and measurement key (Cirq) of the exports.
REGISTER = "c"


def device_results(design: RBDesign, data: Any) -> RBResults:
    """The RBResults of a design from the device's outcomes of its circuits
    (`design.to_qiskit`, `to_cirq`, `to_openqasm3`, ...), in the design's
    sequence order.

    data: a Qiskit `Result` (of all the circuits, in order); a Sampler (V2)
    `PrimitiveResult` with one pub per circuit; or a sequence with one entry
    per circuit, each a Qiskit `Counts` or count dictionary (keys as bit
    strings, bit 0 rightmost, or ints), a `SamplerPubResult` or `BitArray`,
    a Cirq `Result` (key "c"), or an array of shots (shots, bits).

    Raises ValueError for a number of circuits other than the design's
    sequences, outcomes of a number of bits other than the design's qubits,
    an entry without shots, or a Qiskit result whose circuit names (those
    of `design.to_qiskit`) are not the design's sequences in order.
    """
    _expect_design(design, "RBDesign", "device_results_per_set for a SimultaneousDesign")
    zeros, shots = _zero_counts(data, len(design.sequences), design.num_qubits, [tuple(range(design.num_qubits))])
    _check_names(data, [f"rb_m{s.length}_s{s.sample}" for s in design.sequences])
    return RBResults.from_counts(
        design.num_qubits, design.sequence_lengths, zeros[:, 0], shots, interleaved=design.interleaved
    )


def device_results_per_set(design: SimultaneousDesign, data: Any) -> tuple[RBResults, ...]:
    """One RBResults per qubit set of a simultaneous design (in
    `design.qubit_sets` order), each from the marginal outcomes of its own
    classical bits, from the device's outcomes of `design.to_qiskit()` (or
    another of its exports). data: as for `device_results`, with bits for
    every qubit of every set. Raises ValueError as there."""
    _expect_design(design, "SimultaneousDesign", "device_results for an RBDesign")
    sets, start = [], 0
    for qs in design.qubit_sets:
        sets.append(tuple(range(start, start + len(qs))))
        start += len(qs)
    zeros, shots = _zero_counts(data, len(design.designs[0].sequences), start, sets)
    return tuple(
        RBResults.from_counts(d.num_qubits, d.sequence_lengths, zeros[:, k], shots, interleaved=d.interleaved)
        for k, d in enumerate(design.designs)
    )


def _expect_design(design: Any, kind: str, instead: str) -> None:
    expected = RBDesign if kind == "RBDesign" else SimultaneousDesign
    if not isinstance(design, expected):
        raise TypeError(f"expected an {kind} (use {instead}), not {type(design).__name__}")


# --- the one reading of outcomes ------------------------------------------------------------


def _zero_counts(data: Any, circuits: int, bits: int, sets: Sequence[tuple[int, ...]]) -> tuple[IntArray, IntArray]:
    """(zeros, shots): zeros[i, k] counts the shots of circuit i in which every
    classical bit of sets[k] read 0; shots[i] all its shots."""
    entries = _entries(data)
    if len(entries) != circuits:
        raise ValueError(f"outcomes of {len(entries)} circuits for a design of {circuits}")
    zeros = np.zeros((circuits, len(sets)), dtype=np.int64)
    shots = np.zeros(circuits, dtype=np.int64)
    for i, entry in enumerate(entries):
        zeros[i], shots[i] = zero_counts(entry, bits, sets, i)
    return zeros, shots


def zero_counts(entry: Any, bits: int, sets: Sequence[tuple[int, ...]], i: int) -> tuple[tuple[int, ...], int]:
    """(zeros, shots) of one circuit's outcomes (any entry `device_results`
    reads): zeros[k] counts the shots in which every bit of sets[k] read 0.
    Summed as Python ints and checked against int64 before they go into an
    array, so no total wraps: ValueError beyond 2**63 - 1 shots or without any."""
    masks = [sum(1 << b for b in bs) for bs in sets]
    zeros = [0] * len(sets)
    total = 0
    for outcome, n in _outcome_counts(entry, bits, i):
        total += n
        for k, mask in enumerate(masks):
            if outcome & mask == 0:
                zeros[k] += n
    _check_total(total, i)
    return tuple(zeros), total


def _check_total(total: int, i: int) -> None:
    if total > integers.INT64_MAX:
        raise ValueError(f"circuit {i}: {total} shots in all, more than {integers.INT64_MAX}")
    if total < 1:
        raise ValueError(f"circuit {i}: no shots")


def outcome_counts(data: Any, circuits: int, bits: int) -> IntArray:
    """counts[i, x]: the shots of circuit i that read outcome x (bit k of x is
    classical bit k), from data as `device_results` takes it; for protocols
    that read every outcome, not only 0...0. Totals checked as zero_counts does."""
    entries = _entries(data)
    if len(entries) != circuits:
        raise ValueError(f"outcomes of {len(entries)} circuits for a design of {circuits}")
    out = np.zeros((circuits, 1 << bits), dtype=np.int64)
    for i, entry in enumerate(entries):
        row = [0] * (1 << bits)
        for outcome, n in _outcome_counts(entry, bits, i):
            row[outcome] += n
        _check_total(sum(row), i)
        out[i] = row
    return out


def _entries(data: Any) -> list[Any]:
    """One entry per circuit."""
    if _is_qiskit_result(data):
        return [_qiskit_counts(data, i) for i in range(len(data.results))]
    if isinstance(data, Mapping) or _is_single_entry(data):
        raise ValueError(
            "the outcomes of one circuit were given: give one entry per circuit of the design (a list of them, "
            "a Qiskit Result or a Sampler's PrimitiveResult)"
        )
    if isinstance(data, str | bytes) or not isinstance(data, Iterable):
        raise ValueError(f"no outcomes of a design's circuits: {type(data).__name__}")
    return list(data)


def _qiskit_counts(result: Any, i: int) -> Any:
    try:
        return result.get_counts(i)
    except Exception as e:  # Qiskit's own QiskitError, e.g. for a circuit run without measurements
        raise ValueError(f"circuit {i}: the Qiskit result holds no counts ({e})") from None


def _is_qiskit_result(x: Any) -> bool:
    return hasattr(x, "get_counts") and hasattr(x, "results") and not hasattr(x, "num_bits")


def _is_single_entry(x: Any) -> bool:
    """A Qiskit BitArray, a SamplerPubResult or a Cirq Result: one circuit's outcomes."""
    if isinstance(x, np.ndarray):
        return x.ndim == 2
    return hasattr(x, "num_bits") or hasattr(x, "measurements") or (hasattr(x, "data") and hasattr(x, "metadata"))


def _outcome_counts(entry: Any, bits: int, i: int) -> Iterable[tuple[int, int]]:
    """(outcome, count) pairs of one circuit, outcome = sum of bit_k 2**k."""
    if isinstance(entry, np.ndarray | Mapping):
        pass
    elif hasattr(entry, "measurements"):  # a Cirq Result
        entry = _only(entry.measurements, f"circuit {i}: the Cirq result's measurement keys")
    elif hasattr(entry, "data") and hasattr(entry, "metadata"):  # a SamplerPubResult
        entry = _only({k: v for k, v in entry.data.items()}, f"circuit {i}: the Sampler result's registers")
    if hasattr(entry, "num_bits") and hasattr(entry, "get_int_counts"):  # a BitArray
        if entry.num_bits != bits:
            raise ValueError(f"circuit {i}: outcomes of {entry.num_bits} bits, the design measures {bits}")
        return [(int(k), _count(n, k, i)) for k, n in entry.get_int_counts().items()]
    if isinstance(entry, Mapping):
        return [(_outcome(key, bits, i), _count(n, key, i)) for key, n in entry.items()]
    shots_ = np.asarray(entry)
    if shots_.ndim != 2 or shots_.shape[1] != bits or not np.all((shots_ == 0) | (shots_ == 1)):
        raise ValueError(
            f"circuit {i}: an array of shots must be of shape (shots, {bits}) with entries 0 or 1, "
            f"not of shape {shots_.shape}"
        )
    if bits <= 62:
        values = shots_.astype(np.int64) @ (np.int64(1) << np.arange(bits, dtype=np.int64))
        outcomes, counts = np.unique(values, return_counts=True)
        return [(int(o), int(n)) for o, n in zip(outcomes, counts)]
    tally: dict[int, int] = {}
    for row in shots_:
        o = sum(1 << k for k in range(bits) if row[k])
        tally[o] = tally.get(o, 0) + 1
    return list(tally.items())


def _only(mapping: Mapping[str, Any], what: str) -> Any:
    if REGISTER in mapping:
        return mapping[REGISTER]
    if len(mapping) != 1:
        raise ValueError(f"{what} are {sorted(mapping)}: expected the exports' {REGISTER!r} or a single one")
    return next(iter(mapping.values()))


def _outcome(key: Any, bits: int, i: int) -> int:
    if isinstance(key, str):
        text = key.replace(" ", "")
        if text.startswith("0x") and len(text) > 2 and set(text[2:]) <= set("0123456789abcdefABCDEF"):
            key = int(text, 16)  # Qiskit's memory and raw counts: bit k is the bit of value 2**k
        elif len(text) != bits or set(text) - {"0", "1"}:
            raise ValueError(f"circuit {i}: count key {key!r} is no string of {bits} bits (the design measures {bits})")
        else:
            return int(text, 2)  # the rightmost character is bit 0
    if isinstance(key, int | np.integer) and not isinstance(key, bool):
        if not 0 <= key < 1 << bits:
            raise ValueError(f"circuit {i}: count key {key} is no outcome of {bits} bits")
        return int(key)
    raise ValueError(f"circuit {i}: count key {key!r} is neither a bit string nor an int")


def _count(n: Any, key: Any, i: int) -> int:
    """One outcome's count, by the integer rule: 0..2**63 - 1."""
    return integers.count(n, f"circuit {i}: the count of {key!r}")


def _check_names(data: Any, names: list[str]) -> None:
    """A Qiskit result of `design.to_qiskit` circuits names each sequence:
    outcomes of another design's circuits, or out of order, are refused."""
    if not _is_qiskit_result(data):
        return
    got = [_experiment_name(r) for r in data.results]
    if all(isinstance(n, str) and n.startswith("rb_m") for n in got) and got != names:
        first = next(k for k, (a, b) in enumerate(zip(got, names)) if a != b)
        raise ValueError(
            f"the result's circuit {first} is {got[first]!r} where the design's sequence {first} is "
            f"{names[first]!r}: outcomes of other circuits, or in another order"
        )


def _experiment_name(result: Any) -> Any:
    header = getattr(result, "header", None)
    if isinstance(header, Mapping):
        return header.get("name")
    return getattr(header, "name", None)


# The one reading of a device's entries, shared with the three-level results (leakage/results.py).
circuit_entries = _entries
is_qiskit_result = _is_qiskit_result
only_register = _only
