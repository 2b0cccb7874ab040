"""Seeded mirror-RB designs, after Proctor et al., "Scalable randomized
benchmarking of quantum computers using mirror circuits", PRL 129, 150502 (2022).

A circuit of benchmark depth d (even, d = 2h) plays, in time order, d + 1
layers of one-qubit Cliffords (one on every qubit) with d layers of the gate
set's two-qubit gate between them:

    K_0, G_1, K_1, ..., K_{h-1}, G_h, P, G_h, K'_{h-1}, G_{h-1}, ..., G_1, K'_0

K_i: uniformly random one-qubit Cliffords (a random Pauli layer after each
forward layer is absorbed: a Pauli times a uniform Clifford is uniform);
G_i: the two-qubit gate on a random set of disjoint pairs; P: a random Pauli
on every qubit (the Pauli between the halves); K'_i = R_i K_i^-1: the inverse
of K_i followed by a fresh random Pauli layer R_i. The reverse half plays each
G_i's inverse: the gate again where it is its own inverse (cz, cx, ecr and the
flipped sets, in the device's direction both ways), else (iswap, rzz, rxx) the
inverse Clifford compiled in the set's gates, per pair on its own
(circuits.reverse_operations). Ideally the circuit is a Pauli: it maps
|0...0> to the target bit string, the Paulis tracked through (paulis.py).

Pairs of a layer: the pairs in a random order, each taken when its qubits are
still free (a maximal set of disjoint pairs, M), then each of M kept with
probability min(1, density n / (2 |M|)): each qubit is in a two-qubit gate
with probability `density` on average (unless M is too small for it).

Reproducibility: circuit k (design order: by depth, then sample) draws its
Cliffords with layer_fidelity's draw (draw_one_qubit_cliffords) from
derived_seed(seed, 2k) and its Paulis and pairs from the raw 32-bit words of
random.Random(derived_seed(seed, 2k + 1)), so the same arguments give the
same design on every machine.
"""

from __future__ import annotations

import functools
import os
import random
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np
import numpy.typing as npt

from .. import integers
from ..circuits.export import CodedProgram, Exports, Stamped, own_qubits
from ..cliffords.gate_sets import checked_gate_set
from ..design.facts import ExperimentFacts, Protocol, checked_virtual_z, digest_of
from ..design.simultaneous import derived_seed
from ..layer_fidelity.design import draw_one_qubit_cliffords
from ..saved_files import Fields, is_int, is_int_list, is_number, write_json
from ..simulation import probability
from .gates import two_qubit_gate
from .paulis import conjugation_table, one_qubit_tables

if TYPE_CHECKING:
    from ..circuits.time_order import Identity

DEFAULT_GATE_SET: Final = "cz+xy"
DEFAULT_DENSITY: Final = 0.25
_WORD: Final = float(2**32)


@dataclass(frozen=True)
class MirrorCircuit:
    """One circuit at benchmark `depth`, sample `sample`.

    cliffords: one byte per (one-qubit layer, qubit position), d + 1 layers in
    time order: the CliffordGroup(1) index played there (`clifford_array`).
    pairs: per forward two-qubit layer (h = d/2 of them), the indices into the
    design's pairs played there; the reverse half plays their inverses, last first.
    target: per qubit position, the bit the ideal circuit ends in."""

    depth: int
    sample: int
    cliffords: bytes
    pairs: tuple[tuple[int, ...], ...]
    target: tuple[int, ...]

    def clifford_array(self, width: int) -> npt.NDArray[np.uint8]:
        return np.frombuffer(self.cliffords, dtype=np.uint8).reshape(self.depth + 1, width)

    def two_qubit_layers(self) -> tuple[tuple[int, ...], ...]:
        """All d two-qubit layers in time order (the forward ones, then them reversed)."""
        return self.pairs + self.pairs[::-1]

    @property
    def target_int(self) -> int:
        """The target as an outcome: bit k (of value 2**k) is classical bit k."""
        return sum(b << k for k, b in enumerate(self.target))


