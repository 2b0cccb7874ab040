"""Seeded experiment designs: random Clifford index lists per length and
sample, and their native-gate sequences with recovery sequences.

Reproducibility: every call owns a fresh generator seeded from its `seed`
argument only, and draws indices with a fixed rejection rule on the
generator's raw bits, so the same arguments give the same design in every
process, on every machine and with every supported CPython (3.10 to 3.13). No global random
state is read or changed.
"""

from __future__ import annotations

import dataclasses
import os
import random
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from .. import integers
from .._compact import CompactGroup22, CompactGroup44
from ..circuits.clifford_compile import PlayTable, element_table, played_blocks, rb_units
from ..circuits.export import Exports, Program, Stamped, device_qubits, program, unit_programs
from ..circuits.time_order import Identity, PlayedGate, played_names, rb_gate_list, rb_played_order
from ..cliffords.gate_sets import default_gate_set, gate_set_names
from ..cliffords.gates import GateLike, NumQubits
from ..cliffords.group import CliffordGroup, group_digest
from ..cliffords.qubits import checked_qubits, is_num_qubits
from ..cliffords.set_gates import set_gates
from ..saved_files import DESIGN_FORMAT, Fields, is_int, is_int_list, write_json
from .facts import ExperimentFacts, Protocol, checked_qubits_of, checked_virtual_z, digest_of

if TYPE_CHECKING:
    from ..results.results import RBResults


@dataclass(frozen=True)
class RBSequence:
    """One designed sequence: `length` random Cliffords (each followed by the
    interleaved Clifford in an interleaved design)."""

    length: int
    sample: int
    cliffords: tuple[int, ...]  # group indices in sequence order
    gates: tuple[int, ...]  # native gates of `cliffords`, concatenated
    recovery: tuple[int, ...]  # native gates of the inverse of their product (times the frame's Pauli)
    # The outcome the sequence ideally reads (bit k: package qubit k, as counts
    # are read): 0 unless the design ends in a random Pauli frame.
    target: int = 0

    @property
    def all_gates(self) -> tuple[int, ...]:
        """Sequence followed by recovery: multiplies to the identity up to phase
        (to the frame's Pauli in a random-frame design)."""
        return self.gates + self.recovery

    @property
    def played(self) -> tuple[int, ...]:
        """The native gates in the order they are played: first played first, the
        recovery last (see time_order)."""
        return rb_played_order(self.gates, self.recovery)


