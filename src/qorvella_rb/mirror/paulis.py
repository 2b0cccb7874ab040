"""Pauli operators as 2-bit codes and how Cliffords conjugate them.

A Pauli on one qubit is the code x + 2z: I = 0, X = 1, Z = 2, Y = 3, signs
dropped (a bit string read at the end does not see them). Products are XOR of
codes. On a pair (a, b) the code is code_a + 4 code_b. Tables give C P C^-1 for
every one-qubit Clifford (by group index) and for a two-qubit gate given by
its unitary, so frames of many qubits move through a layer by look-ups.
"""

from __future__ import annotations

import functools

import numpy as np
import numpy.typing as npt

from ..cliffords.gates import equal_up_to_phase

IntArray = npt.NDArray[np.int64]

_I2 = np.eye(2, dtype=np.complex128)
_X = np.array([[0, 1], [1, 0]], dtype=np.complex128)
_Z = np.array([[1, 0], [0, -1]], dtype=np.complex128)
# By code x + 2z (Y up to its phase, which is dropped).
ONE_QUBIT_PAULIS = (_I2, _X, _Z, _X @ _Z)


def _code_of(m: npt.NDArray[np.complex128], paulis: list[npt.NDArray[np.complex128]]) -> int:
    for code, p in enumerate(paulis):
        if equal_up_to_phase(m, p):
            return code
    raise AssertionError("a Clifford maps a Pauli to a Pauli")


@functools.cache
def two_qubit_paulis() -> tuple[npt.NDArray[np.complex128], ...]:
    """By code a + 4 b: P_a on package qubit 0 (the first tensor factor), P_b on qubit 1."""
    return tuple(np.kron(ONE_QUBIT_PAULIS[c & 3], ONE_QUBIT_PAULIS[c >> 2]) for c in range(16))


def conjugation_table(u: npt.NDArray[np.complex128]) -> IntArray:
    """[code]: the code of U P U^-1 for each Pauli code of U's 1 or 2 qubits."""
    paulis = list(ONE_QUBIT_PAULIS if u.shape[0] == 2 else two_qubit_paulis())
    inverse = u.conj().T
    table = np.array([_code_of(u @ p @ inverse, paulis) for p in paulis], dtype=np.int64)
    table.flags.writeable = False
    return table


@functools.cache
def one_qubit_tables() -> tuple[IntArray, IntArray, tuple[int, ...]]:
    """(forward, backward, paulis): forward[c, code] is C P C^-1 for Clifford c of
    CliffordGroup(1), backward[c, code] is C^-1 P C, paulis[code] the group index of that Pauli."""
    from ..cliffords.group import CliffordGroup

    group = CliffordGroup(1)
    mats = [group.matrix(c) for c in range(group.order)]
    forward = np.stack([conjugation_table(m) for m in mats])
    backward = np.stack([conjugation_table(m.conj().T) for m in mats])
    paulis = tuple(next(c for c, m in enumerate(mats) if equal_up_to_phase(m, p)) for p in ONE_QUBIT_PAULIS)
    for t in (forward, backward):
        t.flags.writeable = False
    return forward, backward, paulis
