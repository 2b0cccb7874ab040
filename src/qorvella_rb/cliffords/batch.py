"""Native-gate sequences and recoveries of many index lists, as flat arrays
(what CliffordGroup.sequences_and_recoveries returns)."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

IndexArray = npt.NDArray[np.int32]


@dataclass(frozen=True)
class SequenceBatch:
    """Native-gate sequences and recoveries of many index lists, flat: list i's
    gates are gates[gate_offsets[i]:gate_offsets[i + 1]] and its recovery is
    recovery[recovery_offsets[i]:recovery_offsets[i + 1]]. gates and recovery
    are int32, the offsets int64 with one entry more than there are lists."""

    gates: IndexArray
    gate_offsets: npt.NDArray[np.int64]
    recovery: IndexArray
    recovery_offsets: npt.NDArray[np.int64]

    def __len__(self) -> int:
        return len(self.gate_offsets) - 1

    def pairs(self) -> list[tuple[list[int], list[int]]]:
        """(gates, recovery) of every list as Python lists."""
        gates, go = self.gates.tolist(), self.gate_offsets.tolist()
        recovery, ro = self.recovery.tolist(), self.recovery_offsets.tolist()
        return [(gates[go[i] : go[i + 1]], recovery[ro[i] : ro[i + 1]]) for i in range(len(self))]
