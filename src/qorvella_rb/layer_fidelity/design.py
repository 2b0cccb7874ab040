"""Seeded layer-fidelity designs: simultaneous direct RB of each layer of a chain.

A circuit of layer L at length m plays m steps, in time order: a random
one-qubit Clifford on every qubit of the chain (each drawn independently),
then the layer's two-qubit gates (the gate set's gate on every pair, each
pair in its own direction). Then every pair plays the inverse of the
two-qubit Clifford its steps made, every lone qubit the inverse of its
one-qubit Cliffords, and all qubits are measured.

Gate sets: every two-qubit set of cliffords.gate_sets. A pair (a, b) in set
"ecr+sx" plays ECR from a to b, in "ecr-flipped+sx" from b to a; its
recovery is a gate list of its own set. All pairs share one two-qubit gate
and one single-qubit family, which also plays every one-qubit Clifford.

Reproducibility: layer k draws from its own generator, random.Random seeded
with layer_seed(seed, k), by the package's rule on the generator's raw bits (a
draw takes one 32-bit word and keeps its top 5 bits when they are below 24),
so the same arguments give the same design on every machine. The draws of a
layer go by length (in the given order), then sample, then step, then chain
position.

Random frame (random_frame=True): every site's recovery (a pair's, a lone
qubit's) is followed by a random Pauli of that site, merged into it as one
Clifford, so the site ideally reads the Pauli's X part, its target, instead
of 0s. The Paulis come from design.sequences.frame_paulis with a generator
of each site's own (seeded from seed, layer and site alone: the Cliffords
drawn are those of the design without a frame), so each site's targets run
through every bit string of the site equally often at every length. A
circuit's `target` holds every site's bits (bit k: chain qubit k).
"""

from __future__ import annotations

import dataclasses
import functools
import hashlib
import os
import random
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np
import numpy.typing as npt

from .. import integers
from .._compact import CompactGroup22
from ..circuits.export import CodedProgram, Exports, Program, Stamped, own_qubits
from ..cliffords.gate_sets import checked_gate_set, default_gate_set
from ..cliffords.group import CliffordGroup, group_digest
from ..cliffords.set_gates import two_qubit_gate
from ..design.facts import ExperimentFacts, Protocol, checked_virtual_z, digest_of
from ..design.sequences import frame_paulis, framed_recovery
from ..read_only import read_only
from ..saved_files import Fields, is_int, is_int_list, write_json
from .chain import Layer, chain_layers, checked_chain, checked_layers

if TYPE_CHECKING:
    from ..circuits.time_order import Identity
    from .results import LayerFidelityResults

# The two-qubit gates whose direction a set's name carries (as "-flipped").
_FLIPPED: Final = "-flipped"
_ONE_QUBIT_ORDER: Final = CompactGroup22.order


@dataclass(frozen=True)
class LayerFidelityCircuit:
    """One circuit: layer `layer` (an index into the design's layers) at
    `length` steps, sample `sample`.

    cliffords: one byte per (step, chain position), steps in time order: the
    one-qubit Clifford group index played on chain[position] at that step
    (see `clifford_array`).
    pair_recoveries: per pair of the layer, the two-qubit native gates (gate
    list, matrix order) of the inverse of the pair's steps.
    lone_recoveries: per lone qubit of the layer, its one-qubit native gates
    likewise. In a random-frame design each recovery is followed by its
    site's frame Pauli, as one Clifford.
    target: the outcome the circuit ideally reads, bit k the classical bit of
    chain qubit k (its sites' frame bits; 0 without a random frame)."""

    layer: int
    length: int
    sample: int
    cliffords: bytes
    pair_recoveries: tuple[tuple[int, ...], ...]
    lone_recoveries: tuple[tuple[int, ...], ...]
    target: int = 0

    def clifford_array(self, width: int) -> npt.NDArray[np.uint8]:
        """The one-qubit Cliffords as a (length, width) array, width = chain length."""
        return np.frombuffer(self.cliffords, dtype=np.uint8).reshape(self.length, width)


