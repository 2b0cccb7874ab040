"""A loaded RB22 or RB44 object with the look-ups users ask for: which
Clifford a native gate or gate list is, and what an index decomposes into."""
from __future__ import annotations

from collections import Counter

import numpy as np

import Qorvella

from .gates import ComplexMatrix, GateLike, NumQubits, gate_index, gate_matrix, gate_names

RB = Qorvella.RB22 | Qorvella.RB44

# Two unitaries are the same Clifford when |tr(A^dagger B)| / d is 1; distinct
# Cliffords stay well below (at most 1/sqrt(2) for one qubit, far from 1).
# Entries of U^dagger U may differ from the identity's by this much (rounding
# of a product of gate matrices stays many orders below it).
_UNITARY_TOLERANCE = 1e-8
_SAME_ELEMENT = 1.0 - 1e-6


class CliffordGroup:
    """One of the two Clifford groups, served by a loaded RB22 or RB44 object.

    Raises RuntimeError "Load data before using RB classes!" when `rb` holds no data.
    Every look-up answers from the object's tables; the group's matrices are
    fetched once, on the first look-up that needs them.
    """

    def __init__(self, rb: RB) -> None:
        if isinstance(rb, Qorvella.RB22):
            self.num_qubits: NumQubits = 1
        elif isinstance(rb, Qorvella.RB44):
            self.num_qubits = 2
        else:
            raise TypeError(f"expected a Qorvella.RB22 or Qorvella.RB44 object, not {type(rb).__name__}")
        self.rb = rb
        self.identity: int = rb.get_special_operations()[0]  # also the load guard
        self.dimension: int = 2 ** self.num_qubits
        self.order: int = rb.N
        self._matrices: ComplexMatrix | None = None
        self._decompositions: list[list[int]] | None = None
        self._gate_cliffords: dict[int, int] = {}

    @classmethod
    def load(cls, num_qubits: NumQubits, path: str) -> CliffordGroup:
        """Creates RB22 (1 qubit) or RB44 (2 qubits) and loads `path` into it."""
        if num_qubits not in (1, 2):
            raise ValueError(f"num_qubits must be 1 or 2, not {num_qubits!r}")
        rb: RB = Qorvella.RB22() if num_qubits == 1 else Qorvella.RB44()
        rb.load_from_file(path)
        return cls(rb)

    @property
    def gate_names(self) -> tuple[str, ...]:
        return gate_names(self.num_qubits)

    # --- index -> gates, matrix ------------------------------------------------

    def decomposition(self, index: int) -> list[int]:
        """Native-gate sequence of Clifford `index` (IndexError outside the group)."""
        return self.rb.get_generator(index)[: self.rb.get_generator_size(index)]

    def decomposition_names(self, index: int) -> list[str]:
        names = self.gate_names
        return [names[g] for g in self.decomposition(index)]

    def matrix(self, index: int) -> ComplexMatrix:
        """Canonical matrix of Clifford `index` as a d x d array (row, column)."""
        d = self.dimension
        # Stored column-major: entry (r, c) at c * d + r.
        return np.array(self.rb.get_matrix(index), dtype=np.complex128).reshape(d, d).T

    # --- gates, matrix -> index -------------------------------------------------

    def clifford_of_matrix(self, unitary: ComplexMatrix) -> int:
        """Group index of the Clifford equal to `unitary` up to a global phase.

        Raises ValueError when `unitary` is no element of the group."""
        u = np.asarray(unitary, dtype=np.complex128)
        d = self.dimension
        if u.shape != (d, d):
            raise ValueError(f"expected a {d}x{d} matrix, got shape {u.shape}")
        if not np.all(np.isfinite(u)):
            raise ValueError("the matrix has a non-finite entry")
        # The overlap below is 1 for every unitary equal to an element up to
        # phase, but a non-unitary matrix (2*I, a projector) can reach it too.
        if not np.allclose(u.conj().T @ u, np.eye(d), rtol=0.0, atol=_UNITARY_TOLERANCE):
            raise ValueError("the matrix is not unitary")
        overlaps = np.abs(np.einsum("kij,ij->k", self._all_matrices().conj(), u)) / d
        best = int(np.argmax(overlaps))
        if overlaps[best] < _SAME_ELEMENT:
            raise ValueError("the matrix is not a Clifford element of this group (up to a global phase)")
        return best

    def clifford_of_gate(self, gate: GateLike) -> int:
        """Group index of a native gate, given by gate index, name or Generator22Enum member."""
        k = gate_index(self.num_qubits, gate)
        if k not in self._gate_cliffords:
            self._gate_cliffords[k] = self.clifford_of_matrix(gate_matrix(self.num_qubits, k))
        return self._gate_cliffords[k]

    def clifford_of_gates(self, gates: list[GateLike] | tuple[GateLike, ...]) -> int:
        """Group index of the product of a gate list (first gate leftmost); the
        empty list is the identity."""
        product = self.identity
        for g in gates:
            product = self.rb.get_multiplication_table_elem(product, self.clifford_of_gate(g))
        return product

    # --- statistics ---------------------------------------------------------------

    def gate_counts_per_clifford(self) -> dict[str, float]:
        """Average number of each native gate in a decomposition, over the whole
        group (the average over uniformly drawn Cliffords); key = gate name."""
        counts: Counter[int] = Counter()
        for gates in self.all_decompositions():
            counts.update(gates)
        return {name: counts[k] / self.order for k, name in enumerate(self.gate_names)}

    def gates_per_clifford(self) -> float:
        """Average decomposition length over the group."""
        return sum(len(g) for g in self.all_decompositions()) / self.order

    def _all_matrices(self) -> ComplexMatrix:
        if self._matrices is None:
            self._fetch_records()
        assert self._matrices is not None
        return self._matrices

    def all_decompositions(self) -> list[list[int]]:
        """Decomposition of every element, by group index (fetched once)."""
        if self._decompositions is None:
            self._fetch_records()
        assert self._decompositions is not None
        return self._decompositions

    def _fetch_records(self) -> None:
        # One copy of every record (11520 for two qubits) serves both caches.
        records = self.rb.get_group_elements()
        d = self.dimension
        arrs = np.array([e.arr for e in records], dtype=np.complex128)
        # Column-major rows of `arr` become (row, column) matrices.
        self._matrices = arrs.reshape(self.order, d, d).transpose(0, 2, 1).copy()
        self._decompositions = [e.buffer[: e.size] for e in records]
