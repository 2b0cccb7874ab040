"""Measured (or simulated) outcomes of a layer-fidelity experiment: per
circuit, the survival of each site of its layer (a pair: the probability of
reading 00 on it; a lone qubit: of reading 0), from shot counts or given.

Bit order, for every count key this package reads: a key is the classical
register as Qiskit writes it, classical bit k being the (k+1)-th character
from the right, and the exports measure chain qubit k (chain[k]) into
classical bit k. So for chain [7, 3, 5] the key "110" means qubit 7 read 0,
qubits 3 and 5 read 1. Integer keys (and "0x..." hex strings) hold bit k as
the bit of value 2**k, as Qiskit's integer counts do. Cirq's histogram
integers run the other way (its first qubit is the most significant bit):
give Cirq's measurement arrays to `from_measurements` instead, whose column k
is chain qubit k.
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np
import numpy.typing as npt

from ..design.facts import ExperimentFacts
from ..results.arrays import FloatArray
from ..results.survival import survival_from_counts
from ..saved_files import Fields, is_int, write_json

if TYPE_CHECKING:
    from .design import LayerFidelityDesign

RESULTS_FORMAT: Final = "qorvella_rb.layer_fidelity_results"


def site_positions(design: LayerFidelityDesign, layer: int) -> list[tuple[int, ...]]:
    """Chain positions of layer `layer`'s sites: its pairs, then its lone qubits."""
    position = {q: i for i, q in enumerate(design.chain)}
    lay = design.layers[layer]
    return [(position[a], position[b]) for a, b in lay.pairs] + [(position[q],) for q in lay.lone]


def outcome_bits(key: str | int, width: int) -> tuple[int, ...]:
    """The bits of one count key by chain position (see the module's bit order)."""
    if isinstance(key, str):
        text = key.replace(" ", "")
        if text.startswith("0x"):
            value = int(text, 16)
        elif len(text) == width and set(text) <= {"0", "1"}:
            return tuple(int(ch) for ch in reversed(text))
        else:
            raise ValueError(
                f"count key {key!r} is not a bit string of the chain's {width} qubits "
                "(counts for other qubits, or another register?)"
            )
    elif isinstance(key, (int, np.integer)) and not isinstance(key, bool):
        value = int(key)
    else:
        raise ValueError(f"a count key is a bit string or an int, not {key!r}")
    if not 0 <= value < 1 << width:
        raise ValueError(f"count key {key!r} does not fit the chain's {width} qubits")
    return tuple((value >> k) & 1 for k in range(width))


