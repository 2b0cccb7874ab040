"""Gate lists and designs as OpenQASM 3, OpenQASM 2, Qiskit and Cirq circuits.

Every export plays in time order (see time_order) what clifford_compile
says each unit plays, and maps the package's qubit k to device qubit
`qubits[k]` (default k). Circuits address a register q of max(qubits) + 1
qubits; a design's circuits measure package qubit k (of each qubit set, in
set order) into classical bit k after a barrier.

A design's circuits put a barrier between consecutive Cliffords (Qiskit's
barrier, OpenQASM's `barrier`), as Qiskit Experiments does, so that no
transpiler downstream merges pulses of two Cliffords either. Cirq has no
barrier: each Clifford gets moments of its own, which Cirq keeps as they
are, and every operation carries the tag CLIFFORD_TAG. Cirq's transformers
(merge_single_qubit_gates_to_phxz, optimize_for_target_gateset, eject_z,
...) do merge across moments unless told to leave tagged operations alone:
pass context=cirq.TransformerContext(tags_to_ignore=(CLIFFORD_TAG,)).
A plain gate list knows no Cliffords: each listed gate plays on its own
(nothing is merged across listed gates) and no barrier is put.
Qiskit and Cirq are imported only when their export is called (extras
`qorvella[qiskit]`, `qorvella[cirq]`).

One circuit form, one renderer per back end. Every protocol lays out its
circuits as CodedPrograms: codes into a table of distinct operations on
device qubits, layers ended by LAYER_END, barriers as operations, and the
measured qubits. A design's units are coded by unit_programs (each unit
once per Z frame on entry, see clifford_compile.FramePlayer), one part or
several side by side on disjoint qubits, as `program` lays out blocks of
operations (and `coded` codes them); layer fidelity and mirror RB code
their layers themselves. openqasm_coded, qiskit_coded
and cirq_coded render any of them, each distinct operation once, and
`rendered` names them and stamps them with the design's facts (Exports
gives every design its four export methods from that).
"""

from __future__ import annotations

import functools
import math
from collections.abc import Callable, Collection, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final, Literal

import numpy as np
import numpy.typing as npt

from .. import integers
from ..cliffords.gates import NumQubits
from ..cliffords.qubits import checked_qubits
from .clifford_compile import FramePlayer, PlayTable, gate_table, op_matrix
from .time_order import Identity, PlayedGate, check_identity, checked_gates

if TYPE_CHECKING:
    import cirq
    import qiskit

    from ..design.facts import ExperimentFacts

# A part of a circuit: blocks of operations on package qubits (one block per
# Clifford, in time order) and the device qubits that play package qubits 0, 1, ...
QubitBlocks = tuple[Sequence[Sequence[PlayedGate]], tuple[int, ...]]
CLIFFORD_TAG: Final = "qorvella_rb: one Clifford"

Layer = tuple[PlayedGate, ...]


@dataclass(frozen=True)
class Program:
    """Operations on device qubits in blocks (one per Clifford, in time order),
    each block in layers (a layer's operations touch distinct qubits and can
    play together); `barriers`: the device qubits of each barrier put between
    consecutive blocks (empty: no barrier); the measured device qubits in
    classical-bit order (empty: no measurement)."""

    width: int
    blocks: tuple[tuple[Layer, ...], ...]
    barriers: tuple[tuple[int, ...], ...]
    measured: tuple[int, ...]

    @property
    def layers(self) -> list[Layer]:
        return [layer for block in self.blocks for layer in block]

    @property
    def operations(self) -> list[PlayedGate]:
        return [op for block in self.blocks for layer in block for op in layer]


def device_qubits(num_qubits: int, qubits: Iterable[int] | None) -> tuple[int, ...]:
    """`qubits` checked: one distinct non-negative int (of any integer kind) per package qubit."""
    if qubits is None:
        return tuple(range(num_qubits))
    out = tuple(_device_qubit(q) for q in qubits)
    if len(out) != num_qubits or len(set(out)) != num_qubits:
        raise ValueError(f"qubits must name {num_qubits} distinct device qubits, not {out}")
    return out


def _device_qubit(q: object) -> int:
    return integers.physical_qubit(q, "a device qubit")
    return int(q)


