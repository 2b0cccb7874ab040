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
from dataclasses import dataclass
from collections.abc import Sequence

from .gates import GateLike, NumQubits
from .group import CliffordGroup

_ORDERS = {1: 24, 2: 11520}


@dataclass(frozen=True)
class RBSequence:
    """One designed sequence: `length` random Cliffords (each followed by the
    interleaved Clifford in an interleaved design)."""

    length: int
    sample: int
    cliffords: tuple[int, ...]  # group indices in sequence order
    gates: tuple[int, ...]      # native gates of `cliffords`, concatenated
    recovery: tuple[int, ...]   # native gates of the inverse of their product

    @property
    def all_gates(self) -> tuple[int, ...]:
        """Sequence followed by recovery: multiplies to the identity up to phase."""
        return self.gates + self.recovery


@dataclass(frozen=True)
class RBDesign:
    num_qubits: NumQubits
    lengths: tuple[int, ...]
    samples: int
    seed: int
    nested: bool
    interleaved: int | None  # group index put after every random Clifford
    sequences: tuple[RBSequence, ...]  # by length (in `lengths` order), then sample

    def at_length(self, length: int) -> list[RBSequence]:
        return [s for s in self.sequences if s.length == length]


def design_indices(num_qubits: NumQubits, lengths: Sequence[int], samples: int, seed: int, *,
                   nested: bool = False, interleaved: int | None = None) -> list[list[int]]:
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
    if isinstance(samples, bool) or not isinstance(samples, int) or samples < 1:
        raise ValueError(f"samples must be a positive int, not {samples!r}")
    if isinstance(seed, bool) or not isinstance(seed, int) or seed < 0:
        raise ValueError(f"seed must be a non-negative int, not {seed!r}")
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


def design_experiment(group: CliffordGroup, lengths: Sequence[int], samples: int, seed: int, *,
                      nested: bool = False, interleaved: int | GateLike | None = None) -> RBDesign:
    """A seeded RB design with native-gate and recovery sequences.

    interleaved: the Clifford to put after every random Clifford, as a group
    index (int) or as a native gate (a name such as "CZ" or "X/2", or a
    Generator22Enum member). Other arguments as in design_indices.
    """
    target: int | None = None
    if interleaved is not None:
        if isinstance(interleaved, int) and not isinstance(interleaved, bool):
            target = interleaved
        else:
            target = group.clifford_of_gate(interleaved)
    lengths = _checked_lengths(lengths)
    index_lists = design_indices(group.num_qubits, lengths, samples, seed, nested=nested, interleaved=target)
    sequences = []
    k = 0
    for m in lengths:
        for s in range(samples):
            cliffords = index_lists[k]
            k += 1
            gates, recovery = group.rb.get_full_sequence_and_inverse_sequence(cliffords)
            sequences.append(RBSequence(m, s, tuple(cliffords), tuple(gates), tuple(recovery)))
    return RBDesign(group.num_qubits, lengths, samples, seed, nested, target, tuple(sequences))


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


def _checked_lengths(lengths: Sequence[int]) -> tuple[int, ...]:
    out = tuple(lengths)
    if not out:
        raise ValueError("lengths must not be empty")
    for m in out:
        if isinstance(m, bool) or not isinstance(m, int) or m < 0:
            raise ValueError(f"every length must be a non-negative int, not {m!r}")
    return out
