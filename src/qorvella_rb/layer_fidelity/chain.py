"""Chains of qubits in a coupling map, and their two layers of disjoint pairs.

A chain is a simple path of physical qubits: consecutive qubits are coupled,
no qubit repeats. Its N - 1 edges split into two layers by alternation:
layer 0 holds the pairs (c0, c1), (c2, c3), ..., layer 1 the pairs
(c1, c2), (c3, c4), ...; the chain's qubits in none of a layer's pairs are
that layer's lone qubits. Every edge of the chain is in exactly one layer.
"""

from __future__ import annotations

import heapq
import math
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass

from .. import integers
from ..simulation import probability

Edge = tuple[int, int]

# Extensions the chain search may try in all before it gives up (see find_chain).
DEFAULT_BUDGET = 200_000


@dataclass(frozen=True)
class Layer:
    """One layer of a chain: disjoint pairs of physical qubits, each played as
    one two-qubit gate (the pair's first qubit is the two-qubit Cliffords'
    qubit 0), and the chain's other qubits, which get one-qubit Cliffords
    only. Both in chain order."""

    pairs: tuple[Edge, ...]
    lone: tuple[int, ...]

    @property
    def qubits(self) -> tuple[int, ...]:
        return tuple(q for pair in self.pairs for q in pair) + self.lone


def qubit(q: object, what: str = "a physical qubit") -> int:
    """`q` as a Python int, by the package's rule for physical qubits."""
    return integers.physical_qubit(q, what)


def checked_chain(chain: Iterable[int]) -> tuple[int, ...]:
    """A chain given by a user: at least two distinct physical qubits."""
    if isinstance(chain, (str, bytes)):
        raise ValueError("a chain is a sequence of physical qubits, not a string")
    out = tuple(qubit(q, "every qubit of a chain") for q in chain)
    if len(out) < 2:
        raise ValueError(f"a chain needs at least 2 qubits, not {len(out)}")
    if len(set(out)) != len(out):
        raise ValueError(f"a chain holds every qubit once: {out} repeats one")
    return out


def chain_layers(chain: Sequence[int]) -> tuple[Layer, ...]:
    """The chain's two layers of alternate edges (one layer for a 2-qubit chain)."""
    c = checked_chain(chain)
    out = []
    for start in (0, 1):
        pairs = tuple((c[i], c[i + 1]) for i in range(start, len(c) - 1, 2))
        if pairs:
            out.append(_layer(c, pairs))
    return tuple(out)


def checked_layers(chain: Sequence[int], layers: Iterable[Iterable[Sequence[int]]]) -> tuple[Layer, ...]:
    """Layers given by a user, as lists of pairs of the chain's qubits: each
    layer needs at least one pair, and its pairs may not share a qubit."""
    c = checked_chain(chain)
    on_chain = set(c)
    out = []
    for k, given in enumerate(layers):
        pairs: list[Edge] = []
        for pair in given:
            p = tuple(qubit(q, "every qubit of a pair") for q in pair)
            if len(p) != 2 or p[0] == p[1]:
                raise ValueError(f"layer {k}: a pair is two distinct qubits, not {p}")
            off = [q for q in p if q not in on_chain]
            if off:
                raise ValueError(f"layer {k}: pair {p} has qubit {off[0]}, which is not on the chain {c}")
            pairs.append((p[0], p[1]))
        if not pairs:
            raise ValueError(f"layer {k} has no pair: every layer needs at least one two-qubit gate")
        used = [q for p in pairs for q in p]
        shared = sorted({q for q in used if used.count(q) > 1})
        if shared:
            raise ValueError(f"layer {k}: pairs {pairs} overlap on qubit {shared[0]}; a layer's pairs are disjoint")
        out.append(_layer(c, tuple(pairs)))
    if not out:
        raise ValueError("layers must hold at least one layer")
    return tuple(out)


def _layer(chain: tuple[int, ...], pairs: tuple[Edge, ...]) -> Layer:
    paired = {q for p in pairs for q in p}
    return Layer(pairs, tuple(q for q in chain if q not in paired))