def program(parts: Sequence[QubitBlocks], *, barriers: bool, measure: bool = False) -> Program:
    """Plays the parts side by side on their disjoint device qubits, block k of
    every part together. With barriers, a barrier on each part's qubits
    between its blocks; without, each part's blocks are one stretch of
    layers. With more than one part, each part's layers are aligned to the
    end of their block, so that all end together right before the
    measurement."""
    used = [q for _, qs in parts for q in qs]
    if len(set(used)) != len(used):
        raise ValueError(f"the qubit sets overlap: {[qs for _, qs in parts]}")
    per_part: list[list[list[list[PlayedGate]]]] = []
    for blocks, qs in parts:
        device = [
            [PlayedGate(op.name, tuple(qs[k] for k in op.qubits), op.param, op.angles) for op in b] for b in blocks
        ]
        if not barriers:
            device = [[op for b in device for op in b]]
        per_part.append([_layered(b) for b in device])
    count = max((len(p) for p in per_part), default=0)
    out_blocks = []
    for k in range(count):
        # Fewer blocks than the others: the part starts later.
        chosen = [p[k - (count - len(p))] if k >= count - len(p) else [] for p in per_part]
        depth = max((len(layers) for layers in chosen), default=0)
        layers: list[list[PlayedGate]] = [[] for _ in range(depth)]
        for part_layers in chosen:
            offset = depth - len(part_layers) if len(parts) > 1 else 0
            for i, layer in enumerate(part_layers):
                layers[offset + i].extend(layer)
        out_blocks.append(tuple(tuple(layer) for layer in layers))
    width = max(used, default=-1) + 1
    return Program(
        width,
        tuple(out_blocks),
        tuple(qs for _, qs in parts) if barriers else (),
        tuple(used) if measure else (),
    )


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


# --- a program as codes: each distinct operation rendered once -------------------------

# The code that ends a layer (a Cirq moment); codes >= 0 are operations.
LAYER_END: Final = -1


@dataclass(frozen=True, eq=False)
class CodedProgram:
    """A Program as codes into its distinct operations: `codes` plays, in time
    order, `operations[code]` for each code >= 0 and ends a layer at each
    LAYER_END. A barrier is an operation named "barrier", coded after a
    layer's end and before the next layer's first operation. The exports
    render each distinct operation once and a program by look-ups; programs
    may share one `operations` tuple (rendered once for all of them)."""

    width: int
    operations: tuple[PlayedGate, ...]
    codes: npt.NDArray[np.int64]
    measured: tuple[int, ...]


def coded(prog: Program) -> CodedProgram:
    """The program as codes (the barriers between its blocks coded before each next block)."""
    index: dict[PlayedGate, int] = {}
    barriers = [index.setdefault(PlayedGate("barrier", qs), len(index)) for qs in prog.barriers]
    codes: list[int] = []
    for k, block in enumerate(prog.blocks):
        if k:
            codes.extend(barriers)
        for layer in block:
            codes.extend([index.setdefault(op, len(index)) for op in layer])
            codes.append(LAYER_END)
    return CodedProgram(prog.width, tuple(index), np.array(codes, dtype=np.int64), prog.measured)


class _Rendered:
    """The operations of coded programs rendered on first use, as an object
    array indexed by code (LAYER_END indexes its last entry, `end`)."""

    def __init__(self, render: Callable[[PlayedGate], Any], end: Any) -> None:
        self.render = render
        self.end = end
        self.operations: tuple[PlayedGate, ...] | None = None
        self.table: npt.NDArray[np.object_] = np.empty(0, dtype=object)
        self.done: npt.NDArray[np.bool_] = np.zeros(0, dtype=bool)

    def of(self, prog: CodedProgram) -> tuple[npt.NDArray[np.object_], list[int]]:
        """The table for the program's operations, and the operations it uses."""
        if prog.operations is not self.operations:
            self.operations = prog.operations
            self.table = np.empty(len(prog.operations) + 1, dtype=object)
            self.table[-1] = self.end
            self.done = np.zeros(len(prog.operations) + 1, dtype=bool)
            self.done[-1] = True
        used = np.unique(prog.codes[prog.codes >= 0])
        for c in used[~self.done[used]].tolist():
            self.table[c] = self.render(prog.operations[c])
            self.done[c] = True
        return self.table, used.tolist()


