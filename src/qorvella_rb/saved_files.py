"""Saved designs and results: versioned JSON files that load back to equal
objects, checked on load so that a damaged file or one made for another
Clifford group is refused with a message naming the problem.

Every file is one JSON object with `format` ("qorvella_rb.design" or
"qorvella_rb.results"), `schema` (this package writes and reads 1) and
`package_version`, then the object's fields.
"""

from __future__ import annotations

import hashlib
import json
import os
import weakref
from collections.abc import Callable
from importlib import metadata
from typing import TYPE_CHECKING, Any, Final

import numpy as np

if TYPE_CHECKING:
    from .design import RBDesign
    from .group import CliffordGroup

SCHEMA: Final = 1
DESIGN_FORMAT: Final = "qorvella_rb.design"
RESULTS_FORMAT: Final = "qorvella_rb.results"
_DIGESTS: weakref.WeakKeyDictionary[CliffordGroup, str] = weakref.WeakKeyDictionary()


def group_digest(group: CliffordGroup) -> str:
    """SHA-256 of the group's records: every element's decomposition and its
    canonical matrix (rounded to 1e-9, so that equal groups from different
    sources agree), in group-index order. Computed once per group object."""
    if group not in _DIGESTS:
        # A non-default gate set is named too (the default sets' digests stay as they were).
        named = "" if group.gate_set in ("xy", "cz+xy") else f" {group.gate_set}"
        h = hashlib.sha256(f"qorvella-clifford-group {group.num_qubits} {group.order}{named}\n".encode())
        for i, gates in enumerate(group.all_decompositions()):
            h.update(np.asarray(gates, dtype="<i4").tobytes())
            m = np.round(group.matrix(i), 9) + 0.0  # + 0.0 turns -0.0 into 0.0
            h.update(np.ascontiguousarray(m, dtype="<c16").tobytes())
        _DIGESTS[group] = h.hexdigest()
    return _DIGESTS[group]


def package_version() -> str:
    try:
        return metadata.version("qorvella")
    except metadata.PackageNotFoundError:
        return "unknown"


def write_json(path: str | os.PathLike[str], file_format: str, fields: dict[str, Any]) -> None:
    body = {"format": file_format, "schema": SCHEMA, "package_version": package_version(), **fields}
    tmp = f"{os.fspath(path)}.tmp"
    # Written aside and renamed, so an interrupted save leaves no half file under the name.
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(body, f, separators=(",", ":"))
        f.write("\n")
    os.replace(tmp, path)


class Fields:
    """The checked fields of a loaded file; every failure names the file and the field."""

    def __init__(self, path: str | os.PathLike[str], file_format: str) -> None:
        self.path = os.fspath(path)
        with open(self.path, "rb") as f:
            data = f.read()
        try:
            body = json.loads(data.decode("utf-8"))
        except UnicodeDecodeError:
            raise self.error("damaged or not a saved file: not UTF-8 text") from None
        except json.JSONDecodeError as e:
            raise self.error(f"damaged: not valid JSON ({e})") from None
        if not isinstance(body, dict) or not isinstance(body.get("format"), str):
            raise self.error("not a qorvella_rb file (no 'format' field)")
        if body["format"] != file_format:
            raise self.error(f"holds a {body['format']!r}, not a {file_format!r}")
        schema = body.get("schema")
        if not isinstance(schema, int) or isinstance(schema, bool) or schema < 1:
            raise self.error(f"damaged: schema version {schema!r}")
        if schema > SCHEMA:
            raise self.error(f"schema version {schema} is newer than this package reads ({SCHEMA})")
        self.body: dict[str, Any] = body

    def error(self, what: str) -> ValueError:
        return ValueError(f"saved file '{self.path}': {what}")

    def get(self, key: str, check: Callable[[Any], bool], kind: str) -> Any:
        if key not in self.body:
            raise self.error(f"damaged: field '{key}' is missing")
        value = self.body[key]
        if not check(value):
            raise self.error(f"damaged: field '{key}' must be {kind}, not {_short(value)}")
        return value


def is_int(x: Any, minimum: int | None = None) -> bool:
    return isinstance(x, int) and not isinstance(x, bool) and (minimum is None or x >= minimum)


