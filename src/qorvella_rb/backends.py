"""What a device can play, read from a Qiskit backend's target: the gate set a
design on some of its qubits should speak (`gate_set_for`), and the check
that every operation a design's circuits play is one the device runs on
those qubits, in that direction (`check_operations`).

A target lists each operation on the qubits (in argument order) it is
calibrated for. A simulator's target may list an operation for every qubit
(Aer's AerSimulator(coupling_map=...) does): then the backend's directed
coupling map says which pairs, and which way, its two-qubit gates run.

Qiskit is not imported: the target is read through the methods it documents.
"""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Any, Final

from .circuits.export import device_qubits

# Two-qubit gates that act differently with their qubits swapped: a device
# runs each on a pair one way, and a set of the same name "-flipped" plays it
# from package qubit 1 to 0.
DIRECTED: Final = frozenset({"cx", "ecr"})
# The sets' two-qubit gates, the order gate_set_for prefers them in.
_TWO_QUBIT: Final = ("ecr", "cx", "cz", "iswap", "rzz", "rxx")
# Each single-qubit family by the operations it plays (rz virtual), the order preferred.
_FAMILIES: Final = (("sx", ("sx", "x", "rz")), ("any", ("u", "rz")), ("xy", ("x", "y", "rx", "ry")))
# Operations every circuit carries that no gate set lists.
_STRUCTURE: Final = frozenset({"barrier"})
# What an error message lists of a target's operations (not a simulator's save_* and the like).
_SHOWN: Final = frozenset({"sx", "x", "y", "rx", "ry", "rz", "u", "id", "delay", "measure", *_TWO_QUBIT})


@dataclass(frozen=True)
class DeviceGates:
    """The operations a device runs, by the qubits (in argument order) it runs them on."""

    num_qubits: int | None
    target: Any
    coupling: frozenset[tuple[int, int]] | None  # a simulator's directed pairs, when its target has none

    def supports(self, name: str, qubits: tuple[int, ...]) -> bool:
        if self.num_qubits is not None and any(q >= self.num_qubits for q in qubits):
            return False
        if not self.target.instruction_supported(name, qubits):
            return False
        if len(qubits) == 2 and self.coupling is not None and self.target.qargs_for_operation_name(name) is None:
            return qubits in self.coupling
        return True


def device_gates(backend: Any) -> DeviceGates:
    """The gates of a Qiskit BackendV2 (or anything with a `target`). TypeError for another object."""
    target = getattr(backend, "target", None)
    if target is None or not hasattr(target, "instruction_supported"):
        raise TypeError(f"{type(backend).__name__} has no Qiskit target to read the device's gates from")
    coupling = getattr(backend, "coupling_map", None)
    pairs = None if coupling is None else frozenset((int(a), int(b)) for a, b in coupling.get_edges())
    return DeviceGates(target.num_qubits, target, pairs)


def gate_set_for(backend: Any, qubits: Sequence[int]) -> str:
    """The gate set a design on device `qubits` (package qubit k on qubits[k])
    should be in: "ecr+sx" when the device runs ECR from qubits[0] to
    qubits[1], "ecr-flipped+sx" when it runs it only from qubits[1] to
    qubits[0]; likewise cx; cz, iswap, rzz and rxx in either order. The
    single-qubit family: "sx" (sx, x, rz), "any" (u, rz) or "xy" (x, y, rx, ry),
    the first the device runs on every qubit. One qubit: the family alone.

    ValueError when the device runs none of the sets on those qubits, naming
    what it does run there."""
    gates = device_gates(backend)
    qs = device_qubits(len(qubits), qubits)
    if len(qs) not in (1, 2):
        raise ValueError(f"a gate set is for 1 or 2 qubits, not {len(qs)}")
    family = next(
        (name for name, ops in _FAMILIES if all(gates.supports(op, (q,)) for q in qs for op in ops)),
        None,
    )
    if family is None:
        ran = sorted({op for q in qs for op in _operation_names(gates, (q,))})
        raise ValueError(f"device qubits {list(qs)} run none of the single-qubit families sx, any, xy; they run {ran}")
    if len(qs) == 1:
        return family
    a, b = qs
    for two in _TWO_QUBIT:
        if gates.supports(two, (a, b)):
            return f"{two}+{family}"
        if gates.supports(two, (b, a)):
            return f"{two}-flipped+{family}" if two in DIRECTED else f"{two}+{family}"
    ran = sorted(set(_operation_names(gates, (a, b))) | set(_operation_names(gates, (b, a))))
    raise ValueError(
        f"device qubits ({a}, {b}) run no two-qubit gate of the sets {', '.join(_TWO_QUBIT)}; they run {ran}"
    )


def check_operations(gates: DeviceGates, operations: Iterable[tuple[str, tuple[int, ...]]], circuit: str) -> None:
    """ValueError for the first operation (name, device qubits) the device does
    not run there; a directed gate played against the device's direction says
    which way the device runs it."""
    seen: set[tuple[str, tuple[int, ...]]] = set()
    for name, qubits in operations:
        if name in _STRUCTURE or (name, qubits) in seen:
            continue
        seen.add((name, qubits))
        if gates.supports(name, qubits):
            continue
        if len(qubits) == 2 and gates.supports(name, qubits[::-1]):
            a, b = qubits
            if name in DIRECTED:
                raise ValueError(
                    f"{circuit} plays {name} from qubit {a} to {b}, but the device runs {name} from qubit {b} to "
                    f"{a}: design in the set rbw.gate_set_for(backend, [{a}, {b}]) names (a {name}-flipped set) "
                    f"or on qubits [{b}, {a}]"
                )
            raise ValueError(f"{circuit} plays {name} on qubits ({a}, {b}); the device lists it only on ({b}, {a})")
        ran = sorted(_operation_names(gates, qubits))
        raise ValueError(
            f"{circuit} plays {name} on qubits {qubits}, which the device does not run there: it runs {ran}"
        )


def _operation_names(gates: DeviceGates, qubits: tuple[int, ...]) -> list[str]:
    try:
        names = gates.target.operation_names_for_qargs(qubits)
    except KeyError:
        return []
    return [n for n in names if n in _SHOWN and gates.supports(n, qubits)]
