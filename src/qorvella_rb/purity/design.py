"""Purity (unitarity) RB designs: RB sequences of random Cliffords, each
measured in every product Pauli basis.

A basis change before a Z measurement is itself a Clifford (measuring X
takes H, measuring Y takes H·S†, Z none), so every circuit is an RB-style
sequence whose last block is that Clifford, compiled in the group's gate
set like every other Clifford. The circuits are held as `RBSequence`s with
the basis change in the place of the recovery, so the RB exports play them
unchanged: each Clifford on its own, a barrier between Cliffords, then the
measurement.

No recovery is played: the purity is invariant under a final unitary, and
without it the ideal final state is a uniformly random stabilizer state, so a
read-out offset (asymmetric read-out) enters the mean squared expectations
only as a constant and a factor, never as a term that decays with the
sequence (see analysis).

The random Cliffords are those of `design_indices` with the same arguments:
a standard RB design of the same seed plays the same ones.
"""

from __future__ import annotations

import dataclasses
import itertools
import os
import weakref
from collections.abc import Sequence
from dataclasses import dataclass
from functools import cache
from typing import Any, Final

import numpy as np

from .. import integers
from ..circuits.clifford_compile import element_table
from ..circuits.export import Exports, Stamped
from ..circuits.time_order import Identity
from ..cliffords.gate_sets import default_gate_set, gate_set_names
from ..cliffords.gates import NumQubits
from ..cliffords.group import CliffordGroup, group_digest
from ..cliffords.qubits import is_num_qubits
from ..design.facts import ExperimentFacts, Protocol, digest_of
from ..design.sequences import RBDesign, RBSequence, design_indices
from ..saved_files import Fields, is_int, is_int_list, write_json

DESIGN_FORMAT: Final = "qorvella_rb.purity_design"

# Pauli labels: 0 = I, 1 = X, 2 = Y, 3 = Z (the simulator's order).
PAULI_LETTERS: Final = "IXYZ"
_H = np.array([[1, 1], [1, -1]], dtype=np.complex128) / np.sqrt(2.0)
_S_DAG = np.diag([1.0, -1.0j]).astype(np.complex128)
# B with B† Z B the measured Pauli (sign +1): H† Z H = X; (H S†)† Z (H S†) = S X S† = Y.
_BASIS_CHANGE: Final = {1: _H, 2: _H @ _S_DAG, 3: np.eye(2, dtype=np.complex128)}


def bases(num_qubits: int) -> tuple[tuple[int, ...], ...]:
    """The 3^n product Pauli bases, each a Pauli label (1, 2, 3 for X, Y, Z)
    per package qubit, qubit 0 first; the last qubit's basis changes fastest."""
    return tuple(itertools.product((1, 2, 3), repeat=num_qubits))


def basis_name(basis: Sequence[int]) -> str:
    return "".join(PAULI_LETTERS[k] for k in basis)


@cache
def _basis_matrix(basis: tuple[int, ...]) -> np.ndarray:
    m = np.eye(1, dtype=np.complex128)
    for k in basis:  # qubit 0 is the first tensor factor
        m = np.kron(m, _BASIS_CHANGE[k])
    return m


# Per group object: finding a matrix in the group costs more than drawing a whole design.
_BASIS_CLIFFORDS: weakref.WeakKeyDictionary[CliffordGroup, tuple[int, ...]] = weakref.WeakKeyDictionary()


def basis_cliffords(group: CliffordGroup) -> tuple[int, ...]:
    """The group index of each basis's change (in `bases` order)."""
    found = _BASIS_CLIFFORDS.get(group)
    if found is None:
        found = tuple(group.clifford_of_matrix(_basis_matrix(b)) for b in bases(group.num_qubits))
        _BASIS_CLIFFORDS[group] = found
    return found


@dataclass(frozen=True)
class PurityCircuit:
    """One measured circuit: sequence `length`, `sample`, measured in `basis`."""

    length: int
    sample: int
    basis: tuple[int, ...]  # a Pauli label per qubit (1, 2, 3 for X, Y, Z)

    def metadata(self) -> dict[str, Any]:
        """What its exports' metadata add to the design's facts."""
        return {"length": self.length, "sample": self.sample, "basis": basis_name(self.basis)}