@dataclass(frozen=True)
class LayerFidelityDesign(Exports):
    """A layer-fidelity experiment on `chain` (physical qubits, in chain order).

    circuits: by layer, then length (in `lengths` order), then sample. The
    Cliffords are those of the built-in groups (CliffordGroup(1) and (2));
    a saved design records their digests (saved_files.group_digest).
    gate_set: the gates, named in their forward direction ("ecr+sx");
    pair_gate_sets: per layer, per pair, the set the pair plays in (its
    direction: "ecr+sx" from the pair's first qubit to its second,
    "ecr-flipped+sx" the other way). random_frame: every site's recovery
    ends in a random Pauli, each circuit reading its `target` (see the
    module's notes); a fact of the design, in its digest only when set."""

    chain: tuple[int, ...]
    layers: tuple[Layer, ...]
    lengths: tuple[int, ...]
    samples: int
    seed: int
    gate_set: str
    circuits: tuple[LayerFidelityCircuit, ...]
    pair_gate_sets: tuple[tuple[str, ...], ...]
    virtual_z: bool = False  # the compile every export reads (chosen once, at design_layer_fidelity)
    random_frame: bool = False  # every site's recovery ends in a random Pauli (see the module's notes)

    @property
    def targets(self) -> tuple[int, ...]:
        """Each circuit's target outcome over the chain's bits, in design order (all 0 without a frame)."""
        return tuple(c.target for c in self.circuits)

    @property
    def one_qubit_gate_set(self) -> str:
        """The single-qubit family every one-qubit Clifford plays in ("xy", "sx", "any")."""
        return self.gate_set.split("+")[1]

    def directions(self) -> list[tuple[int, int]]:
        """Every pair of every layer (layer order) as (from, to) physical qubits of
        its two-qubit gate: the first qubit controls a cx, drives an ecr."""
        return [
            played_gate(s, pair)[1]
            for layer, sets in zip(self.layers, self.pair_gate_sets)
            for pair, s in zip(layer.pairs, sets)
        ]

    @property
    def num_edges(self) -> int:
        """Two-qubit gates over all layers: N - 1 for a chain's own two layers."""
        return sum(len(layer.pairs) for layer in self.layers)

    def circuits_of(self, layer: int) -> list[LayerFidelityCircuit]:
        layer = integers.integer(layer, "layer")
        return [c for c in self.circuits if c.layer == layer]

    # --- the experiment's facts -----------------------------------------------------------------

    @property
    def protocol(self) -> Protocol:
        return "layer_fidelity"

    @property
    def digest(self) -> str:
        """SHA-256 of the design's defining fields (see design.facts)."""
        return digest_of(
            {
                "protocol": "layer_fidelity",
                "chain": list(self.chain),
                "layers": [[list(p) for p in layer.pairs] for layer in self.layers],
                "lengths": list(self.lengths),
                "samples": self.samples,
                "seed": self.seed,
                "gate_set": self.gate_set,
                "pair_gate_sets": [list(sets) for sets in self.pair_gate_sets],
                "virtual_z": self.virtual_z,
                "group_digests": list(_built_in_digests()),
                # Only when set, so the digests of designs without a frame stay as they were.
                **({"random_frame": True} if self.random_frame else {}),
            }
        )

    @property
    def facts(self) -> ExperimentFacts:
        return ExperimentFacts(
            protocol="layer_fidelity",
            num_qubits=len(self.chain),
            gate_set=self.gate_set,
            virtual_z=self.virtual_z,
            qubits=self.chain,
            digest=self.digest,
            random_frame=self.random_frame,
        )

    def circuit_names(self) -> list[str]:
        facts = self.facts
        return [facts.circuit_name(i) for i in range(len(self.circuits))]

    def results_from(self, data: Any) -> LayerFidelityResults:
        """The results of the design's circuits from what a device returned (see
        LayerFidelityResults.from_device)."""
        from .results import LayerFidelityResults

        return LayerFidelityResults.from_device(self, data)

    # --- exports: one circuit per LayerFidelityCircuit, in design order ------------------

    def programs(self, *, identity: Identity = "drop", virtual_z: bool | None = None) -> list[Program]:
        from .circuits import layer_fidelity_program

        vz = checked_virtual_z(self.virtual_z, virtual_z, "programs")
        return [layer_fidelity_program(self, c, identity=identity, virtual_z=vz) for c in self.circuits]

    def _coded(self, identity: Identity, virtual_z: bool | None, where: str) -> list[CodedProgram]:
        from .circuits import layer_fidelity_coded

        vz = checked_virtual_z(self.virtual_z, virtual_z, where)
        return layer_fidelity_coded(self, identity=identity, virtual_z=vz)

    def stamped(
        self, qubits: Sequence[int] | None, *, identity: Identity, virtual_z: bool | None, where: str
    ) -> Stamped:
        """One program per circuit on the chain's qubits, measured at the end
        (classical bit k = chain qubit k), each circuit's layer, length and
        sample added to the facts (and its target, in a random-frame design)."""
        own_qubits(self.chain, qubits)
        extras = [
            {
                "layer": c.layer,
                "length": c.length,
                "sample": c.sample,
                # Only then: the exports of designs without a frame stay as they were.
                **({"target": c.target} if self.random_frame else {}),
            }
            for c in self.circuits
        ]
        return Stamped(self._coded(identity, virtual_z, where), self.facts, extras)

    # --- saved designs ------------------------------------------------------------------

    def save(self, path: str) -> None:
        """Writes the design as versioned JSON (see saved_files)."""
        _save(self, path)

    @classmethod
    def load(cls, path: str) -> LayerFidelityDesign:
        """Reads a saved design and checks it: every Clifford must follow from its
        seed and every recovery must be its circuit's inverse (times its frame
        Pauli, whose target must follow from the seed, in a random-frame design;
        ValueError naming the problem otherwise)."""
        return _load(path)


