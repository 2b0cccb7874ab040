"""Gate lists and designs as OpenQASM 3, OpenQASM 2, Qiskit and Cirq circuits.

Every export plays its gate list in time order (see time_order) and maps the
package's qubit k to device qubit `qubits[k]` (default k). Circuits address a
register q of max(qubits) + 1 qubits; a design's circuits measure package
qubit k (of each qubit set, in set order) into classical bit k after a
barrier. Qiskit and Cirq are imported only when their export is called
(extras `qorvella[qiskit]`, `qorvella[cirq]`).
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np

from .gates import NumQubits
from .time_order import Identity, PlayedGate, played_gates

if TYPE_CHECKING:
    import cirq
    import qiskit

# A part of a circuit: (num_qubits, gate list in matrix order, device qubits).
Part = tuple[NumQubits, Sequence[int], tuple[int, ...]]


@dataclass(frozen=True)
class Program:
    """Operations on device qubits in layers (a layer's operations touch
    distinct qubits and can play together), and the measured device qubits in
    classical-bit order (empty: no measurement)."""

    width: int
    layers: tuple[tuple[PlayedGate, ...], ...]
    measured: tuple[int, ...]

    @property
    def operations(self) -> list[PlayedGate]:
        return [op for layer in self.layers for op in layer]


def device_qubits(num_qubits: int, qubits: Iterable[int] | None) -> tuple[int, ...]:
    """`qubits` checked: one distinct non-negative int (of any integer kind) per package qubit."""
    if qubits is None:
        return tuple(range(num_qubits))
    out = tuple(_device_qubit(q) for q in qubits)
    if len(out) != num_qubits or len(set(out)) != num_qubits:
        raise ValueError(f"qubits must name {num_qubits} distinct device qubits, not {out}")
    return out


def _device_qubit(q: object) -> int:
    if isinstance(q, bool) or not isinstance(q, (int, np.integer)) or q < 0:
        raise ValueError(f"a device qubit is a non-negative int, not {q!r}")
    return int(q)


def program(
    parts: Sequence[Part], *, identity: Identity = "drop", virtual_z: bool = False, measure: bool = False
) -> Program:
    """Plays the parts side by side on their disjoint device qubits. With more
    than one part, each part's layers are aligned to the end, so that all end
    together right before the measurement."""
    used = [q for _, _, qs in parts for q in qs]
    if len(set(used)) != len(used):
        raise ValueError(f"the qubit sets overlap: {[qs for _, _, qs in parts]}")
    per_part = []
    for num_qubits, gates, qs in parts:
        ops = played_gates(num_qubits, gates, identity=identity, virtual_z=virtual_z)
        physical = [PlayedGate(op.name, tuple(qs[k] for k in op.qubits), op.param) for op in ops]
        per_part.append(_layered(physical))
    depth = max((len(layers) for layers in per_part), default=0)
    layers: list[list[PlayedGate]] = [[] for _ in range(depth)]
    for part_layers in per_part:
        offset = depth - len(part_layers) if len(parts) > 1 else 0
        for i, layer in enumerate(part_layers):
            layers[offset + i].extend(layer)
    width = max(used, default=-1) + 1
    return Program(width, tuple(tuple(layer) for layer in layers), tuple(used) if measure else ())


def _layered(ops: list[PlayedGate]) -> list[list[PlayedGate]]:
    # Each operation goes into the earliest layer after the last one that
    # touched any of its qubits.
    free: dict[int, int] = {}
    layers: list[list[PlayedGate]] = []
    for op in ops:
        at = max((free.get(q, 0) for q in op.qubits), default=0)
        if at == len(layers):
            layers.append([])
        layers[at].append(op)
        for q in op.qubits:
            free[q] = at + 1
    return layers


# --- OpenQASM -------------------------------------------------------------------

_QASM_NAMES: Final = {"x": "x", "y": "y", "rx": "rx", "ry": "ry", "rz": "rz", "sx": "sx", "cz": "cz", "id": "id"}


def openqasm(prog: Program, version: int) -> str:
    """OpenQASM 3 (stdgates.inc) or 2 (qelib1.inc) text of a program."""
    if version == 3:
        lines = ["OPENQASM 3.0;", 'include "stdgates.inc";', f"qubit[{prog.width}] q;"]
        if prog.measured:
            lines.append(f"bit[{len(prog.measured)}] c;")
    else:
        lines = ["OPENQASM 2.0;", 'include "qelib1.inc";']
        if any(op.name == "sx" for op in prog.operations):
            # qelib1.inc has no sx; this is it up to a global phase.
            lines.append("gate sx a { rx(pi/2) a; }")
        lines.append(f"qreg q[{prog.width}];")
        if prog.measured:
            lines.append(f"creg c[{len(prog.measured)}];")
    for op in prog.operations:
        args = ", ".join(f"q[{q}]" for q in op.qubits)
        if op.name == "barrier":
            lines.append(f"barrier {args};")
        elif op.name == "delay":
            if version == 2:
                raise ValueError("OpenQASM 2 has no delay; use identity='id' or 'drop'")
            lines.append(f"delay[{op.param!r}ns] {args};")
        elif op.param is not None:
            lines.append(f"{_QASM_NAMES[op.name]}({_angle(op.param)}) {args};")
        else:
            lines.append(f"{_QASM_NAMES[op.name]} {args};")
    if prog.measured:
        lines.append("barrier " + ", ".join(f"q[{q}]" for q in sorted(prog.measured)) + ";")
        for bit, q in enumerate(prog.measured):
            lines.append(f"c[{bit}] = measure q[{q}];" if version == 3 else f"measure q[{q}] -> c[{bit}];")
    return "\n".join(lines) + "\n"


def _angle(x: float) -> str:
    """Multiples of pi/4 as pi expressions (exact in either version), others as the float."""
    quarters = x / (math.pi / 4)
    k = round(quarters)
    if abs(quarters - k) > 1e-12:
        return repr(x)
    g = math.gcd(k, 4)
    num, den = k // g, 4 // g
    text = "pi" if abs(num) == 1 else f"{abs(num)}*pi"
    text = ("-" if num < 0 else "") + text
    return "0" if k == 0 else text if den == 1 else f"{text}/{den}"


# --- Qiskit and Cirq ------------------------------------------------------------------


def qiskit_circuit(prog: Program, name: str | None = None) -> qiskit.QuantumCircuit:
    from qiskit import QuantumCircuit

    qc = QuantumCircuit(prog.width, len(prog.measured), name=name)
    for op in prog.operations:
        if op.name == "delay":
            qc.delay(op.param, op.qubits[0], unit="ns")
        elif op.param is not None:
            getattr(qc, op.name)(op.param, *op.qubits)
        else:
            getattr(qc, op.name)(*op.qubits)
    if prog.measured:
        qc.barrier(sorted(prog.measured))
        qc.measure(list(prog.measured), list(range(len(prog.measured))))
    return qc


def cirq_circuit(prog: Program) -> cirq.Circuit:
    import cirq

    fixed: dict[str, Any] = {"x": cirq.X, "y": cirq.Y, "sx": cirq.X**0.5, "cz": cirq.CZ, "id": cirq.I}
    turns: dict[str, Any] = {"rx": cirq.rx, "ry": cirq.ry, "rz": cirq.rz}

    def gate(op: PlayedGate) -> Any:
        if op.name in fixed:
            return fixed[op.name]
        if op.name == "delay":
            return cirq.WaitGate(cirq.Duration(nanos=op.param))
        return turns[op.name](op.param)

    # A barrier has no Cirq gate: the moments it separates stay apart.
    moments = [
        cirq.Moment(gate(op).on(*(cirq.LineQubit(q) for q in op.qubits)) for op in layer if op.name != "barrier")
        for layer in prog.layers
    ]
    if prog.measured:
        moments.append(cirq.Moment(cirq.measure(*(cirq.LineQubit(q) for q in prog.measured), key="c")))
    return cirq.Circuit(moments)


# --- the public exports of gate lists -------------------------------------------------------


def _single(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None,
    identity: Identity,
    virtual_z: bool,
    measure: bool,
) -> Program:
    part: Part = (num_qubits, [int(g) for g in gates], device_qubits(num_qubits, qubits))
    return program([part], identity=identity, virtual_z=virtual_z, measure=measure)


def to_openqasm3(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
) -> str:
    """OpenQASM 3 program that plays a gate list (matrix product, first gate
    leftmost) in time order; package qubit k on q[qubits[k]]."""
    return openqasm(_single(num_qubits, gates, qubits, identity, virtual_z, measure), 3)


def to_openqasm2(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
) -> str:
    """As to_openqasm3, in OpenQASM 2 (which has no delay)."""
    return openqasm(_single(num_qubits, gates, qubits, identity, virtual_z, measure), 2)


def to_qiskit(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
) -> qiskit.QuantumCircuit:
    """qiskit.QuantumCircuit that plays a gate list in time order (needs qiskit).
    Qiskit's qubit 0 is its least significant bit: the circuit's Operator is the
    gate list's matrix with the qubit order reversed."""
    return qiskit_circuit(_single(num_qubits, gates, qubits, identity, virtual_z, measure))


def to_cirq(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
) -> cirq.Circuit:
    """cirq.Circuit on LineQubit(qubits[k]) that plays a gate list in time order,
    single-qubit gates of different qubits in one moment where they can be (needs cirq-core)."""
    return cirq_circuit(_single(num_qubits, gates, qubits, identity, virtual_z, measure))