# --- OpenQASM -------------------------------------------------------------------


def openqasm(prog: Program, version: int) -> str:
    """OpenQASM 3 (stdgates.inc) or 2 (qelib1.inc) text of a program, with a
    definition of each gate it plays that the include lacks."""
    return openqasm_coded([coded(prog)], version)[0]


def openqasm_coded(progs: Iterable[CodedProgram], version: int, comments: Sequence[str] | None = None) -> list[str]:
    """OpenQASM text of each coded program, each distinct operation's line made
    once; comments[k], when given, is program k's second line."""
    rendered = _Rendered(lambda op: _qasm_op(op, version), "")
    out = []
    for k, prog in enumerate(progs):
        lines, used = rendered.of(prog)
        header = _qasm_header(prog.width, len(prog.measured), version, {prog.operations[c].name for c in used})
        if comments is not None:
            header.insert(1, comments[k])
        body = "".join(lines[prog.codes[prog.codes >= 0]].tolist())
        out.append("\n".join(header) + "\n" + body + _qasm_measure(prog.measured, version))
    return out


# The gates the includes lack (stdgates.inc; the original qelib1.inc, which
# has no sx either), each defined exactly or up to a global phase: ecr =
# x_a · exp(-iπ/4 Z_a X_b), iswap as Qiskit defines it, rzz and rxx through cx;
# u's parameters are named in their order (an importer may sort them by name).
_QASM3_DEFINITIONS: Final = {
    "ecr": "gate ecr a, b { s a; sx b; cx a, b; x a; }",
    "iswap": "gate iswap a, b { s a; s b; h a; cx a, b; cx b, a; h b; }",
    "rzz": "gate rzz(t) a, b { cx a, b; rz(t) b; cx a, b; }",
    "rxx": "gate rxx(t) a, b { h a; h b; cx a, b; rz(t) b; cx a, b; h a; h b; }",
    "u": "gate u(t0, t1, t2) a { U(t0, t1, t2) a; }",
}
_QASM2_DEFINITIONS: Final = {
    "sx": "gate sx a { rx(pi/2) a; }",
    "ecr": "gate ecr a, b { s a; rx(pi/2) b; cx a, b; x a; }",
    "iswap": "gate iswap a, b { s a; s b; h a; cx a, b; cx b, a; h b; }",
    "rzz": "gate rzz(t) a, b { cx a, b; rz(t) b; cx a, b; }",
    "rxx": "gate rxx(t) a, b { h a; h b; cx a, b; rz(t) b; cx a, b; h a; h b; }",
    "u": "gate u(t0, t1, t2) a { U(t0, t1, t2) a; }",
}


def _qasm_header(width: int, bits: int, version: int, used: Collection[str]) -> list[str]:
    """The header of a program that plays the operations named `used`."""
    if version == 3:
        lines = ["OPENQASM 3.0;", 'include "stdgates.inc";']
        lines.extend(text for name, text in _QASM3_DEFINITIONS.items() if name in used)
        lines.append(f"qubit[{width}] q;")
        if bits:
            lines.append(f"bit[{bits}] c;")
        return lines
    lines = ["OPENQASM 2.0;", 'include "qelib1.inc";']
    lines.extend(text for name, text in _QASM2_DEFINITIONS.items() if name in used)
    lines.append(f"qreg q[{width}];")
    if bits:
        lines.append(f"creg c[{bits}];")
    return lines


def _qasm_barrier(qubits: Sequence[int], names: Sequence[str] | None = None) -> str:
    return "barrier " + ", ".join(f"q[{q}]" if names is None else names[q] for q in qubits) + ";\n"


def _qasm_op(op: PlayedGate, version: int, names: Sequence[str] | None = None) -> str:
    args = ", ".join(f"q[{q}]" if names is None else names[q] for q in op.qubits)
    if op.name == "delay":
        if version == 2:
            raise ValueError("OpenQASM 2 has no delay; use identity='id' or 'drop'")
        return f"delay[{op.param!r}ns] {args};\n"
    if op.param is not None:
        return f"{op.name}({_angle(op.param)}) {args};\n"
    if op.angles:
        return f"{op.name}({', '.join(map(_angle, op.angles))}) {args};\n"
    return f"{op.name} {args};\n"


