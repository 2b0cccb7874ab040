"""A layer-fidelity circuit as played operations on the chain's physical qubits.

In time order: per step, every qubit's one-qubit Clifford, a barrier, the
layer's two-qubit gates (each pair's in its own set's direction), a barrier; after the last step, the pairs' and lone
qubits' recoveries; then the exports' barrier and measurement of the chain
(classical bit k = chain qubit k). Every Clifford is compiled on its own by
the package's per-Clifford compile (clifford_compile), each exact by itself:
no operation merges with another step's, and the barriers keep a downstream
transpiler from merging them either. With virtual_z=True each Clifford
becomes sx/x pulses between virtual rz. Every Clifford is compiled in the
design's sets: one-qubit ones in its single-qubit family, a pair's recovery
in the pair's set.

Two builders of the same circuits: layer_fidelity_program, operation by
operation (the reference, read by tests), and layer_fidelity_coded, which
codes every operation of a chain position's Cliffords once and lays out all
steps of a circuit as one array of codes (what the exports play).
"""

from __future__ import annotations

import functools
import threading
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING

import numpy as np

from ..circuits.clifford_compile import element_table, gate_operations, played_blocks
from ..circuits.export import LAYER_END, CodedProgram, Program, QubitBlocks, program
from ..circuits.time_order import PlayedGate
from ..cliffords.set_gates import two_qubit_gate

if TYPE_CHECKING:
    from ..circuits.time_order import Identity
    from .design import LayerFidelityCircuit, LayerFidelityDesign

Layer = tuple[PlayedGate, ...]


def layer_fidelity_program(
    design: LayerFidelityDesign, circuit: LayerFidelityCircuit, *, identity: Identity = "drop", virtual_z: bool = False
) -> Program:
    """The one place that turns a circuit into the package's export Program:
    one block per step's one-qubit Cliffords, per two-qubit layer and for the
    recoveries, a barrier on the whole chain between blocks."""
    chain = design.chain
    placed = _placed(chain, design.one_qubit_gate_set, identity, virtual_z)
    cz_block: tuple[Layer, ...] = (_two_qubit_gates(design, circuit.layer),)
    blocks: list[tuple[Layer, ...]] = []
    depth = max(len(ops) for ops in placed[0])
    for row in circuit.clifford_array(len(chain)).tolist():
        # A Clifford's i-th operation goes into the step's i-th layer.
        by_depth: list[list[PlayedGate]] = [[] for _ in range(depth)]
        for ops in map(list.__getitem__, placed, row):
            for i, op in enumerate(ops):
                by_depth[i].append(op)
        blocks.append(tuple(tuple(ops) for ops in by_depth if ops))
        blocks.append(cz_block)
    blocks.append(tuple(_recovery_layers(design, circuit, identity, virtual_z)))
    return Program(max(chain) + 1, tuple(blocks), (tuple(sorted(chain)),), tuple(chain))


def _recovery_layers(
    design: LayerFidelityDesign, circuit: LayerFidelityCircuit, identity: Identity, virtual_z: bool
) -> list[Layer]:
    """The last block: every pair's and lone qubit's recovery, side by side, ending together."""
    layer = design.layers[circuit.layer]
    sets = design.pair_gate_sets[circuit.layer]
    family = design.one_qubit_gate_set
    parts: list[QubitBlocks] = [
        (_unit(2, rec, s, identity, virtual_z), pair)
        for rec, s, pair in zip(circuit.pair_recoveries, sets, layer.pairs)
    ]
    parts += [(_unit(1, rec, family, identity, virtual_z), (q,)) for rec, q in zip(circuit.lone_recoveries, layer.lone)]
    return program(parts, barriers=False).layers


# Marks a place of the layout that plays nothing (dropped before export).
_NOTHING = -2


def layer_fidelity_coded(
    design: LayerFidelityDesign, *, identity: Identity = "drop", virtual_z: bool = False
) -> list[CodedProgram]:
    """The design's circuits as layer_fidelity_program lays them out, as coded
    programs sharing one table of operations. A step is a row of codes: per
    depth (a Clifford's i-th operation) the chain positions' codes and a layer
    end (when any position plays at that depth), a barrier, the layer's
    two-qubit gates, a layer end, a barrier."""
    chain = design.chain
    width = len(chain)
    index: dict[PlayedGate, int] = {}

    def code(op: PlayedGate) -> int:
        return index.setdefault(op, len(index))

    placed = _placed(chain, design.one_qubit_gate_set, identity, virtual_z)
    # [position, Clifford, depth]: the code of that operation, or _NOTHING.
    one = np.full((width, len(placed[0]), max(len(ops) for ops in placed[0])), _NOTHING, dtype=np.int64)
    for p, compiled in enumerate(placed):
        for c, ops in enumerate(compiled):
            for depth, op in enumerate(ops):
                one[p, c, depth] = code(op)
    barrier = code(PlayedGate("barrier", tuple(sorted(chain))))
    tails = [
        np.array([barrier, *map(code, _two_qubit_gates(design, k)), LAYER_END, barrier], dtype=np.int64)
        for k in range(len(design.layers))
    ]
    positions = np.arange(width)
    placed_recovery: dict[tuple[int, tuple[int, ...]], int] = {}
    laid: list[np.ndarray] = []
    for circuit in design.circuits:
        m = circuit.length
        steps = one[positions, circuit.clifford_array(width)].transpose(0, 2, 1)  # (m, depth, position)
        ends = np.where((steps != _NOTHING).any(axis=2), LAYER_END, _NOTHING)
        rows = np.concatenate([steps, ends[:, :, None]], axis=2).reshape(m, -1)
        tail = tails[circuit.layer]
        laid_steps = np.concatenate([rows, np.broadcast_to(tail, (m, len(tail)))], axis=1).reshape(-1)
        recovery = _recovery_codes(design, circuit, identity, virtual_z, code, placed_recovery)
        codes = np.concatenate([laid_steps, np.array(recovery, dtype=np.int64)])
        laid.append(codes[codes != _NOTHING])
    operations = tuple(index)
    return [CodedProgram(max(chain) + 1, operations, codes, tuple(chain)) for codes in laid]