@dataclass(frozen=True)
class PurityDesign(Exports):
    """Circuits by length (in `lengths` order), then sample, then basis (in
    `bases` order): circuit i plays `sequences[i]`, whose `recovery` is the
    basis change's gates (see the module's notes)."""

    num_qubits: NumQubits
    lengths: tuple[int, ...]
    samples: int
    seed: int
    nested: bool
    circuits: tuple[PurityCircuit, ...]
    sequences: tuple[RBSequence, ...]
    group_digest: str
    gate_set: str | None
    virtual_z: bool = False  # the compile every export and the simulator read (chosen at design_purity)

    @property
    def bases(self) -> tuple[tuple[int, ...], ...]:
        return bases(self.num_qubits)

    @property
    def num_sequences(self) -> int:
        """Random sequences (length x sample), each measured in every basis."""
        return len(self.lengths) * self.samples

    @property
    def sequence_lengths(self) -> tuple[int, ...]:
        """The length of every random sequence, in design order."""
        return tuple(m for m in self.lengths for _ in range(self.samples))

    @property
    def rb_design(self) -> RBDesign:
        """The circuits as an RB design whose sequences end in the basis
        change: what the exports and the simulator play."""
        return RBDesign(
            self.num_qubits,
            self.lengths,
            self.samples * len(self.bases),
            self.seed,
            self.nested,
            None,
            self.sequences,
            self.group_digest,
            self.gate_set,
            virtual_z=self.virtual_z,
        )

    # --- the experiment's facts -----------------------------------------------------------------

    @property
    def protocol(self) -> Protocol:
        return "purity"

    @property
    def digest(self) -> str:
        """SHA-256 of the design's defining fields (see design.facts): another
        than the RB design of the same seed, whose Cliffords it plays."""
        return digest_of(
            {
                "protocol": "purity",
                "num_qubits": self.num_qubits,
                "lengths": list(self.lengths),
                "samples": self.samples,
                "seed": self.seed,
                "nested": self.nested,
                "group_digest": self.group_digest,
                "gate_set": self.gate_set or default_gate_set(self.num_qubits),
                "virtual_z": self.virtual_z,
            }
        )

    @property
    def facts(self) -> ExperimentFacts:
        """Protocol, group, gate set, compile and digest (the device qubits are
        those of each export), as one value."""
        return ExperimentFacts(
            protocol="purity",
            num_qubits=self.num_qubits,
            gate_set=self.gate_set or default_gate_set(self.num_qubits),
            virtual_z=self.virtual_z,
            qubits=None,
            digest=self.digest,
            group_digest=self.group_digest,
        )

    def circuit_names(self) -> list[str]:
        """The name of each exported circuit, unique to the design."""
        facts = self.facts
        return [facts.circuit_name(k) for k in range(len(self.circuits))]

    # --- exports: the RB exports of rb_design, stamped with this design's facts ----------

    def stamped(
        self, qubits: Sequence[int] | None, *, identity: Identity, virtual_z: bool | None, where: str
    ) -> Stamped:
        """rb_design's programs, one per (sequence, basis), each circuit's
        length, sample and basis (PurityCircuit.metadata) added to this
        design's facts."""
        played = self.rb_design.stamped(qubits, identity=identity, virtual_z=virtual_z, where=where)
        facts = dataclasses.replace(self.facts, qubits=played.facts.qubits)
        return Stamped(played.programs, facts, [c.metadata() for c in self.circuits])

    # --- saved designs --------------------------------------------------------------------

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the design as versioned JSON (see saved_files)."""
        write_json(path, DESIGN_FORMAT, design_fields(self))

    @classmethod
    def load(cls, path: str | os.PathLike[str], group: CliffordGroup | None = None) -> PurityDesign:
        """Reads a saved design, checked against the design made again from its
        arguments (with `group`, or the built-in group of its gate set).
        ValueError naming the problem for a damaged or foreign file."""
        return _load(path, group)


def design_purity(
    group: CliffordGroup,
    lengths: Sequence[int],
    samples: int,
    seed: int,
    *,
    nested: bool = False,
    virtual_z: bool = False,
) -> PurityDesign:
    """A seeded purity RB design: `samples` sequences of m random Cliffords at
    every length m >= 1 (drawn as `design_indices` draws them), each measured
    in all 3^n product Pauli bases, in the group's gate set. virtual_z: the
    compile of every export (as for design_experiment), chosen here once."""
    if not isinstance(virtual_z, (bool, np.bool_)):
        raise ValueError(f"virtual_z must be True or False, not {virtual_z!r}")
    virtual_z = bool(virtual_z)
    if virtual_z:
        element_table(group.num_qubits, True, group.gate_set)  # refuses a set without a virtual-Z compile
    lengths = integers.lengths(lengths)
    if not lengths or min(lengths) < 1:
        raise ValueError("lengths must be a non-empty list of lengths of at least 1 (the fit's model is u^(m-1))")
    index_lists = design_indices(group.num_qubits, lengths, samples, seed, nested=nested)
    pairs = group.sequence_tuples(index_lists)  # the sequences' gates, in one batch call
    changes = [tuple(group.decomposition(b)) for b in basis_cliffords(group)]
    circuits, sequences = [], []
    for k, (cliffords, (gates, _)) in enumerate(zip(index_lists, pairs, strict=True)):
        m, s = lengths[k // samples], k % samples
        for basis, change in zip(bases(group.num_qubits), changes, strict=True):
            circuits.append(PurityCircuit(m, s, basis))
            sequences.append(RBSequence(m, s, tuple(cliffords), gates, change))
    return PurityDesign(
        group.num_qubits,
        lengths,
        int(samples),
        int(seed),
        nested,
        tuple(circuits),
        tuple(sequences),
        group_digest(group),
        group.gate_set,
        virtual_z,
    )


def design_fields(design: PurityDesign) -> dict[str, Any]:
    step = len(design.bases)
    return {
        "num_qubits": design.num_qubits,
        "lengths": list(design.lengths),
        "samples": design.samples,
        "seed": design.seed,
        "nested": design.nested,
        "gate_set": design.gate_set,
        # Written only when set: a file without it plays the listed gates.
        **({"virtual_z": True} if design.virtual_z else {}),
        "group_digest": design.group_digest,
        "basis_changes": [list(s.recovery) for s in design.sequences[:step]],
        "sequences": [
            {"length": s.length, "sample": s.sample, "cliffords": list(s.cliffords), "gates": list(s.gates)}
            for s in design.sequences[::step]
        ],
    }


def _load(path: str | os.PathLike[str], group: CliffordGroup | None) -> PurityDesign:
    f = Fields(path, DESIGN_FORMAT)
    num_qubits = f.get("num_qubits", is_num_qubits, "1 or 2")
    lengths = f.get("lengths", lambda v: is_int_list(v, 1) and len(v) > 0, "a non-empty list of lengths")
    samples = f.get("samples", lambda v: is_int(v, 1), "a positive int")
    seed = f.get("seed", lambda v: is_int(v, 0), "a non-negative int")
    nested = f.get("nested", lambda v: isinstance(v, bool), "true or false")
    choices = gate_set_names(num_qubits)
    gate_set = f.get("gate_set", lambda v: v in choices, "one of " + ", ".join(choices))
    digest = f.get("group_digest", lambda v: isinstance(v, str) and len(v) == 64, "a SHA-256 hex digest")
    # The cheap structure before any Clifford is drawn: a small file cannot claim a huge design.
    f.get("sequences", lambda v: isinstance(v, list) and len(v) == len(lengths) * samples, "one per sequence")
    if group is None:
        group = CliffordGroup(num_qubits, gate_set)
    elif (group.num_qubits, group.gate_set) != (num_qubits, gate_set):
        raise f.error(f"a {num_qubits}-qubit design in {gate_set!r}, not for the group given")
    if group_digest(group) != digest:
        raise f.error("designed with another Clifford group (its record digest differs from this group's)")
    virtual_z = False
    if "virtual_z" in f.body:
        virtual_z = f.get("virtual_z", lambda v: isinstance(v, bool), "true or false")
    expected = design_purity(group, lengths, samples, seed, nested=nested, virtual_z=virtual_z)
    saved = design_fields(expected)
    for key in ("basis_changes", "sequences"):
        if f.body.get(key) != saved[key]:
            raise f.error(f"damaged: its {key} do not follow from seed {seed} and the group")
    return expected