def _qasm_measure(measured: Sequence[int], version: int) -> str:
    if not measured:
        return ""
    lines = [_qasm_barrier(sorted(measured))]
    for bit, q in enumerate(measured):
        lines.append(f"c[{bit}] = measure q[{q}];\n" if version == 3 else f"measure q[{q}] -> c[{bit}];\n")
    return "".join(lines)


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
    return qiskit_coded([coded(prog)], [name])[0]


def qiskit_coded(
    progs: Sequence[CodedProgram],
    names: Sequence[str | None],
    metadata: Sequence[dict[str, Any]] | None = None,
) -> list[qiskit.QuantumCircuit]:
    """qiskit.QuantumCircuit of each coded program: each distinct operation made
    once (by QuantumCircuit's own methods, on a scratch circuit with the same
    registers), then appended without Qiskit's per-call checks (they held when
    it was made)."""
    from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister

    def play(qc: QuantumCircuit, op: PlayedGate) -> None:
        if op.name == "delay":
            qc.delay(op.param, op.qubits[0], unit="ns")
        elif op.angles:
            getattr(qc, op.name)(*op.angles, *op.qubits)
        elif op.param is not None:
            getattr(qc, op.name)(op.param, *op.qubits)
        else:
            getattr(qc, op.name)(*op.qubits)

    made: dict[tuple[int, tuple[int, ...]], tuple[list[Any], _Rendered, list[Any]]] = {}
    out = []
    for k, (prog, name) in enumerate(zip(progs, names)):
        shape = (prog.width, prog.measured)
        if shape not in made:
            regs: list[Any] = [QuantumRegister(prog.width, "q")]
            if prog.measured:
                regs.append(ClassicalRegister(len(prog.measured), "c"))
            scratch = QuantumCircuit(*regs)

            def render(op: PlayedGate, scratch: QuantumCircuit = scratch) -> Any:
                play(scratch, op)
                return scratch.data[-1]

            tail: list[Any] = []
            if prog.measured:
                before = len(scratch.data)
                scratch.barrier(sorted(prog.measured))
                scratch.measure(list(prog.measured), list(range(len(prog.measured))))
                tail = list(scratch.data[before:])
            made[shape] = (regs, _Rendered(render, None), tail)
        regs, rendered, tail = made[shape]
        table, _ = rendered.of(prog)
        qc = QuantumCircuit(*regs, name=name, metadata=None if metadata is None else metadata[k])
        # Made by QuantumCircuit's own methods on the same registers: the
        # instructions go in without the checks of each call.
        data = table[prog.codes[prog.codes >= 0]].tolist()
        data.extend(tail)
        qc._data.extend(data)
        out.append(qc)
    return out


def cirq_circuit(prog: Program) -> cirq.Circuit:
    return cirq_coded([coded(prog)])[0]


def cirq_coded(progs: Iterable[CodedProgram], tags: Sequence[str] | None = None) -> list[cirq.Circuit]:
    """cirq.Circuit of each coded program: a Moment per layer, each distinct
    operation (and each distinct layer) made once; tags[k], when given, tags circuit k."""
    import cirq

    gate = _cirq_gate

    # A barrier has no Cirq gate: the moments it separates stay apart.
    def render(op: PlayedGate) -> Any:
        if op.name == "barrier":
            return None
        return gate(op).on(*(cirq.LineQubit(q) for q in op.qubits)).with_tags(CLIFFORD_TAG)

    rendered = _Rendered(render, None)
    # Moments by their codes: a layer played again is the same Moment.
    moments_of: dict[tuple[int, ...], Any] = {}
    out = []
    for k, prog in enumerate(progs):
        if prog.operations is not rendered.operations:
            moments_of = {}
        table, used = rendered.of(prog)
        barrier = np.zeros(len(table), dtype=bool)
        barrier[used] = [prog.operations[c].name == "barrier" for c in used]
        codes = prog.codes[~barrier[prog.codes]]
        ops = table[codes].tolist()
        listed = codes.tolist()
        moments: list[Any] = []
        start = 0
        for end in np.flatnonzero(codes == LAYER_END).tolist():
            key = tuple(listed[start:end])
            moment = moments_of.get(key)
            if moment is None:
                moment = moments_of[key] = cirq.Moment(*ops[start:end], _flatten_contents=False)
            moments.append(moment)
            start = end + 1
        if prog.measured:
            moments.append(cirq.Moment(cirq.measure(*(cirq.LineQubit(q) for q in prog.measured), key="c")))
        out.append(_tagged_circuit(moments, None if tags is None else tags[k]))
    return out