@dataclass(frozen=True)
class MirrorDesign(Exports):
    """A mirror-RB experiment on device `qubits` (classical bit k measures
    qubits[k]) with the two-qubit gate of `gate_set` on `pairs` (device qubits;
    package qubit 0 of the set's gate on the pair's first). circuits: by depth
    (in `depths` order), then sample."""

    qubits: tuple[int, ...]
    pairs: tuple[tuple[int, int], ...]
    depths: tuple[int, ...]
    samples: int
    seed: int
    density: float
    gate_set: str
    circuits: tuple[MirrorCircuit, ...]
    virtual_z: bool = False  # the compile every export and the simulator read (chosen at design_mirror)

    @property
    def num_qubits(self) -> int:
        return len(self.qubits)

    # --- the experiment's facts -----------------------------------------------------------------

    @property
    def protocol(self) -> Protocol:
        return "mirror"

    @property
    def digest(self) -> str:
        """SHA-256 of the design's defining fields (see design.facts)."""
        return digest_of(
            {
                "protocol": "mirror",
                "qubits": list(self.qubits),
                "pairs": [list(p) for p in self.pairs],
                "depths": list(self.depths),
                "samples": self.samples,
                "seed": self.seed,
                "density": self.density,
                "gate_set": self.gate_set,
                "virtual_z": self.virtual_z,
            }
        )

    @property
    def facts(self) -> ExperimentFacts:
        """Protocol, gate set, compile, device qubits and digest, as one value."""
        return ExperimentFacts(
            protocol="mirror",
            num_qubits=len(self.qubits),
            gate_set=self.gate_set,
            virtual_z=self.virtual_z,
            qubits=self.qubits,
            digest=self.digest,
        )

    def circuit_names(self) -> list[str]:
        """The name of each exported circuit, unique to the design."""
        facts = self.facts
        return [facts.circuit_name(i) for i in range(len(self.circuits))]

    # --- exports: one circuit per MirrorCircuit, in design order -------------------------
    # Each stamped with the design's facts, its metadata adding the circuit's depth and sample.

    def coded(self, *, identity: Identity = "drop", virtual_z: bool | None = None) -> list[CodedProgram]:
        from .circuits import mirror_coded

        return mirror_coded(self, identity=identity, virtual_z=checked_virtual_z(self.virtual_z, virtual_z, "export"))

    def stamped(
        self, qubits: Sequence[int] | None, *, identity: Identity, virtual_z: bool | None, where: str
    ) -> Stamped:
        """One program per circuit, measured at the end (classical bit k =
        qubits[k]), each circuit's depth and sample added to the facts."""
        own_qubits(self.qubits, qubits)
        extras = [{"depth": c.depth, "sample": c.sample} for c in self.circuits]
        return Stamped(self.coded(identity=identity, virtual_z=virtual_z), self.facts, extras)

    # --- saved designs ------------------------------------------------------------------

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the design as versioned JSON (see saved_files)."""
        _save(self, path)

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> MirrorDesign:
        """Reads a saved design and checks that every circuit follows from its
        seed (ValueError naming the problem otherwise)."""
        return _load(path)


@functools.cache
def _words(seed: int, count: int) -> npt.NDArray[np.uint32]:
    """`count` raw 32-bit words of random.Random(seed), as its getrandbits(32) yields them."""
    state = random.Random(seed).getstate()[1]
    gen = np.random.MT19937()
    gen.state = {
        "bit_generator": "MT19937",
        "state": {"key": np.array(state[:624], dtype=np.uint32), "pos": state[624]},
    }
    return gen.random_raw(count).astype(np.uint32)


def checked_pairs(qubits: tuple[int, ...], pairs: Iterable[Sequence[int]] | None) -> tuple[tuple[int, int], ...]:
    if pairs is None:
        return tuple(zip(qubits, qubits[1:]))
    inside = set(qubits)
    out: list[tuple[int, int]] = []
    for pair in pairs:
        p = tuple(integers.physical_qubit(q, "a qubit of a pair") for q in pair)
        if len(p) != 2 or p[0] == p[1] or not set(p) <= inside:
            raise ValueError(f"a pair must name two distinct qubits of the design's {list(qubits)}, not {p}")
        if p in out or p[::-1] in out:
            raise ValueError(f"pair {p} is given twice")
        out.append((p[0], p[1]))
    return tuple(out)


def design_mirror(
    qubits: Sequence[int],
    depths: Sequence[int],
    samples: int,
    seed: int,
    *,
    pairs: Iterable[Sequence[int]] | None = None,
    density: float = DEFAULT_DENSITY,
    gate_set: str | None = None,
    virtual_z: bool = False,
) -> MirrorDesign:
    """A seeded mirror-RB design on device `qubits` (e.g. a chain from find_chain).

    depths: benchmark depths d (even, >= 0): d two-qubit layers (d/2 random ones
    and their inverses) between d + 1 one-qubit layers. samples: circuits per
    depth. pairs: the device pairs a layer draws from, each as the device
    plays it (the set's gate from pair[0] to pair[1]; for a device that runs
    it the other way, give the pair reversed or use a "-flipped" set); default:
    consecutive qubits, (qubits[k], qubits[k+1]). density: the mean fraction
    of qubits in a two-qubit gate per layer (ξ of Proctor et al.; default
    1/4). gate_set: "cz+xy" (the default), "ecr+sx", "cx+sx", "ecr-flipped+sx", ...
    """
    qs = tuple(integers.physical_qubit(q, "a design qubit") for q in qubits)
    if not qs or len(set(qs)) != len(qs):
        raise ValueError(f"qubits must be distinct device qubits, at least one, not {list(qs)}")
    chosen_pairs = checked_pairs(qs, pairs)
    gate_set = checked_gate_set(2, DEFAULT_GATE_SET if gate_set is None else gate_set)
    ds = integers.lengths(depths, "depths")
    if not ds or any(d % 2 for d in ds):
        raise ValueError(f"depths must be a non-empty list of even ints (d/2 layers and their inverses), not {ds}")
    samples = integers.count(samples, "samples", 1)
    seed = integers.seed(seed)
    density = probability(density, "density")
    circuits: list[MirrorCircuit] = []
    for d in ds:
        for s in range(samples):
            k = len(circuits)
            seeds = derived_seed(seed, 2 * k), derived_seed(seed, 2 * k + 1)
            circuits.append(_circuit(qs, chosen_pairs, d, s, seeds, density, gate_set))
    if not isinstance(virtual_z, (bool, np.bool_)):
        raise ValueError(f"virtual_z must be True or False, not {virtual_z!r}")
    return MirrorDesign(qs, chosen_pairs, ds, samples, seed, density, gate_set, tuple(circuits), bool(virtual_z))


def _circuit(
    qubits: tuple[int, ...],
    pairs: tuple[tuple[int, int], ...],
    depth: int,
    sample: int,
    seeds: tuple[int, int],
    density: float,
    gate_set: str,
) -> MirrorCircuit:
    n, h = len(qubits), depth // 2
    _, backward, pauli_index = one_qubit_tables()
    paulis = np.asarray(pauli_index, dtype=np.int64)
    products, inverse = _product_table()
    k_layers = draw_one_qubit_cliffords(seeds[0], h * n).astype(np.int64).reshape(h, n)
    words = _words(seeds[1], (h + 1) * n + 2 * h * len(pairs))
    pauli_codes = (words[: (h + 1) * n] >> 30).astype(np.int64).reshape(h + 1, n)
    pair_words = words[(h + 1) * n :].reshape(h, 2, len(pairs)) if pairs else np.zeros((h, 2, 0), dtype=np.uint32)
    position = {q: i for i, q in enumerate(qubits)}
    ends = np.array([[position[a], position[b]] for a, b in pairs], dtype=np.int64).reshape(-1, 2)
    listed = [(int(a), int(b)) for a, b in ends.tolist()]
    layers = tuple(_pair_layer(listed, pair_words[i], n, density) for i in range(h))
    one = np.empty((depth + 1, n), dtype=np.int64)
    one[:h] = k_layers
    one[h] = paulis[pauli_codes[0]]
    for j in range(1, h + 1):
        # R_j after K_{h-j}^-1 in time: the matrix R · K^-1.
        one[h + j] = products[paulis[pauli_codes[j]], inverse[k_layers[h - j]]]
    # The target: the Pauli frame of the ideal mirror (each K then its inverse) with the Paulis inserted.
    _, table = two_qubit_tables(gate_set)  # the reverse half plays G^-1: P -> G^-1 P G
    frame = pauli_codes[0].copy()
    for j in range(1, h + 1):
        on = ends[list(layers[h - j])] if layers[h - j] else np.zeros((0, 2), dtype=np.int64)
        if on.size:
            code = table[frame[on[:, 0]] + 4 * frame[on[:, 1]]]
            frame[on[:, 0]], frame[on[:, 1]] = code & 3, code >> 2
        frame = backward[k_layers[h - j], frame] ^ pauli_codes[j]
    target = tuple(int(b) for b in frame & 1)
    return MirrorCircuit(depth, sample, one.astype(np.uint8).tobytes(), layers, target)


def _pair_layer(ends: list[tuple[int, int]], words: npt.NDArray[np.uint32], n: int, density: float) -> tuple[int, ...]:
    """The pairs of one layer (indices, ascending): a maximal disjoint set in the
    order of the first words, each kept by the second with the probability
    that makes the mean density `density`."""
    if not ends:
        return ()
    free = [True] * n
    taken: list[int] = []
    for i in np.argsort(words[0], kind="stable").tolist():
        a, b = ends[i]
        if free[a] and free[b]:
            free[a] = free[b] = False
            taken.append(i)
    threshold = min(1.0, density * n / (2 * len(taken))) * _WORD
    keep = words[1].tolist()
    return tuple(sorted(i for i in taken if keep[i] < threshold))


@functools.cache
def _product_table() -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """CliffordGroup(1)'s products [a, b] (the matrix M_a M_b) and inverses, as arrays."""
    from ..cliffords.group import CliffordGroup

    group = CliffordGroup(1)
    table = np.array([[group.product(a, b) for b in range(group.order)] for a in range(group.order)], dtype=np.int64)
    inverse = np.array([group.inverse(c) for c in range(group.order)], dtype=np.int64)
    table.flags.writeable = inverse.flags.writeable = False
    return table, inverse


