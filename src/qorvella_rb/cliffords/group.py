"""The Clifford groups with the look-ups users ask for: which Clifford a
native gate or gate list is, what an index decomposes into, products,
inverses and native-gate sequences with their recoveries.

A group is either built in process (`CliffordGroup(1)`, `CliffordGroup(2)`:
no file, a few MB, the same group indices, matrices and decompositions as
the data files) or served by a loaded RB22 / RB44 object (`CliffordGroup(rb)`,
`CliffordGroup.load(n, path)`). Both kinds answer every call the same way.

A built-in group speaks one gate set (`CliffordGroup(2, gate_set="ecr+sx")`,
see gate_sets): the same elements and group indices in every set; the gate
lists (decompositions, sequences, recoveries, the gate table) are in the
set's gates. The default sets, "cz+xy" and "xy", are the data files'.
"""

from __future__ import annotations

import weakref
from collections import Counter

from .._compact import CompactGroup22, CompactGroup44, GateSetDecompositions22, GateSetDecompositions44
from ..read_only import read_only
from .compact import built, decompositions, in_set
from .qubits import checked_qubits

# numpy, Qorvella, the gate tables (and typing, dataclasses) load where a call
# needs them: building and querying a built-in group needs none of them.
TYPE_CHECKING = False  # typing.TYPE_CHECKING without loading typing
if TYPE_CHECKING:
    from collections.abc import Sequence
    from typing import SupportsIndex

    import numpy as np
    import numpy.typing as npt
    import Qorvella

    from ..circuits.clifford_compile import PlayedCounts
    from .batch import IndexArray, SequenceBatch
    from .gates import ComplexMatrix, GateLike, NumQubits
    from .set_gates import SetGate

    RB = Qorvella.RB22 | Qorvella.RB44
    Compact = CompactGroup22 | CompactGroup44
    Decompositions = GateSetDecompositions22 | GateSetDecompositions44
    IndexList = Sequence[SupportsIndex] | npt.NDArray[np.integer]
    IndexLists = Sequence[IndexList] | npt.NDArray[np.integer]

# Two unitaries are the same Clifford when |tr(A^dagger B)| / d is 1; distinct
# Cliffords stay well below (at most 1/sqrt(2) for one qubit, far from 1).
# Entries of U^dagger U may differ from the identity's by this much (rounding
# of a product of gate matrices stays many orders below it).
_UNITARY_TOLERANCE = 1e-8
_SAME_ELEMENT = 1.0 - 1e-6


class DataFilesNeedPython313(ImportError, TypeError):
    """The data-file paths, CliffordGroup(rb) and CliffordGroup.load, on an
    interpreter without the Qorvella module, which is built for CPython 3.13
    only. Also a TypeError: what CliffordGroup(x) raises for any x but 1, 2
    or a loaded RB22 / RB44, and none can be one here."""


def _require_module(what: str) -> None:
    """Raises DataFilesNeedPython313 (naming `what`) where Qorvella cannot be imported."""
    try:
        import Qorvella  # noqa: F401
    except ModuleNotFoundError as missing:
        if missing.name != "Qorvella":
            raise
        import platform
        import sys

        v = sys.version_info
        raise DataFilesNeedPython313(
            f"{what}: the data-file classes (Qorvella.RB22, Qorvella.RB44) need CPython 3.13, the one interpreter "
            f"the Qorvella module is built for, and this is {platform.python_implementation()} {v.major}.{v.minor}; "
            "CliffordGroup(1) and CliffordGroup(2) need no data file",
            name="Qorvella",
        ) from missing