@dataclass(frozen=True)
class RBDesign(Exports):
    num_qubits: NumQubits
    lengths: tuple[int, ...]
    samples: int
    seed: int
    nested: bool
    interleaved: int | None  # group index put after every random Clifford
    sequences: tuple[RBSequence, ...]  # by length (in `lengths` order), then sample
    group_digest: str = ""  # the designing group's record digest (saved_files.group_digest)
    gate_set: str | None = None  # the gate set the gate lists are in (None: the default)
    virtual_z: bool = False  # the compile every export, the Simulator and rb_report read
    qubits: tuple[int, ...] | None = None  # the device qubits, once mapped (`mapped`)
    random_frame: bool = False  # each recovery ends in a random Pauli (see design_experiment)

    @property
    def targets(self) -> tuple[int, ...]:
        """Each sequence's ideal outcome, in sequence order (all 0 without a random frame)."""
        return tuple(s.target for s in self.sequences)

    def at_length(self, length: int) -> list[RBSequence]:
        length = integers.length(length)
        return [s for s in self.sequences if s.length == length]

    @property
    def sequence_lengths(self) -> tuple[int, ...]:
        """The length of every sequence, in sequence order."""
        return tuple(s.length for s in self.sequences)

    # --- the experiment's facts -----------------------------------------------------------------

    @property
    def protocol(self) -> Protocol:
        return "rb" if self.interleaved is None else "interleaved"

    @property
    def digest(self) -> str:
        """SHA-256 of the design's defining fields (see facts)."""
        return digest_of(self._defining(self.interleaved))

    @property
    def facts(self) -> ExperimentFacts:
        """Protocol, group, gate set, compile, device qubits and digest, as one value."""
        return ExperimentFacts(
            protocol=self.protocol,
            num_qubits=self.num_qubits,
            gate_set=self.gate_set or default_gate_set(self.num_qubits),
            virtual_z=self.virtual_z,
            qubits=self.qubits,
            digest=self.digest,
            group_digest=self.group_digest,
            reference_digest=None if self.interleaved is None else digest_of(self._defining(None)),
            random_frame=self.random_frame,
        )

    def _defining(self, interleaved: int | None) -> dict[str, Any]:
        return {
            "num_qubits": self.num_qubits,
            "lengths": list(self.lengths),
            "samples": self.samples,
            "seed": self.seed,
            "nested": self.nested,
            "interleaved": interleaved,
            "group_digest": self.group_digest,
            "gate_set": self.gate_set or default_gate_set(self.num_qubits),
            "virtual_z": self.virtual_z,
            "qubits": None if self.qubits is None else list(self.qubits),
            # Only when set, so the digests of designs without a frame stay as they were.
            **({"random_frame": True} if self.random_frame else {}),
        }

    def mapped(self, qubits: Sequence[int]) -> RBDesign:
        """The same design on device qubits `qubits` (package qubit k on qubits[k]):
        its exports play there and its results record them."""
        return dataclasses.replace(self, qubits=device_qubits(self.num_qubits, qubits))

    def results_from(self, data: Any) -> RBResults:
        """The design's RBResults from what a device returned for its circuits
        (see device_results), carrying its facts."""
        from ..results.device_outcomes import device_results

        return device_results(self, data)

    def circuit_names(self) -> list[str]:
        """The name of each sequence's exported circuit, unique to the design."""
        facts = self.facts
        return [facts.circuit_name(k) for k in range(len(self.sequences))]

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
        self, sequence: RBSequence, *, identity: Identity = "drop", virtual_z: bool | None = None
    ) -> list[list[PlayedGate]]:
        """What a sequence's circuit plays, on package qubits: one block of
        operations per Clifford in time order (see clifford_compile), in the
        design's compile (`virtual_z`, when given, must agree with it)."""
        vz = checked_virtual_z(self.virtual_z, virtual_z, "played_blocks")
        table = element_table(self.num_qubits, vz, self.gate_set)
        return played_blocks(table, rb_units(table, sequence.cliffords, sequence.gates, sequence.recovery), identity)

    def programs(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool | None = None
    ) -> list[Program]:
        """One measured program per sequence: each Clifford on its own, a barrier
        between consecutive Cliffords."""
        vz = checked_virtual_z(self.virtual_z, virtual_z, "programs")
        qs = self._device_qubits(qubits, "programs")
        return [
            program([(self.played_blocks(s, identity=identity, virtual_z=vz), qs)], barriers=True, measure=True)
            for s in self.sequences
        ]

    def _device_qubits(self, qubits: Sequence[int] | None, where: str) -> tuple[int, ...]:
        given = None if qubits is None else device_qubits(self.num_qubits, qubits)
        return device_qubits(self.num_qubits, checked_qubits_of(self.qubits, given, where))

    def timed_units(self, virtual_z: bool) -> tuple[PlayTable, list[list[int]]]:
        """The compile table (listed gates or virtual Z) and each sequence's
        Cliffords as its units, in time order: what the exports play."""
        table = element_table(self.num_qubits, virtual_z, self.gate_set)
        return table, [rb_units(table, s.cliffords, s.gates, s.recovery) for s in self.sequences]

    def stamped(
        self, qubits: Sequence[int] | None, *, identity: Identity, virtual_z: bool | None, where: str
    ) -> Stamped:
        """What the exports render: one program per sequence, each Clifford on
        its own with a barrier between consecutive ones, measured at the end;
        each circuit's length and sample (a random-frame sequence's target
        too) added to the facts."""
        vz = checked_virtual_z(self.virtual_z, virtual_z, where)
        qs = self._device_qubits(qubits, where)
        table, timed = self.timed_units(vz)
        extras = [
            # A framed sequence's target rides along (only then: other designs' stay as they were).
            {"length": s.length, "sample": s.sample, **({"target": s.target} if self.random_frame else {})}
            for s in self.sequences
        ]
        progs = unit_programs([(table, timed, qs)], identity, barriers=True, measure=True)
        return Stamped(progs, dataclasses.replace(self.facts, qubits=qs), extras)

    # --- saved designs ------------------------------------------------------------------------

    def save(self, path: str) -> None:
        """Writes the design as versioned JSON (see saved_files)."""
        _save(self, path)

    @classmethod
    def load(cls, path: str, group: CliffordGroup | None = None) -> RBDesign:
        """Reads a saved design; with `group`, also checks it was designed with
        this group. ValueError naming the problem for a damaged or foreign file."""
        return _load(path, group)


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
    virtual_z: bool = False,
    qubits: Sequence[int] | None = None,
    random_frame: bool = False,
) -> RBDesign:
    """A seeded RB design with native-gate and recovery sequences.

    interleaved: the Clifford to put after every random Clifford, as a group
    index (int) or as a gate of the group's set (a name such as "CZ" or "X/2",
    "ecr", "rzz" or "sx I"; ValueError naming the set's gates for another),
    or as a Generator22Enum member (the one-qubit gate it names, in any set). Other arguments as in design_indices.
    The design is in the group's gate set and records it.
    virtual_z: the compile, chosen here once: True plays each Clifford as
    sx/x pulses between virtual rz, False its listed gates. Every export,
    the Simulator and rb_report read it from the design (or its results).
    qubits: the device qubits package qubit k plays on (also `mapped`).
    random_frame: each recovery is followed by a random Pauli, merged into it
    as one Clifford (so each Clifford still plays on its own), and the
    sequence ideally reads its `target` bit string instead of 0...0; the
    results count the target, and fit_frame_decay fits them without an
    offset. The Cliffords drawn are the same as without it. The targets are
    balanced: over the samples of each length every bit string comes up
    equally often when `samples` is a multiple of 2**num_qubits.
    """
    for name, flag in (("virtual_z", virtual_z), ("random_frame", random_frame)):
        if not isinstance(flag, (bool, np.bool_)):
            raise ValueError(f"{name} must be True or False, not {flag!r}")
    target: int | None = None
    if interleaved is not None:
        # Any integer kind is a group index, never a gate index.
        if isinstance(interleaved, (int, np.integer)) and not isinstance(interleaved, bool):
            target = integers.group_index(interleaved, group.order, "interleaved Clifford")
        else:
            target = group.clifford_of_gate(_set_gate_name(group, interleaved))
    lengths = _checked_lengths(lengths)
    if virtual_z:
        element_table(group.num_qubits, True, group.gate_set)  # refuses a set without a virtual-Z compile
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
    if random_frame:
        sequences = _framed(group, sequences, seed)
    design = RBDesign(
        group.num_qubits,
        lengths,
        int(samples),
        int(seed),
        nested,
        target,
        tuple(sequences),
        group_digest(group),
        group.gate_set,
        bool(virtual_z),
        random_frame=bool(random_frame),
    )
    return design if qubits is None else design.mapped(qubits)


