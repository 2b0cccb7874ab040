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
read 0, the state the sequence returns to; in a random-frame design, the
fraction that read the sequence's target (`RBSequence.target`, bit k the
classical bit k) instead.

Qiskit and Cirq are not imported: their objects are read through the
methods they document, so the extras stay optional.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import TYPE_CHECKING, Any, cast, overload

import numpy as np

from .. import integers
from .arrays import IntArray
from .matching import is_qiskit_result, matched, qiskit_counts
from .results import RBResults

if TYPE_CHECKING:
    from ..design.sequences import RBDesign
    from ..design.simultaneous import SimultaneousDesign
    from ..layer_fidelity.design import LayerFidelityDesign
    from ..layer_fidelity.results import LayerFidelityResults


# The classical register (Qiskit) and measurement key (Cirq) of the exports.
REGISTER = "c"


@overload
def device_results(design: RBDesign, data: Any) -> RBResults: ...
@overload
def device_results(design: LayerFidelityDesign, data: Any) -> LayerFidelityResults: ...
def device_results(design: RBDesign | LayerFidelityDesign, data: Any) -> RBResults | LayerFidelityResults:
    """The results of a design from the device's outcomes of its circuits
    (`design.to_qiskit`, `to_cirq`, `to_openqasm3`, ...), in the design's
    sequence order: RBResults for an RB design, LayerFidelityResults for a
    layer-fidelity one. The results carry the design's facts (`facts`:
    digest, gate set, compile, device qubits).

    data: a Qiskit `Result` (of all the circuits); a Sampler (V2)
    `PrimitiveResult` with one pub per circuit; or a sequence with one entry
    per circuit, each a Qiskit `Counts` or count dictionary (keys as bit
    strings, bit 0 rightmost, or ints), a `SamplerPubResult` or `BitArray`,
    a Cirq `Result` (key "c"), or an array of shots (shots, bits).
    Circuits are found by the names and metadata the exports give them
    where the client keeps them (a Qiskit Result, a Sampler's
    circuit_metadata; see matching), else taken in the order given.

    Raises ValueError for a number of circuits other than the design's
    sequences, outcomes of a number of bits other than the design's qubits,
    an entry without shots, or circuits (by name or metadata) of another design.
    """
    if _protocol(design) == "layer_fidelity":  # it reads its own (layer_fidelity.results)
        return cast("LayerFidelityDesign", design).results_from(data)
    _expect_design(design, "RBDesign", "device_results_per_set for a SimultaneousDesign")
    design = cast("RBDesign", design)
    data, facts = matched(data, design.facts, len(design.sequences))
    zeros, shots = _zero_counts(
        data, len(design.sequences), design.num_qubits, [tuple(range(design.num_qubits))], design.targets
    )
    out = RBResults.from_counts(
        design.num_qubits, design.sequence_lengths, zeros[:, 0], shots, interleaved=design.interleaved
    )
    return out.of_design(design, facts)


def device_results_per_set(design: SimultaneousDesign, data: Any) -> tuple[RBResults, ...]:
    """One RBResults per qubit set of a simultaneous design (in
    `design.qubit_sets` order), each from the marginal outcomes of its own
    classical bits, from the device's outcomes of `design.to_qiskit()` (or
    another of its exports), each carrying its set's facts. data: as for
    `device_results`, with bits for every qubit of every set, circuits found
    by name as there. Raises ValueError as there."""
    _expect_design(design, "SimultaneousDesign", "device_results for an RBDesign")
    sets, start = [], 0
    for qs in design.qubit_sets:
        sets.append(tuple(range(start, start + len(qs))))
        start += len(qs)
    data, _ = matched(data, design.facts, len(design.designs[0].sequences))
    zeros, shots = _zero_counts(data, len(design.designs[0].sequences), start, sets, design.targets)
    out = []
    for k, d in enumerate(design.designs):
        counted = RBResults.from_counts(d.num_qubits, d.sequence_lengths, zeros[:, k], shots, interleaved=d.interleaved)
        out.append(counted.of_design(d, design.set_facts(k)))
    return tuple(out)


