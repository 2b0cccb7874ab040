"""Exact survivals on the simulated device of tests/package/test_device.py
(native rz, sx, x, cz; depolarising and thermal-relaxation errors after each
pulse and CZ; read-out error), without shots and without Aer.

The package's Simulator holds Pauli channels only; relaxation is not one, so
this computes each played Clifford's dense Pauli transfer matrix from the
operations the exports play and propagates the prepared state through each
sequence. Package qubits 0 and 1 are the device's qubits 3 and 1, as
`design.to_qiskit([3, 1])` maps them in the test.
"""

from __future__ import annotations

from functools import cache

import numpy as np
import numpy.typing as npt

from qorvella_rb.circuits.clifford_compile import PULSES, TWO_QUBIT, element_table, rb_units
from qorvella_rb.design.sequences import RBDesign
from qorvella_rb.simulation import _embedded, _unitary_ptm

Matrix = npt.NDArray[np.float64]

# The test's device: per device qubit (depolarising parameter of sx and x, T1, T2 in ns).
QUBITS = {0: (1.0e-3, 90e3, 70e3), 1: (1.5e-3, 70e3, 60e3), 3: (2.5e-3, 50e3, 45e3)}
PULSE_NS, CZ_NS, CZ_DEPOLARISING = 50.0, 300.0, 0.02
READ_0_GIVEN_0, READ_0_GIVEN_1 = 0.97, 0.06
PAIR = (3, 1)  # device qubit of package qubit 0 and of package qubit 1


def _relaxation(t1: float, t2: float, ns: float) -> Matrix:
    """One-qubit PTM (I, X, Y, Z) of relaxation towards |0> for `ns`."""
    e1, e2 = np.exp(-ns / t1), np.exp(-ns / t2)
    return np.array([[1, 0, 0, 0], [0, e2, 0, 0], [0, 0, e2, 0], [1 - e1, 0, 0, e1]], dtype=np.float64)


def _depolarising(lam: float, num_qubits: int) -> Matrix:
    return np.diag([1.0] + [1.0 - lam] * (4**num_qubits - 1))


def _on(num_qubits: int, qubit: int, one: Matrix) -> Matrix:
    if num_qubits == 1:
        return one
    return np.kron(one, np.eye(4)) if qubit == 0 else np.kron(np.eye(4), one)


class RelaxingDevice:
    """Exact survival of every sequence of a design on one or two of the device's qubits."""

    def __init__(self, num_qubits: int, qubits: tuple[int, ...] | None = None, *, virtual_z: bool = True) -> None:
        self.n = num_qubits
        self.qubits = qubits if qubits is not None else PAIR[:num_qubits]
        self.virtual_z = virtual_z
        read = np.array([(READ_0_GIVEN_0 + READ_0_GIVEN_1) / 2, 0, 0, (READ_0_GIVEN_0 - READ_0_GIVEN_1) / 2])
        zero = np.array([1.0, 0, 0, 1.0])
        self.readout, self.zero = read, zero
        for _ in range(num_qubits - 1):
            self.readout, self.zero = np.kron(self.readout, read), np.kron(self.zero, zero)
        self._elements: dict[int, Matrix] = {}

    @cache  # noqa: B019 (one device per run)
    def _op(self, op: object) -> Matrix:
        n = self.n
        r = _unitary_ptm(n, _embedded(n, op))  # type: ignore[arg-type]
        name = op.name  # type: ignore[attr-defined]
        if name in PULSES:
            (k,) = op.qubits  # type: ignore[attr-defined]
            lam, t1, t2 = QUBITS[self.qubits[k]]
            r = _on(n, k, _relaxation(t1, t2, PULSE_NS) @ _depolarising(lam, 1)) @ r
        elif name in TWO_QUBIT:
            relax = [_relaxation(QUBITS[q][1], QUBITS[q][2], CZ_NS) for q in self.qubits]
            r = np.kron(relax[0], relax[1]) @ _depolarising(CZ_DEPOLARISING, 2) @ r
        return r

    def _element(self, table: object, i: int) -> Matrix:
        found = self._elements.get(i)
        if found is None:
            found = np.eye(4**self.n)
            for k in table.op_ids(i):  # type: ignore[attr-defined]
                found = self._op(table.operations[k]) @ found  # type: ignore[attr-defined]
            self._elements[i] = found
        return found

    def survivals(self, design: RBDesign) -> npt.NDArray[np.float64]:
        table = element_table(self.n, self.virtual_z, design.gate_set)
        out = np.empty(len(design.sequences))
        for i, s in enumerate(design.sequences):
            v = self.zero
            for u in rb_units(table, s.cliffords, s.gates, s.recovery):
                v = self._element(table, u) @ v
            out[i] = float(self.readout @ v)
        return out


def cz_error() -> float:
    """1 - average gate fidelity of the device's CZ on PAIR (its error channel's)."""
    relax = [_relaxation(QUBITS[q][1], QUBITS[q][2], CZ_NS) for q in PAIR]
    channel = np.kron(relax[0], relax[1]) @ _depolarising(CZ_DEPOLARISING, 2)
    d = 4
    f_pro = np.trace(channel) / d**2
    return float(1.0 - (d * f_pro + 1) / (d + 1))
