"""Chip-wide (simultaneous) designs: one RB design per disjoint qubit set of a
device, all played at once, each from its own reproducible stream derived
from the one seed."""

from __future__ import annotations

import hashlib
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from .. import integers
from ..circuits.export import (
    Program,
    QubitBlocks,
    cirq_circuit,
    device_qubits,
    openqasm,
    program,
    qiskit_circuit,
)
from ..circuits.time_order import Identity
from ..cliffords.group import CliffordGroup
from .sequences import RBDesign, design_experiment

if TYPE_CHECKING:
    import cirq
    import qiskit


def derived_seed(seed: int, k: int) -> int:
    """The seed of qubit set k: 63 bits of SHA-256 of both numbers, so the sets'
    streams are unrelated to each other and fixed on every machine."""
    seed, k = integers.seed(seed), integers.integer(k, "k (a qubit set's position)", 0)
    digest = hashlib.sha256(f"qorvella-simultaneous {seed} {k}".encode()).digest()
    return int.from_bytes(digest[:8], "little") >> 1


@dataclass(frozen=True)
class SimultaneousDesign:
    """designs[k] is the design of device qubits qubit_sets[k] (package qubit j
    of that design plays on qubit_sets[k][j]); all share lengths and samples,
    so sequence i of every design plays in circuit i."""

    qubit_sets: tuple[tuple[int, ...], ...]
    seed: int
    designs: tuple[RBDesign, ...]

    def programs(self, *, identity: Identity = "drop", virtual_z: bool = False) -> list[Program]:
        """One program per (length, sample): every set's sequence, Clifford k of
        every set played together, a barrier on each set's qubits between its
        Cliffords, all ending together right before the measurement of every
        qubit (classical bits in qubit-set order)."""
        count = len(self.designs[0].sequences)
        out = []
        for i in range(count):
            parts: list[QubitBlocks] = [
                (design.played_blocks(design.sequences[i], identity=identity, virtual_z=virtual_z), qs)
                for design, qs in zip(self.designs, self.qubit_sets)
            ]
            out.append(program(parts, barriers=True, measure=True))
        return out

    def to_openqasm3(self, *, identity: Identity = "drop", virtual_z: bool = False) -> list[str]:
        return [openqasm(p, 3) for p in self.programs(identity=identity, virtual_z=virtual_z)]

    def to_openqasm2(self, *, identity: Identity = "drop", virtual_z: bool = False) -> list[str]:
        return [openqasm(p, 2) for p in self.programs(identity=identity, virtual_z=virtual_z)]

    def to_qiskit(self, *, identity: Identity = "drop", virtual_z: bool = False) -> list[qiskit.QuantumCircuit]:
        return [qiskit_circuit(p) for p in self.programs(identity=identity, virtual_z=virtual_z)]

    def to_cirq(self, *, identity: Identity = "drop", virtual_z: bool = False) -> list[cirq.Circuit]:
        return [cirq_circuit(p) for p in self.programs(identity=identity, virtual_z=virtual_z)]


def design_simultaneous(
    groups: Mapping[int, CliffordGroup] | Iterable[CliffordGroup],
    qubit_sets: Sequence[Sequence[int]],
    lengths: Sequence[int],
    samples: int,
    seed: int,
    *,
    nested: bool = False,
) -> SimultaneousDesign:
    """A chip-wide design: qubit_sets like [(0,), (1, 2), (3, 4)] (disjoint device
    qubits, one or two per set); groups: the one-qubit and/or two-qubit group,
    as a list or a {num_qubits: group} mapping. Set k is designed with
    derived_seed(seed, k)."""
    seed = integers.seed(seed)
    by_size: dict[int, CliffordGroup] = (
        dict(groups) if isinstance(groups, Mapping) else {g.num_qubits: g for g in groups}
    )
    sets = tuple(device_qubits(len(qs), qs) for qs in qubit_sets)
    if not sets:
        raise ValueError("qubit_sets must not be empty")
    used = [q for qs in sets for q in qs]
    if len(set(used)) != len(used):
        raise ValueError(f"the qubit sets overlap: {sets}")
    designs = []
    for k, qs in enumerate(sets):
        if len(qs) not in by_size:
            raise ValueError(f"qubit set {qs} needs the {len(qs)}-qubit group, which was not given")
        if by_size[len(qs)].num_qubits != len(qs):
            raise ValueError(
                f"qubit set {qs} needs the {len(qs)}-qubit group, but was given the "
                f"{by_size[len(qs)].num_qubits}-qubit one"
            )
        designs.append(design_experiment(by_size[len(qs)], lengths, samples, derived_seed(seed, k), nested=nested))
    return SimultaneousDesign(sets, seed, tuple(designs))