def find_chain(
    edges: Iterable[Sequence[int]],
    n: int,
    edge_errors: Mapping[tuple[int, int], float] | Sequence[float] | None = None,
    *,
    budget: int = DEFAULT_BUDGET,
) -> list[int]:
    """A chain of `n` physical qubits in a coupling map: a simple path.

    edges: the coupled pairs (either direction; a directed map may list both).
    edge_errors: optional error of each edge in [0, 1], as a mapping from an
    edge (either direction) or a sequence aligned with `edges`; the search then
    prefers chains of low error.

    The search is a depth-first search over simple paths from every start
    qubit, trying at each step the neighbour of lowest error (without errors,
    the one with the fewest free neighbours, which keeps it from walling
    itself in). Guarantees: the returned list is a chain of the map; if the
    search ends within `budget` extensions, it has seen every simple path it
    needed to, so it finds a chain whenever one exists. Among the first chain
    found from each start qubit it returns the one of lowest total
    -log(1 - error); it is not promised to be the best chain of the map.

    Raises ValueError when no chain exists (proved: no connected part has n
    qubits, or the search was exhaustive), or when the budget ran out first
    (then the message says so; a larger budget may find one).
    """
    n = integers.integer(n, "n")
    budget = integers.count(budget, "budget", 1)
    if n < 2:
        raise ValueError(f"a chain needs at least 2 qubits, not n = {n}")
    edge_list = [tuple(qubit(q, "every qubit of an edge") for q in e) for e in edges]
    for e in edge_list:
        if len(e) != 2 or e[0] == e[1]:
            raise ValueError(f"an edge is two distinct qubits, not {e}")
    cost = _edge_costs(edge_list, edge_errors)
    neighbours: dict[int, set[int]] = {}
    for a, b in edge_list:
        neighbours.setdefault(a, set()).add(b)
        neighbours.setdefault(b, set()).add(a)
    largest = max((len(c) for c in _components(neighbours)), default=0)
    if largest < n:
        raise ValueError(f"the coupling map has no chain of {n} qubits: its largest connected part has {largest}")
    weighted = edge_errors is not None
    # Ends of lines first: a chain that starts at a qubit of one neighbour wastes none.
    starts = sorted(neighbours, key=lambda q: (len(neighbours[q]), q))
    onward = {q: len(rs) for q, rs in neighbours.items()}  # shared by every start's search, which restores it
    best: tuple[float, list[int]] | None = None
    spent = 0
    exhausted = True
    for start in starts:
        path, used, ran_out = _path_from(start, n, neighbours, cost, weighted, budget - spent, onward)
        spent += used
        if path is not None:
            total = sum(cost[_key(a, b)] for a, b in zip(path, path[1:]))
            if best is None or total < best[0]:
                best = (total, path)
            if not weighted:
                break  # without errors every chain is as good as another
        if ran_out:
            exhausted = False
            break
    if best is not None:
        return best[1]
    if exhausted:
        raise ValueError(f"the coupling map has no chain of {n} qubits (searched every simple path)")
    raise ValueError(f"found no chain of {n} qubits within {budget} search steps; one may exist: pass a larger budget")


def _key(a: int, b: int) -> Edge:
    return (a, b) if a < b else (b, a)


def _edge_costs(
    edges: list[tuple[int, ...]], errors: Mapping[tuple[int, int], float] | Sequence[float] | None
) -> dict[Edge, float]:
    """-log(1 - error) of every edge: a chain's total is -log of its edges' product of fidelities."""
    keys = [_key(e[0], e[1]) for e in edges]
    if errors is None:
        return {k: 0.0 for k in keys}
    if isinstance(errors, Mapping):
        given = {_key(qubit(a), qubit(b)): v for (a, b), v in errors.items()}
        missing = [k for k in keys if k not in given]
        if missing:
            raise ValueError(f"edge_errors has no error for edge {missing[0]}")
        values = [given[k] for k in keys]
    else:
        values = list(errors)
        if len(values) != len(keys):
            raise ValueError(f"edge_errors holds {len(values)} errors for {len(keys)} edges")
    out: dict[Edge, float] = {}
    for k, v in zip(keys, values):
        error = probability(v, f"the error of edge {k}")
        if error == 1.0:
            raise ValueError(f"the error of edge {k} must be below 1 (a chain through it never survives)")
        out[k] = min(out.get(k, math.inf), -math.log1p(-error))
    return out


def _components(neighbours: dict[int, set[int]]) -> list[set[int]]:
    seen: set[int] = set()
    out = []
    for q in neighbours:
        if q in seen:
            continue
        part, todo = {q}, [q]
        while todo:
            for r in neighbours[todo.pop()]:
                if r not in part:
                    part.add(r)
                    todo.append(r)
        seen |= part
        out.append(part)
    return out


def _path_from(
    start: int,
    n: int,
    neighbours: dict[int, set[int]],
    cost: dict[Edge, float],
    weighted: bool,
    budget: int,
    onward: dict[int, int],
) -> tuple[list[int] | None, int, bool]:
    """(first path of n qubits from `start`, extensions used, whether the budget ran out).

    onward: each qubit's number of neighbours off the path, kept as the path
    grows and shrinks (and given back as it came), so ordering a qubit's
    neighbours never looks at theirs: an extension costs O(degree log
    degree), and the budget bounds the whole search."""
    path: list[int] = []
    on_path: set[int] = set()

    def enter(q: int) -> None:
        path.append(q)
        on_path.add(q)
        for r in neighbours[q]:
            onward[r] -= 1

    def leave() -> None:
        q = path.pop()
        on_path.discard(q)
        for r in neighbours[q]:
            onward[r] += 1

    def order(q: int) -> Iterator[int]:
        # The path is the same whenever this is resumed (depth first), so the
        # keys taken at the first step hold for every later one. A heap pops
        # them in sorted order, paying only for the neighbours tried.
        free = [r for r in neighbours[q] if r not in on_path]
        keys = [(cost[_key(q, r)] if weighted else 0.0, onward[r], r) for r in free]
        heapq.heapify(keys)
        while keys:
            yield heapq.heappop(keys)[-1]

    enter(start)
    stack = [order(start)]
    used = 0
    try:
        while stack:
            if len(path) == n:
                return list(path), used, False
            nxt = next(stack[-1], None)
            if nxt is None:
                stack.pop()
                leave()
                continue
            if used >= budget:
                return None, used, True
            used += 1
            enter(nxt)
            stack.append(order(nxt))
        return None, used, False
    finally:
        while path:
            leave()