def _protocol(design: Any) -> Any:
    # Designs are told apart by the protocol they state, so results need not
    # import the design modules (which read results through results_from).
    return getattr(design, "protocol", None)


def _expect_design(design: Any, kind: str, instead: str) -> None:
    protocols = ("rb", "interleaved") if kind == "RBDesign" else ("simultaneous",)
    if _protocol(design) not in protocols:
        raise TypeError(f"expected an {kind} (use {instead}), not {type(design).__name__}")


# --- the one reading of outcomes ------------------------------------------------------------


def _zero_counts(
    data: Any, circuits: int, bits: int, sets: Sequence[tuple[int, ...]], targets: Sequence[int] | None = None
) -> tuple[IntArray, IntArray]:
    """(zeros, shots): zeros[i, k] counts the shots of circuit i in which every
    classical bit of sets[k] read 0 (or, with `targets`, the bits of
    targets[i] there); shots[i] all its shots."""
    entries = _entries(data)
    if len(entries) != circuits:
        raise ValueError(f"outcomes of {len(entries)} circuits for a design of {circuits}")
    zeros = np.zeros((circuits, len(sets)), dtype=np.int64)
    shots = np.zeros(circuits, dtype=np.int64)
    for i, entry in enumerate(entries):
        zeros[i], shots[i] = zero_counts(entry, bits, sets, i, 0 if targets is None else targets[i])
    return zeros, shots


def zero_counts(
    entry: Any, bits: int, sets: Sequence[tuple[int, ...]], i: int, target: int = 0
) -> tuple[tuple[int, ...], int]:
    """(zeros, shots) of one circuit's outcomes (any entry `device_results`
    reads): zeros[k] counts the shots in which every bit of sets[k] read 0,
    or read as in `target` (an outcome, bit b the classical bit b: a
    random-frame sequence's target). Summed as Python ints and checked against int64 before they go into an
    array, so no total wraps: ValueError beyond 2**63 - 1 shots or without any."""
    masks = [sum(1 << b for b in bs) for bs in sets]
    zeros = [0] * len(sets)
    total = 0
    for outcome, n in _outcome_counts(entry, bits, i):
        total += n
        for k, mask in enumerate(masks):
            if (outcome ^ target) & mask == 0:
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


def outcome_pairs(entry: Any, bits: int, i: int) -> list[tuple[int, int]]:
    """(outcome, shots) pairs of one circuit's outcomes (any entry
    `device_results` reads; outcome bit k is classical bit k), for protocols
    on too many bits for outcome_counts' table. Totals checked as zero_counts does."""
    pairs = list(_outcome_counts(entry, bits, i))
    _check_total(sum(n for _, n in pairs), i)
    return pairs


def _entries(data: Any) -> list[Any]:
    """One entry per circuit."""
    if is_qiskit_result(data):
        return [qiskit_counts(data, i) for i in range(len(data.results))]
    if isinstance(data, Mapping) or _is_single_entry(data):
        raise ValueError(
            "the outcomes of one circuit were given: give one entry per circuit of the design (a list of them, "
            "a Qiskit Result or a Sampler's PrimitiveResult)"
        )
    if isinstance(data, str | bytes) or not isinstance(data, Iterable):
        raise ValueError(f"no outcomes of a design's circuits: {type(data).__name__}")
    return list(data)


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


# The one reading of a device's entries, shared with the three-level results (leakage/results.py).
circuit_entries = _entries
only_register = _only


def circuit_outcomes(data: Any, circuits: int, bits: int) -> list[dict[int, int]]:
    """Per circuit, {outcome: shots}, outcome = sum of bit_k 2**k (read as above),
    for protocols whose circuits measure different sites (layer fidelity)."""
    entries = _entries(data)
    if len(entries) != circuits:
        raise ValueError(f"outcomes of {len(entries)} circuits for a design of {circuits}")
    out: list[dict[int, int]] = []
    for i, entry in enumerate(entries):
        tally: dict[int, int] = {}
        for outcome, n in _outcome_counts(entry, bits, i):
            tally[outcome] = tally.get(outcome, 0) + n
        _check_total(sum(tally.values()), i)
        out.append(tally)
    return out