def _tagged_circuit(moments: list[Any], tag: str | None) -> cirq.Circuit:
    import cirq

    if tag is None:
        return cirq.Circuit.from_moments(*moments)
    try:
        return cirq.Circuit.from_moments(*moments, tags=(tag,))
    except TypeError:  # a Cirq without circuit tags (1.5 and older): the circuit untagged
        return cirq.Circuit.from_moments(*moments)


def _cirq_gate(op: PlayedGate) -> Any:
    """The Cirq gate of a played operation (on package qubits in order: Cirq's
    first qubit is the more significant, as the package's qubit 0)."""
    import cirq

    name, param = op.name, op.param
    fixed = _cirq_fixed()
    if name in fixed:
        return fixed[name]
    if name == "delay":
        return cirq.WaitGate(cirq.Duration(nanos=param))
    if name == "u":
        return cirq.PhasedXZGate.from_matrix(op_matrix("u", None, op.angles))
    assert param is not None
    if name == "rzz":  # exp(-i θ/2 Z⊗Z), exactly
        return cirq.ZZPowGate(exponent=param / math.pi, global_shift=-0.5)
    if name == "rxx":
        return cirq.XXPowGate(exponent=param / math.pi, global_shift=-0.5)
    return {"rx": cirq.rx, "ry": cirq.ry, "rz": cirq.rz}[name](param)


@functools.cache
def _cirq_fixed() -> dict[str, Any]:
    import cirq

    from ..cliffords.set_gates import set_gates

    # ECR has no Cirq gate: its unitary (qubit 0 first, as Cirq orders them).
    ecr = next(g.unitary for g in set_gates(2, "ecr+sx") if g.operation == "ecr")
    return {
        "x": cirq.X,
        "y": cirq.Y,
        "sx": cirq.X**0.5,
        "cz": cirq.CZ,
        "id": cirq.I,
        "cx": cirq.CNOT,
        "iswap": cirq.ISWAP,
        "ecr": cirq.MatrixGate(np.array(ecr), name="ecr"),
    }


# --- units of a table as coded programs ------------------------------------------------