@functools.cache
def two_qubit_tables(gate_set: str) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """[code]: a pair's Pauli after the set's two-qubit gate G, G P G^-1, and after G^-1, G^-1 P G."""
    u = np.asarray(two_qubit_gate(gate_set).unitary)
    return conjugation_table(u), conjugation_table(u.conj().T)


# --- saved designs: versioned JSON, checked against a design made again from its parameters ---

DESIGN_FORMAT: Final = "qorvella_rb.mirror_design"


def _circuit_fields(c: MirrorCircuit) -> dict[str, Any]:
    return {
        "depth": c.depth,
        "sample": c.sample,
        "cliffords": list(c.cliffords),
        "pairs": [list(p) for p in c.pairs],
        "target": list(c.target),
    }


def _save(design: MirrorDesign, path: str | os.PathLike[str]) -> None:
    write_json(
        path,
        DESIGN_FORMAT,
        {
            "qubits": list(design.qubits),
            "pairs": [list(p) for p in design.pairs],
            "depths": list(design.depths),
            "samples": design.samples,
            "seed": design.seed,
            "density": design.density,
            "gate_set": design.gate_set,
            **({"virtual_z": True} if design.virtual_z else {}),
            "circuits": [_circuit_fields(c) for c in design.circuits],
        },
    )


