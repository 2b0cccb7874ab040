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
"""

from __future__ import annotations

import functools
import math
from collections.abc import Callable, Collection, Iterable, Iterator, Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final, Generic, TypeVar

import numpy as np
import numpy.typing as npt

from .. import integers
from ..cliffords.gates import NumQubits
from ..cliffords.qubits import checked_qubits
from .clifford_compile import RZ_ANGLES, PlayTable, Slot, gate_table, op_matrix, played_blocks
from .time_order import Delay, Identity, PlayedGate, check_identity, checked_gates

if TYPE_CHECKING:
    import cirq
    import qiskit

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
        body = "".join(lines[prog.codes].tolist())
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

    made: dict[tuple[int, int], tuple[list[Any], _Rendered]] = {}
    out = []
    for k, (prog, name) in enumerate(zip(progs, names)):
        shape = (prog.width, len(prog.measured))
        if shape not in made:
            regs: list[Any] = [QuantumRegister(prog.width, "q")]
            if prog.measured:
                regs.append(ClassicalRegister(len(prog.measured), "c"))
            scratch = QuantumCircuit(*regs)

            def render(op: PlayedGate, scratch: QuantumCircuit = scratch) -> Any:
                play(scratch, op)
                return scratch.data[-1]

            made[shape] = (regs, _Rendered(render, None))
        regs, rendered = made[shape]
        table, _ = rendered.of(prog)
        qc = QuantumCircuit(*regs, name=name, metadata=None if metadata is None else metadata[k])
        qc._data.extend(table[prog.codes[prog.codes >= 0]].tolist())
        if prog.measured:
            qc.barrier(sorted(prog.measured))
            qc.measure(list(prog.measured), list(range(len(prog.measured))))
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

    from ..cliffords.gate_sets import set_gates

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


# --- one part, fast: each unit rendered once, then joined ---------------------------------------

T = TypeVar("T")


class _Chunks(Generic[T]):  # noqa: UP046 (type parameters need Python 3.12; the package runs on 3.10)
    """A table's units rendered once into chunks (OpenQASM text, tuples of Qiskit
    instructions), then played unit after unit with the Z frames carried, as
    clifford_compile.played_blocks plays them. The frames are one code, 2 bits
    per qubit; a unit's slot (the carried frame played before its first sx on
    a qubit) is a tuple of chunks indexed by that code, and so is the code
    after the unit: playing a unit is a few look-ups."""

    def __init__(self, table: PlayTable, identity: Identity, render: Callable[[Sequence[PlayedGate]], T]) -> None:
        check_identity(identity)
        self.table = table
        self.identity = identity
        self.render = render
        n = table.num_qubits
        self.codes = range(4**n)
        self.rz = [
            [render(()), *(render((PlayedGate("rz", (q,), RZ_ANGLES[k]),)) for k in (1, 2, 3))] for q in range(n)
        ]
        self.units: dict[int, tuple[tuple[T, ...], tuple[tuple[T, ...], ...], tuple[int, ...] | None]] = {}
        self._slots: dict[Slot, tuple[T, ...]] = {}

    def _frame(self, code: int, q: int) -> int:
        return (code >> (2 * q)) & 3

    def _slot(self, slot: Slot) -> tuple[T, ...]:
        found = self._slots.get(slot)
        if found is None:
            rz = self.rz[slot.qubit]
            found = tuple(rz[(slot.sign * self._frame(f, slot.qubit) + slot.quarter) % 4] for f in self.codes)
            self._slots[slot] = found
        return found

    def _next(self, moves: tuple[tuple[int, int, bool], ...]) -> tuple[int, ...]:
        return _next_codes(moves)

    def _rendered(self, i: int) -> tuple[tuple[T, ...], tuple[tuple[T, ...], ...], tuple[int, ...] | None]:
        u = self.table.unit(i)
        if not self.table.virtual_z:
            entry: tuple[tuple[T, ...], tuple[tuple[T, ...], ...], tuple[int, ...] | None] = (
                (self.render(list(_with_identity(u.ops, self.identity))),),
                (),
                None,
            )
        else:
            fixed: list[T] = []
            slots: list[tuple[T, ...]] = []
            run: list[PlayedGate] = []
            for item in u.items:
                if isinstance(item, Slot):
                    fixed.append(self.render(run))
                    slots.append(self._slot(item))
                    run = []
                else:
                    run.append(item)
            fixed.append(self.render(run))
            entry = (tuple(fixed), tuple(slots), self._next(u.frames))
        self.units[i] = entry
        return entry

    def play(self, units: Iterable[int], barrier: T | None) -> list[T]:
        out: list[T] = []
        append, extend = out.append, out.extend
        cached = self.units
        f = 0
        first = True
        for i in units:
            entry = cached.get(i)
            if entry is None:
                entry = self._rendered(i)
            if barrier is not None and not first:
                append(barrier)
            first = False
            fixed, slots, nxt = entry
            if not slots:
                extend(fixed)
            elif len(slots) == 1:
                extend((fixed[0], slots[0][f], fixed[1]))
            elif len(slots) == 2:
                extend((fixed[0], slots[0][f], fixed[1], slots[1][f], fixed[2]))
            else:
                for k, slot in enumerate(slots):
                    extend((fixed[k], slot[f]))
                append(fixed[-1])
            if nxt is not None:
                f = nxt[f]
        extend(self.rz[q][self._frame(f, q)] for q in range(self.table.num_qubits))
        return out


@functools.cache
def _next_codes(moves: tuple[tuple[int, int, bool], ...]) -> tuple[int, ...]:
    """The frame code after a unit with these frame moves, by the code before it."""
    return tuple(
        sum(
            (quarter if reset else (sign * ((f >> (2 * q)) & 3) + quarter) % 4) << (2 * q)
            for q, (sign, quarter, reset) in enumerate(moves)
        )
        for f in range(4 ** len(moves))
    )


# Rendered units of recent exports, on their table: (kind, ...) -> chunks.
_RECENT = 8


def _chunks(table: PlayTable, key: tuple[Any, ...], make: Callable[[], Any]) -> Any:
    found = table.rendered.get(key)
    if found is None:
        # Under the table's lock: two threads evicting at once would pop the same entry.
        with table.lock:
            found = table.rendered.get(key)
            if found is None:
                if len(table.rendered) >= _RECENT:
                    table.rendered.pop(next(iter(table.rendered)))
                found = table.rendered[key] = make()
    return found


def _with_identity(ops: Iterable[PlayedGate], identity: Identity) -> Iterator[PlayedGate]:
    for op in ops:
        if op.name != "id" or identity == "id":
            yield op
        elif isinstance(identity, Delay):
            yield PlayedGate("delay", op.qubits, float(identity.ns))


def openqasm_texts(
    table: PlayTable,
    sequences: Sequence[Sequence[int]],
    qubits: tuple[int, ...],
    version: int,
    identity: Identity,
    *,
    barriers: bool,
    measure: bool,
    comments: Sequence[str] | None = None,
) -> list[str]:
    """OpenQASM text of each unit sequence (units in time order) on device qubits
    `qubits`; comments[k], when given, is program k's second line."""

    names = [f"q[{q}]" for q in qubits]
    # Definitions for the set's gates; sx (OpenQASM 2) only where it plays.
    used = {op.name for ops in table.gate_ops for op in ops} - {"sx"}

    def make() -> _Chunks[str]:
        lines: dict[PlayedGate, str] = {}

        def render(ops: Sequence[PlayedGate]) -> str:
            out = []
            for op in ops:
                line = lines.get(op)
                if line is None:
                    line = lines[op] = _qasm_op(op, version, names)
                out.append(line)
            return "".join(out)

        return _Chunks(table, identity, render)

    chunks: _Chunks[str] = _chunks(table, ("openqasm", version, identity, qubits), make)
    barrier = _qasm_barrier(range(len(qubits)), names) if barriers else None
    width = max(qubits) + 1
    measured = qubits if measure else ()
    tail = _qasm_measure(measured, version)
    out = []
    for k, units in enumerate(sequences):
        text = "".join(chunks.play(units, barrier))
        header = _qasm_header(width, len(measured), version, used | ({"sx"} if "sx " in text else set()))
        if comments is not None:
            header.insert(1, comments[k])
        out.append("\n".join(header) + "\n" + text + tail)
    return out


