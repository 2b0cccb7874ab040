"""A mirror circuit as played operations on the design's device qubits.

In time order: each one-qubit layer (every qubit's Clifford compiled on its
own by the package's per-Clifford compile, clifford_compile, in the design's
single-qubit family), a barrier, the two-qubit layer's gates (in the reverse
half each pair's inverse of the gate, reverse_operations), a barrier, ...,
the last one-qubit layer; then the exports' barrier and measurement
(classical bit k = qubits[k]). The barriers keep a transpiler from merging
gates of two layers. With virtual_z=True each Clifford becomes sx/x pulses
between virtual rz, its frames played at its end (each Clifford on its own).

The operations of every qubit's 24 Cliffords are coded once and a circuit is
laid out as one array of codes (what the exports play).
"""

from __future__ import annotations

import functools
from typing import TYPE_CHECKING

import numpy as np

from ..circuits.clifford_compile import PULSES, element_table, gate_operations, played_blocks
from ..circuits.export import LAYER_END, CodedProgram
from ..circuits.time_order import PlayedGate
from .gates import one_qubit_set, self_inverse, two_qubit_gate

if TYPE_CHECKING:
    from ..circuits.time_order import Identity
    from .design import MirrorDesign

_NOTHING = -2


@functools.cache
def compiled_cliffords(family: str, virtual_z: bool, identity: Identity = "drop") -> tuple[tuple[PlayedGate, ...], ...]:
    """[c]: one-qubit Clifford c compiled alone on package qubit 0, in time order."""
    table = element_table(1, virtual_z, family)
    return tuple(tuple(op for block in played_blocks(table, [c], identity) for op in block) for c in range(len(table)))


@functools.cache
def gate_operation(gate_set: str) -> PlayedGate:
    """The operation that plays the set's two-qubit gate on package qubits (its angle included)."""
    from ..cliffords.set_gates import set_gates

    return gate_operations(2, gate_set)[set_gates(2, gate_set).index(two_qubit_gate(gate_set))][0]


@functools.cache
def reverse_operations(gate_set: str, virtual_z: bool, identity: Identity = "drop") -> tuple[PlayedGate, ...]:
    """What undoes the set's two-qubit gate on a pair (package qubits 0, 1), in
    time order: the gate itself when it is its own inverse, else the inverse
    Clifford compiled on its own in the set's gates (iswap: the iswap between
    virtual rz(pi); rxx: with x pulses)."""
    if self_inverse(gate_set):
        return (gate_operation(gate_set),)
    from ..cliffords.group import CliffordGroup
    from ..cliffords.set_gates import set_gates

    gate = two_qubit_gate(gate_set)

    group = CliffordGroup(2, gate_set=gate_set)
    inverse = group.inverse(group.clifford_of_gates([set_gates(2, gate_set).index(gate)]))
    table = element_table(2, virtual_z, gate_set)
    return tuple(op for block in played_blocks(table, [inverse], identity) for op in block)


def pulses_per_clifford(family: str, virtual_z: bool) -> tuple[int, ...]:
    """[c]: the physical pulses one-qubit Clifford c plays (rz is virtual)."""
    return tuple(sum(op.name in PULSES for op in ops) for ops in compiled_cliffords(family, virtual_z))


def mirror_coded(design: MirrorDesign, *, identity: Identity = "drop", virtual_z: bool = False) -> list[CodedProgram]:
    """The design's circuits as coded programs sharing one table of operations."""
    qubits = design.qubits
    n = len(qubits)
    index: dict[PlayedGate, int] = {}

    def code(op: PlayedGate) -> int:
        return index.setdefault(op, len(index))

    compiled = compiled_cliffords(one_qubit_set(design.gate_set), bool(virtual_z), identity)
    depth = max(1, max(len(ops) for ops in compiled))
    # [position, Clifford, i]: the code of the Clifford's i-th operation there, or _NOTHING.
    one = np.full((n, len(compiled), depth), _NOTHING, dtype=np.int64)
    for p, q in enumerate(qubits):
        for c, ops in enumerate(compiled):
            for i, op in enumerate(ops):
                one[p, c, i] = code(PlayedGate(op.name, (q,), op.param, op.angles))
    barrier = code(PlayedGate("barrier", tuple(sorted(qubits))))
    gate = gate_operation(design.gate_set)
    pair_codes = np.array(
        [code(PlayedGate(gate.name, tuple(pair[k] for k in gate.qubits), gate.param)) for pair in design.pairs],
        dtype=np.int64,
    )
    # [pair, i]: the code of the i-th operation of the pair's inverse.
    undo = reverse_operations(design.gate_set, bool(virtual_z), identity)
    undo_codes = np.array(
        [
            [code(PlayedGate(op.name, tuple(pair[k] for k in op.qubits), op.param, op.angles)) for op in undo]
            for pair in design.pairs
        ],
        dtype=np.int64,
    ).reshape(len(design.pairs), len(undo))
    positions = np.arange(n)
    out = []
    for circuit in design.circuits:
        steps = one[positions, circuit.clifford_array(n)].transpose(0, 2, 1)  # (layer, i, position)
        ends = np.where((steps != _NOTHING).any(axis=2), LAYER_END, _NOTHING)
        rows = np.concatenate([steps, ends[:, :, None]], axis=2).reshape(circuit.depth + 1, -1)
        parts = [rows[0]]
        for k, layer in enumerate(circuit.two_qubit_layers()):
            if layer and k < circuit.depth // 2:
                parts.append(np.array([barrier, *pair_codes[list(layer)].tolist(), LAYER_END, barrier]))
            elif layer:
                # The pairs' i-th operations together, one layer per i (the pairs are disjoint).
                by_step = undo_codes[list(layer)].T
                laid = np.concatenate([by_step, np.full((len(undo), 1), LAYER_END)], axis=1).reshape(-1)
                parts.append(np.concatenate([[barrier], laid, [barrier]]))
            else:
                parts.append(np.array([barrier]))
            parts.append(rows[k + 1])
        codes = np.concatenate(parts)
        out.append(codes[codes != _NOTHING])
    operations = tuple(index)
    return [CodedProgram(max(qubits) + 1, operations, codes, qubits) for codes in out]