def _load(path: str | os.PathLike[str]) -> MirrorDesign:
    f = Fields(path, DESIGN_FORMAT)
    qubits = f.get("qubits", lambda v: is_int_list(v, 0) and len(v) > 0, "a non-empty list of qubits")
    pairs = f.get(
        "pairs", lambda v: isinstance(v, list) and all(is_int_list(p, 0) and len(p) == 2 for p in v), "qubit pairs"
    )
    depths = f.get("depths", lambda v: is_int_list(v, 0) and len(v) > 0, "a non-empty list of depths")
    samples = f.get("samples", lambda v: is_int(v, 1), "a positive int")
    seed = f.get("seed", integers.is_seed, "a non-negative int")
    density = f.get("density", lambda v: is_number(v, 0, 1), "a number in [0, 1]")
    gate_set = f.get("gate_set", lambda v: isinstance(v, str), "a gate set name")
    virtual_z = False
    if "virtual_z" in f.body:
        virtual_z = f.get("virtual_z", lambda v: isinstance(v, bool), "true or false")
    raw = f.get("circuits", lambda v: isinstance(v, list) and all(isinstance(c, dict) for c in v), "a list of circuits")
    # The file must hold every circuit's Cliffords before the design is made
    # again: its size then bounds the work, whatever depths it claims.
    sizes = [(d + 1) * len(qubits) for d in depths for _ in range(samples)]
    if len(raw) != len(sizes):
        raise f.error(f"damaged: {len(raw)} circuits, expected {len(sizes)}")
    for k, (entry, size) in enumerate(zip(raw, sizes)):
        held = entry.get("cliffords")
        if not isinstance(held, list) or len(held) != size:
            raise f.error(f"damaged: circuit {k} must hold {size} Cliffords (its depth + 1 times the qubits)")
    try:
        expected = design_mirror(
            qubits, depths, samples, seed, pairs=pairs, density=density, gate_set=gate_set, virtual_z=virtual_z
        )
    except ValueError as e:
        raise f.error(f"damaged: {e}") from None
    for k, (entry, c) in enumerate(zip(raw, expected.circuits)):
        for key, value in _circuit_fields(c).items():
            if entry.get(key) != value:
                raise f.error(f"damaged: the {key} of circuit {k} do not follow from seed {seed}")
    return expected
