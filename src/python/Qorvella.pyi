# Types of the Python module Qorvella, checked against the built module by
# `python -m mypy.stubtest Qorvella` in `make test`.
#
# Arguments are positional only: the binding registers them without names.
# Group indices are 0..N-1 and gate indices 0..6 (RB22) or 0..13 (RB44);
# an index outside the group raises IndexError, a guarded call before a load
# raises RuntimeError("Load data before using RB classes!").
from collections.abc import Sequence
from typing import ClassVar, final, type_check_only

# The binding's metaclass of every class below; not importable at run time.
@type_check_only
class _pybind11_type(type): ...

@final
class Generator22Enum(metaclass=_pybind11_type):
    """Single-qubit native gates; the value is the gate index."""

    Generator_I22: ClassVar[Generator22Enum]  # 0, "I"
    Generator_X: ClassVar[Generator22Enum]  # 1, "X"
    Generator_Y: ClassVar[Generator22Enum]  # 2, "Y"
    Generator_SX: ClassVar[Generator22Enum]  # 3, "X/2"
    Generator_SY: ClassVar[Generator22Enum]  # 4, "Y/2"
    Generator_SXdag: ClassVar[Generator22Enum]  # 5, "-X/2"
    Generator_SYdag: ClassVar[Generator22Enum]  # 6, "-Y/2"
    __members__: ClassVar[dict[str, Generator22Enum]]
    def __init__(self, value: int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int, /) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

Generator_I22: Generator22Enum
Generator_X: Generator22Enum
Generator_Y: Generator22Enum
Generator_SX: Generator22Enum
Generator_SY: Generator22Enum
Generator_SXdag: Generator22Enum
Generator_SYdag: Generator22Enum

@final
class KeyValueClifford22(metaclass=_pybind11_type):
    """A single-qubit group element (a copy); no Python constructor."""

    # The binding's base constructor: accepts anything, always raises TypeError.
    def __init__(self, *args: object, **kwargs: object) -> None: ...
    @property
    def arr(self) -> list[complex]: ...  # 4 entries, 2x2 canonical matrix, column-major
    @property
    def buffer(self) -> list[int]: ...  # 3 slots, -1 from `size` on
    @property
    def size(self) -> int: ...  # 0..3

@final
class KeyValueClifford44(metaclass=_pybind11_type):
    """A two-qubit group element (a copy); no Python constructor."""

    # The binding's base constructor: accepts anything, always raises TypeError.
    def __init__(self, *args: object, **kwargs: object) -> None: ...
    @property
    def arr(self) -> list[complex]: ...  # 16 entries, 4x4 canonical matrix, column-major
    @property
    def buffer(self) -> list[int]: ...  # 14 slots, -1 from `size` on
    @property
    def size(self) -> int: ...  # 0..14

@final
class RB22(metaclass=_pybind11_type):
    """Single-qubit Clifford group (24 elements) served from rb22.dat."""

    def __init__(self) -> None: ...
    @property
    def N(self) -> int: ...  # 24
    # RuntimeError "File not found." or "Bad data file '<path>': ..."; the object keeps its data.
    def load_from_file(self, path: str, /) -> bool: ...
    def get_multiplication_table_elem(self, a: int, b: int, /) -> int: ...
    def get_inverse(self, i: int, /) -> int: ...
    def get_group_elements(self) -> list[KeyValueClifford22]: ...
    def get_table(self) -> list[int]: ...  # 576 values, row-major
    def get_inverse_table(self) -> list[int]: ...
    def get_matrix(self, i: int, /) -> list[complex]: ...  # 4 values, column-major
    def get_generator(self, i: int, /) -> list[int]: ...  # 3 slots
    def get_generator_size(self, i: int, /) -> int: ...
    def get_full_sequence_and_inverse_sequence(self, indices: Sequence[int], /) -> tuple[list[int], list[int]]: ...
    def get_special_operations(self) -> list[int]: ...  # 7 values
    def get_special_operations_str(self) -> list[str]: ...

@final
class RB44(metaclass=_pybind11_type):
    """Two-qubit Clifford group (11520 elements) served from rb44.dat."""

    def __init__(self) -> None: ...
    @property
    def N(self) -> int: ...  # 11520
    def load_from_file(self, path: str, /) -> bool: ...
    def get_multiplication_table_elem(self, a: int, b: int, /) -> int: ...
    def get_inverse(self, i: int, /) -> int: ...
    def get_group_elements(self) -> list[KeyValueClifford44]: ...
    def get_table(self) -> list[int]: ...  # 132710400 values, row-major
    def get_inverse_table(self) -> list[int]: ...
    def get_matrix(self, i: int, /) -> list[complex]: ...  # 16 values, column-major
    def get_generator(self, i: int, /) -> list[int]: ...  # 14 slots
    def get_generator_size(self, i: int, /) -> int: ...
    def get_full_sequence_and_inverse_sequence(self, indices: Sequence[int], /) -> tuple[list[int], list[int]]: ...
    def get_special_operations(self) -> list[int]: ...  # 2 values: identity, CZ
    def get_special_operations_str(self) -> list[str]: ...

# RuntimeError "Bad gate in sequence" / "Bad gate in inv_sequence" for a gate outside the set.
def rb22_checker(sequence: Sequence[int], inv_sequence: Sequence[int], /) -> bool: ...
def rb44_checker(sequence: Sequence[int], inv_sequence: Sequence[int], /) -> bool: ...
