"""A qutrit device the package did not write: Cirq's density-matrix simulator
with three levels per qubit, the exports' gates embedded on levels 0 and 1,
and Kraus channels of known leakage and seepage after every pulse and CZ."""

from __future__ import annotations

import cirq
import numpy as np


class Channel(cirq.Gate):
    def __init__(self, kraus, n):
        self._k = tuple(kraus)
        self._n = n

    def _qid_shape_(self):
        return (3,) * self._n

    def _kraus_(self):
        return self._k

    def _has_kraus_(self):
        return True

    def _circuit_diagram_info_(self, args):
        return ("E",) * self._n


def pulse_channel(*, leak0: float, leak1: float, seep: float, depol: float) -> list[np.ndarray]:
    """Leak from |0> (leak0) and |1> (leak1) to |2>, seep |2> -> |1>, then
    depolarise the {0,1} block with probability depol."""
    k = [np.diag([np.sqrt(1 - leak0), np.sqrt(1 - leak1), np.sqrt(1 - seep)]).astype(complex)]
    for i, rate in ((0, leak0), (1, leak1)):
        e = np.zeros((3, 3), complex)
        e[2, i] = np.sqrt(rate)
        k.append(e)
    e = np.zeros((3, 3), complex)
    e[1, 2] = np.sqrt(seep)
    k.append(e)
    paulis = [np.array(p, complex) for p in ([[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]])]
    dk = [np.diag([np.sqrt(1 - 3 * depol / 4)] * 2 + [1.0]).astype(complex)]
    for p in paulis:
        e = np.zeros((3, 3), complex)
        e[:2, :2] = np.sqrt(depol / 4) * p
        dk.append(e)
    return [b @ a for a in k for b in dk]


def truth(kraus, d1):
    """L1 = Tr[P2 E(P1/d1)], L2 = Tr[P1 E(P2/d2)], F in the subspace."""
    n = kraus[0].shape[0]
    p1 = np.zeros(n)
    p1[:d1] = 1

    def E(rho):
        return sum(k @ rho @ k.conj().T for k in kraus)

    L1 = 1 - np.trace(np.diag(p1) @ E(np.diag(p1) / d1)).real
    L2 = np.trace(np.diag(p1) @ E(np.diag(1 - p1) / (n - d1))).real
    M = [k[:d1, :d1] for k in kraus]
    F = (sum(abs(np.trace(x)) ** 2 for x in M) + d1 * (1 - L1)) / (d1 * (d1 + 1))
    return L1, L2, F


def embed(u, n):
    big = np.eye(3**n, dtype=complex)
    idx = [sum(b[k] * 3 ** (n - 1 - k) for k in range(n)) for b in np.ndindex(*(2,) * n)]
    big[np.ix_(idx, idx)] = u
    return big


def qutrit_circuits(circuits, pulse, cz):
    """Each exported circuit on LineQid(k, 3): its gates on levels 0, 1, the
    pulse channel after each single-qubit pulse (not after rz), cz's (per qutrit, or a
    two-qutrit channel) after each two-qubit gate; the measurement dropped."""
    out = []
    for c in circuits:
        qids = {q: cirq.LineQid(q.x, 3) for q in c.all_qubits()}
        ops = []
        for op in c.all_operations():
            if cirq.is_measurement(op):
                continue
            qs = [qids[q] for q in op.qubits]
            u = cirq.unitary(op)
            ops.append(cirq.MatrixGate(embed(u, len(qs)), qid_shape=(3,) * len(qs)).on(*qs))
            if len(qs) == 1:
                if not isinstance(op.gate, cirq.ZPowGate):  # rz is virtual: a frame change, no pulse
                    ops.append(Channel(pulse, 1).on(*qs))
            elif cz is not None:
                if len(cz[0]) == 3:
                    ops += [Channel(cz, 1).on(q) for q in qs]
                else:
                    ops.append(Channel(cz, 2).on(*qs))
        out.append(cirq.Circuit(ops))
    return out


def outcome_probabilities(circuits, num_qubits, readout=None):
    """Exact outcome probabilities, index sum level_k 3**k (qubit 0 = LineQid 0)."""
    sim = cirq.DensityMatrixSimulator(dtype=np.complex128)
    rows = []
    for c in circuits:
        qs = [cirq.LineQid(k, 3) for k in range(num_qubits)]
        rho = sim.simulate(c, qubit_order=qs).final_density_matrix
        p = np.real(np.diag(rho)).reshape((3,) * num_qubits)  # axis k = qubit k
        if readout is not None:
            for k in range(num_qubits):
                p = np.moveaxis(np.tensordot(p, readout[k], axes=([k], [0])), -1, k)
        rows.append(p.transpose(tuple(reversed(range(num_qubits)))).reshape(-1))
    return np.array(rows)