def is_int_list(x: Any, minimum: int | None = None, below: int | None = None) -> bool:
    return isinstance(x, list) and all(is_int(v, minimum) and (below is None or v < below) for v in x)


def _short(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


# --- designs ---------------------------------------------------------------------------


def save_design(design: RBDesign, path: str | os.PathLike[str]) -> None:
    write_json(
        path,
        DESIGN_FORMAT,
        {
            "num_qubits": design.num_qubits,
            "seed": design.seed,
            "lengths": list(design.lengths),
            "samples": design.samples,
            "nested": design.nested,
            "interleaved": design.interleaved,
            "group_digest": design.group_digest,
            "sequences": [
                {
                    "length": s.length,
                    "sample": s.sample,
                    "cliffords": list(s.cliffords),
                    "gates": list(s.gates),
                    "recovery": list(s.recovery),
                }
                for s in design.sequences
            ],
        },
    )


def load_design(path: str | os.PathLike[str], group: CliffordGroup | None = None) -> RBDesign:
    from .design import RBDesign, RBSequence, design_indices
    from .gates import gate_names

    f = Fields(path, DESIGN_FORMAT)
    num_qubits = f.get("num_qubits", lambda v: v in (1, 2) and is_int(v), "1 or 2")
    order = 24 if num_qubits == 1 else 11520
    seed = f.get("seed", lambda v: is_int(v, 0), "a non-negative int")
    lengths = f.get("lengths", lambda v: is_int_list(v, 0) and len(v) > 0, "a non-empty list of lengths")
    samples = f.get("samples", lambda v: is_int(v, 1), "a positive int")
    nested = f.get("nested", lambda v: isinstance(v, bool), "true or false")
    interleaved = f.get(
        "interleaved", lambda v: v is None or (is_int(v, 0) and v < order), f"null or a group index below {order}"
    )
    digest = f.get("group_digest", lambda v: isinstance(v, str) and len(v) == 64, "a SHA-256 hex digest")
    raw = f.get(
        "sequences", lambda v: isinstance(v, list) and all(isinstance(s, dict) for s in v), "a list of sequences"
    )
    if group is not None:
        if group.num_qubits != num_qubits:
            raise f.error(f"a {num_qubits}-qubit design, but the group given is the {group.num_qubits}-qubit one")
        if group_digest(group) != digest:
            raise f.error("designed with another Clifford group (its record digest differs from this group's)")
    expected = design_indices(num_qubits, lengths, samples, seed, nested=nested, interleaved=interleaved)
    if len(raw) != len(expected):
        raise f.error(
            f"damaged: {len(raw)} sequences, expected {len(expected)} ({len(lengths)} lengths x {samples} samples)"
        )
    num_gates = len(gate_names(num_qubits))
    sequences = []
    for k, (entry, cliffords) in enumerate(zip(raw, expected)):
        m, s = lengths[k // samples], k % samples
        sub = _SequenceFields(f, entry, k)
        if sub.get("length", is_int) != m or sub.get("sample", is_int) != s:
            raise f.error(f"damaged: sequence {k} is not (length {m}, sample {s})")
        if sub.get("cliffords", lambda v: is_int_list(v, 0, order)) != cliffords:
            raise f.error(f"damaged: the Cliffords of sequence {k} do not follow from seed {seed}")
        gates = sub.get("gates", lambda v: is_int_list(v, 0, num_gates))
        recovery = sub.get("recovery", lambda v: is_int_list(v, 0, num_gates))
        if group is not None:
            if (gates, recovery) != group.sequence_and_recovery(cliffords):
                raise f.error(f"damaged: the gates of sequence {k} are not those of its Cliffords")
        sequences.append(RBSequence(m, s, tuple(cliffords), tuple(gates), tuple(recovery)))
    return RBDesign(num_qubits, tuple(lengths), samples, seed, nested, interleaved, tuple(sequences), digest)


class _SequenceFields:
    def __init__(self, f: Fields, entry: dict[str, Any], k: int) -> None:
        self.f, self.entry, self.k = f, entry, k

    def get(self, key: str, check: Callable[[Any], bool]) -> Any:
        if key not in self.entry or not check(self.entry[key]):
            raise self.f.error(f"damaged: field '{key}' of sequence {self.k} is missing or out of range")
        return self.entry[key]
