"""The mirror-RB report: the decay per layer p, the error per layer r, the
mean polarisation at each depth, with errors (see analysis); as text, as JSON
(loadable) and as a figure."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

from ..saved_files import Fields, is_number, write_json
from .analysis import MirrorFit, fit_mirror
from .design import MirrorDesign
from .results import MirrorResults

if TYPE_CHECKING:
    from matplotlib.figure import Figure

REPORT_FORMAT: Final = "qorvella_rb.mirror_report"


@dataclass(frozen=True)
class MirrorReport:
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
        f = Fields(path, REPORT_FORMAT)
        qubits = f.get("qubits", lambda v: isinstance(v, list), "a list of qubits")
        pairs = f.get("pairs", lambda v: isinstance(v, list) and all(isinstance(p, list) for p in v), "pairs")
        gate_set = f.get("gate_set", lambda v: isinstance(v, str), "a gate set name")
        density = f.get("density", lambda v: is_number(v, 0, 1), "a number in [0, 1]")
        raw = f.get("fit", lambda v: isinstance(v, dict), "a fit")

        def number(key: str) -> float:
            v = raw.get(key)
            if v is None:
                return float("nan")
            if not is_number(v):
                raise f.error(f"damaged: the fit's {key} must be a number, not {v!r}")
            return float(v)

        try:
            fit = MirrorFit(
                int(raw["num_qubits"]),
                number("p"),
                number("p_err"),
                number("A"),
                number("A_err"),
                number("r"),
                number("r_err"),
                tuple(int(d) for d in raw["depths"]),
                tuple(float(x) for x in raw["mean_polarisations"]),
                tuple(float(x) for x in raw["mean_errors"]),
                None if raw.get("reduced_chi2") is None else number("reduced_chi2"),
                tuple(str(w) for w in raw.get("warnings", ())),
            )
        except (KeyError, TypeError, ValueError) as e:
            raise f.error(f"damaged: the fit ({e})") from None
        return cls(tuple(qubits), tuple((int(a), int(b)) for a, b in pairs), gate_set, float(density), fit)

    def plot(self) -> Figure:
        """The mean polarisation against depth with the fitted A p^d (needs
        matplotlib, the plot extra)."""
        import numpy as np
        from matplotlib.figure import Figure

        f = self.fit
        fig = Figure(figsize=(6, 4), layout="constrained")
        ax = fig.subplots()
        ax.errorbar(f.depths, f.mean_polarisations, yerr=f.mean_errors, fmt="o", label="mean polarisation")
        x = np.linspace(0, max(f.depths), 200)
        ax.plot(x, f.model(x), "-", label=f"A p^d, p = {f.p:.5f} ± {f.p_err:.1g}")
        ax.set_xlabel("benchmark depth d (layers)")
        ax.set_ylabel("polarisation")
        ax.set_title(f"Mirror RB, {len(self.qubits)} qubits: r = {f.r:.3g} ± {f.r_err:.1g} per layer")
        ax.legend()
        return fig


def mirror_report(design: MirrorDesign, results: MirrorResults) -> MirrorReport:
    """Fits the design's results (see analysis) and reports them."""
    return MirrorReport(design.qubits, design.pairs, design.gate_set, design.density, fit_mirror(design, results))