class _UnitCodes:
    """Units of compile tables as codes of operations on device qubits, one
    part per (table, device qubits): each unit, as the part's FramePlayer
    plays it entered with each frame code, laid out in layers once; a
    sequence of units is then a few look-ups per unit."""

    def __init__(self, parts: tuple[tuple[PlayTable, tuple[int, ...]], ...], identity: Identity) -> None:
        self.players = [FramePlayer(table, identity) for table, _ in parts]
        self.qubits = [qs for _, qs in parts]
        self.operations: list[PlayedGate] = []
        self._index: dict[PlayedGate, int] = {}
        self._lock = parts[0][0].lock
        # By unit * codes + frame code on entry, per part.
        self._codes = [4**table.num_qubits for table, _ in parts]
        self._laid: list[dict[int, tuple[tuple[tuple[int, ...], ...], int]]] = [{} for _ in parts]
        self._flat: dict[int, tuple[tuple[int, ...], int]] = {}
        self.barriers = tuple(self._code(PlayedGate("barrier", qs)) for qs in self.qubits)

    def _code(self, op: PlayedGate) -> int:
        found = self._index.get(op)
        if found is None:
            # Under the lock: the index and the list grow together.
            with self._lock:
                found = self._index.get(op)
                if found is None:
                    found = self._index[op] = len(self.operations)
                    self.operations.append(op)
        return found

    def _layers(self, part: int, ops: Sequence[PlayedGate]) -> tuple[tuple[int, ...], ...]:
        qs = self.qubits[part]
        device = [PlayedGate(op.name, tuple(qs[k] for k in op.qubits), op.param, op.angles) for op in ops]
        return tuple(tuple(map(self._code, layer)) for layer in _layered(device))

    def _laid_out(self, part: int, ops: Sequence[PlayedGate]) -> tuple[int, ...]:
        return tuple(c for layer in self._layers(part, ops) for c in (*layer, LAYER_END))

    def _step(self, part: int, i: int, frame: int) -> tuple[tuple[tuple[int, ...], ...], int]:
        found = self._laid[part].get(i * self._codes[part] + frame)
        if found is None:
            ops, after = self.players[part].step(i, frame)
            found = self._laid[part][i * self._codes[part] + frame] = (self._layers(part, ops), after)
        return found

    def _flat_step(self, i: int, frame: int) -> tuple[tuple[int, ...], int]:
        # One part, a unit followed by another: its codes, then the barrier before the next.
        ops, after = self.players[0].step(i, frame)
        found = self._flat[i * self._codes[0] + frame] = ((*self._laid_out(0, ops), self.barriers[0]), after)
        return found

    def _blocks(self, part: int, units: Sequence[int]) -> list[tuple[tuple[int, ...], ...]]:
        """A part's units in layers, one block per unit, the frames left
        played in the last unit's block."""
        blocks = []
        frame = 0
        for i in units[:-1]:
            layers, frame = self._step(part, i, frame)
            blocks.append(layers)
        if units:
            player = self.players[part]
            ops, frame = player.step(units[-1], frame)
            blocks.append(self._layers(part, ops + player.closing(frame)))
        return blocks

    def _one_part(self, units: Sequence[int], barriers: bool) -> list[int]:
        player = self.players[0]
        if not units:
            return []
        if not barriers:  # one stretch of layers, as `program` lays out a plain gate list
            return list(self._laid_out(0, [op for b in player.blocks(units) for op in b]))
        codes: list[int] = []
        extend = codes.extend
        flat_get, flat_step, codes_per_unit = self._flat.get, self._flat_step, self._codes[0]
        frame = 0
        for i in units[:-1]:
            found = flat_get(i * codes_per_unit + frame) or flat_step(i, frame)
            extend(found[0])
            frame = found[1]
        # The frames left are played in the last unit's block.
        ops, frame = player.step(units[-1], frame)
        extend(self._laid_out(0, ops + player.closing(frame)))
        return codes

    def _side_by_side(self, per_part: Sequence[Sequence[int]]) -> list[int]:
        # As `program` lays out parts: block k of every part together (a part
        # with fewer blocks starts later), each part's layers aligned to the
        # end of the block, every part's barrier between blocks.
        blocks = [self._blocks(p, units) for p, units in enumerate(per_part)]
        count = max(len(b) for b in blocks)
        codes: list[int] = []
        for k in range(count):
            if k:
                codes.extend(self.barriers)
            chosen = [b[k - (count - len(b))] if k >= count - len(b) else () for b in blocks]
            depth = max(len(layers) for layers in chosen)
            merged: list[list[int]] = [[] for _ in range(depth)]
            for layers in chosen:
                offset = depth - len(layers)
                for j, layer in enumerate(layers):
                    merged[offset + j].extend(layer)
            for together in merged:
                codes.extend(together)
                codes.append(LAYER_END)
        return codes

    def programs(
        self, sequences: Sequence[Sequence[Sequence[int]]], *, barriers: bool, measure: bool
    ) -> list[CodedProgram]:
        """Program k plays every part's unit sequence k (`sequences[part][k]`,
        units in time order), as `program` lays out the parts' played
        blocks, coded; all share one table of operations."""
        used = [q for qs in self.qubits for q in qs]
        width = max(used) + 1
        measured = tuple(used) if measure else ()
        if len(self.qubits) == 1:
            laid = [self._one_part(units, barriers) for units in sequences[0]]
        else:
            if not barriers:
                raise ValueError("parts side by side are played with barriers between their units")
            laid = [self._side_by_side(units) for units in zip(*sequences, strict=True)]
        operations = tuple(self.operations)
        return [
            CodedProgram(width, operations, np.fromiter(codes, dtype=np.int64, count=len(codes)), measured)
            for codes in laid
        ]