# --- the random Pauli frame -------------------------------------------------------------------


def frame_paulis(num_qubits: NumQubits, lengths: Sequence[int], samples: int, seed: int) -> list[tuple[int, int]]:
    """The frame's Pauli of every sequence of a random-frame design, in
    sequence order, as (x, z): the Pauli X^x_k Z^z_k on package qubit k (bit k
    of x and of z); x is the sequence's target outcome. Drawn by a generator
    of its own (seeded from `seed` alone), so the Cliffords drawn are those
    of the design without a frame. x runs through a random permutation of the
    2**n bit strings, sample by sample, at every length (balanced targets:
    the read-out's bias on each string cancels in the mean); z is uniform."""
    n = checked_qubits(num_qubits)
    d = 1 << n
    lengths = _checked_lengths(lengths)
    samples = integers.count(samples, "samples", 1)
    rng = random.Random(f"qorvella_rb frame {integers.seed(seed)}")
    out: list[tuple[int, int]] = []
    for _ in lengths:
        strings: list[int] = []
        for s in range(samples):
            if s % d == 0:
                # A fresh uniform permutation per block of d samples (Fisher-Yates on raw bits).
                strings = list(range(d))
                for i in range(d - 1, 0, -1):
                    j = _uniform_index(rng, i + 1)
                    strings[i], strings[j] = strings[j], strings[i]
            out.append((strings[s % d], _uniform_index(rng, d)))
    return out


