"""A layer-fidelity circuit as played operations on the chain's physical qubits.

In time order: per step, every qubit's one-qubit Clifford, a barrier, the
layer's cz gates, a barrier; after the last step, the pairs' and lone
qubits' recoveries; then the exports' barrier and measurement of the chain
(classical bit k = chain qubit k). Every step is compiled on its own: a
Clifford's gates never merge with another step's, and the barriers keep a
downstream transpiler from merging them either. With virtual_z=True each
one-qubit Clifford becomes sx/x pulses between virtual rz (as the package's
export compiles it alone).
"""

from __future__ import annotations

import functools
from typing import TYPE_CHECKING

from ..export import Part, Program, program
from ..time_order import PlayedGate
from .design import _groups

if TYPE_CHECKING:
    from ..time_order import Identity
    from .design import LayerFidelityCircuit, LayerFidelityDesign


def layer_fidelity_program(
    design: LayerFidelityDesign, circuit: LayerFidelityCircuit, *, identity: Identity = "drop", virtual_z: bool = False
) -> Program:
    """The one place that turns a circuit into the package's export Program:
    each one-qubit Clifford, cz layer and recovery compiled on its own by
    export.program, steps separated by barriers."""
    chain = design.chain
    layer = design.layers[circuit.layer]
    placed = _placed(chain, identity, virtual_z)
    barrier = (PlayedGate("barrier", tuple(sorted(chain))),)
    cz_layer = tuple(PlayedGate("cz", pair) for pair in layer.pairs)
    layers: list[tuple[PlayedGate, ...]] = []
    for row in circuit.clifford_array(len(chain)).tolist():
        # A Clifford's i-th operation goes into the step's i-th layer.
        by_depth: list[list[PlayedGate]] = [[], [], []]
        for ops in map(list.__getitem__, placed, row):
            for i, op in enumerate(ops):
                by_depth[i].append(op)
        layers.extend(tuple(ops) for ops in by_depth if ops)
        layers.append(barrier)
        layers.append(cz_layer)
        layers.append(barrier)
    parts: list[Part] = [(2, rec, pair) for rec, pair in zip(circuit.pair_recoveries, layer.pairs)]
    parts += [(1, rec, (q,)) for rec, q in zip(circuit.lone_recoveries, layer.lone)]
    layers.extend(program(parts, identity=identity, virtual_z=virtual_z).layers)
    return Program(max(chain) + 1, tuple(layers), chain)


@functools.lru_cache(maxsize=4)
def _placed(chain: tuple[int, ...], identity: Identity, virtual_z: bool) -> list[list[tuple[PlayedGate, ...]]]:
    """[position][c]: one-qubit Clifford c compiled alone, on chain qubit `position`."""
    one, _ = _groups()
    compiled = [
        program([(1, one.decomposition(c), (0,))], identity=identity, virtual_z=virtual_z).operations
        for c in range(one.order)
    ]
    if max(len(ops) for ops in compiled) > 3:
        raise AssertionError("a one-qubit Clifford compiles to at most 3 operations")
    return [[tuple(PlayedGate(op.name, (q,), op.param) for op in ops) for ops in compiled] for q in chain]
