"""The mirror-RB report: the decay per layer p, the error per layer r, the
mean polarisation at each depth, with errors (see analysis); as text, as JSON
(loadable) and as a figure."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

from ..analysis.tables import dataframe
from ..saved_files import Fields, from_plain, is_int_list, is_number, load_fields, save_figure, write_json
from .analysis import MirrorFit, fit_mirror
from .design import MirrorDesign
from .results import MirrorResults

if TYPE_CHECKING:
    from matplotlib.figure import Figure

REPORT_FORMAT: Final = "qorvella_rb.mirror_report"


@dataclass(frozen=True)
class MirrorReport:
    """`str(report)` is a readable summary; `save(path)` writes `to_dict()` as
    versioned JSON and `MirrorReport.load(path)` reads it back; `plot()` draws
    the polarisation against depth; `to_dataframe()` gives each depth's (pandas)."""

    qubits: tuple[int, ...]
    pairs: tuple[tuple[int, int], ...]
    gate_set: str
    density: float
    fit: MirrorFit

    @property
    def warnings(self) -> tuple[str, ...]:
        return self.fit.warnings

    def __str__(self) -> str:
        f = self.fit
        lines = [
            f"Mirror RB on {len(self.qubits)} qubits"
            f" ({len(self.pairs)} pairs, {self.gate_set}, density {self.density:g})",
            f"  p = {f.p:.6g} ± {f.p_err:.2g} per layer, A = {f.A:.4g} ± {f.A_err:.2g}",
            f"  r = {f.r:.4g} ± {f.r_err:.2g} (error per layer)",
        ]
        for d, value, err in zip(f.depths, f.mean_polarisations, f.mean_errors):
            lines.append(f"  depth {d:>4}: polarisation {value:.5f} ± {err:.2g}")
        lines += [f"  warning: {w}" for w in f.warnings]
        return "\n".join(lines)

    def to_dict(self) -> dict[str, Any]:
        """Plain values for JSON; non-finite numbers become None."""
        return {
            "qubits": list(self.qubits),
            "pairs": [list(p) for p in self.pairs],
            "gate_set": self.gate_set,
            "density": self.density,
            "fit": self.fit.to_dict(),
        }

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the report as versioned JSON (see saved_files); `load` reads it back."""
        write_json(path, REPORT_FORMAT, self.to_dict())

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> MirrorReport:
        """Reads a saved report. ValueError naming the problem for a damaged
        or foreign file."""
        return load_fields(path, REPORT_FORMAT, cls._from_fields)

    @classmethod
    def _from_fields(cls, f: Fields) -> MirrorReport:
        qubits = f.get("qubits", lambda v: is_int_list(v, 0), "a list of qubits")
        pairs = f.get(
            "pairs", lambda v: isinstance(v, list) and all(is_int_list(p, 0) and len(p) == 2 for p in v), "pairs"
        )
        gate_set = f.get("gate_set", lambda v: isinstance(v, str), "a gate set name")
        density = f.get("density", lambda v: is_number(v, 0, 1), "a number in [0, 1]")
        fit = from_plain(MirrorFit, f.get("fit", lambda v: isinstance(v, dict), "a fit"))
        if fit.num_qubits != len(qubits):
            raise ValueError(f"a fit of {fit.num_qubits} qubits for {len(qubits)} qubits")
        if not len(fit.depths) == len(fit.mean_polarisations) == len(fit.mean_errors):
            raise ValueError("the fit's depths, polarisations and errors differ in number")
        return cls(tuple(qubits), tuple((a, b) for a, b in pairs), gate_set, float(density), fit)

    def to_dataframe(self) -> Any:
        """One row per depth: the mean polarisation, its standard error and the
        fitted A p^d there (see analysis.tables.dataframe)."""
        f = self.fit
        return dataframe(
            {
                "depth": list(f.depths),
                "polarisation": list(f.mean_polarisations),
                "error": list(f.mean_errors),
                "fit": f.model(f.depths),
            }
        )

    def plot(self, path: str | os.PathLike[str] | None = None) -> Figure:
        """The mean polarisation against depth with the fitted A p^d. Returns
        the matplotlib Figure (not registered with pyplot); saves it as PNG to
        `path` when given. ImportError when matplotlib is missing."""
        import numpy as np

        try:
            from matplotlib.figure import Figure
        except ImportError as e:
            raise ImportError("plot needs matplotlib: pip install 'qorvella[plot]'") from e

        f = self.fit
        fig = Figure(figsize=(6, 4), layout="constrained")
        ax = fig.subplots()
        ax.errorbar(f.depths, f.mean_polarisations, yerr=f.mean_errors, fmt="o", label="mean polarisation")
        x = np.linspace(0, max(f.depths), 200)
        ax.plot(x, f.model(x), "-", label=f"A p^d, p = {f.p:.5f} ± {f.p_err:.1g}")
        ax.set_xlabel("benchmark depth d (layers)")
        ax.set_ylabel("polarisation")
        ax.set_title(
            f"Mirror RB, qubits {', '.join(str(q) for q in self.qubits)}, gate set {self.gate_set}: "
            f"r = {f.r:.3g} ± {f.r_err:.1g} per layer",
            fontsize=10,
        )
        ax.legend()
        if path is not None:
            save_figure(path, fig)
        return fig


def mirror_report(design: MirrorDesign, results: MirrorResults) -> MirrorReport:
    """Fits the design's results (see analysis) and reports them."""
    return MirrorReport(design.qubits, design.pairs, design.gate_set, design.density, fit_mirror(design, results))