def pauli_matrix(num_qubits: int, x: int, z: int) -> npt.NDArray[np.complex128]:
    """X^x_k Z^z_k on package qubit k (qubit 0 the first Kronecker factor)."""
    pauli_x = np.array([[0, 1], [1, 0]], dtype=np.complex128)
    pauli_z = np.diag([1.0, -1.0]).astype(np.complex128)
    m = np.eye(1, dtype=np.complex128)
    for k in range(num_qubits):
        q = np.eye(2, dtype=np.complex128)
        if (x >> k) & 1:
            q = pauli_x @ q
        if (z >> k) & 1:
            q = q @ pauli_z
        m = np.kron(m, q)
    return m


def framed_recovery(
    group: CliffordGroup, recovery: Sequence[int], x: int, z: int, cache: dict[tuple[int, int], int]
) -> tuple[int, ...]:
    """The decomposition of Q · R: the recovery R, then the Pauli Q played right
    after it, as one Clifford."""
    if (x, z) not in cache:
        cache[(x, z)] = group.clifford_of_matrix(pauli_matrix(group.num_qubits, x, z))
    table = element_table(group.num_qubits, False, group.gate_set)
    element = group.product(cache[(x, z)], table.element_of(recovery))
    return tuple(group.decomposition(element))


def _framed(group: CliffordGroup, sequences: list[RBSequence], seed: int) -> list[RBSequence]:
    lengths = tuple(dict.fromkeys(s.length for s in sequences))
    samples = len(sequences) // len(lengths)
    frames = frame_paulis(group.num_qubits, lengths, samples, seed)
    cache: dict[tuple[int, int], int] = {}
    return [
        dataclasses.replace(s, recovery=framed_recovery(group, s.recovery, x, z, cache), target=x)
        for s, (x, z) in zip(sequences, frames, strict=True)
    ]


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
    return (CompactGroup22 if checked_qubits(num_qubits) == 1 else CompactGroup44).order


def _checked_lengths(lengths: Sequence[int]) -> tuple[int, ...]:
    out = integers.lengths(lengths)
    if not out:
        raise ValueError("lengths must not be empty")
    return out


# --- saved designs: the file's fields, checked against the seed's draws ----------------------


def _save(design: RBDesign, path: str | os.PathLike[str]) -> None:
    write_json(
        path,
        DESIGN_FORMAT,
        {
            "num_qubits": design.num_qubits,
            "seed": design.seed,
            "lengths": list(design.lengths),
            "samples": design.samples,
            "nested": design.nested,
            "interleaved": design.interleaved,
            "group_digest": design.group_digest,
            # Only another set than the default is written: a file without one is the default's.
            **({} if design.gate_set in (None, "xy", "cz+xy") else {"gate_set": design.gate_set}),
            # Written only when set: a file without them is listed gates, unmapped (as before).
            **({"virtual_z": True} if design.virtual_z else {}),
            **({} if design.qubits is None else {"qubits": list(design.qubits)}),
            **({"random_frame": True} if design.random_frame else {}),
            "sequences": [
                {
                    "length": s.length,
                    "sample": s.sample,
                    "cliffords": list(s.cliffords),
                    "gates": list(s.gates),
                    "recovery": list(s.recovery),
                    **({"target": s.target} if design.random_frame else {}),
                }
                for s in design.sequences
            ],
        },
    )