def qiskit_circuits(
    table: PlayTable,
    sequences: Sequence[Sequence[int]],
    qubits: tuple[int, ...],
    identity: Identity,
    *,
    barriers: bool,
    measure: bool,
    names: Sequence[str | None] | None = None,
    metadata: Sequence[dict[str, Any]] | None = None,
) -> list[qiskit.QuantumCircuit]:
    """qiskit.QuantumCircuit of each unit sequence: instructions made once per
    unit and appended without Qiskit's per-call checks (they hold by construction)."""
    from qiskit import ClassicalRegister, QuantumCircuit, QuantumRegister
    from qiskit.circuit import CircuitInstruction, Measure
    from qiskit.circuit import Delay as QiskitDelay
    from qiskit.circuit.library import (
        Barrier,
        CXGate,
        CZGate,
        ECRGate,
        IGate,
        RXGate,
        RXXGate,
        RYGate,
        RZGate,
        RZZGate,
        SXGate,
        UGate,
        XGate,
        YGate,
        iSwapGate,
    )

    width = max(qubits) + 1

    def make() -> tuple[Any, _Chunks[tuple[Any, ...]]]:
        qreg = QuantumRegister(width, "q")
        fixed: dict[str, Any] = {
            "x": XGate(),
            "y": YGate(),
            "sx": SXGate(),
            "cz": CZGate(),
            "id": IGate(),
            "cx": CXGate(),
            "ecr": ECRGate(),
            "iswap": iSwapGate(),
        }
        turning: dict[str, Any] = {"rx": RXGate, "ry": RYGate, "rz": RZGate, "rzz": RZZGate, "rxx": RXXGate}
        made: dict[PlayedGate, Any] = {}

        def instruction(op: PlayedGate) -> Any:
            found = made.get(op)
            if found is None:
                if op.name == "delay":
                    gate = QiskitDelay(op.param, unit="ns")
                elif op.name in fixed:
                    gate = fixed[op.name]
                elif op.name == "u":
                    gate = UGate(*op.angles)
                else:
                    gate = turning[op.name](op.param)
                found = made[op] = CircuitInstruction(gate, tuple(qreg[qubits[k]] for k in op.qubits), ())
            return found

        return qreg, _Chunks(table, identity, lambda ops: tuple(instruction(op) for op in ops))

    qreg, chunks = _chunks(table, ("qiskit", width, qubits, identity), make)
    measured = qubits if measure else ()
    creg = ClassicalRegister(len(measured), "c") if measured else None
    barrier = (CircuitInstruction(Barrier(len(qubits)), tuple(qreg[q] for q in qubits), ()),) if barriers else None
    final = []
    if measured:
        assert creg is not None
        final.append(CircuitInstruction(Barrier(len(measured)), tuple(qreg[q] for q in sorted(measured)), ()))
        final.extend(CircuitInstruction(Measure(), (qreg[q],), (creg[b],)) for b, q in enumerate(measured))
    out = []
    for k, units in enumerate(sequences):
        qc = QuantumCircuit(
            qreg,
            *([creg] if creg is not None else []),
            name=names[k] if names else None,
            metadata=None if metadata is None else metadata[k],
        )
        # The instructions hold by construction (fixed gates and angles on the circuit's own
        # bits): they go into the circuit's data without QuantumCircuit.append's checks.
        data = [inst for chunk in chunks.play(units, barrier) for inst in chunk]
        data.extend(final)
        qc._data.extend(data)
        out.append(qc)
    return out