class CliffordGroup:
    """One of the two Clifford groups: `CliffordGroup(1)` or `CliffordGroup(2)`
    built in process, or `CliffordGroup(rb)` served by a loaded RB22 or RB44.

    `gate_set` names the gates the lists are in (gate_sets.gate_set_names:
    "ecr+sx", "rxx+any", ... for two qubits, "sx", "any" for one); None is the
    default set ("cz+xy" / "xy"), the only one a data-file group serves.

    Raises RuntimeError "Load data before using RB classes!" when `rb` holds no
    data, ValueError for another number of qubits or an unknown gate set,
    TypeError for anything else; where the Qorvella module is missing (any
    interpreter but CPython 3.13), `CliffordGroup(rb)` and `CliffordGroup.load`
    raise DataFilesNeedPython313, an ImportError (and TypeError) saying so.
    Group indices may be ints or numpy integers (IndexError outside the group,
    TypeError for floats and other non-integers).
    """

    def __init__(self, source: RB | SupportsIndex, gate_set: str | None = None) -> None:
        self.rb: RB | None = None
        self._compact: Compact | None = None
        self._set: Decompositions | None = None
        if isinstance(source, bool | str) or not hasattr(source, "__index__"):
            _require_module(f"CliffordGroup({type(source).__name__} object)")
            import Qorvella

            if not isinstance(source, Qorvella.RB22 | Qorvella.RB44):
                raise TypeError(
                    f"expected 1, 2 or a Qorvella.RB22 or Qorvella.RB44 object, not {type(source).__name__}"
                )
            self.num_qubits: NumQubits = 1 if isinstance(source, Qorvella.RB22) else 2
            self.rb = source
            self.identity: int = source.get_special_operations()[0]  # also the load guard
            self.order: int = source.N
            if gate_set is not None and gate_set != ("xy" if self.num_qubits == 1 else "cz+xy"):
                raise ValueError(
                    f"a data-file group serves the default gate set only, not {gate_set!r}; "
                    f"CliffordGroup({self.num_qubits}, gate_set={gate_set!r}) builds the group in that set"
                )
        else:
            self.num_qubits = checked_qubits(source)
            self._compact = built(self.num_qubits)
            self.identity = self._compact.identity
            self.order = self._compact.order
        from .gate_sets import checked_gate_set

        self.gate_set: str = checked_gate_set(self.num_qubits, gate_set)
        if self._compact is not None and self.gate_set != ("xy" if self.num_qubits == 1 else "cz+xy"):
            self._set = in_set(self.num_qubits, self.gate_set)
        self.dimension: int = 2**self.num_qubits
        self._matrices: ComplexMatrix | None = None
        self._decompositions: tuple[tuple[int, ...], ...] | None = None
        self._gate_cliffords: dict[int, int] = {}
        self._inverse_table: IndexArray | None = None
        self._gate_table: IndexArray | None = None

    def __repr__(self) -> str:
        return f"CliffordGroup({self.num_qubits}, gate_set={self.gate_set!r})"

    def __reduce__(self) -> tuple[type[CliffordGroup], tuple[int, str]]:
        """A built-in group pickles as its number of qubits and gate set and comes
        back as the shared built-in group (so it can be sent to worker processes); a
        group served by a loaded RB22/RB44 object does not pickle."""
        if self._compact is None:
            raise TypeError(
                f"cannot pickle a CliffordGroup served by a loaded {type(self.rb).__name__} object "
                "(load the data file again where it is needed)"
            )
        return (CliffordGroup, (self.num_qubits, self.gate_set))

    # Groups are immutable: a copy is the group itself.
    def __copy__(self) -> CliffordGroup:
        return self

    def __deepcopy__(self, memo: dict[int, object]) -> CliffordGroup:
        return self

    @classmethod
    def load(cls, num_qubits: NumQubits, path: str) -> CliffordGroup:
        """Creates RB22 (1 qubit) or RB44 (2 qubits) and loads `path` into it."""
        checked_qubits(num_qubits)
        _require_module("CliffordGroup.load")
        import Qorvella

        rb: RB = Qorvella.RB22() if num_qubits == 1 else Qorvella.RB44()
        rb.load_from_file(path)
        return cls(rb)

    def _index(self, i: SupportsIndex) -> int:
        """`i` as a checked group index by the integer rule, as a built-in group checks it."""
        from .. import integers

        return integers.group_index(i, self.order)

    def _index_list(self, indices: IndexList) -> list[int]:
        from .. import integers

        return [self._index(c) for c in integers.integer_list(indices, "group indices")]

    @property
    def gate_names(self) -> tuple[str, ...]:
        """Names of the gate set's gates, by gate index."""
        if self._set is not None:
            return tuple(self._set.gate_set.gate_names)
        return (CompactGroup22 if self.num_qubits == 1 else CompactGroup44).gate_names

    @property
    def gates(self) -> tuple[SetGate, ...]:
        """The gate set's gates, by gate index: role, played operation, unitary."""
        from .set_gates import set_gates

        return set_gates(self.num_qubits, self.gate_set)

    def _gate_index(self, gate: GateLike) -> int:
        # A gate of the set by index or name (gates.gate_index for the default set).
        from .. import integers
        from .gates import gate_index

        if self._set is None:
            return gate_index(self.num_qubits, gate)
        names = self.gate_names
        if isinstance(gate, str):
            if gate not in names:
                raise ValueError(f"unknown gate name {gate!r}; the gates of {self.gate_set} are {', '.join(names)}")
            return names.index(gate)
        if not integers.is_integer(gate):
            # A Generator22Enum member too: its value is a gate index of the default set, not of this one.
            raise integers.NotAnInteger(f"a gate of {self.gate_set} is an int or a name, not {type(gate).__name__}")
        return integers.gate_index(gate, len(names))

    # --- index -> gates, matrix ------------------------------------------------

    def decomposition(self, index: SupportsIndex) -> list[int]:
        """Gate sequence of Clifford `index` in the group's gate set (IndexError outside the group)."""
        if self._set is not None:
            return self._set.decomposition(index)
        if self._compact is not None:
            return self._compact.decomposition(index)
        assert self.rb is not None
        i = self._index(index)
        return self.rb.get_generator(i)[: self.rb.get_generator_size(i)]

    def decomposition_names(self, index: SupportsIndex) -> list[str]:
        names = self.gate_names
        return [names[g] for g in self.decomposition(index)]

    def matrix(self, index: SupportsIndex) -> ComplexMatrix:
        """Canonical matrix of Clifford `index` as a new d x d array (row, column)."""
        import numpy as np

        i = self._index(index)
        if self._compact is not None:
            return np.array(self._compact.matrices[i])
        assert self.rb is not None
        d = self.dimension
        # Stored column-major: entry (r, c) at c * d + r.
        return np.array(self.rb.get_matrix(i), dtype=np.complex128).reshape(d, d).T

    # --- products, inverses, sequences ------------------------------------------

    def product(self, a: SupportsIndex, b: SupportsIndex) -> int:
        """Group index of M_a x M_b."""
        if self._compact is not None:
            return self._compact.product(a, b)
        assert self.rb is not None
        return self.rb.get_multiplication_table_elem(self._index(a), self._index(b))

    def inverse(self, index: SupportsIndex) -> int:
        """Group index of the inverse of M_index."""
        if self._compact is not None:
            return self._compact.inverse(index)
        assert self.rb is not None
        return self.rb.get_inverse(self._index(index))

    def sequence_and_recovery(self, indices: IndexList) -> tuple[list[int], list[int]]:
        """The decompositions of `indices` concatenated, and the decomposition
        of the inverse of their product (the recovery); as
        RB22/RB44.get_full_sequence_and_inverse_sequence."""
        if self._set is not None:
            return self._set.sequence_and_recovery(indices)
        if self._compact is not None:
            return self._compact.sequence_and_recovery(indices)
        import numpy as np

        assert self.rb is not None
        if isinstance(indices, np.ndarray):
            indices = self._index_list(indices)
        try:
            gates, recovery = self.rb.get_full_sequence_and_inverse_sequence(indices)  # type: ignore[arg-type]
        except TypeError:
            self._index_list(indices)  # the error a built-in group gives (IndexError for a huge int)
            raise
        return gates, recovery

    def sequences_and_recoveries(self, index_lists: IndexLists) -> SequenceBatch:
        """sequence_and_recovery of many lists at once (a 2-D integer array, one
        list per row, or a sequence of index lists). A built-in group does the
        whole batch in C++ without holding the GIL, so threads can share it."""
        from .batch import SequenceBatch

        if self._set is not None:
            return SequenceBatch(*self._set.sequences_and_recoveries(index_lists))
        if self._compact is not None:
            return SequenceBatch(*self._compact.sequences_and_recoveries(index_lists))
        return self._batch_of(self._file_pairs(index_lists))

    def sequence_tuples(self, index_lists: IndexLists) -> list[tuple[tuple[int, ...], tuple[int, ...]]]:
        """sequences_and_recoveries as Python tuples: one (gates, recovery) pair per list."""
        if self._set is not None:
            return self._set.sequence_tuples(index_lists)
        if self._compact is not None:
            return self._compact.sequence_tuples(index_lists)
        return [(tuple(gates), tuple(recovery)) for gates, recovery in self._file_pairs(index_lists)]

    def _file_pairs(self, index_lists: IndexLists) -> list[tuple[list[int], list[int]]]:
        # A data-file group: one call of the loaded object per list.
        import numpy as np

        if isinstance(index_lists, np.ndarray) and index_lists.ndim != 2:
            raise TypeError(f"index lists must be a 2-D integer array, not {index_lists.ndim}-D")
        return [self.sequence_and_recovery(indices) for indices in index_lists]

    @staticmethod
    def _batch_of(pairs: list[tuple[list[int], list[int]]]) -> SequenceBatch:
        import numpy as np

        from .batch import SequenceBatch

        def flat(parts: list[list[int]]) -> tuple[IndexArray, npt.NDArray[np.int64]]:
            offsets = np.zeros(len(parts) + 1, dtype=np.int64)
            np.cumsum([len(p) for p in parts], out=offsets[1:])
            return np.fromiter((g for p in parts for g in p), dtype=np.int32, count=int(offsets[-1])), offsets

        gates, gate_offsets = flat([p[0] for p in pairs])
        recovery, recovery_offsets = flat([p[1] for p in pairs])
        return SequenceBatch(gates, gate_offsets, recovery, recovery_offsets)

    # --- whole tables, read-only -------------------------------------------------

    @property
    def inverse_table(self) -> IndexArray:
        """Entry i: the group index of M_i's inverse (read-only)."""
        if self._compact is not None:
            return self._compact.inverse_table
        if self._inverse_table is None:
            import numpy as np

            assert self.rb is not None
            self._inverse_table = read_only(np.array(self.rb.get_inverse_table(), dtype=np.int32))
        return self._inverse_table

    @property
    def gate_table(self) -> IndexArray:
        """N x G, entry [a, g]: the group index of M_a times gate g of the set (read-only)."""
        if self._set is not None:
            return self._set.gate_table
        if self._compact is not None:
            return self._compact.gate_table
        if self._gate_table is None:
            import numpy as np

            assert self.rb is not None
            rb = self.rb
            gates = [self.clifford_of_gate(g) for g in range(len(self.gate_names))]
            table = [[rb.get_multiplication_table_elem(a, g) for g in gates] for a in range(self.order)]
            self._gate_table = read_only(np.array(table, dtype=np.int32))
        return self._gate_table

    @property
    def matrices(self) -> ComplexMatrix:
        """N x d x d, entry [k, row, column]: the canonical matrix of every element (read-only)."""
        return self._all_matrices()

    # --- gates, matrix -> index -------------------------------------------------

    def clifford_of_matrix(self, unitary: ComplexMatrix) -> int:
        """Group index of the Clifford equal to `unitary` up to a global phase.

        Raises ValueError when `unitary` is no element of the group."""
        import numpy as np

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
        """Group index of a gate of the set, given by gate index or name, or of
        the one-qubit gate a Generator22Enum member names (the same Clifford
        in every one-qubit set: Generator_SX is X/2 in "sx" and "any" too;
        ValueError on two qubits)."""
        from .gates import Generator22Enum, gate_matrix

        if self._set is not None and isinstance(gate, Generator22Enum):
            if self.num_qubits != 1:
                raise ValueError(f"{gate.name} is a single-qubit gate")
            return built(1).gate_elements[int(gate.value)]
        k = self._gate_index(gate)
        if self._set is not None:
            return self._set.gate_elements[k]
        if self._compact is not None:
            return self._compact.gate_elements[k]
        if k not in self._gate_cliffords:
            self._gate_cliffords[k] = self.clifford_of_matrix(gate_matrix(self.num_qubits, k))
        return self._gate_cliffords[k]

    def clifford_of_gates(self, gates: list[GateLike] | tuple[GateLike, ...]) -> int:
        """Group index of the product of a gate list (first gate leftmost); the
        empty list is the identity."""
        product = self.identity
        for g in gates:
            product = self.product(product, self.clifford_of_gate(g))
        return product

    # --- statistics ---------------------------------------------------------------

    def gate_counts_per_clifford(self, *, virtual_z: bool = False) -> PlayedCounts:
        """Average number of each physical gate a Clifford plays, over the whole
        group (the average over uniformly drawn Cliffords), by name, as the
        exports play it (see clifford_compile): its decomposition's native
        gates by gate name (the identity "I" included), or with virtual_z its
        pulses ("sx", "x"; two qubits "sx I", "I sx", "x I", "I x" and "cz").
        The result's `kind` says which: "listed gates" or "pulses"."""
        from ..circuits.clifford_compile import element_table, listed_counts

        if virtual_z:
            return element_table(self.num_qubits, True, self.gate_set).counts_per_unit()
        return listed_counts(self)

    def gates_per_clifford(self, *, virtual_z: bool = False) -> float:
        """Average number of physical gates a Clifford plays (see
        gate_counts_per_clifford): its decomposition's length (a set's
        virtual rz included), or with virtual_z its pulses and two-qubit gates."""
        return self.gate_counts_per_clifford(virtual_z=virtual_z).total

    def role_counts_per_clifford(self) -> dict[str, float]:
        """Average number of two-qubit gates, physical single-qubit pulses and
        virtual Z rotations in a decomposition, over the whole group; keys
        "two_qubit", "pulse", "virtual" (the default sets' "I" counts in none)."""
        roles = [g.role for g in self.gates]
        counts: Counter[str] = Counter()
        for gates in self._all_decompositions():
            counts.update(roles[k] for k in gates)
        return {role: counts[role] / self.order for role in ("two_qubit", "pulse", "virtual")}

    def _all_matrices(self) -> ComplexMatrix:
        if self._compact is not None:
            return self._compact.matrices
        if self._matrices is None:
            self._fetch_records()
        assert self._matrices is not None
        return self._matrices

    def all_decompositions(self) -> list[list[int]]:
        """Decomposition of every element, by group index (fetched once; each
        call returns new lists, which the caller may change)."""
        return [list(gates) for gates in self._all_decompositions()]

    def _all_decompositions(self) -> tuple[tuple[int, ...], ...]:
        if self._decompositions is None and self._compact is not None:
            self._decompositions = decompositions(self.num_qubits, self.gate_set)
        if self._decompositions is None:
            self._fetch_records()
        assert self._decompositions is not None
        return self._decompositions

    def _fetch_records(self) -> None:
        # One copy of every record (11520 for two qubits) serves both caches.
        import numpy as np

        assert self.rb is not None
        records = self.rb.get_group_elements()
        d = self.dimension
        arrs = np.array([e.arr for e in records], dtype=np.complex128)
        # Column-major rows of `arr` become (row, column) matrices.
        self._matrices = read_only(arrs.reshape(self.order, d, d).transpose(0, 2, 1).copy())
        self._decompositions = tuple(tuple(e.buffer[: e.size]) for e in records)


_DIGESTS: weakref.WeakKeyDictionary[CliffordGroup, str] = weakref.WeakKeyDictionary()


def group_digest(group: CliffordGroup) -> str:
    """SHA-256 of the group's records: every element's decomposition and its
    canonical matrix (rounded to 1e-9, so that equal groups from different
    sources agree), in group-index order. Computed once per group object."""
    if group not in _DIGESTS:
        import hashlib

        import numpy as np

        # A non-default gate set is named too (the default sets' digests stay as they were).
        named = "" if group.gate_set in ("xy", "cz+xy") else f" {group.gate_set}"
        h = hashlib.sha256(f"qorvella-clifford-group {group.num_qubits} {group.order}{named}\n".encode())
        for i, gates in enumerate(group.all_decompositions()):
            h.update(np.asarray(gates, dtype="<i4").tobytes())
            m = np.round(group.matrix(i), 9) + 0.0  # + 0.0 turns -0.0 into 0.0
            h.update(np.ascontiguousarray(m, dtype="<c16").tobytes())
        _DIGESTS[group] = h.hexdigest()
    return _DIGESTS[group]