def _load(path: str | os.PathLike[str], group: CliffordGroup | None = None) -> RBDesign:
    f = Fields(path, DESIGN_FORMAT)
    num_qubits = f.get("num_qubits", is_num_qubits, "1 or 2")
    order = _order(num_qubits)
    seed = f.get("seed", lambda v: is_int(v, 0, None), "a non-negative int")
    lengths = f.get("lengths", lambda v: is_int_list(v, 0) and len(v) > 0, "a non-empty list of lengths")
    samples = f.get("samples", lambda v: is_int(v, 1), "a positive int")
    nested = f.get("nested", lambda v: isinstance(v, bool), "true or false")
    interleaved = f.get(
        "interleaved", lambda v: v is None or (is_int(v, 0) and v < order), f"null or a group index below {order}"
    )
    digest = f.get("group_digest", lambda v: isinstance(v, str) and len(v) == 64, "a SHA-256 hex digest")
    gate_set = default_gate_set(num_qubits)
    if "gate_set" in f.body:
        choices = gate_set_names(num_qubits)
        gate_set = f.get("gate_set", lambda v: v in choices, "one of " + ", ".join(choices))
    virtual_z = False
    if "virtual_z" in f.body:
        virtual_z = f.get("virtual_z", lambda v: isinstance(v, bool), "true or false")
    qubits = None
    if "qubits" in f.body:
        qubits = f.get(
            "qubits",
            lambda v: is_int_list(v, 0) and len(v) == num_qubits and len(set(v)) == num_qubits,
            f"a list of {num_qubits} distinct device qubits",
        )
        qubits = tuple(qubits)
    random_frame = False
    if "random_frame" in f.body:
        random_frame = f.get("random_frame", lambda v: isinstance(v, bool), "true or false")
    raw = f.get(
        "sequences", lambda v: isinstance(v, list) and all(isinstance(s, dict) for s in v), "a list of sequences"
    )
    if group is not None:
        if group.num_qubits != num_qubits:
            raise f.error(f"a {num_qubits}-qubit design, but the group given is the {group.num_qubits}-qubit one")
        if group.gate_set != gate_set:
            raise f.error(f"designed in gate set {gate_set!r}, but the group given speaks {group.gate_set!r}")
        if group_digest(group) != digest:
            raise f.error("designed with another Clifford group (its record digest differs from this group's)")
    # The cheap structure first: the sequence count and every sequence's size
    # follow from lengths and samples, so a small file claiming huge ones is
    # refused before a single Clifford is drawn.
    if len(raw) != len(lengths) * samples:
        raise f.error(
            f"damaged: {len(raw)} sequences, expected {len(lengths) * samples} "
            f"({len(lengths)} lengths x {samples} samples)"
        )
    per_clifford = 1 if interleaved is None else 2
    for k, entry in enumerate(raw):
        cliffords, needed = entry.get("cliffords"), per_clifford * lengths[k // samples]
        if not isinstance(cliffords, list):
            raise f.error(f"damaged: field 'cliffords' of sequence {k} is missing or out of range")
        if len(cliffords) != needed:
            raise f.error(
                f"damaged: the Cliffords of sequence {k} do not follow from seed {seed} "
                f"(it holds {len(cliffords)}, its length needs {needed})"
            )
    expected = design_indices(num_qubits, lengths, samples, seed, nested=nested, interleaved=interleaved)
    num_gates = len(set_gates(num_qubits, gate_set))
    frames = frame_paulis(num_qubits, lengths, samples, seed) if random_frame else [(0, 0)] * len(raw)
    cache: dict[tuple[int, int], int] = {}
    sequences = []
    for k, (entry, cliffords, (x, z)) in enumerate(zip(raw, expected, frames)):
        m, s = lengths[k // samples], k % samples
        sub = _SequenceFields(f, entry, k)
        if sub.get("length", is_int) != m or sub.get("sample", is_int) != s:
            raise f.error(f"damaged: sequence {k} is not (length {m}, sample {s})")
        if sub.get("cliffords", lambda v: is_int_list(v, 0, order)) != cliffords:
            raise f.error(f"damaged: the Cliffords of sequence {k} do not follow from seed {seed}")
        gates = sub.get("gates", lambda v: is_int_list(v, 0, num_gates))
        recovery = sub.get("recovery", lambda v: is_int_list(v, 0, num_gates))
        if random_frame and sub.get("target", is_int) != x:
            raise f.error(f"damaged: the target of sequence {k} does not follow from seed {seed}")
        if group is not None:
            expected_gates, expected_recovery = group.sequence_and_recovery(cliffords)
            if random_frame:
                expected_recovery = list(framed_recovery(group, expected_recovery, x, z, cache))
            if (gates, recovery) != (expected_gates, expected_recovery):
                raise f.error(f"damaged: the gates of sequence {k} are not those of its Cliffords")
        sequences.append(RBSequence(m, s, tuple(cliffords), tuple(gates), tuple(recovery), x))
    return RBDesign(
        num_qubits,
        tuple(lengths),
        samples,
        seed,
        nested,
        interleaved,
        tuple(sequences),
        digest,
        gate_set,
        virtual_z,
        qubits,
        random_frame,
    )


class _SequenceFields:
    def __init__(self, f: Fields, entry: dict[str, Any], k: int) -> None:
        self.f, self.entry, self.k = f, entry, k

    def get(self, key: str, check: Callable[[Any], bool]) -> Any:
        if key not in self.entry or not check(self.entry[key]):
            raise self.f.error(f"damaged: field '{key}' of sequence {self.k} is missing or out of range")
        return self.entry[key]
