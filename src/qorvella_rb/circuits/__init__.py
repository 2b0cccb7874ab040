"""From a design to what a device plays: the time order, the per-Clifford
compile (with virtual Z) and the exports to OpenQASM, Qiskit and Cirq."""

from __future__ import annotations

import importlib as _importlib

TYPE_CHECKING = False  # typing.TYPE_CHECKING without loading typing
if TYPE_CHECKING:
    from typing import Any as _Any


def __getattr__(name: str) -> _Any:
    # Each module on first access (`rbw.circuits.export.CLIFFORD_TAG` right after
    # `import qorvella_rb`), so that importing the package still loads nothing.
    try:
        return _importlib.import_module(f"{__name__}.{name}")
    except ModuleNotFoundError as e:
        if e.name != f"{__name__}.{name}":
            raise
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}") from None
