"""The layer-fidelity report: process fidelity of every pair and lone qubit,
the layer fidelities, the chain's LF and its EPLG, with errors (see
analysis); as text, as JSON, and as the figure vendors show."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

from ..analysis.fit import DecayFit
from ..analysis.tables import dataframe
from ..backends import DIRECTED
from ..saved_files import Fields, is_int_list, load_fields, plain, read_plain, save_figure, write_json
from .analysis import SiteFidelity, eplg_with_error, fit_sites, product_with_error
from .chain import Layer
from .design import LayerFidelityDesign, played_gate
from .results import LayerFidelityResults

if TYPE_CHECKING:
    from matplotlib.figure import Figure

REPORT_FORMAT: Final = "qorvella_rb.layer_fidelity_report"


@dataclass(frozen=True)
class LayerFidelityReport:
    """`str(report)` is a readable summary; `save(path)` writes `to_dict()` as
    versioned JSON and `LayerFidelityReport.load(path)` reads it back;
    `plot()` draws the vendors' figure; `to_dataframe()` gives every site's
    process fidelity (pandas)."""

    chain: tuple[int, ...]
    layers: tuple[Layer, ...]
    sites: tuple[SiteFidelity, ...]  # by layer, then pairs, then lone qubits
    layer_fidelities: tuple[float, ...]
    layer_fidelity_errors: tuple[float, ...]
    layer_fidelity: float
    layer_fidelity_err: float
    eplg: float
    eplg_err: float
    num_edges: int
    gate_set: str  # the gates, named in their forward direction (see LayerFidelityDesign)
    pair_gate_sets: tuple[tuple[str, ...], ...]  # per layer, per pair: the set it played in
    warnings: tuple[str, ...] = ()
    random_frame: bool = False  # the design's recoveries ended in random Paulis: every site's B held at 1/d

    @property
    def pair_fidelities(self) -> tuple[SiteFidelity, ...]:
        return tuple(s for s in self.sites if len(s.qubits) == 2)

    @property
    def qubit_fidelities(self) -> tuple[SiteFidelity, ...]:
        """The lone qubits' process fidelities, by layer."""
        return tuple(s for s in self.sites if len(s.qubits) == 1)

    def subchain_layer_fidelities(self) -> list[tuple[int, float]]:
        """(k, LF of the chain's first k qubits) for k = 2..N, from the measured
        sites: a pair inside counts with its F, a lone qubit inside with its F,
        and a pair with one qubit inside (at the sub-chain's end) with sqrt(F),
        its error shared evenly by its two qubits (an approximation)."""
        out = []
        for k in range(2, len(self.chain) + 1):
            inside = set(self.chain[:k])
            lf = 1.0
            for s in self.sites:
                count = sum(q in inside for q in s.qubits)
                if count == len(s.qubits):
                    lf *= s.process_fidelity
                elif count:
                    lf *= math.sqrt(s.process_fidelity)
            out.append((k, lf))
        return out

    def _pair_gate(self, layer: int, pair: tuple[int, int]) -> tuple[str, tuple[int, int]]:
        """(the two-qubit gate, (from, to) physical qubits) a pair of a layer played."""
        return played_gate(self.pair_gate_sets[layer][self.layers[layer].pairs.index(pair)], pair)

    def __str__(self) -> str:
        n = len(self.chain)
        lines = [
            f"Layer fidelity of a {n}-qubit chain in {self.gate_set} "
            f"({self.num_edges} two-qubit gates in {len(self.layers)} layers)",
            f"  LF   = {self.layer_fidelity:.6g} ± {self.layer_fidelity_err:.2g}",
            f"  EPLG = {self.eplg:.4g} ± {self.eplg_err:.2g}",
        ]
        for k, (lf, err) in enumerate(zip(self.layer_fidelities, self.layer_fidelity_errors)):
            lay = self.layers[k]
            lines.append(
                f"  layer {k}: LF = {lf:.6g} ± {err:.2g} ({len(lay.pairs)} pairs, {len(lay.lone)} lone qubits)"
            )
            for s in self.sites:
                if s.layer == k:
                    if len(s.qubits) == 2:
                        gate, (a, b) = self._pair_gate(k, (s.qubits[0], s.qubits[1]))
                        played = f"{gate} {a}→{b}" if gate in DIRECTED else gate
                        what = f"pair {s.qubits[0]}-{s.qubits[1]} ({played})"
                    else:
                        what = f"qubit {s.qubits[0]}"
                    held = f"  B held at {s.fit.B:.4g}" if s.fit.offset_fixed else ""
                    lines.append(
                        f"    {what:<22} F = {s.process_fidelity:.6f} ± {s.process_fidelity_err:.2g}"
                        f"  (1 - F = {s.process_infidelity:.3g}){held}"
                    )
        if self.random_frame:
            lines.append(
                "  random Pauli frame: every site's B held at 1/d (1/4 a pair, 1/2 a lone qubit), "
                "its floor averaged over the targets whatever the read-out"
            )
        elif any(len(s.qubits) == 1 and s.fit.offset_fixed and s.fit.B == 0.5 for s in self.sites):
            # What the default assumes, said where the figures are read.
            lines.append(
                "  lone qubits held at B = 1/2 assume a symmetric read-out: an asymmetry delta = (P(0|1) - P(1|0))/2 "
                "makes their 1 - F low by about delta/A (lone_offsets= holds each at its calibrated floor)"
            )
        lines += [f"  warning: {w}" for w in self.warnings]
        return "\n".join(lines)

    def to_dict(self) -> dict[str, Any]:
        """Plain values for JSON; non-finite numbers become None."""
        return {
            "chain": list(self.chain),
            "layers": [
                {"pairs": [list(p) for p in lay.pairs], "lone": list(lay.lone), "pair_gate_sets": list(sets)}
                for lay, sets in zip(self.layers, self.pair_gate_sets)
            ],
            "gate_set": self.gate_set,
            "num_edges": self.num_edges,
            "layer_fidelity": plain(self.layer_fidelity),
            "layer_fidelity_err": plain(self.layer_fidelity_err),
            "eplg": plain(self.eplg),
            "eplg_err": plain(self.eplg_err),
            "layer_fidelities": plain(self.layer_fidelities),
            "layer_fidelity_errors": plain(self.layer_fidelity_errors),
            "sites": [
                {
                    "layer": s.layer,
                    "qubits": list(s.qubits),
                    "process_fidelity": plain(s.process_fidelity),
                    "process_fidelity_err": plain(s.process_fidelity_err),
                    "fit": s.fit.to_dict(),
                    **(
                        {"direction": list(self._pair_gate(s.layer, (s.qubits[0], s.qubits[1]))[1])}
                        if len(s.qubits) == 2
                        else {}
                    ),
                }
                for s in self.sites
            ],
            "subchains": [{"qubits": k, "layer_fidelity": plain(lf)} for k, lf in self.subchain_layer_fidelities()],
            "warnings": list(self.warnings),
            # Only when set: the reports of designs without a frame stay as they were.
            **({"random_frame": True} if self.random_frame else {}),
        }

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the report as versioned JSON (see saved_files)."""
        write_json(path, REPORT_FORMAT, self.to_dict())

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> LayerFidelityReport:
        """Reads a saved report: every figure as saved (the sub-chains' LF and
        the pairs' directions are derived again, not read). ValueError naming
        the problem for a damaged or foreign file."""
        return load_fields(path, REPORT_FORMAT, cls._from_fields)

    @classmethod
    def _from_fields(cls, f: Fields) -> LayerFidelityReport:
        b = f.body
        chain = f.get("chain", lambda v: is_int_list(v, 0), "a list of qubits")
        layers, sets = [], []
        for lay in b["layers"]:
            pairs = tuple(read_plain(tuple[int, int], p, where="a layer's pair") for p in lay["pairs"])
            layers.append(Layer(pairs, read_plain(tuple[int, ...], lay["lone"], where="a layer's lone qubits")))
            sets.append(read_plain(tuple[str, ...], lay["pair_gate_sets"], where="a layer's gate sets"))
            if len(sets[-1]) != len(pairs):
                raise ValueError(f"a layer of {len(pairs)} pairs with {len(sets[-1])} gate sets")
        sites = tuple(
            SiteFidelity(
                read_plain(int, s["layer"], where="a site's layer"),
                read_plain(tuple[int, ...], s["qubits"], where="a site's qubits"),
                read_plain(float, s["process_fidelity"], where="a site's process_fidelity"),
                read_plain(float, s["process_fidelity_err"], where="a site's process_fidelity_err"),
                DecayFit.from_dict(s["fit"]),
            )
            for s in b["sites"]
        )
        for s in sites:
            if not 0 <= s.layer < len(layers) or (len(s.qubits) == 2 and s.qubits not in layers[s.layer].pairs):
                raise ValueError(f"site {s.qubits} of layer {s.layer} is not one of the layers'")

        def number(key: str) -> float:
            return float(read_plain(float, b[key], where=key))

        def numbers(key: str) -> tuple[float, ...]:
            values: tuple[float, ...] = read_plain(tuple[float, ...], b[key], where=key)
            if len(values) != len(layers):
                raise ValueError(f"{key}: {len(values)} values for {len(layers)} layers")
            return values

        return cls(
            chain=tuple(chain),
            layers=tuple(layers),
            sites=sites,
            layer_fidelities=numbers("layer_fidelities"),
            layer_fidelity_errors=numbers("layer_fidelity_errors"),
            layer_fidelity=number("layer_fidelity"),
            layer_fidelity_err=number("layer_fidelity_err"),
            eplg=number("eplg"),
            eplg_err=number("eplg_err"),
            num_edges=read_plain(int, b["num_edges"], where="num_edges"),
            gate_set=read_plain(str, b["gate_set"], where="gate_set"),
            pair_gate_sets=tuple(sets),
            warnings=read_plain(tuple[str, ...], b["warnings"], where="warnings"),
            random_frame=read_plain(bool, b.get("random_frame", False), where="random_frame"),
        )

    def to_dataframe(self) -> Any:
        """One row per site, by layer (pairs, then lone qubits): its layer, its
        qubits ("3-4" or "7"), F, its error and 1 - F (see
        analysis.tables.dataframe)."""
        return dataframe(
            {
                "layer": [s.layer for s in self.sites],
                "qubits": ["-".join(str(q) for q in s.qubits) for s in self.sites],
                "process_fidelity": [s.process_fidelity for s in self.sites],
                "process_fidelity_err": [s.process_fidelity_err for s in self.sites],
                "process_infidelity": [s.process_infidelity for s in self.sites],
            }
        )

    def plot(self, path: str | os.PathLike[str] | None = None) -> Figure:
        """Two panels: each pair's process infidelity along the chain, and LF
        against the length of the sub-chain of the first k qubits, titled
        with the chain and the gate set. Returns the matplotlib Figure (not
        registered with pyplot); saves it as PNG to `path` when given.
        ImportError when matplotlib is missing."""
        try:
            from matplotlib.figure import Figure
        except ImportError as missing:
            raise ImportError("plot needs matplotlib: pip install 'qorvella[plot]'") from missing

        fig = Figure(figsize=(11, 4), layout="constrained")
        left, right = fig.subplots(1, 2)
        position = {q: i for i, q in enumerate(self.chain)}
        for k in range(len(self.layers)):
            pairs = [s for s in self.pair_fidelities if s.layer == k]
            x = [(position[s.qubits[0]] + position[s.qubits[1]]) / 2 for s in pairs]
            y = [s.process_infidelity for s in pairs]
            e = [s.process_fidelity_err for s in pairs]
            left.errorbar(x, y, yerr=e, fmt="o", label=f"layer {k}")
        left.set_yscale("log")
        left.set_xlabel("position along the chain")
        left.set_ylabel("pair process infidelity 1 - F")
        left.legend()
        ks, lfs = zip(*self.subchain_layer_fidelities())
        right.plot(ks, lfs, "o-")
        right.set_yscale("log")
        right.set_xlabel("qubits in the sub-chain")
        right.set_ylabel("layer fidelity")
        fig.suptitle(
            f"Layer fidelity, chain {'-'.join(str(q) for q in self.chain)}, gate set {self.gate_set}: "
            f"LF = {self.layer_fidelity:.4g} ± {self.layer_fidelity_err:.2g}, "
            f"EPLG = {self.eplg:.3g} ± {self.eplg_err:.2g}",
            fontsize=10,
        )
        if path is not None:
            save_figure(path, fig)
        return fig


def layer_fidelity_report(
    design: LayerFidelityDesign,
    results: LayerFidelityResults,
    *,
    average: bool | None = None,
    hold_lone_offset: bool = True,
    lone_offsets: Mapping[int, float] | None = None,
) -> LayerFidelityReport:
    """Fits every site of every layer and combines them (see analysis; `average`,
    `hold_lone_offset` and `lone_offsets` as in fit_sites: a random-frame
    design holds every site's B at 1/d)."""
    sites, notes = fit_sites(
        design, results, average=average, hold_lone_offset=hold_lone_offset, lone_offsets=lone_offsets
    )
    warnings = list(notes)
    for s in sites:
        warnings += [f"layer {s.layer}, qubits {s.qubits}: {w}" for w in s.fit.warnings]
    per_layer = [
        product_with_error([(s.process_fidelity, s.process_fidelity_err) for s in sites if s.layer == k])
        for k in range(len(design.layers))
    ]
    lf, lf_err = product_with_error(per_layer)
    eplg, eplg_err = eplg_with_error(lf, lf_err, design.num_edges)
    return LayerFidelityReport(
        chain=design.chain,
        layers=design.layers,
        sites=tuple(sites),
        layer_fidelities=tuple(v for v, _ in per_layer),
        layer_fidelity_errors=tuple(e for _, e in per_layer),
        layer_fidelity=lf,
        layer_fidelity_err=lf_err,
        eplg=eplg,
        eplg_err=eplg_err,
        num_edges=design.num_edges,
        gate_set=design.gate_set,
        pair_gate_sets=design.pair_gate_sets,
        warnings=tuple(warnings),
        random_frame=design.random_frame,
    )
