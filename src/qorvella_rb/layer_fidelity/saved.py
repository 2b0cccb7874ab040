"""Saved layer-fidelity designs: versioned JSON (saved_files), checked on load
against a design made again from the saved parameters, so a damaged file,
one from another Clifford group or one whose circuits were edited is refused
with a message naming the problem."""

from __future__ import annotations

import os
from typing import Any, Final

from ..saved_files import Fields, group_digest, is_int, is_int_list, write_json
from .design import LayerFidelityDesign, _groups, design_layer_fidelity

DESIGN_FORMAT: Final = "qorvella_rb.layer_fidelity_design"


def built_in_digests() -> tuple[str, str]:
    """The record digests of the one- and two-qubit groups the designs use."""
    one, two = _groups()
    return group_digest(one), group_digest(two)


def save_design(design: LayerFidelityDesign, path: str | os.PathLike[str]) -> None:
    write_json(
        path,
        DESIGN_FORMAT,
        {
            "chain": list(design.chain),
            "layers": [[list(p) for p in layer.pairs] for layer in design.layers],
            "lengths": list(design.lengths),
            "samples": design.samples,
            "seed": design.seed,
            "gate_set": design.gate_set,
            "group_digests": list(built_in_digests()),
            "circuits": [
                {
                    "layer": c.layer,
                    "length": c.length,
                    "sample": c.sample,
                    "cliffords": list(c.cliffords),
                    "pair_recoveries": [list(r) for r in c.pair_recoveries],
                    "lone_recoveries": [list(r) for r in c.lone_recoveries],
                }
                for c in design.circuits
            ],
        },
    )


def load_design(path: str | os.PathLike[str]) -> LayerFidelityDesign:
    f = Fields(path, DESIGN_FORMAT)
    chain = f.get("chain", lambda v: is_int_list(v, 0) and len(v) >= 2, "a list of at least 2 qubits")
    layers = f.get(
        "layers",
        lambda v: (
            isinstance(v, list) and all(isinstance(lay, list) and all(is_int_list(p, 0) for p in lay) for lay in v)
        ),
        "a list of layers of qubit pairs",
    )
    lengths = f.get("lengths", lambda v: is_int_list(v, 1) and len(v) > 0, "a non-empty list of lengths")
    samples = f.get("samples", lambda v: is_int(v, 1), "a positive int")
    seed = f.get("seed", lambda v: is_int(v, 0), "a non-negative int")
    gate_set = f.get("gate_set", lambda v: isinstance(v, str), "a gate set name")
    digests = f.get(
        "group_digests",
        lambda v: isinstance(v, list) and len(v) == 2 and all(isinstance(d, str) and len(d) == 64 for d in v),
        "two SHA-256 hex digests",
    )
    raw = f.get("circuits", lambda v: isinstance(v, list) and all(isinstance(c, dict) for c in v), "a list of circuits")
    try:
        expected = design_layer_fidelity(chain, lengths, samples, seed, layers=layers, gate_set=gate_set)
    except ValueError as e:
        raise f.error(f"damaged: {e}") from None
    if tuple(digests) != built_in_digests():
        raise f.error("designed with other Clifford groups (their record digests differ from the built-in groups')")
    if len(raw) != len(expected.circuits):
        raise f.error(f"damaged: {len(raw)} circuits, expected {len(expected.circuits)}")
    for k, (entry, c) in enumerate(zip(raw, expected.circuits)):
        fields: dict[str, Any] = {
            "layer": c.layer,
            "length": c.length,
            "sample": c.sample,
            "cliffords": list(c.cliffords),
            "pair_recoveries": [list(r) for r in c.pair_recoveries],
            "lone_recoveries": [list(r) for r in c.lone_recoveries],
        }
        for key, value in fields.items():
            if key not in entry:
                raise f.error(f"damaged: field '{key}' of circuit {k} is missing")
            if entry[key] != value:
                why = {
                    "cliffords": f"do not follow from seed {seed}",
                    "pair_recoveries": "are not the inverses of its pairs' steps",
                    "lone_recoveries": "are not the inverses of its lone qubits' steps",
                }.get(key, "does not match the design's order")
                raise f.error(f"damaged: the {key} of circuit {k} {why}")
    return expected