# Coded units of recent exports, on the first part's table: (parts, identity) -> _UnitCodes.
_RECENT = 8

# One part of unit_programs: a compile table, the unit sequences it plays
# (one per program, units in time order), and the device qubits it plays on.
UnitPart = tuple[PlayTable, Sequence[Sequence[int]], tuple[int, ...]]


def unit_programs(
    parts: Sequence[UnitPart], identity: Identity, *, barriers: bool, measure: bool
) -> list[CodedProgram]:
    """The coded program k of every part's unit sequence k played side by side
    on the parts' disjoint device qubits, as `program` lays them out: a
    barrier between units when `barriers`, measured at the end when `measure`
    (what the exports render)."""
    check_identity(identity)  # before it keys the cache
    used = [q for _, _, qs in parts for q in qs]
    if len(set(used)) != len(used):
        raise ValueError(f"the qubit sets overlap: {[qs for _, _, qs in parts]}")
    shapes = tuple((table, qs) for table, _, qs in parts)
    table = parts[0][0]
    key = ("codes", shapes, identity)
    found = table.rendered.get(key)
    if found is None:
        # Under the table's lock: two threads evicting at once would pop the same entry.
        with table.lock:
            found = table.rendered.get(key)
            if found is None:
                if len(table.rendered) >= _RECENT:
                    table.rendered.pop(next(iter(table.rendered)))
                found = table.rendered[key] = _UnitCodes(shapes, identity)
    assert isinstance(found, _UnitCodes)
    return found.programs([seqs for _, seqs, _ in parts], barriers=barriers, measure=measure)


# --- a design's exports: its coded programs, named and stamped with its facts -------------

ExportKind = Literal["openqasm3", "openqasm2", "qiskit", "cirq"]


@dataclass(frozen=True, eq=False)
class Stamped:
    """What a design exports: its coded programs, the facts its circuits carry
    (the exported device qubits put in), and per circuit what its metadata
    adds to them (its length and sample, say)."""

    programs: Sequence[CodedProgram]
    facts: ExperimentFacts
    extras: Sequence[Mapping[str, Any]]


def rendered(kind: ExportKind, stamped: Stamped) -> list[Any]:
    """The programs in export `kind`, circuit k named `facts.circuit_name(k)`
    and carrying the facts and its extras: Qiskit metadata, OpenQASM's
    second line, a Cirq circuit tag (that line without its "// ")."""
    progs, facts, extras = stamped.programs, stamped.facts, stamped.extras
    if len(extras) != len(progs):
        raise ValueError(f"{len(extras)} circuits' extras for a design of {len(progs)} circuits")
    if kind == "qiskit":
        names = [facts.circuit_name(k) for k in range(len(progs))]
        return qiskit_coded(progs, names, [facts.circuit_metadata(k, **e) for k, e in enumerate(extras)])
    comments = [facts.qasm_comment(k, **e) for k, e in enumerate(extras)]
    if kind == "cirq":
        return cirq_coded(progs, [c[3:] for c in comments])
    if kind in ("openqasm3", "openqasm2"):
        return openqasm_coded(progs, 3 if kind == "openqasm3" else 2, comments)
    raise ValueError(f"no export {kind!r}: openqasm3, openqasm2, qiskit or cirq")


def own_qubits(own: tuple[int, ...], qubits: Sequence[int] | None) -> tuple[int, ...]:
    """A design laid out on its own device qubits `own`: `qubits`, when given, must be them."""
    if qubits is not None and (given := device_qubits(len(own), qubits)) != own:
        raise ValueError(f"this design plays on its own qubits {list(own)}, not on {list(given)}")
    return own