def cirq_circuits(
    table: PlayTable,
    sequences: Sequence[Sequence[int]],
    qubits: tuple[int, ...],
    identity: Identity,
    *,
    measure: bool,
    tags: Sequence[str] | None = None,
) -> list[cirq.Circuit]:
    """cirq.Circuit of each unit sequence, each unit in moments of its own (its
    operations layered as early as they can play), every operation tagged
    CLIFFORD_TAG. Moments are made once per unit (per value of its frame slots)."""
    import cirq

    def make() -> dict[int, Any]:
        return {}

    cache: dict[int, Any] = _chunks(table, ("cirq", qubits, identity), make)
    line = [cirq.LineQubit(q) for q in qubits]
    made: dict[PlayedGate, Any] = cache.setdefault(-1, {})

    def operation(op: PlayedGate) -> Any:
        found = made.get(op)
        if found is None:
            found = made[op] = _cirq_gate(op).on(*(line[k] for k in op.qubits)).with_tags(CLIFFORD_TAG)
        return found

    def rendered(i: int) -> Any:
        u = table.unit(i)
        items: list[PlayedGate | Slot] = list(u.items) if table.virtual_z else list(_with_identity(u.ops, identity))
        free: dict[int, int] = {}
        layers: list[list[PlayedGate | Slot]] = []
        for item in items:
            on = (item.qubit,) if isinstance(item, Slot) else item.qubits
            at = max((free.get(q, 0) for q in on), default=0)
            if at == len(layers):
                layers.append([])
            layers[at].append(item)
            for q in on:
                free[q] = at + 1
        spec: list[Any] = []
        for layer in layers:
            ops = [operation(x) for x in layer if not isinstance(x, Slot)]
            slots = tuple(x for x in layer if isinstance(x, Slot))
            spec.append(cirq.Moment(*ops, _flatten_contents=False) if not slots else (ops, slots, {}))
        entry = (spec, _next_codes(u.frames) if table.virtual_z else None)
        cache[i] = entry
        return entry

    def variant(ops: list[Any], slots: tuple[Slot, ...], variants: dict[tuple[int, ...], Any], f: int) -> Any:
        ks = tuple((x.sign * ((f >> (2 * x.qubit)) & 3) + x.quarter) % 4 for x in slots)
        found = variants.get(ks)
        if found is None:
            extra = [operation(PlayedGate("rz", (x.qubit,), RZ_ANGLES[k])) for x, k in zip(slots, ks) if k]
            found = variants[ks] = cirq.Moment(*ops, *extra, _flatten_contents=False) if ops or extra else False
        return found

    out = []
    for k, units in enumerate(sequences):
        moments: list[Any] = []
        f = 0
        for i in units:
            entry = cache.get(i)
            if entry is None:
                entry = rendered(i)
            spec, nxt = entry
            for m in spec:
                if type(m) is tuple:
                    m = variant(m[0], m[1], m[2], f)
                    if m is False:
                        continue
                moments.append(m)
            if nxt is not None:
                f = nxt[f]
        last = [
            operation(PlayedGate("rz", (q,), RZ_ANGLES[(f >> (2 * q)) & 3]))
            for q in range(table.num_qubits)
            if (f >> (2 * q)) & 3
        ]
        if last:
            moments.append(cirq.Moment(*last, _flatten_contents=False))
        if measure:
            moments.append(cirq.Moment(cirq.measure(*line, key="c")))
        out.append(_tagged_circuit(moments, None if tags is None else tags[k]))
    return out


