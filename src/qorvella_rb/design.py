"""Seeded experiment designs: random Clifford index lists per length and
sample, and their native-gate sequences with recovery sequences.

Reproducibility: every call owns a fresh generator seeded from its `seed`
argument only, and draws indices with a fixed rejection rule on the
generator's raw bits, so the same arguments give the same design in every
process, on every machine and with every Python 3.13 build. No global random
state is read or changed.
"""

from __future__ import annotations

import random
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from .gates import GateLike, NumQubits
from .group import CliffordGroup, require_default_gate_set
from .saved_files import group_digest
from .time_order import Identity, played_names, rb_gate_list, rb_played_order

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

    def at_length(self, length: int) -> list[RBSequence]:
        return [s for s in self.sequences if s.length == length]

    @property
    def sequence_lengths(self) -> tuple[int, ...]:
        """The length of every sequence, in sequence order."""
        return tuple(s.length for s in self.sequences)

    def played_names(self, sequence: RBSequence) -> list[tuple[str, ...]]:
        """A sequence's gates in time order, each as one gate name per qubit."""
        return played_names(self.num_qubits, rb_gate_list(sequence.gates, sequence.recovery))

    # --- exports: one circuit per sequence, recovery last, then measurement -------------

    def programs(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[Program]:
        from .export import device_qubits, program

        qs = device_qubits(self.num_qubits, qubits)
        return [
            program(
                [(self.num_qubits, rb_gate_list(s.gates, s.recovery), qs)],
                identity=identity,
                virtual_z=virtual_z,
                measure=True,
            )
            for s in self.sequences
        ]

    def to_openqasm3(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[str]:
        """One OpenQASM 3 program per sequence (see export.to_openqasm3), measured at the end."""
        from .export import openqasm

        return [openqasm(p, 3) for p in self.programs(qubits, identity=identity, virtual_z=virtual_z)]

    def to_openqasm2(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[str]:
        from .export import openqasm

        return [openqasm(p, 2) for p in self.programs(qubits, identity=identity, virtual_z=virtual_z)]

    def to_qiskit(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[qiskit.QuantumCircuit]:
        """One measured qiskit.QuantumCircuit per sequence, named rb_m<length>_s<sample>."""
        from .export import qiskit_circuit

        return [
            qiskit_circuit(p, f"rb_m{s.length}_s{s.sample}")
            for s, p in zip(self.sequences, self.programs(qubits, identity=identity, virtual_z=virtual_z))
        ]

    def to_cirq(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool = False
    ) -> list[cirq.Circuit]:
        from .export import cirq_circuit

        return [cirq_circuit(p) for p in self.programs(qubits, identity=identity, virtual_z=virtual_z)]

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
    samples = _checked_int(samples, "samples", 1)
    seed = _checked_int(seed, "seed", 0)
    if interleaved is not None:
        interleaved = _checked_int(interleaved, "interleaved", None)
    if interleaved is not None and not 0 <= interleaved < order:
        raise IndexError(f"interleaved Clifford {interleaved} is outside 0..{order - 1}")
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
    index (int) or as a native gate (a name such as "CZ" or "X/2", or a
    Generator22Enum member). Other arguments as in design_indices.
    """
    require_default_gate_set(group, "design_experiment")
    target: int | None = None
    if interleaved is not None:
        # Any integer kind is a group index, never a gate index.
        if isinstance(interleaved, (int, np.integer)) and not isinstance(interleaved, bool):
            target = int(interleaved)
        else:
            target = group.clifford_of_gate(interleaved)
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
        group.num_qubits, lengths, int(samples), int(seed), nested, target, tuple(sequences), group_digest(group)
    )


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
    if num_qubits not in _ORDERS:
        raise ValueError(f"num_qubits must be 1 or 2, not {num_qubits!r}")
    return _ORDERS[num_qubits]


def _is_int(x: object) -> bool:
    return isinstance(x, (int, np.integer)) and not isinstance(x, bool)


def _checked_int(x: Any, what: str, minimum: int | None) -> int:
    """An int of any kind (Python or numpy) as a Python int."""
    if not _is_int(x) or (minimum is not None and x < minimum):
        kind = {None: "an int", 0: "a non-negative int", 1: "a positive int"}[minimum]
        raise ValueError(f"{what} must be {kind}, not {x!r}")
    return int(x)


def _checked_lengths(lengths: Sequence[int]) -> tuple[int, ...]:
    out = tuple(np.asarray(lengths).tolist()) if isinstance(lengths, np.ndarray) else tuple(lengths)
    if not out:
        raise ValueError("lengths must not be empty")
    for m in out:
        if not _is_int(m) or m < 0:
            raise ValueError(f"every length must be a non-negative int, not {m!r}")
    return tuple(int(m) for m in out)