def layer_seed(seed: int, k: int) -> int:
    """The seed of layer k's generator: 63 bits of SHA-256 of both numbers."""
    digest = hashlib.sha256(f"qorvella-layer-fidelity {int(seed)} {int(k)}".encode()).digest()
    return int.from_bytes(digest[:8], "little") >> 1


def draw_one_qubit_cliffords(seed: int, count: int) -> npt.NDArray[np.uint8]:
    """`count` uniform one-qubit Clifford indices from random.Random(seed): the
    same values as `count` draws of the package's rule in turn (a 32-bit word
    each, its top 5 bits kept when below 24). numpy's MT19937, given the
    generator's state, yields the same words, many at a time."""
    state = random.Random(seed).getstate()[1]
    words = np.random.MT19937()
    words.state = {
        "bit_generator": "MT19937",
        "state": {"key": np.array(state[:624], dtype=np.uint32), "pos": state[624]},
    }
    out = np.empty(count, dtype=np.uint8)
    filled = 0
    while filled < count:
        need = count - filled
        kept = (words.random_raw(need + need // 2 + 64) >> 27).astype(np.uint8)  # 3 in 4 words are kept
        kept = kept[kept < _ONE_QUBIT_ORDER]
        take = min(need, kept.size)
        out[filled : filled + take] = kept[:take]
        filled += take
    return out


@functools.cache
def groups() -> tuple[CliffordGroup, CliffordGroup]:
    return CliffordGroup(1), CliffordGroup(2)


@functools.cache
def _tensor_table() -> npt.NDArray[np.int64]:
    """[a, b]: the two-qubit group index of one-qubit Cliffords a ⊗ b (a on qubit 0)."""
    one, two = groups()
    names1, names2 = one.gate_names, two.gate_names
    # One-qubit gate g on qubit 0 is the two-qubit gate "g I", on qubit 1 "I g".
    on = [
        {g: names2.index(f"{names1[g]} I") for g in range(1, len(names1))},
        {g: names2.index(f"I {names1[g]}") for g in range(1, len(names1))},
    ]
    local = [
        [two.clifford_of_gates([on[q][g] for g in one.decomposition(c) if g != 0]) for c in range(one.order)]
        for q in (0, 1)
    ]
    table = np.array([[two.product(a, b) for b in local[1]] for a in local[0]], dtype=np.int64)
    return read_only(table)


def design_layer_fidelity(
    chain: Sequence[int],
    lengths: Sequence[int],
    samples: int,
    seed: int,
    *,
    layers: Iterable[Iterable[Sequence[int]]] | None = None,
    gate_set: str | Mapping[tuple[int, int], str] | None = None,
    virtual_z: bool = False,
    random_frame: bool = False,
) -> LayerFidelityDesign:
    """A seeded layer-fidelity design on `chain` (physical qubits, e.g. from find_chain).

    lengths: numbers of steps (positive ints), as in RB; samples: circuits per
    length and layer. layers: the layers' pairs of chain qubits (default: the
    chain's two layers of alternate edges, chain.chain_layers). gate_set: the
    gates the circuits play: a two-qubit set name for every pair ("cz+xy",
    the default, also for None: cz and the one-qubit X, Y, ±X/2, ±Y/2), or a
    {pair: set name} mapping with an entry for every pair of every layer (as
    the layers order it), e.g. from rbw.gate_set_for(backend, pair), which
    picks the forward or flipped set a directed device runs. All pairs'
    sets must share their two-qubit gate and single-qubit family.
    virtual_z: the compile of every export (True: sx/x pulses between
    virtual rz), chosen here once.
    random_frame: every site's recovery is followed by a random Pauli of the
    site (see the module's notes): each circuit reads its `target`, the
    results count it, and every site's fit holds B at 1/d, which the
    read-out's errors cannot move. The Cliffords drawn are the same as
    without it.
    """
    if not isinstance(random_frame, (bool, np.bool_)):
        raise ValueError(f"random_frame must be True or False, not {random_frame!r}")
    random_frame = bool(random_frame)
    c = checked_chain(chain)
    chosen = chain_layers(c) if layers is None else checked_layers(c, layers)
    common, pair_sets = _pair_gate_sets(gate_set, chosen)
    lengths = integers.lengths(lengths)
    if not lengths:
        raise ValueError("lengths must not be empty")
    if min(lengths) < 1:
        raise ValueError("every length of a layer-fidelity design must be at least 1 step")
    samples = integers.count(samples, "samples", 1)
    seed = integers.seed(seed)
    tensor = _tensor_table()
    one = spoken(1, common.split("+")[1])
    position = {q: i for i, q in enumerate(c)}
    width = len(c)
    circuits: list[LayerFidelityCircuit] = []
    for k, (layer, sets) in enumerate(zip(chosen, pair_sets)):
        draws = draw_one_qubit_cliffords(layer_seed(seed, k), samples * sum(lengths) * width)
        first = np.array([position[a] for a, _ in layer.pairs], dtype=np.intp)
        second = np.array([position[b] for _, b in layer.pairs], dtype=np.intp)
        lone = np.array([position[q] for q in layer.lone], dtype=np.intp)
        gate = np.array([two_qubit_element(s) for s in sets], dtype=np.int64)
        at = 0
        for m in lengths:
            block = draws[at : at + samples * m * width].reshape(samples, m, width)
            at += samples * m * width
            # Gate lists are in matrix order, the last step leftmost: a pair's
            # list is [G, K_m, G, K_m-1, ..., G, K_1] with K_j = A_j ⊗ B_j and
            # G its two-qubit gate (group indices, the same in every set).
            steps = tensor[block[:, ::-1, first], block[:, ::-1, second]]  # (samples, m, pairs)
            pair_lists = np.empty((samples, len(first), 2 * m), dtype=np.int64)
            pair_lists[:, :, 0::2] = gate[None, :, None]
            pair_lists[:, :, 1::2] = steps.transpose(0, 2, 1)
            pair_rec = _pair_recoveries(sets, pair_lists, samples)
            lone_lists = np.ascontiguousarray(block[:, ::-1, lone].transpose(0, 2, 1), dtype=np.int64)
            lone_rec = _recoveries(one, lone_lists.reshape(-1, m), samples, len(lone))
            for s in range(samples):
                circuits.append(LayerFidelityCircuit(k, m, s, block[s].tobytes(), pair_rec[s], lone_rec[s]))
    if random_frame:
        circuits = _framed(circuits, chosen, pair_sets, one, position, lengths, samples, seed)
    return LayerFidelityDesign(
        c, chosen, lengths, samples, seed, common, tuple(circuits), pair_sets, bool(virtual_z), random_frame
    )


def _frame_seed(seed: int, layer: int, site: int) -> int:
    """The seed of the frame Paulis of site `site` (pairs, then lone qubits) of layer `layer`."""
    digest = hashlib.sha256(f"qorvella-layer-fidelity frame {int(seed)} {int(layer)} {int(site)}".encode()).digest()
    return int.from_bytes(digest[:8], "little") >> 1


def _framed(
    circuits: list[LayerFidelityCircuit],
    layers: tuple[Layer, ...],
    pair_sets: tuple[tuple[str, ...], ...],
    one: CliffordGroup,
    position: Mapping[int, int],
    lengths: tuple[int, ...],
    samples: int,
    seed: int,
) -> list[LayerFidelityCircuit]:
    """The circuits with every site's recovery followed by its frame Pauli, and their targets."""
    out: list[LayerFidelityCircuit] = []
    for k, (layer, sets) in enumerate(zip(layers, pair_sets)):
        mine = [c for c in circuits if c.layer == k]  # lengths in order, then samples: frame_paulis' order
        sites: list[tuple[CliffordGroup, tuple[int, ...]]] = [(spoken(2, s), p) for s, p in zip(sets, layer.pairs)]
        sites += [(one, (q,)) for q in layer.lone]
        frames = [
            frame_paulis(1 if len(qs) == 1 else 2, lengths, samples, _frame_seed(seed, k, j))
            for j, (_, qs) in enumerate(sites)
        ]
        caches: dict[int, dict[tuple[int, int], int]] = {}
        for i, c in enumerate(mine):
            recoveries = [*c.pair_recoveries, *c.lone_recoveries]
            framed, target = [], 0
            for j, ((group, qs), rec) in enumerate(zip(sites, recoveries)):
                x, z = frames[j][i]
                framed.append(framed_recovery(group, rec, x, z, caches.setdefault(id(group), {})))
                for b, q in enumerate(qs):  # bit b of x: the site's qubit b (package qubit b of its Clifford)
                    target |= ((x >> b) & 1) << position[q]
            pairs = len(layer.pairs)
            out.append(
                dataclasses.replace(
                    c, pair_recoveries=tuple(framed[:pairs]), lone_recoveries=tuple(framed[pairs:]), target=target
                )
            )
    return out


def _pair_gate_sets(
    gate_set: str | Mapping[tuple[int, int], str] | None, layers: tuple[Layer, ...]
) -> tuple[str, tuple[tuple[str, ...], ...]]:
    """(the gates' forward name, per layer and pair its checked set)."""
    if gate_set is None or isinstance(gate_set, str):
        name = checked_gate_set(2, gate_set)
        sets = tuple(tuple(name for _ in layer.pairs) for layer in layers)
    elif isinstance(gate_set, Mapping):
        given = {tuple(integers.physical_qubit(q, "a qubit of a pair") for q in p): v for p, v in gate_set.items()}
        pairs = [p for layer in layers for p in layer.pairs]
        missing = [p for p in pairs if p not in given]
        if missing:
            a, b = missing[0]
            turned = " (it has the pair the other way round: a set names its direction from the layer's order)"
            raise ValueError(f"gate_set has no set for pair {missing[0]}" + (turned if (b, a) in given else ""))
        extra = sorted(set(given) - set(pairs))
        if extra:
            raise ValueError(f"gate_set names pair {extra[0]}, which is in no layer")
        sets = tuple(tuple(checked_gate_set(2, given[p]) for p in layer.pairs) for layer in layers)
    else:
        raise TypeError(f"gate_set is a set name or a {{pair: set name}} mapping, not {type(gate_set).__name__}")
    forward = {_forward(s) for row in sets for s in row}
    if len(forward) != 1:
        raise ValueError(
            f"the pairs' sets {sorted(forward)} differ: every pair plays one two-qubit gate and one "
            "single-qubit family (in either direction)"
        )
    return forward.pop(), sets


def played_gate(gate_set: str, pair: tuple[int, int]) -> tuple[str, tuple[int, int]]:
    """(the two-qubit gate, its (from, to) physical qubits) a pair plays in a set."""
    two = gate_set.split("+")[0]
    a, b = pair
    return two.removesuffix(_FLIPPED), ((b, a) if two.endswith(_FLIPPED) else (a, b))


def _forward(gate_set: str) -> str:
    two, family = gate_set.split("+")
    return f"{two.removesuffix(_FLIPPED)}+{family}"


def spoken(num_qubits: int, gate_set: str) -> CliffordGroup:
    """The built-in group in a gate set (the default sets: groups())."""
    if gate_set == default_gate_set(1 if num_qubits == 1 else 2):
        return groups()[0 if num_qubits == 1 else 1]
    return _spoken(num_qubits, gate_set)


@functools.cache
def _spoken(num_qubits: int, gate_set: str) -> CliffordGroup:
    return CliffordGroup(num_qubits, gate_set=gate_set)


def two_qubit_element(gate_set: str) -> int:
    """The group index of a set's two-qubit gate."""
    return spoken(2, gate_set).clifford_of_gate(two_qubit_gate(gate_set))


def _pair_recoveries(
    sets: tuple[str, ...], lists: npt.NDArray[np.int64], samples: int
) -> list[tuple[tuple[int, ...], ...]]:
    """Every pair's recovery in its own set, grouped by sample (pairs in layer order)."""
    if not sets:
        return [() for _ in range(samples)]
    out: list[list[tuple[int, ...]]] = [[()] * len(sets) for _ in range(samples)]
    for name in dict.fromkeys(sets):
        columns = [p for p, s in enumerate(sets) if s == name]
        rows = np.ascontiguousarray(lists[:, columns, :]).reshape(samples * len(columns), -1)
        for s, recs in enumerate(_recoveries(spoken(2, name), rows, samples, len(columns))):
            for p, rec in zip(columns, recs):
                out[s][p] = rec
    return [tuple(row) for row in out]


def _recoveries(
    group: CliffordGroup, lists: npt.NDArray[np.int64], samples: int, per_sample: int
) -> list[tuple[tuple[int, ...], ...]]:
    """The recovery gate list of every row, grouped by sample."""
    if per_sample == 0:
        return [() for _ in range(samples)]
    batch = group.sequences_and_recoveries(lists)
    flat, offsets = batch.recovery.tolist(), batch.recovery_offsets.tolist()
    rec = [tuple(flat[offsets[i] : offsets[i + 1]]) for i in range(len(offsets) - 1)]
    return [tuple(rec[s * per_sample : (s + 1) * per_sample]) for s in range(samples)]


# --- saved designs: versioned JSON, checked against a design made again from its parameters ---

DESIGN_FORMAT: Final = "qorvella_rb.layer_fidelity_design"


def _built_in_digests() -> tuple[str, str]:
    """The record digests of the one- and two-qubit groups the designs use."""
    one, two = groups()
    return group_digest(one), group_digest(two)


def _save(design: LayerFidelityDesign, path: str | os.PathLike[str]) -> None:
    write_json(
        path,
        DESIGN_FORMAT,
        {
            "chain": list(design.chain),
            "layers": [[list(p) for p in layer.pairs] for layer in design.layers],
            "lengths": list(design.lengths),
            "samples": design.samples,
            "seed": design.seed,
            "gate_set": design.gate_set,
            "pair_gate_sets": [list(sets) for sets in design.pair_gate_sets],
            # Written only when set: a file without it plays the listed gates (as before).
            **({"virtual_z": True} if design.virtual_z else {}),
            **({"random_frame": True} if design.random_frame else {}),
            "group_digests": list(_built_in_digests()),
            "circuits": [_circuit_fields(c, design.random_frame) for c in design.circuits],
        },
    )


def _load(path: str | os.PathLike[str]) -> LayerFidelityDesign:
    f = Fields(path, DESIGN_FORMAT)
    chain = f.get("chain", lambda v: _qubit_list(v) and len(v) >= 2, "a list of at least 2 qubits")
    layers = f.get(
        "layers",
        lambda v: isinstance(v, list) and all(isinstance(lay, list) and all(_qubit_list(p) for p in lay) for lay in v),
        "a list of layers of qubit pairs",
    )
    lengths = f.get("lengths", lambda v: is_int_list(v, 1) and len(v) > 0, "a non-empty list of lengths")
    samples = f.get("samples", lambda v: is_int(v, 1), "a positive int")
    seed = f.get("seed", integers.is_seed, "a non-negative int")
    gate_set = f.get("gate_set", lambda v: isinstance(v, str), "a gate set name")
    # Designs saved before pairs had directions hold no pair_gate_sets: every pair plays gate_set.
    pair_sets = None
    if "pair_gate_sets" in f.body:
        pair_sets = f.get(
            "pair_gate_sets",
            _is_name_rows,
            "per layer, a list of gate set names",
        )
    digests = f.get(
        "group_digests",
        lambda v: isinstance(v, list) and len(v) == 2 and all(isinstance(d, str) and len(d) == 64 for d in v),
        "two SHA-256 hex digests",
    )
    raw = f.get("circuits", lambda v: isinstance(v, list) and all(isinstance(c, dict) for c in v), "a list of circuits")
    virtual_z = False
    if "virtual_z" in f.body:
        virtual_z = f.get("virtual_z", lambda v: isinstance(v, bool), "true or false")
    random_frame = False
    if "random_frame" in f.body:
        random_frame = f.get("random_frame", lambda v: isinstance(v, bool), "true or false")
    try:
        chosen = checked_layers(chain, layers)
    except ValueError as e:
        raise f.error(f"damaged: {e}") from None
    # The file must hold every circuit's Cliffords before the design is made
    # again: its size then bounds the work, whatever lengths it claims.
    sizes = [m * len(chain) for _ in chosen for m in lengths for _ in range(samples)]
    if len(raw) != len(sizes):
        raise f.error(f"damaged: {len(raw)} circuits, expected {len(sizes)}")
    for k, (entry, size) in enumerate(zip(raw, sizes)):
        held = entry.get("cliffords")
        if not isinstance(held, list) or len(held) != size:
            raise f.error(f"damaged: circuit {k} must hold {size} Cliffords (its length times the chain's qubits)")
    given: str | dict[tuple[int, int], str] = gate_set
    if pair_sets is not None:
        if [len(r) for r in pair_sets] != [len(layer.pairs) for layer in chosen]:
            raise f.error("damaged: pair_gate_sets must name one set per pair of every layer")
        given = {p: name for layer, row in zip(chosen, pair_sets) for p, name in zip(layer.pairs, row)}
    try:
        expected = design_layer_fidelity(
            chain, lengths, samples, seed, layers=layers, gate_set=given, virtual_z=virtual_z, random_frame=random_frame
        )
    except ValueError as e:
        raise f.error(f"damaged: {e}") from None
    if expected.gate_set != gate_set:
        raise f.error(f"damaged: gate_set {gate_set!r} is not the pairs' sets' gates ({expected.gate_set!r})")
    if tuple(digests) != _built_in_digests():
        raise f.error("designed with other Clifford groups (their record digests differ from the built-in groups')")
    for k, (entry, c) in enumerate(zip(raw, expected.circuits)):
        for key, value in _circuit_fields(c, random_frame).items():
            if key not in entry:
                raise f.error(f"damaged: field '{key}' of circuit {k} is missing")
            if entry[key] != value:
                framed = " (times their frame Paulis)" if random_frame else ""
                why = {
                    "cliffords": f"do not follow from seed {seed}",
                    "pair_recoveries": f"are not the inverses of its pairs' steps{framed}",
                    "lone_recoveries": f"are not the inverses of its lone qubits' steps{framed}",
                    "target": f"does not follow from seed {seed}",
                }.get(key, "does not match the design's order")
                raise f.error(f"damaged: the {key} of circuit {k} {why}")
    return expected


def _is_name_rows(v: Any) -> bool:
    return isinstance(v, list) and all(isinstance(r, list) and all(isinstance(x, str) for x in r) for r in v)


def _qubit_list(v: Any) -> bool:
    return isinstance(v, list) and all(integers.is_physical_qubit(q) for q in v)


def _circuit_fields(c: LayerFidelityCircuit, random_frame: bool) -> dict[str, Any]:
    """A circuit as saved: what a loaded file's circuit must equal (its
    target only in a random-frame design: other files stay as they were)."""
    return {
        "layer": c.layer,
        "length": c.length,
        "sample": c.sample,
        "cliffords": list(c.cliffords),
        "pair_recoveries": [list(r) for r in c.pair_recoveries],
        "lone_recoveries": [list(r) for r in c.lone_recoveries],
        **({"target": c.target} if random_frame else {}),
    }
