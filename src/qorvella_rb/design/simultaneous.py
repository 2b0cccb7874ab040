"""Chip-wide (simultaneous) designs: one RB design per disjoint qubit set of a
device, all played at once, each from its own reproducible stream derived
from the one seed."""

from __future__ import annotations

import dataclasses
import hashlib
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any
from typing import Protocol as Protocol_

from .. import integers
from ..circuits.export import Exports, Program, QubitBlocks, Stamped, device_qubits, own_qubits, program, unit_programs
from ..circuits.time_order import Identity
from ..cliffords.group import CliffordGroup
from .facts import ExperimentFacts, Protocol, checked_virtual_z, digest_of
from .sequences import RBDesign, design_experiment


def derived_seed(seed: int, k: int) -> int:
    """The seed of qubit set k: 63 bits of SHA-256 of both numbers, so the sets'
    streams are unrelated to each other and fixed on every machine."""
    seed, k = integers.seed(seed), integers.integer(k, "k (a qubit set's position)", 0)
    digest = hashlib.sha256(f"qorvella-simultaneous {seed} {k}".encode()).digest()
    return int.from_bytes(digest[:8], "little") >> 1


class _SetDesign(Protocol_):
    @property
    def digest(self) -> str: ...
    @property
    def facts(self) -> ExperimentFacts: ...


def sets_digest(
    protocol: Protocol, qubit_sets: Sequence[Sequence[int]], seed: int, virtual_z: bool, designs: Iterable[_SetDesign]
) -> str:
    """The digest of designs played at once on disjoint qubit sets: SHA-256 of
    the protocol, the qubit sets, the seed, the compile and every set's design digest."""
    return digest_of(
        {
            "protocol": protocol,
            "qubit_sets": [list(qs) for qs in qubit_sets],
            "seed": seed,
            "virtual_z": virtual_z,
            "designs": [d.digest for d in designs],
        }
    )


def sets_facts(
    protocol: Protocol,
    qubit_sets: Sequence[Sequence[int]],
    virtual_z: bool,
    designs: Iterable[_SetDesign],
    digest: str,
    random_frame: bool = False,
) -> ExperimentFacts:
    """The facts of designs played at once on disjoint qubit sets: every set's
    gate set, all their qubits in set order (classical-bit order)."""
    sets = dict.fromkeys(d.facts.gate_set for d in designs)
    return ExperimentFacts(
        protocol=protocol,
        num_qubits=sum(len(qs) for qs in qubit_sets),
        gate_set=", ".join(sets),
        virtual_z=virtual_z,
        qubits=tuple(q for qs in qubit_sets for q in qs),
        digest=digest,
        random_frame=random_frame,
    )


@dataclass(frozen=True)
class SimultaneousDesign(Exports):
    """designs[k] is the design of device qubits qubit_sets[k] (package qubit j
    of that design plays on qubit_sets[k][j]); all share lengths and samples,
    so sequence i of every design plays in circuit i. virtual_z: the compile
    of every set (chosen once, at design_simultaneous); random_frame: every
    set's recoveries end in a random Pauli frame (see design_experiment)."""

    qubit_sets: tuple[tuple[int, ...], ...]
    seed: int
    designs: tuple[RBDesign, ...]
    virtual_z: bool = False

    # --- the experiment's facts -----------------------------------------------------------------

    @property
    def protocol(self) -> Protocol:
        return "simultaneous"

    @property
    def digest(self) -> str:
        return sets_digest("simultaneous", self.qubit_sets, self.seed, self.virtual_z, self.designs)

    @property
    def random_frame(self) -> bool:
        return self.designs[0].random_frame

    @property
    def facts(self) -> ExperimentFacts:
        return sets_facts("simultaneous", self.qubit_sets, self.virtual_z, self.designs, self.digest, self.random_frame)

    @property
    def targets(self) -> tuple[int, ...]:
        """Each circuit's target outcome over all classical bits (set k's
        target on its own bits; all 0 without a random frame)."""
        out = [0] * len(self.designs[0].sequences)
        start = 0
        for d, qs in zip(self.designs, self.qubit_sets, strict=True):
            for i, target in enumerate(d.targets):
                out[i] |= target << start
            start += len(qs)
        return tuple(out)

    def set_facts(self, k: int) -> ExperimentFacts:
        """The facts of qubit set k's own experiment (its design, on its qubits)."""
        k = integers.integer(k, "k", 0, len(self.designs) - 1)
        return dataclasses.replace(self.designs[k].facts, qubits=self.qubit_sets[k], virtual_z=self.virtual_z)

    def circuit_names(self) -> list[str]:
        facts = self.facts
        return [facts.circuit_name(i) for i in range(len(self.designs[0].sequences))]

    # --- exports --------------------------------------------------------------------------------

    def programs(self, *, identity: Identity = "drop", virtual_z: bool | None = None) -> list[Program]:
        """One program per (length, sample): every set's sequence, Clifford k of
        every set played together, a barrier on each set's qubits between its
        Cliffords, all ending together right before the measurement of every
        qubit (classical bits in qubit-set order)."""
        vz = checked_virtual_z(self.virtual_z, virtual_z, "the simultaneous export")
        count = len(self.designs[0].sequences)
        out = []
        for i in range(count):
            parts: list[QubitBlocks] = [
                (dataclasses.replace(design, virtual_z=vz).played_blocks(design.sequences[i], identity=identity), qs)
                for design, qs in zip(self.designs, self.qubit_sets)
            ]
            out.append(program(parts, barriers=True, measure=True))
        return out

    def stamped(
        self, qubits: Sequence[int] | None, *, identity: Identity, virtual_z: bool | None, where: str
    ) -> Stamped:
        """The programs (see `programs`), on the sets' own qubits, each
        circuit's length and sample added to the facts."""
        facts = self.facts
        assert facts.qubits is not None
        own_qubits(facts.qubits, qubits)
        vz = checked_virtual_z(self.virtual_z, virtual_z, where)
        parts = [(*d.timed_units(vz), qs) for d, qs in zip(self.designs, self.qubit_sets, strict=True)]
        progs = unit_programs(parts, identity, barriers=True, measure=True)
        extras: list[dict[str, Any]] = [{"length": s.length, "sample": s.sample} for s in self.designs[0].sequences]
        if self.random_frame:  # the sets' targets ride along (only then: other designs' stay as they were)
            for e, target in zip(extras, self.targets, strict=True):
                e["target"] = target
        return Stamped(progs, facts, extras)


