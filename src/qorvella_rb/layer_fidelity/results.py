"""Measured (or simulated) outcomes of a layer-fidelity experiment: per
circuit, the survival of each site of its layer (a pair: the probability of
reading 00 on it; a lone qubit: of reading 0), from shot counts or given.
In a random-frame design a site's survival is the probability of reading
its target bits instead (the circuit's `target` on the site's qubits).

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

from .. import integers
from ..design.facts import ExperimentFacts
from ..results.arrays import FloatArray
from ..results.device_outcomes import zero_counts
from ..results.survival import matches_counts, survival_from_counts
from ..saved_files import Fields, is_int, is_number, write_json

if TYPE_CHECKING:
    from .design import LayerFidelityDesign

RESULTS_FORMAT: Final = "qorvella_rb.layer_fidelity_results"


def site_positions(design: LayerFidelityDesign, layer: int) -> list[tuple[int, ...]]:
    """Chain positions of layer `layer`'s sites: its pairs, then its lone qubits."""
    position = {q: i for i, q in enumerate(design.chain)}
    lay = design.layers[layer]
    return [(position[a], position[b]) for a, b in lay.pairs] + [(position[q],) for q in lay.lone]


@dataclass(frozen=True)
class LayerFidelityResults:
    """Per circuit (in the design's order), the survival of each site of its
    layer (pairs, then lone qubits, as site_positions); with `counts` (the same
    shape: shots that read the site's target, all zeros without a frame)
    and `shots` (per circuit) when built from counts. targets: each
    circuit's target (bit k: chain qubit k), for the results of a
    random-frame design, else None."""

    chain: tuple[int, ...]
    survival_values: tuple[tuple[float, ...], ...]
    counts: tuple[tuple[int, ...], ...] | None = None
    shots: tuple[int, ...] | None = None
    facts: ExperimentFacts | None = None  # the design's facts, for results of its circuits
    targets: tuple[int, ...] | None = None

    def __post_init__(self) -> None:
        if not all(integers.is_physical_qubit(q) for q in self.chain):
            raise ValueError(f"the chain must hold physical qubits (ints in 0..2**63 - 1), not {self.chain!r}")
        if self.targets is not None:
            top = (1 << len(self.chain)) - 1
            if len(self.targets) != len(self.survival_values) or not all(
                integers.in_range(t, 0, top) for t in self.targets
            ):
                raise ValueError(f"targets must hold {len(self.survival_values)} outcomes in 0..{top}, one per circuit")
        if self.facts is not None and self.facts.random_frame != (self.targets is not None):
            raise ValueError(
                "the results' design has a random frame but the results hold no targets"
                if self.facts.random_frame
                else "the results hold targets but their design has no random frame"
            )
        if (self.counts is None) != (self.shots is None):
            raise ValueError("counts and shots come together")
        for row in self.survival_values:
            if any(not (isinstance(p, float) and 0.0 <= p <= 1.0) for p in row):
                raise ValueError("every survival must be a probability in [0, 1]")
        if self.counts is not None and self.shots is not None:
            if len(self.counts) != len(self.survival_values) or len(self.shots) != len(self.survival_values):
                raise ValueError("counts, shots and survivals must cover the same circuits")
            for i, (row, n, p) in enumerate(zip(self.counts, self.shots, self.survival_values)):
                if not integers.in_range(n, 1):
                    raise ValueError(f"circuit {i}: shots must be an int in 1..2**63 - 1, not {n!r}")
                if len(row) != len(p) or not all(integers.in_range(c, 0, n) for c in row):
                    raise ValueError(
                        f"circuit {i}: counts {row!r} must be one int in 0..shots ({n}) per survival ({len(p)})"
                    )
                # The same check as RBResults.load: survivals beside counts are their fractions.
                if not matches_counts(p, row, (n,) * len(row)):
                    raise ValueError(f"circuit {i}: the survivals {p} are not the counts {row} / shots {n}")

    def standard_errors(self, circuit: int) -> FloatArray | None:
        """Binomial standard errors of circuit `circuit`'s site survivals (None without counts)."""
        circuit = integers.integer(circuit, "circuit")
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
        if (self.targets is not None) != design.random_frame:
            raise ValueError(
                "the design has a random frame but the results hold no targets"
                if design.random_frame
                else "the results hold targets but the design has no random frame"
            )
        if self.targets is not None and self.targets != design.targets:
            wrong = next(i for i, (a, b) in enumerate(zip(self.targets, design.targets)) if a != b)
            raise ValueError(f"circuit {wrong}: the results' target {self.targets[wrong]} is not the design's")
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
            if not isinstance(table, Mapping):
                raise TypeError(
                    f"circuit {i}: expected a count dictionary ({{key: shots}} or a Qiskit Counts), "
                    f"not {type(table).__name__}"
                )
            # The package's one reading of counts (keys, bit order, totals in int64).
            zeros, total = zero_counts(table, width, site_positions(design, c.layer), i, c.target)
            rows.append(zeros)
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
            # Each bit against the circuit's target (0 without a frame).
            wrong = bits != (np.array([(c.target >> k) & 1 for k in range(width)]))[None, :]
            zeros = [int(np.sum(~wrong[:, list(site)].any(axis=1))) for site in site_positions(design, c.layer)]
            rows.append(zeros)
            totals.append(bits.shape[0])
        return cls.from_site_counts(design, rows, totals)

    @classmethod
    def from_site_counts(
        cls, design: LayerFidelityDesign, counts: Sequence[Sequence[int]], shots: Sequence[int] | int
    ) -> LayerFidelityResults:
        """Per circuit, the shots that read all zeros on each site (pairs, then lone
        qubits), or the site's target bits in a random-frame design; shots:
        per circuit or one number for all."""
        rows_in = list(counts)
        if integers.is_integer(shots):
            per = (integers.count(shots, "shots", 1),) * len(rows_in)
        else:
            per = integers.counts(shots, "shots", 1)
        if len(per) != len(rows_in):
            raise ValueError(f"{len(per)} shot numbers for {len(rows_in)} circuits")
        rows, out_counts = [], []
        for i, (row, n) in enumerate(zip(rows_in, per)):
            c = integers.counts(row, f"the counts of circuit {i}")
            p, _ = survival_from_counts(np.array(c, dtype=np.int64), np.full(len(c), n, dtype=np.int64))
            rows.append(tuple(float(x) for x in p))
            out_counts.append(c)
        out = cls(design.chain, tuple(rows), tuple(out_counts), per, targets=_targets(design))
        out.check(design)
        return out

    @classmethod
    def from_survivals(cls, design: LayerFidelityDesign, survivals: Sequence[Sequence[float]]) -> LayerFidelityResults:
        """Per circuit, the survival of each site (pairs, then lone qubits): the
        probability of its target bits in a random-frame design."""
        rows = []
        for row in survivals:
            a = np.asarray(row, dtype=np.float64)
            if a.ndim != 1 or not np.all(np.isfinite(a)):
                raise ValueError("survivals must be finite numbers, one row per circuit")
            rows.append(tuple(float(x) for x in a))
        out = cls(design.chain, tuple(rows), targets=_targets(design))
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
                # Only a random frame's results hold targets (other files stay as they were).
                **({} if self.targets is None else {"targets": list(self.targets)}),
            },
        )

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> LayerFidelityResults:
        f = Fields(path, RESULTS_FORMAT)
        chain = f.get(
            "chain", lambda v: isinstance(v, list) and all(integers.is_physical_qubit(q) for q in v), "a list of qubits"
        )
        rows = f.get("survivals", _is_rows(lambda x: is_number(x, 0, 1)), "rows of probabilities")
        counts = f.get("counts", lambda v: v is None or _is_rows(lambda x: is_int(x, 0))(v), "null or rows of counts")
        shots = f.get("shots", lambda v: v is None or (isinstance(v, list) and all(is_int(x, 1) for x in v)), "shots")
        facts = None
        if "facts" in f.body:
            try:
                facts = ExperimentFacts.from_dict(f.get("facts", lambda v: isinstance(v, dict), "facts"))
            except ValueError as e:
                raise f.error(f"damaged: {e}") from None
        targets = None
        if "targets" in f.body:
            targets = tuple(f.get("targets", lambda v: isinstance(v, list) and all(is_int(x, 0) for x in v), "targets"))
        try:
            return cls(
                tuple(chain),
                tuple(tuple(float(x) for x in r) for r in rows),
                None if counts is None else tuple(tuple(r) for r in counts),
                None if shots is None else tuple(shots),
                facts,
                targets,
            )
        except ValueError as e:
            raise f.error(f"damaged: {e}") from None


def _targets(design: LayerFidelityDesign) -> tuple[int, ...] | None:
    return design.targets if design.random_frame else None


def _is_rows(item: Any) -> Any:
    return lambda v: isinstance(v, list) and all(isinstance(r, list) and all(item(x) for x in r) for r in v)
