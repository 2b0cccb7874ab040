"""Seeded experiment designs: random Clifford index lists per length and
sample, and their native-gate sequences with recovery sequences.

Reproducibility: every call owns a fresh generator seeded from its `seed`
argument only, and draws indices with a fixed rejection rule on the
generator's raw bits, so the same arguments give the same design in every
process, on every machine and with every supported CPython (3.10 to 3.13). No global random
state is read or changed.
"""

from __future__ import annotations

import random
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from . import integers
from .clifford_compile import PlayTable, element_table, played_blocks, rb_units
from .gate_sets import set_gates
from .gates import GateLike, NumQubits
from .group import CliffordGroup
from .saved_files import group_digest
from .time_order import Identity, PlayedGate, played_names, rb_gate_list, rb_played_order

if TYPE_CHECKING:
    import cirq
    import qiskit

    from .export import Program

_ORDERS = {1: 24, 2: 11520}


@dataclass(frozen=True)
class RBSequence:
    """One designed sequence: `length` random Cliffords (each followed by the
    interleaved Clifford in an interleaved design)."""

    length: int
    sample: int
    cliffords: tuple[int, ...]  # group indices in sequence order
    gates: tuple[int, ...]  # native gates of `cliffords`, concatenated
    recovery: tuple[int, ...]  # native gates of the inverse of their product

    @property
    def all_gates(self) -> tuple[int, ...]:
        """Sequence followed by recovery: multiplies to the identity up to phase."""
        return self.gates + self.recovery

    @property
    def played(self) -> tuple[int, ...]:
        """The native gates in the order they are played: first played first, the
        recovery last (see time_order)."""
        return rb_played_order(self.gates, self.recovery)