class Exports:
    """The four exports every design has, rendered from what `stamped` gives.
    qubits: the device qubits the circuits play (a design that knows its
    qubits refuses others); identity: how an identity gate plays; virtual_z:
    the design's compile, given again only if it agrees."""

    def stamped(
        self, qubits: Sequence[int] | None, *, identity: Identity, virtual_z: bool | None, where: str
    ) -> Stamped:
        raise NotImplementedError

    def export(
        self,
        kind: ExportKind,
        qubits: Sequence[int] | None = None,
        *,
        identity: Identity = "drop",
        virtual_z: bool | None = None,
    ) -> list[Any]:
        """The circuits in export `kind` (what to_openqasm3, to_openqasm2, to_qiskit and to_cirq give)."""
        if kind not in ("openqasm3", "openqasm2", "qiskit", "cirq"):
            raise ValueError(f"no export {kind!r}: openqasm3, openqasm2, qiskit or cirq")
        return rendered(kind, self.stamped(qubits, identity=identity, virtual_z=virtual_z, where=f"to_{kind}"))

    def to_openqasm3(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool | None = None
    ) -> list[str]:
        """One OpenQASM 3 program per circuit, measured at the end; its second
        line a comment with the circuit's name and the design's facts."""
        return self.export("openqasm3", qubits, identity=identity, virtual_z=virtual_z)

    def to_openqasm2(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool | None = None
    ) -> list[str]:
        """As to_openqasm3, in OpenQASM 2 (which has no delay)."""
        return self.export("openqasm2", qubits, identity=identity, virtual_z=virtual_z)

    def to_qiskit(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool | None = None
    ) -> list[qiskit.QuantumCircuit]:
        """One measured qiskit.QuantumCircuit per circuit, named by
        `circuit_names()`, the design's facts in its `metadata` (under
        "qorvella_rb")."""
        return self.export("qiskit", qubits, identity=identity, virtual_z=virtual_z)

    def to_cirq(
        self, qubits: Sequence[int] | None = None, *, identity: Identity = "drop", virtual_z: bool | None = None
    ) -> list[cirq.Circuit]:
        """One measured cirq.Circuit per circuit on LineQubit(q) of each device
        qubit q, each Clifford in moments of its own, every operation tagged
        CLIFFORD_TAG (see the module's docstring), the circuit tagged with its
        name and the design's facts."""
        return self.export("cirq", qubits, identity=identity, virtual_z=virtual_z)


# --- the public exports of gate lists -------------------------------------------------------


def _single(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None,
    identity: Identity,
    virtual_z: bool,
    measure: bool,
    gate_set: str | None,
) -> CodedProgram:
    table = gate_table(checked_qubits(num_qubits), bool(virtual_z), gate_set)
    timed = checked_gates(num_qubits, gates, len(table))[::-1]
    qs = device_qubits(num_qubits, qubits)
    return unit_programs([(table, [timed], qs)], identity, barriers=False, measure=measure)[0]


def to_openqasm3(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
    gate_set: str | None = None,
) -> str:
    """OpenQASM 3 program that plays a gate list (matrix product, first gate
    leftmost) in time order; package qubit k on q[qubits[k]]. gate_set: the
    set the gate indices are of (None: the default)."""
    return openqasm_coded([_single(num_qubits, gates, qubits, identity, virtual_z, measure, gate_set)], 3)[0]


def to_openqasm2(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
    gate_set: str | None = None,
) -> str:
    """As to_openqasm3, in OpenQASM 2 (which has no delay)."""
    return openqasm_coded([_single(num_qubits, gates, qubits, identity, virtual_z, measure, gate_set)], 2)[0]


def to_qiskit(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
    gate_set: str | None = None,
) -> qiskit.QuantumCircuit:
    """qiskit.QuantumCircuit that plays a gate list in time order (needs qiskit).
    Qiskit's qubit 0 is its least significant bit: the circuit's Operator is the
    gate list's matrix with the qubit order reversed."""
    return qiskit_coded([_single(num_qubits, gates, qubits, identity, virtual_z, measure, gate_set)], [None])[0]


def to_cirq(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None = None,
    *,
    identity: Identity = "drop",
    virtual_z: bool = False,
    measure: bool = False,
    gate_set: str | None = None,
) -> cirq.Circuit:
    """cirq.Circuit on LineQubit(qubits[k]) that plays a gate list in time order,
    single-qubit gates of different qubits in one moment where they can be (needs cirq-core)."""
    return cirq_coded([_single(num_qubits, gates, qubits, identity, virtual_z, measure, gate_set)])[0]
