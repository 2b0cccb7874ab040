"""One call from three-level RB results to a leakage report: the fit of
leakage, seepage and subspace fidelity, the interleaved gate's, and the
standard RB figure of the same runs, printable, saved as JSON, as a table
and as a figure of P_C and P0 against length (the RB report's shape)."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np

from ..analysis.fit import DecayFit, fit_decay
from ..analysis.tables import dataframe
from ..saved_files import Fields, from_plain, load_fields, read_plain, save_figure, write_json
from .analysis import InterleavedLeakage, LeakageFit, Readout, fit_leakage, interleaved_leakage
from .results import LeakageResults

if TYPE_CHECKING:
    from matplotlib.figure import Figure

LEAKAGE_REPORT_FORMAT: Final = "qorvella_rb.leakage_report"


@dataclass(frozen=True, eq=False)
class LeakageReport:
    """Leakage RB of one experiment: `fit` per Clifford, `standard` the
    two-level RB fit of the same runs (|2> read as 1), and with an
    interleaved experiment its fit and the gate's own figures.

    `str(report)` is a readable summary, `table()` its figures in Markdown;
    `save(path)` writes `to_dict()` as versioned JSON and
    `LeakageReport.load(path)` reads it back; `plot()` draws P_C and P0
    against length; `to_dataframe()` gives every sequence's (pandas)."""

    results: LeakageResults
    fit: LeakageFit
    standard: DecayFit
    interleaved: LeakageResults | None = None
    interleaved_fit: LeakageFit | None = None
    gate: InterleavedLeakage | None = None
    warnings: tuple[str, ...] = ()

    def to_dict(self) -> dict[str, Any]:
        return {
            "num_qubits": self.results.num_qubits,
            "fit": self.fit.to_dict(),
            "standard_fit": self.standard.to_dict(),
            "interleaved_fit": None if self.interleaved_fit is None else self.interleaved_fit.to_dict(),
            "interleaved_gate": None if self.gate is None else self.gate.to_dict(),
            "warnings": list(self.warnings),
            "data": {
                "results": self.results.to_dict(),
                "interleaved": None if self.interleaved is None else self.interleaved.to_dict(),
            },
        }

    def to_json(self, indent: int | None = 2) -> str:
        return json.dumps(self.to_dict(), indent=indent, allow_nan=False)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes `to_dict()` as versioned JSON (see saved_files)."""
        write_json(path, LEAKAGE_REPORT_FORMAT, self.to_dict(), indent=2)

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> LeakageReport:
        """Reads a saved report: its figures as saved, its outcomes checked as
        LeakageResults checks them. ValueError naming the problem for a
        damaged or foreign file."""
        return load_fields(path, LEAKAGE_REPORT_FORMAT, cls._from_fields)

    @classmethod
    def _from_fields(cls, f: Fields) -> LeakageReport:
        data = f.get("data", lambda v: isinstance(v, dict), "the outcomes")
        b = f.body
        results = LeakageResults.from_dict(data["results"])
        if b["num_qubits"] != results.num_qubits:
            raise ValueError(f"num_qubits {b['num_qubits']!r} for {results.num_qubits}-qubit outcomes")
        interleaved = None if data["interleaved"] is None else LeakageResults.from_dict(data["interleaved"])
        ifit = None if b["interleaved_fit"] is None else from_plain(LeakageFit, b["interleaved_fit"])
        if (interleaved is None) != (ifit is None):
            raise ValueError("an interleaved fit without its outcomes, or outcomes without their fit")
        return cls(
            results,
            from_plain(LeakageFit, b["fit"]),
            DecayFit.from_dict(b["standard_fit"]),
            interleaved,
            ifit,
            None if b["interleaved_gate"] is None else from_plain(InterleavedLeakage, b["interleaved_gate"]),
            read_plain(tuple[str, ...], b["warnings"], where="warnings"),
        )

    def to_dataframe(self) -> Any:
        """One row per sequence, the reference's then the interleaved
        experiment's: which experiment, its length, P_C and P0 and their
        fitted values there (see analysis.tables.dataframe)."""
        runs = [("reference", self.results, self.fit)]
        if self.interleaved is not None and self.interleaved_fit is not None:
            runs.append(("interleaved", self.interleaved, self.interleaved_fit))
        return dataframe(
            {
                "experiment": [name for name, res, _ in runs for _ in res.sequence_lengths],
                "length": np.concatenate([res.lengths for _, res, _ in runs]),
                "P_C": np.concatenate([res.computational()[0] for _, res, _ in runs]),
                "P0": np.concatenate([res.ground()[0] for _, res, _ in runs]),
                "fit_P_C": np.concatenate([fit.population_model(res.lengths) for _, res, fit in runs]),
                "fit_P0": np.concatenate([fit.survival_model(res.lengths) for _, res, fit in runs]),
            }
        )

    def table(self) -> str:
        """The figures as a Markdown table: per Clifford (and of the interleaved gate)."""
        rows = [
            ("per Clifford", self.fit.L1, self.fit.L1_err, self.fit.L2, self.fit.L2_err, self.fit.F, self.fit.F_err)
        ]
        if self.gate is not None:
            g = self.gate
            rows.append(("interleaved gate", g.L1, g.L1_err, g.L2, g.L2_err, g.F, g.F_err))
        lines = ["| | L1 (leakage) | L2 (seepage) | F (subspace) |", "|---|---|---|---|"]
        lines += [
            f"| {r[0]} | {r[1]:.3e} ± {r[2]:.1e} | {r[3]:.3e} ± {r[4]:.1e} | {r[5]:.6f} ± {r[6]:.1e} |" for r in rows
        ]
        return "\n".join(lines)

    def __str__(self) -> str:
        f, s = self.fit, self.standard
        q = self.results.num_qubits
        lines = [
            f"leakage RB on {q} qubit{'s' if q > 1 else ''}: {len(self.results.sequence_lengths)} sequences"
            + (", read-out undone" if f.readout_corrected else ""),
            f"  P_C = A + B lambda1^m{' + C lambda2^m' if f.extra_term else ''}: lambda1 = {f.lambda1:.6f} ± "
            f"{f.lambda1_err:.2g}, A = {f.A:.4f} ± {f.A_err:.2g}"
            + ("" if f.extra_term_p_value is None else f" (slow term's F-test p = {f.extra_term_p_value:.2g})"),
            f"  leakage L1 = {f.L1:.3e} ± {f.L1_err:.2g}, seepage L2 = {f.L2:.3e} ± {f.L2_err:.2g} per Clifford",
            f"  P0: lambda2 = {f.lambda2:.6f} ± {f.lambda2_err:.2g}; subspace fidelity F = {f.F:.6f} ± {f.F_err:.2g}",
            f"  standard RB on the same runs (|2> read as 1): error per Clifford {s.r:.3e} ± {s.r_err:.2g}, "
            f"against 1 - F = {1 - f.F:.3e}",
        ]
        if self.gate is not None:
            g = self.gate
            lines.append(
                f"  interleaved gate: L1 = {g.L1:.3e} ± {g.L1_err:.2g}, L2 = {g.L2:.3e} ± {g.L2_err:.2g}, "
                f"F = {g.F:.6f} ± {g.F_err:.2g}"
            )
        lines += [f"  warning: {w}" for w in self.warnings]
        return "\n".join(lines)

    def plot(self, path: str | os.PathLike[str] | None = None) -> Figure:
        """P_C and P0 of every sequence against length, with the fitted
        curves. Returns the matplotlib Figure (not registered with pyplot);
        saves it as PNG to `path` when given. ImportError when matplotlib is
        missing."""
        try:
            from matplotlib.figure import Figure
        except ImportError as e:
            raise ImportError("plot needs matplotlib: pip install 'qorvella[plot]'") from e

        fig = Figure(figsize=(6.4, 4.2), layout="constrained")
        ax = fig.add_subplot()
        parts = [("", self.results, self.fit, "C0", "C1")]
        if self.interleaved is not None and self.interleaved_fit is not None:
            parts.append((" (interleaved)", self.interleaved, self.interleaved_fit, "C2", "C3"))
        for label, res, fit, c1, c2 in parts:
            m = res.lengths
            grid = np.linspace(0.0, float(m.max()), 200)
            ax.plot(m, res.computational()[0], "o", color=c1, alpha=0.4, ms=3)
            ax.plot(grid, fit.population_model(grid), "-", color=c1, label=f"P_C{label}")
            ax.plot(m, res.ground()[0], "s", color=c2, alpha=0.4, ms=3)
            ax.plot(grid, fit.survival_model(grid), "-", color=c2, label=f"P0{label}")
        ax.set_xlabel("sequence length m (Cliffords)")
        ax.set_ylabel("population")
        q = self.results.num_qubits
        # The results keep no design facts: the number of qubits is all the report knows of them.
        ax.set_title(
            f"Leakage RB, {q} qubit{'s' if q > 1 else ''}: L1 {self.fit.L1:.2e}, L2 {self.fit.L2:.2e}, "
            f"F {self.fit.F:.5f}",
            fontsize=10,
        )
        ax.legend()
        if path is not None:
            save_figure(path, fig)
        return fig


def leakage_report(
    results: LeakageResults,
    interleaved: LeakageResults | None = None,
    *,
    readout: Readout | None = None,
    extra_term: bool | None = None,
) -> LeakageReport:
    """The fits of `fit_leakage` (and of `interleaved`, with the gate's own
    figures), the standard RB fit of the same runs, and every warning."""
    fit = fit_leakage(results, readout=readout, extra_term=extra_term)
    std = results.standard_results()
    standard = fit_decay(std.lengths, std.survivals, std.dimension, sigma=std.standard_errors)
    notes = list(fit.warnings)
    ifit = gate = None
    if interleaved is not None:
        ifit = fit_leakage(interleaved, readout=readout, extra_term=extra_term)
        gate = interleaved_leakage(fit, ifit)
        notes += [f"interleaved: {w}" for w in ifit.warnings]
    return LeakageReport(results, fit, standard, interleaved, ifit, gate, tuple(dict.fromkeys(notes)))