@dataclass(frozen=True)
class RBDesign:
    num_qubits: NumQubits
    lengths: tuple[int, ...]
    samples: int
    seed: int
    nested: bool
    interleaved: int | None  # group index put after every random Clifford
    sequences: tuple[RBSequence, ...]  # by length (in `lengths` order), then sample
    group_digest: str = ""  # the designing group's record digest (saved_files.group_digest)
    gate_set: str | None = None  # the gate set the gate lists are in (None: the default)

    def at_length(self, length: int) -> list[RBSequence]:
        return [s for s in self.sequences if s.length == length]

    @property
    def sequence_lengths(self) -> tuple[int, ...]:
        """The length of every sequence, in sequence order."""
        return tuple(s.length for s in self.sequences)

    def played_names(self, sequence: RBSequence) -> list[tuple[str, ...]]:
        """A sequence's gates in time order, each as one gate name per qubit."""
        names = None if self.gate_set is None else tuple(g.name for g in set_gates(self.num_qubits, self.gate_set))
        return played_names(self.num_qubits, rb_gate_list(sequence.gates, sequence.recovery), names)

    # --- exports: one circuit per sequence, recovery last, then measurement -------------

    def played_cliffords(self, sequence: RBSequence) -> list[int]:
        """A sequence's Cliffords (group indices) in time order, the recovery's
        element last: what its circuit plays, one Clifford after the other.
        ValueError when its gates are not its Cliffords' decompositions."""
        table = element_table(self.num_qubits, False, self.gate_set)
        return rb_units(table, sequence.cliffords, sequence.gates, sequence.recovery)

    def played_blocks(
        self, sequence: RBSequence, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[list[PlayedGate]]:
        """What a sequence's circuit plays, on package qubits: one block of
        operations per Clifford in time order (see clifford_compile)."""
        if virtual_z and identity != "drop":
            raise ValueError("virtual_z=True plays idle gates as nothing; use identity='drop'")
        table = element_table(self.num_qubits, virtual_z, self.gate_set)
        return played_blocks(table, rb_units(table, sequence.cliffords, sequence.gates, sequence.recovery), identity)

    def programs(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[Program]:
        """One measured program per sequence: each Clifford on its own, a barrier
        between consecutive Cliffords."""
        from .export import device_qubits, program

        qs = device_qubits(self.num_qubits, qubits)
        return [
            program([(self.played_blocks(s, identity=identity, virtual_z=virtual_z), qs)], barriers=True, measure=True)
            for s in self.sequences
        ]

    def _timed(self, virtual_z: bool) -> tuple[PlayTable, list[list[int]]]:
        table = element_table(self.num_qubits, virtual_z, self.gate_set)
        return table, [rb_units(table, s.cliffords, s.gates, s.recovery) for s in self.sequences]

    def _texts(self, qubits: Sequence[int] | None, identity: Identity, virtual_z: bool, version: int) -> list[str]:
        from .export import device_qubits, openqasm_texts

        if virtual_z and identity != "drop":
            raise ValueError("virtual_z=True plays idle gates as nothing; use identity='drop'")
        qs = device_qubits(self.num_qubits, qubits)
        table, timed = self._timed(virtual_z)
        return openqasm_texts(table, timed, qs, version, identity, barriers=True, measure=True)

    def to_openqasm3(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[str]:
        """One OpenQASM 3 program per sequence (see export), a barrier between
        Cliffords, measured at the end."""
        return self._texts(qubits, identity, virtual_z, 3)

    def to_openqasm2(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[str]:
        return self._texts(qubits, identity, virtual_z, 2)

    def to_qiskit(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[qiskit.QuantumCircuit]:
        """One measured qiskit.QuantumCircuit per sequence, named rb_m<length>_s<sample>,
        a barrier between Cliffords."""
        from .export import device_qubits, qiskit_circuits

        if virtual_z and identity != "drop":
            raise ValueError("virtual_z=True plays idle gates as nothing; use identity='drop'")
        qs = device_qubits(self.num_qubits, qubits)
        table, timed = self._timed(virtual_z)
        names = [f"rb_m{s.length}_s{s.sample}" for s in self.sequences]
        return qiskit_circuits(table, timed, qs, identity, barriers=True, measure=True, names=names)

    def to_cirq(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[cirq.Circuit]:
        """One measured cirq.Circuit per sequence on LineQubit(qubits[k]), each
        Clifford in moments of its own, every operation tagged CLIFFORD_TAG (see export)."""
        from .export import cirq_circuits, device_qubits

        if virtual_z and identity != "drop":
            raise ValueError("virtual_z=True plays idle gates as nothing; use identity='drop'")
        qs = device_qubits(self.num_qubits, qubits)
        table, timed = self._timed(virtual_z)
        return cirq_circuits(table, timed, qs, identity, measure=True)

    # --- saved designs ------------------------------------------------------------------------

    def save(self, path: str) -> None:
        """Writes the design as versioned JSON (see saved_files)."""
        from .saved_files import save_design

        save_design(self, path)

    @classmethod
    def load(cls, path: str, group: CliffordGroup | None = None) -> RBDesign:
        """Reads a saved design; with `group`, also checks it was designed with
        this group. ValueError naming the problem for a damaged or foreign file."""
        from .saved_files import load_design

        return load_design(path, group)


def design_indices(
    num_qubits: NumQubits,
    lengths: Sequence[int],
    samples: int,
    seed: int,
    *,
    nested: bool = False,
    interleaved: int | np.integer[Any] | None = None,
) -> list[list[int]]:
    """Clifford group indices of a design, one list per (length, sample), ordered
    by length (in the given order), then by sample. Needs no data file.

    nested: sample s draws max(lengths) Cliffords once and every length takes
    a prefix of them, so each longer sequence extends the shorter ones.
    Otherwise every (length, sample) gets its own draws.
    interleaved: a group index placed after every random Clifford; the random
    Cliffords are the same as in the design without it.
    """
    order = _order(num_qubits)
    lengths = _checked_lengths(lengths)
    samples = integers.count(samples, "samples", 1)
    seed = integers.seed(seed)
    if interleaved is not None:
        interleaved = integers.group_index(interleaved, order, "interleaved Clifford")
    rng = random.Random(seed)
    if nested:
        longest = max(lengths, default=0)
        draws = [[_uniform_index(rng, order) for _ in range(longest)] for _ in range(samples)]
        random_lists = [draws[s][:m] for m in lengths for s in range(samples)]
    else:
        random_lists = [[_uniform_index(rng, order) for _ in range(m)] for m in lengths for _ in range(samples)]
    if interleaved is None:
        return random_lists
    return [[c for r in lst for c in (r, interleaved)] for lst in random_lists]


def design_experiment(
    group: CliffordGroup,
    lengths: Sequence[int],
    samples: int,
    seed: int,
    *,
    nested: bool = False,
    interleaved: int | np.integer[Any] | GateLike | None = None,
) -> RBDesign:
    """A seeded RB design with native-gate and recovery sequences.

    interleaved: the Clifford to put after every random Clifford, as a group
    index (int) or as a gate of the group's set (a name such as "CZ" or "X/2",
    "ecr", "rzz" or "sx I", or a Generator22Enum member; ValueError naming
    the set's gates for another). Other arguments as in design_indices.
    The design is in the group's gate set and records it.
    """
    target: int | None = None
    if interleaved is not None:
        # Any integer kind is a group index, never a gate index.
        if isinstance(interleaved, (int, np.integer)) and not isinstance(interleaved, bool):
            target = integers.group_index(interleaved, group.order, "interleaved Clifford")
        else:
            target = group.clifford_of_gate(_set_gate_name(group, interleaved))
    lengths = _checked_lengths(lengths)
    index_lists = design_indices(group.num_qubits, lengths, samples, seed, nested=nested, interleaved=target)
    # One batch call for the whole design (the GIL released while a built-in group works).
    pairs = group.sequence_tuples(index_lists)
    sequences = []
    k = 0
    for m in lengths:
        for s in range(samples):
            cliffords = index_lists[k]
            gates, recovery = pairs[k]
            k += 1
            sequences.append(RBSequence(m, s, tuple(cliffords), gates, recovery))
    return RBDesign(
        group.num_qubits,
        lengths,
        int(samples),
        int(seed),
        nested,
        target,
        tuple(sequences),
        group_digest(group),
        group.gate_set,
    )


def _set_gate_name(group: CliffordGroup, gate: GateLike) -> GateLike:
    # The two-qubit gate by its operation too: "rzz" for "rzz(pi/2)".
    if isinstance(gate, str) and gate not in group.gate_names:
        for g in group.gates:
            if g.role == "two_qubit" and g.operation == gate:
                return g.name
    return gate


def _uniform_index(rng: random.Random, n: int) -> int:
    # Rejection on raw bits: the Mersenne Twister's bit stream is fixed for a
    # given int seed, and this rule is ours, so the draws cannot change with
    # the library's own sampling helpers.
    bits = n.bit_length()
    while True:
        r = rng.getrandbits(bits)
        if r < n:
            return r


def _order(num_qubits: int) -> int:
    if not integers.is_integer(num_qubits) or num_qubits not in _ORDERS:
        raise ValueError(f"num_qubits must be 1 or 2, not {num_qubits!r}")
    return _ORDERS[num_qubits]


def _checked_lengths(lengths: Sequence[int]) -> tuple[int, ...]:
    out = integers.lengths(lengths)
    if not out:
        raise ValueError("lengths must not be empty")
    return out
