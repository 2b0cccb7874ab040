"""Simultaneous purity RB: one purity design per disjoint qubit set of a
device (one or two qubits each, each in its own group and gate set), all
played at once: Clifford k of every set together, then every set's basis
change together, right before the measurement of every qubit.

The basis schedule. Each set's analysis reads only its own qubits' marginal
outcomes, and its Pauli expectations need only its own product bases, so the
sets do not take the product of their bases: circuit j of a random sequence
measures set k in its basis j mod 3^n_k (in `bases` order). A sequence thus
takes max_k 3^n_k circuits (9 with a two-qubit set, else 3), not the product
(27 for a one- and a two-qubit set), and since 3^n_k divides that maximum,
every set measures each of its bases equally often. The repeated circuits of
a set's basis play the same state on its qubits (what the other sets play is
on other qubits), so their shots pool into one count of that basis, and the
estimator of <P>^2 stays unbiased (see analysis): the set's outcomes are
those of its own purity design with more shots per basis. Only cross-talk
that depends on which basis another set reads (its basis change, the last
block) could tell the repeats apart.

Every set's design is that of `design_purity` with the set's seed
(`derived_seed(seed, k)`, as for simultaneous RB), so set k's results are
those of that design and analysed alike (`fit_unitarity`, `purity_report`).
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Final

import numpy as np
import numpy.typing as npt

from .. import integers
from ..circuits.export import Exports, Program, QubitBlocks, Stamped, own_qubits, program, unit_programs
from ..circuits.time_order import Identity
from ..cliffords.gate_sets import gate_set_names
from ..cliffords.gates import NumQubits
from ..cliffords.group import CliffordGroup
from ..design.facts import ExperimentFacts, Protocol, checked_virtual_z
from ..design.simultaneous import checked_sets, derived_seed, sets_digest, sets_facts
from ..results.device_outcomes import outcome_counts
from ..results.matching import matched
from ..saved_files import Fields, is_int, is_int_list, write_json
from ..simulation import Simulator
from .design import PurityDesign, basis_name, design_fields, design_purity
from .results import PurityResults
from .simulation import outcome_probabilities

SIMULTANEOUS_FORMAT: Final = "qorvella_rb.simultaneous_purity_design"
IntArray = npt.NDArray[np.int64]
FloatArray = npt.NDArray[np.float64]


@dataclass(frozen=True)
class SimultaneousPurityCircuit:
    """One measured circuit: random sequence `sample` of `length`, set k measured in bases[k]."""

    length: int
    sample: int
    bases: tuple[tuple[int, ...], ...]

    def metadata(self) -> dict[str, Any]:
        """What its exports' metadata add to the design's facts."""
        return {"length": self.length, "sample": self.sample, "bases": [basis_name(b) for b in self.bases]}


@dataclass(frozen=True)
class SimultaneousPurityDesign(Exports):
    """designs[k] is the purity design of device qubits qubit_sets[k]
    (package qubit j of that design plays on qubit_sets[k][j]); all share
    lengths and samples. Circuits by length, then sample, then basis slot j
    in range(bases_per_sequence): set k plays its design's circuit of that
    sequence in basis j mod 3^n_k (see the module's notes). virtual_z: the
    compile of every set (chosen once, at design_simultaneous_purity)."""

    qubit_sets: tuple[tuple[int, ...], ...]
    seed: int
    designs: tuple[PurityDesign, ...]
    virtual_z: bool = False

    @property
    def bases_per_sequence(self) -> int:
        """Circuits per random sequence: the most bases any set takes."""
        return max(len(d.bases) for d in self.designs)

    @property
    def num_sequences(self) -> int:
        return self.designs[0].num_sequences

    @property
    def circuits(self) -> tuple[SimultaneousPurityCircuit, ...]:
        first = self.designs[0]
        return tuple(
            SimultaneousPurityCircuit(m, s, tuple(d.bases[j % len(d.bases)] for d in self.designs))
            for m in first.lengths
            for s in range(first.samples)
            for j in range(self.bases_per_sequence)
        )

    def set_circuit(self, k: int, i: int) -> int:
        """The index in designs[k].circuits of what set k plays in circuit i."""
        k = integers.integer(k, "k", 0, len(self.designs) - 1)
        i = integers.integer(i, "i", 0, self.num_sequences * self.bases_per_sequence - 1)
        slots = self.bases_per_sequence
        own = len(self.designs[k].bases)
        return (i // slots) * own + (i % slots) % own

    # --- the experiment's facts -----------------------------------------------------------------

    @property
    def protocol(self) -> Protocol:
        return "simultaneous_purity"

    @property
    def digest(self) -> str:
        return sets_digest("simultaneous_purity", self.qubit_sets, self.seed, self.virtual_z, self.designs)

    @property
    def facts(self) -> ExperimentFacts:
        return sets_facts("simultaneous_purity", self.qubit_sets, self.virtual_z, self.designs, self.digest)

    def set_facts(self, k: int) -> ExperimentFacts:
        """The facts of qubit set k's own experiment (its purity design, on its qubits)."""
        k = integers.integer(k, "k", 0, len(self.designs) - 1)
        return dataclasses.replace(self.designs[k].facts, qubits=self.qubit_sets[k])

    def circuit_names(self) -> list[str]:
        facts = self.facts
        return [facts.circuit_name(i) for i in range(len(self.circuits))]

    # --- exports --------------------------------------------------------------------------------

    def programs(self, *, identity: Identity = "drop", virtual_z: bool | None = None) -> list[Program]:
        """One program per circuit: every set's sequence, Clifford k of every
        set played together with a barrier on each set's qubits between its
        Cliffords, every set's basis change last and together, right before
        the measurement of every qubit (classical bits in qubit-set order)."""
        vz = checked_virtual_z(self.virtual_z, virtual_z, "the simultaneous purity export")
        played = [d.rb_design for d in self.designs]
        out = []
        for i in range(len(self.circuits)):
            parts: list[QubitBlocks] = [
                (rb.played_blocks(rb.sequences[self.set_circuit(k, i)], identity=identity, virtual_z=vz), qs)
                for k, (rb, qs) in enumerate(zip(played, self.qubit_sets, strict=True))
            ]
            out.append(program(parts, barriers=True, measure=True))
        return out

    def stamped(
        self, qubits: Sequence[int] | None, *, identity: Identity, virtual_z: bool | None, where: str
    ) -> Stamped:
        """The programs (see `programs`), on the sets' own qubits, each
        circuit's length, sample and every set's basis added to the facts
        (SimultaneousPurityCircuit.metadata)."""
        facts = self.facts
        assert facts.qubits is not None
        own_qubits(facts.qubits, qubits)
        vz = checked_virtual_z(self.virtual_z, virtual_z, where)
        parts = []
        for k, (d, qs) in enumerate(zip(self.designs, self.qubit_sets, strict=True)):
            table, units = d.rb_design.timed_units(vz)
            parts.append((table, [units[self.set_circuit(k, i)] for i in range(len(self.circuits))], qs))
        progs = unit_programs(parts, identity, barriers=True, measure=True)
        return Stamped(progs, facts, [c.metadata() for c in self.circuits])

    # --- saved designs --------------------------------------------------------------------

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the design as versioned JSON (see saved_files): its sets and
        seed, and every set's design as PurityDesign.save writes it."""
        write_json(path, SIMULTANEOUS_FORMAT, _fields(self))

    @classmethod
    def load(
        cls,
        path: str | os.PathLike[str],
        groups: Mapping[int, CliffordGroup] | Iterable[CliffordGroup] | None = None,
    ) -> SimultaneousPurityDesign:
        """Reads a saved design, checked against the design made again from its
        arguments (with `groups`, as design_simultaneous_purity takes them, or
        the built-in group of each set's gate set). ValueError naming the
        problem for a damaged or foreign file."""
        return _load(path, groups)


def design_simultaneous_purity(
    groups: Mapping[int, CliffordGroup] | Iterable[CliffordGroup],
    qubit_sets: Sequence[Sequence[int]],
    lengths: Sequence[int],
    samples: int,
    seed: int,
    *,
    nested: bool = False,
    virtual_z: bool = False,
) -> SimultaneousPurityDesign:
    """A chip-wide purity design: qubit_sets like [(0,), (1, 2)] (disjoint
    device qubits, one or two per set); groups: the one-qubit and/or
    two-qubit group (each in its gate set), as a list or a {num_qubits:
    group} mapping. Set k is `design_purity(group, lengths, samples,
    derived_seed(seed, k), nested=, virtual_z=)`; the bases are scheduled as
    the module's notes say."""
    seed = integers.seed(seed)
    sets, set_groups = checked_sets(groups, qubit_sets)
    designs = [
        design_purity(group, lengths, samples, derived_seed(seed, k), nested=nested, virtual_z=virtual_z)
        for k, group in enumerate(set_groups)
    ]
    return SimultaneousPurityDesign(sets, seed, tuple(designs), bool(virtual_z))


# --- outcomes ------------------------------------------------------------------------------------


def purity_results_per_set(design: SimultaneousPurityDesign, data: Any) -> tuple[PurityResults, ...]:
    """One PurityResults per qubit set (in `design.qubit_sets` order), each
    from the marginal outcomes of its own classical bits, the shots of the
    circuits that measure it in the same basis pooled (see the module's
    notes). data: what `PurityResults.from_device` takes, with bits for every
    qubit of every set (the sets' in set order); or a table of counts, one
    row per circuit and one column per outcome of all the bits (as
    `simultaneous_counts` gives it). Circuits are found by name where the
    client keeps them, else taken in design order; ValueError for another
    design's circuits or another number of circuits or bits."""
    bits = sum(len(qs) for qs in design.qubit_sets)
    count = len(design.circuits)
    a = np.asarray(data) if not isinstance(data, list | tuple) else None
    if a is not None and a.ndim == 2 and a.shape == (count, 2**bits):
        table = np.array(integers.counts(a.reshape(-1), "counts"), dtype=np.int64).reshape(a.shape)
    else:
        entries, _ = matched(data, design.facts, count)
        table = outcome_counts(entries, count, bits)
    out, offset = [], 0
    outcomes = np.arange(2**bits)
    for k, d in enumerate(design.designs):
        n = d.num_qubits
        own = (outcomes >> offset) & ((1 << n) - 1)
        marginal = np.zeros((count, 2**n), dtype=np.int64)
        for x in range(2**n):
            marginal[:, x] = table[:, own == x].sum(axis=1)
        pooled = np.zeros((len(d.circuits), 2**n), dtype=np.int64)
        np.add.at(pooled, [design.set_circuit(k, i) for i in range(count)], marginal)
        out.append(dataclasses.replace(PurityResults.from_counts(d, pooled), facts=design.set_facts(k)))
        offset += n
    return tuple(out)


def simultaneous_probabilities(simulators: Sequence[Simulator], design: SimultaneousPurityDesign) -> FloatArray:
    """probabilities[i, x]: circuit i reads outcome x of all the bits (set 0's
    the lowest), each set on its own simulator (simulators[k] of set k's
    number of qubits and noise): the package's simulator has no cross-talk,
    so the sets' outcomes are independent."""
    if len(simulators) != len(design.designs):
        raise ValueError(f"{len(simulators)} simulators for {len(design.designs)} qubit sets")
    count = len(design.circuits)
    joint = np.ones((count, 1))
    for k, (sim, d) in enumerate(zip(simulators, design.designs, strict=True)):
        if sim.num_qubits != d.num_qubits:
            raise ValueError(f"qubit set {k} has {d.num_qubits} qubits, its simulator {sim.num_qubits}")
        own = outcome_probabilities(sim, d)[[design.set_circuit(k, i) for i in range(count)]]
        joint = (own[:, :, None] * joint[:, None, :]).reshape(count, -1)  # set k's bits above the earlier sets'
    return np.asarray(joint, dtype=np.float64)


def simultaneous_counts(
    simulators: Sequence[Simulator], design: SimultaneousPurityDesign, shots: int, seed: int
) -> IntArray:
    """counts[i, x] of `shots` runs of every circuit (see
    simultaneous_probabilities): multinomial draws by a generator seeded
    with `seed` only."""
    shots = integers.count(shots, "shots", 1)
    rng = np.random.default_rng(integers.seed(seed))
    probabilities = simultaneous_probabilities(simulators, design)
    probabilities /= probabilities.sum(axis=1, keepdims=True)
    return np.asarray(rng.multinomial(shots, probabilities), dtype=np.int64)


# --- saved form ----------------------------------------------------------------------------------


def _fields(design: SimultaneousPurityDesign) -> dict[str, Any]:
    return {
        "qubit_sets": [list(qs) for qs in design.qubit_sets],
        "seed": design.seed,
        **({"virtual_z": True} if design.virtual_z else {}),
        "designs": [design_fields(d) for d in design.designs],
    }


def _load(
    path: str | os.PathLike[str], groups: Mapping[int, CliffordGroup] | Iterable[CliffordGroup] | None
) -> SimultaneousPurityDesign:
    f = Fields(path, SIMULTANEOUS_FORMAT)
    sets = f.get(
        "qubit_sets",
        lambda v: isinstance(v, list) and 0 < len(v) and all(is_int_list(qs, 0) and len(qs) in (1, 2) for qs in v),
        "a non-empty list of qubit sets of one or two device qubits",
    )
    seed = f.get("seed", lambda v: is_int(v, 0), "a non-negative int")
    virtual_z = False
    if "virtual_z" in f.body:
        virtual_z = f.get("virtual_z", lambda v: isinstance(v, bool), "true or false")
    saved = f.get("designs", lambda v: isinstance(v, list) and len(v) == len(sets), "one design per qubit set")
    if not all(isinstance(d, dict) for d in saved):
        raise f.error("damaged: every set's design must be an object")
    first = saved[0]
    by_size: dict[int, CliffordGroup] = {}
    if groups is not None:
        by_size = dict(groups) if isinstance(groups, Mapping) else {g.num_qubits: g for g in groups}
    for qs, d in zip(sets, saved, strict=True):
        n: NumQubits = 1 if len(qs) == 1 else 2  # the sets' sizes are checked above
        if d.get("num_qubits") != n or d.get("gate_set") not in gate_set_names(n):
            raise f.error(f"damaged: the design of qubit set {qs} is not a {n}-qubit design in a known gate set")
        if n not in by_size:
            by_size[n] = CliffordGroup(n, d["gate_set"])
        elif by_size[n].gate_set != d["gate_set"]:
            raise f.error(f"the {n}-qubit sets were designed in {d['gate_set']!r}, not {by_size[n].gate_set!r}")
    for key in ("lengths", "samples", "nested"):
        if any(d.get(key) != first.get(key) for d in saved):
            raise f.error(f"damaged: the sets' designs differ in {key}")
    lengths = first.get("lengths")
    samples = first.get("samples")
    if not (is_int_list(lengths, 1) and lengths and is_int(samples, 1) and isinstance(first.get("nested"), bool)):
        raise f.error("damaged: the sets' lengths, samples or nesting")
    # The cheap structure before any Clifford is drawn: a small file cannot claim a huge design.
    if any(not isinstance(d.get("sequences"), list) or len(d["sequences"]) != len(lengths) * samples for d in saved):
        raise f.error("damaged: every set's design needs one sequence per length and sample")
    try:
        expected = design_simultaneous_purity(
            by_size, sets, lengths, samples, seed, nested=first["nested"], virtual_z=virtual_z
        )
    except ValueError as e:
        raise f.error(f"damaged: {e}") from None
    if _fields(expected)["designs"] != saved:
        raise f.error(f"damaged: its sets' designs do not follow from seed {seed} and the groups")
    return expected
