"""A layer-fidelity circuit as played operations on the chain's physical qubits.

In time order: per step, every qubit's one-qubit Clifford, a barrier, the
layer's cz gates, a barrier; after the last step, the pairs' and lone
qubits' recoveries; then the exports' barrier and measurement of the chain
(classical bit k = chain qubit k). Every Clifford is compiled on its own by
the package's per-Clifford compile (clifford_compile), each exact by itself:
no operation merges with another step's, and the barriers keep a downstream
transpiler from merging them either. With virtual_z=True each Clifford
becomes sx/x pulses between virtual rz.
"""

from __future__ import annotations

import functools
from collections.abc import Sequence
from typing import TYPE_CHECKING

from ..clifford_compile import element_table, played_blocks
from ..export import Part, Program, program
from ..time_order import PlayedGate

if TYPE_CHECKING:
    from ..time_order import Identity
    from .design import LayerFidelityCircuit, LayerFidelityDesign

Layer = tuple[PlayedGate, ...]


def layer_fidelity_program(
    design: LayerFidelityDesign, circuit: LayerFidelityCircuit, *, identity: Identity = "drop", virtual_z: bool = False
) -> Program:
    """The one place that turns a circuit into the package's export Program:
    one block per step's one-qubit Cliffords, per cz layer and for the
    recoveries, a barrier on the whole chain between blocks."""
    chain = design.chain
    layer = design.layers[circuit.layer]
    placed = _placed(chain, identity, virtual_z)
    cz_block: tuple[Layer, ...] = (tuple(PlayedGate("cz", pair) for pair in layer.pairs),)
    blocks: list[tuple[Layer, ...]] = []
    for row in circuit.clifford_array(len(chain)).tolist():
        # A Clifford's i-th operation goes into the step's i-th layer.
        by_depth: list[list[PlayedGate]] = [[], [], []]
        for ops in map(list.__getitem__, placed, row):
            for i, op in enumerate(ops):
                by_depth[i].append(op)
        blocks.append(tuple(tuple(ops) for ops in by_depth if ops))
        blocks.append(cz_block)
    parts: list[Part] = [
        (_unit(2, rec, identity, virtual_z), pair) for rec, pair in zip(circuit.pair_recoveries, layer.pairs)
    ]
    parts += [(_unit(1, rec, identity, virtual_z), (q,)) for rec, q in zip(circuit.lone_recoveries, layer.lone)]
    blocks.append(tuple(program(parts, barriers=False).layers))
    return Program(max(chain) + 1, tuple(blocks), (tuple(sorted(chain)),), tuple(chain))


def _unit(num_qubits: int, gates: Sequence[int], identity: Identity, virtual_z: bool) -> list[list[PlayedGate]]:
    """The Clifford whose decomposition is `gates`, compiled on its own (one block)."""
    table = element_table(1 if num_qubits == 1 else 2, virtual_z)
    return played_blocks(table, [table.element_of(gates)], identity)


@functools.lru_cache(maxsize=4)
def _placed(chain: tuple[int, ...], identity: Identity, virtual_z: bool) -> list[list[tuple[PlayedGate, ...]]]:
    """[position][c]: one-qubit Clifford c compiled alone, on chain qubit `position`."""
    table = element_table(1, virtual_z)
    compiled = [[op for block in played_blocks(table, [c], identity) for op in block] for c in range(len(table))]
    if max(len(ops) for ops in compiled) > 3:
        raise AssertionError("a one-qubit Clifford compiles to at most 3 operations")
    return [[tuple(PlayedGate(op.name, (q,), op.param, op.angles) for op in ops) for ops in compiled] for q in chain]