def _recovery_codes(
    design: LayerFidelityDesign,
    circuit: LayerFidelityCircuit,
    identity: Identity,
    virtual_z: bool,
    code: Callable[[PlayedGate], int],
    placed: dict[tuple[int, tuple[int, ...]], int],
) -> list[int]:
    """The codes of _recovery_layers (each layer's operations, then a layer
    end): every part's layers, aligned to end together, from each Clifford's
    own layers compiled once per process. placed: (relative operation, device
    qubits) -> code, shared by a design's circuits."""
    layer = design.layers[circuit.layer]
    family = design.one_qubit_gate_set
    parts: list[tuple[tuple[tuple[int, ...], ...], tuple[int, ...]]] = [
        (_unit_layers(2, tuple(rec), s, identity, virtual_z), pair)
        for rec, s, pair in zip(circuit.pair_recoveries, design.pair_gate_sets[circuit.layer], layer.pairs)
    ]
    parts += [
        (_unit_layers(1, tuple(rec), family, identity, virtual_z), (q,))
        for rec, q in zip(circuit.lone_recoveries, layer.lone)
    ]
    depth = max((len(layers) for layers, _ in parts), default=0)
    rows: list[list[int]] = [[] for _ in range(depth)]
    for layers, qs in parts:
        offset = depth - len(layers) if len(parts) > 1 else 0
        for i, ops in enumerate(layers):
            row = rows[offset + i]
            for rel in ops:
                c = placed.get((rel, qs))
                if c is None:
                    op = _RELATIVE[rel]
                    c = placed[(rel, qs)] = code(
                        PlayedGate(op.name, tuple(qs[k] for k in op.qubits), op.param, op.angles)
                    )
                row.append(c)
    return [c for row in rows for c in (*row, LAYER_END)]


# The distinct operations of compiled recoveries on their own qubits (0, 1),
# numbered once per process: a recovery's layers are numbers into it.
_RELATIVE: list[PlayedGate] = []
_RELATIVE_IDS: dict[PlayedGate, int] = {}
_RELATIVE_LOCK = threading.Lock()


def _relative_id(op: PlayedGate) -> int:
    found = _RELATIVE_IDS.get(op)
    if found is None:
        with _RELATIVE_LOCK:
            found = _RELATIVE_IDS.get(op)
            if found is None:
                _RELATIVE.append(op)
                found = _RELATIVE_IDS[op] = len(_RELATIVE) - 1
    return found


@functools.lru_cache(maxsize=1 << 16)
def _unit_layers(
    num_qubits: int, gates: tuple[int, ...], gate_set: str, identity: Identity, virtual_z: bool
) -> tuple[tuple[int, ...], ...]:
    """The layers (of _RELATIVE's numbers, on the Clifford's own qubits 0, 1)
    the exports play a recovery in: its one block of _unit as one stretch,
    each operation in the earliest layer after the last one on its qubits."""
    free: dict[int, int] = {}
    layers: list[list[int]] = []
    for op in (op for block in _unit(num_qubits, gates, gate_set, identity, virtual_z) for op in block):
        at = max((free.get(q, 0) for q in op.qubits), default=0)
        if at == len(layers):
            layers.append([])
        layers[at].append(_relative_id(op))
        for q in op.qubits:
            free[q] = at + 1
    return tuple(tuple(layer) for layer in layers)


def _two_qubit_gates(design: LayerFidelityDesign, layer: int) -> Layer:
    """The layer's two-qubit gates, each pair's as its set plays it, on the pair's physical qubits."""
    out = []
    for pair, s in zip(design.layers[layer].pairs, design.pair_gate_sets[layer]):
        (op,) = gate_operations(2, s)[two_qubit_gate(s)]
        out.append(PlayedGate(op.name, tuple(pair[q] for q in op.qubits), op.param, op.angles))
    return tuple(out)


def _unit(
    num_qubits: int, gates: Sequence[int], gate_set: str, identity: Identity, virtual_z: bool
) -> list[list[PlayedGate]]:
    """The Clifford whose decomposition (in `gate_set`) is `gates`, compiled on its own (one block)."""
    table = element_table(1 if num_qubits == 1 else 2, virtual_z, gate_set)
    return played_blocks(table, [table.element_of(gates)], identity)


@functools.lru_cache(maxsize=4)
def _placed(
    chain: tuple[int, ...], family: str, identity: Identity, virtual_z: bool
) -> list[list[tuple[PlayedGate, ...]]]:
    """[position][c]: one-qubit Clifford c of `family` compiled alone, on chain qubit `position`."""
    table = element_table(1, virtual_z, family)
    compiled = [[op for block in played_blocks(table, [c], identity) for op in block] for c in range(len(table))]
    return [[tuple(PlayedGate(op.name, (q,), op.param, op.angles) for op in ops) for ops in compiled] for q in chain]