# --- the public exports of gate lists -------------------------------------------------------


def _single(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None,
    identity: Identity,
    virtual_z: bool,
    measure: bool,
    gate_set: str | None,
) -> Program:
    table, timed, qs = _single_units(num_qubits, gates, qubits, identity, virtual_z, gate_set)
    return program([(played_blocks(table, timed, identity), qs)], barriers=False, measure=measure)


def _single_units(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None,
    identity: Identity,
    virtual_z: bool,
    gate_set: str | None,
) -> tuple[PlayTable, list[int], tuple[int, ...]]:
    if virtual_z and identity != "drop":
        raise ValueError("virtual_z=True plays idle gates as nothing; use identity='drop'")
    table = gate_table(checked_qubits(num_qubits), bool(virtual_z), gate_set)
    return table, checked_gates(num_qubits, gates, len(table))[::-1], device_qubits(num_qubits, qubits)


def _single_text(
    num_qubits: NumQubits,
    gates: Iterable[int],
    qubits: Iterable[int] | None,
    identity: Identity,
    virtual_z: bool,
    measure: bool,
    version: int,
    gate_set: str | None,
) -> str:
    table, timed, qs = _single_units(num_qubits, gates, qubits, identity, virtual_z, gate_set)
    return openqasm_texts(table, [timed], qs, version, identity, barriers=False, measure=measure)[0]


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
    return _single_text(num_qubits, gates, qubits, identity, virtual_z, measure, 3, gate_set)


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
    return _single_text(num_qubits, gates, qubits, identity, virtual_z, measure, 2, gate_set)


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
    table, timed, qs = _single_units(num_qubits, gates, qubits, identity, virtual_z, gate_set)
    return qiskit_circuits(table, [timed], qs, identity, barriers=False, measure=measure)[0]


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
    return cirq_circuit(_single(num_qubits, gates, qubits, identity, virtual_z, measure, gate_set))