@dataclass(frozen=True)
class LayerFidelityResults:
    """Per circuit (in the design's order), the survival of each site of its
    layer (pairs, then lone qubits, as site_positions); with `counts` (the same
    shape: shots that read all zeros on the site) and `shots` (per circuit)
    when built from counts."""

    chain: tuple[int, ...]
    survival_values: tuple[tuple[float, ...], ...]
    counts: tuple[tuple[int, ...], ...] | None = None
    shots: tuple[int, ...] | None = None
    facts: ExperimentFacts | None = None  # the design's facts, for results of its circuits

    def __post_init__(self) -> None:
        if (self.counts is None) != (self.shots is None):
            raise ValueError("counts and shots come together")
        for row in self.survival_values:
            if any(not (isinstance(p, float) and 0.0 <= p <= 1.0) for p in row):
                raise ValueError("every survival must be a probability in [0, 1]")
        if self.counts is not None and self.shots is not None:
            if len(self.counts) != len(self.survival_values) or len(self.shots) != len(self.survival_values):
                raise ValueError("counts, shots and survivals must cover the same circuits")

    def standard_errors(self, circuit: int) -> FloatArray | None:
        """Binomial standard errors of circuit `circuit`'s site survivals (None without counts)."""
        if self.counts is None or self.shots is None:
            return None
        c = np.array(self.counts[circuit], dtype=np.int64)
        return survival_from_counts(c, np.full(c.shape, self.shots[circuit], dtype=np.int64))[1]

    def check(self, design: LayerFidelityDesign) -> None:
        """ValueError unless these results are for `design` (its chain, circuits and
        sites, and, when they carry them, its facts)."""
        if self.facts is not None and self.facts.digest != design.digest:
            raise ValueError(
                f"the results are of layer-fidelity design {self.facts.digest[:12]} (gate set "
                f"{self.facts.gate_set!r}, {self.facts.compile}), the design given is {design.digest[:12]} "
                f"(gate set {design.gate_set!r}, {design.facts.compile})"
            )
        if tuple(self.chain) != design.chain:
            raise ValueError(f"the results are for chain {self.chain}, the design's chain is {design.chain}")
        if len(self.survival_values) != len(design.circuits):
            raise ValueError(f"{len(self.survival_values)} circuits' results for {len(design.circuits)} circuits")
        for i, c in enumerate(design.circuits):
            sites = len(site_positions(design, c.layer))
            if len(self.survival_values[i]) != sites:
                raise ValueError(f"circuit {i} has {len(self.survival_values[i])} survivals for {sites} sites")

    # --- constructors ----------------------------------------------------------------------

    @classmethod
    def from_counts(
        cls, design: LayerFidelityDesign, counts: Sequence[Mapping[str, int] | Mapping[int, int]] | Any
    ) -> LayerFidelityResults:
        """One count dictionary per circuit (design order), over the chain's qubits
        (a Qiskit Counts, or a plain {key: shots}; see the module's bit order); or
        what a device returned for the design's circuits (a Qiskit Result, a
        Sampler's PrimitiveResult, ...: as `device_results`, circuits found by name)."""
        if not isinstance(counts, Mapping) and not (
            isinstance(counts, Sequence) and all(isinstance(c, Mapping) for c in counts)
        ):
            return cls.from_device(design, counts)
        if isinstance(counts, Mapping) or len(counts) != len(design.circuits):
            given = "one mapping" if isinstance(counts, Mapping) else f"{len(counts)}"
            raise ValueError(f"expected one count dictionary per circuit ({len(design.circuits)}), got {given}")
        width = len(design.chain)
        rows, totals = [], []
        for i, (c, table) in enumerate(zip(design.circuits, counts)):
            sites = site_positions(design, c.layer)
            zeros = [0] * len(sites)
            total = 0
            for key, n in table.items():
                if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 0:
                    raise ValueError(f"circuit {i}: the count of {key!r} must be a non-negative int, not {n!r}")
                bits = outcome_bits(key, width)
                total += int(n)
                for j, site in enumerate(sites):
                    if not any(bits[p] for p in site):
                        zeros[j] += int(n)
            if total < 1:
                raise ValueError(f"circuit {i} has no shots")
            rows.append(tuple(zeros))
            totals.append(total)
        return cls.from_site_counts(design, rows, totals)

    @classmethod
    def from_device(cls, design: LayerFidelityDesign, data: Any) -> LayerFidelityResults:
        """From what a device returned for the design's circuits, read as
        `device_results` reads it (a Qiskit Result, a Sampler's PrimitiveResult,
        one entry per circuit; circuits found by name where the client keeps
        names), carrying the design's facts."""
        from ..results.device_outcomes import circuit_outcomes
        from ..results.matching import matched

        data, facts = matched(data, design.facts, len(design.circuits))
        out = cls.from_counts(design, circuit_outcomes(data, len(design.circuits), len(design.chain)))
        return dataclasses.replace(out, facts=facts)

    @classmethod
    def from_measurements(
        cls, design: LayerFidelityDesign, measurements: Sequence[npt.ArrayLike]
    ) -> LayerFidelityResults:
        """One (shots, N) array of 0/1 outcomes per circuit (design order), column k
        chain qubit k: for Cirq, `result.measurements["c"]` of each circuit's run."""
        if len(measurements) != len(design.circuits):
            raise ValueError(
                f"expected one measurement array per circuit ({len(design.circuits)}), got {len(measurements)}"
            )
        width = len(design.chain)
        rows, totals = [], []
        for i, (c, raw) in enumerate(zip(design.circuits, measurements)):
            bits = np.asarray(raw)
            if bits.ndim != 2 or bits.shape[1] != width or bits.shape[0] < 1:
                raise ValueError(
                    f"circuit {i}: measurements must be (shots, {width}) for the chain's qubits, not {bits.shape}"
                )
            if not np.isin(bits, (0, 1)).all():
                raise ValueError(f"circuit {i}: measurements must be 0 or 1")
            zeros = [int(np.sum(~bits[:, list(site)].any(axis=1))) for site in site_positions(design, c.layer)]
            rows.append(zeros)
            totals.append(bits.shape[0])
        return cls.from_site_counts(design, rows, totals)

    @classmethod
    def from_site_counts(
        cls, design: LayerFidelityDesign, counts: Sequence[Sequence[int]], shots: Sequence[int] | int
    ) -> LayerFidelityResults:
        """Per circuit, the shots that read all zeros on each site (pairs, then lone
        qubits); shots: per circuit or one number for all."""
        per = [shots] * len(counts) if isinstance(shots, (int, np.integer)) else list(shots)
        if len(per) != len(counts):
            raise ValueError(f"{len(per)} shot numbers for {len(counts)} circuits")
        rows, out_counts, out_shots = [], [], []
        for row, n in zip(counts, per):
            p, _ = survival_from_counts(np.asarray(row, dtype=np.int64), np.full(len(row), n, dtype=np.int64))
            rows.append(tuple(float(x) for x in p))
            out_counts.append(tuple(int(x) for x in row))
            out_shots.append(int(n))
        out = cls(design.chain, tuple(rows), tuple(out_counts), tuple(out_shots))
        out.check(design)
        return out

    @classmethod
    def from_survivals(cls, design: LayerFidelityDesign, survivals: Sequence[Sequence[float]]) -> LayerFidelityResults:
        """Per circuit, the survival of each site (pairs, then lone qubits)."""
        rows = []
        for row in survivals:
            a = np.asarray(row, dtype=np.float64)
            if a.ndim != 1 or not np.all(np.isfinite(a)):
                raise ValueError("survivals must be finite numbers, one row per circuit")
            rows.append(tuple(float(x) for x in a))
        out = cls(design.chain, tuple(rows))
        out.check(design)
        return out

    # --- saved results ------------------------------------------------------------------

    def save(self, path: str | os.PathLike[str]) -> None:
        write_json(
            path,
            RESULTS_FORMAT,
            {
                "chain": list(self.chain),
                "survivals": [list(r) for r in self.survival_values],
                "counts": None if self.counts is None else [list(r) for r in self.counts],
                "shots": None if self.shots is None else list(self.shots),
                **({} if self.facts is None else {"facts": self.facts.to_dict()}),
            },
        )

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> LayerFidelityResults:
        f = Fields(path, RESULTS_FORMAT)
        chain = f.get("chain", lambda v: isinstance(v, list) and all(is_int(q, 0) for q in v), "a list of qubits")
        rows = f.get("survivals", _is_rows(lambda x: isinstance(x, float | int) and not isinstance(x, bool)), "rows")
        counts = f.get("counts", lambda v: v is None or _is_rows(lambda x: is_int(x, 0))(v), "null or rows of counts")
        shots = f.get("shots", lambda v: v is None or (isinstance(v, list) and all(is_int(x, 1) for x in v)), "shots")
        facts = None
        if "facts" in f.body:
            try:
                facts = ExperimentFacts.from_dict(f.get("facts", lambda v: isinstance(v, dict), "facts"))
            except ValueError as e:
                raise f.error(f"damaged: {e}") from None
        try:
            return cls(
                tuple(chain),
                tuple(tuple(float(x) for x in r) for r in rows),
                None if counts is None else tuple(tuple(r) for r in counts),
                None if shots is None else tuple(shots),
                facts,
            )
        except ValueError as e:
            raise f.error(f"damaged: {e}") from None


def _is_rows(item: Any) -> Any:
    return lambda v: isinstance(v, list) and all(isinstance(r, list) and all(item(x) for x in r) for r in v)
