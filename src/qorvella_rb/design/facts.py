"""What an experiment is, read off its design: protocol, group, gate set,
compile, device qubits and digest. Every design type gives its `facts`;
exports stamp them on each circuit (name and metadata), results from a
device carry them, and the analysis checks them against each other.

The digest is SHA-256 of the design's defining fields (those its saved file
holds, sequences left out as they follow from the seed and the group), so it
is the same for a design and for that design saved and loaded again, and
differs between a reference and an interleaved design, between seeds, between
compiles and between qubit mappings.
"""

from __future__ import annotations

import hashlib
import json
import re
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, Final, Literal

Protocol = Literal["rb", "interleaved", "simultaneous", "layer_fidelity", "purity", "simultaneous_purity", "mirror"]
PROTOCOLS: Final = ("rb", "interleaved", "simultaneous", "layer_fidelity", "purity", "simultaneous_purity", "mirror")
# The prefix of a protocol's circuit names: f"{prefix}-{digest[:12]}-{index}".
NAME_PREFIX: Final = {
    "rb": "rb",
    "interleaved": "irb",
    "simultaneous": "srb",
    "layer_fidelity": "lf",
    "purity": "prb",
    "simultaneous_purity": "sprb",
    "mirror": "mrb",
}
# The key of the exports' metadata (Qiskit `metadata`, the OpenQASM comment line).
METADATA_KEY: Final = "qorvella_rb"
_NAME = re.compile(r"^(" + "|".join(NAME_PREFIX.values()) + r")-([0-9a-f]{12})-(\d+)$")


@dataclass(frozen=True)
class ExperimentFacts:
    """An experiment's facts, as its design holds them.

    gate_set: the gate set the circuits play (a simultaneous design's sets,
    one per qubit set, joined by ", " when they differ). virtual_z: the
    compile (True: sx/x pulses between virtual rz; False: the listed gates).
    qubits: the device qubits package qubit k plays on (qubit sets in set
    order, a layer-fidelity chain in chain order); None until mapped.
    reference_digest: an interleaved design's reference design (the same
    design without the interleaved Clifford), else None. random_frame: the
    design's recoveries end in a random Pauli frame, each sequence reading
    its own target (design_experiment(..., random_frame=True))."""

    protocol: Protocol
    num_qubits: int
    gate_set: str
    virtual_z: bool
    qubits: tuple[int, ...] | None
    digest: str
    group_digest: str = ""
    reference_digest: str | None = None
    random_frame: bool = False

    @property
    def compile(self) -> str:
        """The compile's name, as errors and reports print it."""
        return compile_name(self.virtual_z)

    def circuit_name(self, index: int) -> str:
        """The name of the design's circuit `index`, unique to the design."""
        return f"{NAME_PREFIX[self.protocol]}-{self.digest[:12]}-{index}"

    def circuit_metadata(self, index: int, **extra: Any) -> dict[str, Any]:
        """The metadata stamped on circuit `index` (plain JSON values)."""
        return {METADATA_KEY: {"name": self.circuit_name(index), "index": index, **self.to_dict(), **extra}}

    def qasm_comment(self, index: int, **extra: Any) -> str:
        """The comment line an OpenQASM program of circuit `index` carries (a
        Cirq circuit's tag is the same text without the "// ")."""
        meta = {"name": self.circuit_name(index), "index": index, **self.to_dict(), **extra}
        return f"// {METADATA_KEY} " + json.dumps(meta, separators=(",", ":"), sort_keys=True)

    def to_dict(self) -> dict[str, Any]:
        return {
            "protocol": self.protocol,
            "num_qubits": self.num_qubits,
            "gate_set": self.gate_set,
            "virtual_z": self.virtual_z,
            "qubits": None if self.qubits is None else list(self.qubits),
            "digest": self.digest,
            "group_digest": self.group_digest,
            "reference_digest": self.reference_digest,
            # Only when set: the facts of designs without a frame (stamped on circuits, saved) stay as they were.
            **({"random_frame": True} if self.random_frame else {}),
        }

    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> ExperimentFacts:
        """The facts of `to_dict()`; ValueError for anything else."""
        try:
            protocol = d["protocol"]
            qubits = d["qubits"]
            out = cls(
                protocol=protocol,
                num_qubits=d["num_qubits"],
                gate_set=d["gate_set"],
                virtual_z=d["virtual_z"],
                qubits=None if qubits is None else tuple(qubits),
                digest=d["digest"],
                group_digest=d.get("group_digest", ""),
                reference_digest=d.get("reference_digest"),
                random_frame=d.get("random_frame", False),
            )
        except (KeyError, TypeError) as e:
            raise ValueError(f"not an experiment's facts: {e}") from None
        ok = (
            protocol in PROTOCOLS
            and _is_int(out.num_qubits)
            and isinstance(out.gate_set, str)
            and isinstance(out.virtual_z, bool)
            and (out.qubits is None or all(_is_int(q) for q in out.qubits))
            and _is_hex(out.digest)
            and isinstance(out.group_digest, str)
            and (out.reference_digest is None or _is_hex(out.reference_digest))
            and isinstance(out.random_frame, bool)
        )
        if not ok:
            raise ValueError(f"not an experiment's facts: {dict(d)!r}")
        return out


def _is_int(x: Any) -> bool:
    return isinstance(x, int) and not isinstance(x, bool) and x >= 0


def _is_hex(x: Any) -> bool:
    return isinstance(x, str) and len(x) == 64 and all(c in "0123456789abcdef" for c in x)


def digest_of(fields: Mapping[str, Any]) -> str:
    """SHA-256 (hex) of a design's defining fields, as canonical JSON."""
    text = json.dumps(dict(fields), sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(("qorvella_rb design " + text).encode()).hexdigest()


def parse_name(name: Any) -> tuple[str, str, int] | None:
    """(prefix, digest[:12], index) of an exported circuit's name, or None for another name."""
    if not isinstance(name, str):
        return None
    m = _NAME.match(name)
    return None if m is None else (m.group(1), m.group(2), int(m.group(3)))


def compile_name(virtual_z: bool) -> str:
    return "virtual Z (pulses)" if virtual_z else "listed gates"


def checked_virtual_z(design_virtual_z: bool, virtual_z: bool | None, where: str) -> bool:
    """The design's compile; `virtual_z` given again downstream must agree with it."""
    if virtual_z is not None and bool(virtual_z) != design_virtual_z:
        raise ValueError(
            f"{where} was given virtual_z={bool(virtual_z)}, but the design was made with "
            f"virtual_z={design_virtual_z} ({compile_name(design_virtual_z)}): the compile is chosen once, "
            "on the design (design_experiment(..., virtual_z=...))"
        )
    return design_virtual_z


def checked_qubits_of(
    design_qubits: tuple[int, ...] | None, qubits: tuple[int, ...] | None, where: str
) -> tuple[int, ...] | None:
    """The design's device qubits; `qubits` given again must agree with a mapped design's."""
    if design_qubits is not None and qubits is not None and tuple(qubits) != design_qubits:
        raise ValueError(
            f"{where} was given qubits {tuple(qubits)}, but the design is mapped to device qubits {design_qubits}"
        )
    return design_qubits if design_qubits is not None else qubits
