"""A device's outcomes matched to the design whose circuits they are, by the
names and metadata the exports stamp on each circuit (see design.facts).

Where the client keeps them (a Qiskit `Result` keeps each experiment's name
and metadata; a Sampler (V2) result each pub's `circuit_metadata`), every
circuit is found by them and put in the design's order, and outcomes of
another design's circuits are refused. Where it keeps neither (count
dictionaries, Cirq results, arrays of shots, circuits renamed by the
caller), the order given is the design's.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Mapping
from typing import Any

from ..design.facts import METADATA_KEY, NAME_PREFIX, ExperimentFacts, parse_name


def matched(data: Any, facts: ExperimentFacts, circuits: int) -> tuple[Any, ExperimentFacts]:
    """(data in the design's circuit order, the facts of the run): `data` as given
    when nothing in it names the circuits; else a list with one entry per
    circuit in design order. The run's facts are the design's, with the device
    qubits the circuits were exported on when the design itself is unmapped.
    ValueError, naming both sides, for circuits of another design."""
    labelled = _labels(data)
    if labelled is None:
        return data, facts
    entries, labels = labelled
    found = [_identity(name, meta) for name, meta in labels]
    if not any(f is not None for f in found):
        return data, facts
    mine = NAME_PREFIX[facts.protocol]
    order: dict[int, int] = {}
    stamped: Mapping[str, Any] | None = None
    for i, ident in enumerate(found):
        if ident is None:
            raise ValueError(
                f"the result's circuit {i} ({labels[i][0]!r}) is no circuit of a design's export, while others are: "
                "outcomes of several runs mixed?"
            )
        prefix, digest, index, meta = ident
        if prefix != mine or not facts.digest.startswith(digest):
            raise ValueError(_foreign(i, labels[i][0], prefix, digest, meta, facts))
        if not 0 <= index < circuits:
            raise ValueError(
                f"the result's circuit {i} ({labels[i][0]!r}) is circuit {index}, the design has {circuits}"
            )
        if index in order:
            raise ValueError(f"the result holds circuit {index} of the design twice (entries {order[index]} and {i})")
        order[index] = i
        if meta is not None:
            stamped = meta
    missing = [k for k in range(circuits) if k not in order]
    if missing:
        raise ValueError(
            f"the result lacks circuit(s) {missing[:5]} of the design ({len(order)} of its {circuits} circuits given)"
        )
    run = facts
    if facts.qubits is None and stamped is not None and isinstance(stamped.get("qubits"), list):
        run = dataclasses.replace(facts, qubits=tuple(int(q) for q in stamped["qubits"]))
    return [entries[order[k]] for k in range(circuits)], run


def qiskit_counts(result: Any, i: int) -> Any:
    """Circuit i's counts in a Qiskit Result."""
    try:
        return result.get_counts(i)
    except Exception as e:  # Qiskit's own QiskitError, e.g. for a circuit run without measurements
        raise ValueError(f"circuit {i}: the Qiskit result holds no counts ({e})") from None


def is_qiskit_result(x: Any) -> bool:
    return hasattr(x, "get_counts") and hasattr(x, "results") and not hasattr(x, "num_bits")


def _labels(data: Any) -> tuple[list[Any], list[tuple[Any, Mapping[str, Any] | None]]] | None:
    """(entries, (name, metadata) of each) where the data keep them, else None."""
    if is_qiskit_result(data):
        labels = []
        for r in data.results:
            header = getattr(r, "header", None)
            if isinstance(header, Mapping):
                labels.append((header.get("name"), _mapping(header.get("metadata"))))
            else:
                labels.append((getattr(header, "name", None), _mapping(getattr(header, "metadata", None))))
        return [qiskit_counts(data, i) for i in range(len(data.results))], labels
    if isinstance(data, Mapping) or isinstance(data, (str, bytes)):
        return None
    try:
        entries = list(data)
    except TypeError:
        return None
    labels = []
    for e in entries:
        meta = _mapping(getattr(e, "metadata", None)) if hasattr(e, "data") else None
        labels.append((None, None if meta is None else _mapping(meta.get("circuit_metadata"))))
    return entries, labels


def _mapping(x: Any) -> Mapping[str, Any] | None:
    return x if isinstance(x, Mapping) else None


def _identity(name: Any, metadata: Mapping[str, Any] | None) -> tuple[str, str, int, Mapping[str, Any] | None] | None:
    """(name prefix, digest or its first 12 digits, index, stamped facts) of one circuit."""
    meta = None if metadata is None else _mapping(metadata.get(METADATA_KEY))
    if meta is not None:
        parsed = parse_name(meta.get("name"))
        index, digest = meta.get("index"), meta.get("digest")
        if parsed is not None and isinstance(index, int) and isinstance(digest, str):
            return parsed[0], digest, index, meta
    parsed = parse_name(name)
    return None if parsed is None else (*parsed, None)


def _foreign(
    i: int, name: Any, prefix: str, digest: str, meta: Mapping[str, Any] | None, facts: ExperimentFacts
) -> str:
    theirs = {v: k for k, v in NAME_PREFIX.items()}.get(prefix, prefix)
    what = f"the result's circuit {i} ({name or (meta or {}).get('name')!r}) is of a {theirs} design {digest[:12]}"
    if meta is not None:
        what += f" (gate set {meta.get('gate_set')!r}, virtual_z={meta.get('virtual_z')}, qubits {meta.get('qubits')})"
    mine = f"this {facts.protocol} design is {facts.digest[:12]} (gate set {facts.gate_set!r}, {facts.compile})"
    hint = ""
    if facts.reference_digest is not None and facts.reference_digest.startswith(digest):
        hint = ": these are its reference design's outcomes, given with the interleaved design"
    elif theirs == "interleaved" and facts.protocol == "rb":
        hint = ": these are an interleaved design's outcomes, given with a reference design"
    elif theirs != facts.protocol:
        hint = f": these are outcomes of another protocol's circuits ({theirs}), given with a {facts.protocol} design"
    else:
        hint = ": outcomes of another design's circuits (another seed, gate set, compile or qubits)"
    return f"{what}, but {mine}{hint}"