def checked_sets(
    groups: Mapping[int, CliffordGroup] | Iterable[CliffordGroup], qubit_sets: Sequence[Sequence[int]]
) -> tuple[tuple[tuple[int, ...], ...], list[CliffordGroup]]:
    """The qubit sets of designs played at once (disjoint device qubits, one or
    two per set), checked, and the group of each: groups as a list or a
    {num_qubits: group} mapping. ValueError naming the set that has no group."""
    by_size: dict[int, CliffordGroup] = (
        dict(groups) if isinstance(groups, Mapping) else {g.num_qubits: g for g in groups}
    )
    sets = tuple(device_qubits(len(qs), qs) for qs in qubit_sets)
    if not sets:
        raise ValueError("qubit_sets must not be empty")
    used = [q for qs in sets for q in qs]
    if len(set(used)) != len(used):
        raise ValueError(f"the qubit sets overlap: {sets}")
    for qs in sets:
        if len(qs) not in by_size:
            raise ValueError(f"qubit set {qs} needs the {len(qs)}-qubit group, which was not given")
        if by_size[len(qs)].num_qubits != len(qs):
            raise ValueError(
                f"qubit set {qs} needs the {len(qs)}-qubit group, but was given the "
                f"{by_size[len(qs)].num_qubits}-qubit one"
            )
    return sets, [by_size[len(qs)] for qs in sets]


def design_simultaneous(
    groups: Mapping[int, CliffordGroup] | Iterable[CliffordGroup],
    qubit_sets: Sequence[Sequence[int]],
    lengths: Sequence[int],
    samples: int,
    seed: int,
    *,
    nested: bool = False,
    virtual_z: bool = False,
    random_frame: bool = False,
) -> SimultaneousDesign:
    """A chip-wide design: qubit_sets like [(0,), (1, 2), (3, 4)] (disjoint device
    qubits, one or two per set); groups: the one-qubit and/or two-qubit group,
    as a list or a {num_qubits: group} mapping. Set k is designed with
    derived_seed(seed, k). virtual_z: the compile of every set, random_frame:
    every set's recoveries end in a random Pauli frame (see design_experiment);
    each set's design is mapped to its qubits."""
    seed = integers.seed(seed)
    sets, set_groups = checked_sets(groups, qubit_sets)
    designs = []
    for k, (qs, group) in enumerate(zip(sets, set_groups)):
        designs.append(
            design_experiment(
                group,
                lengths,
                samples,
                derived_seed(seed, k),
                nested=nested,
                virtual_z=virtual_z,
                qubits=qs,
                random_frame=random_frame,
            )
        )
    return SimultaneousDesign(sets, seed, tuple(designs), bool(virtual_z))
