"""One call from purity RB results to a report in the RB report's shape: the
unitarity fit, the incoherent part of the error per Clifford and, with a
standard RB fit of the same group, the coherent rest; printable, saved as
JSON that loads back, as a table of sequences and as a figure of the
shifted purity against length."""

from __future__ import annotations

import dataclasses
import json
import math
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Final

import numpy as np

from .. import integers
from ..analysis.fit import DecayFit
from ..analysis.report import chi2_note, number_or_na, rb_report
from ..analysis.tables import dataframe
from ..results.results import RBResultsLike
from ..saved_files import Fields, load_fields, write_json
from .analysis import (
    ErrorBudget,
    IncoherentBound,
    UnitarityFit,
    error_budget,
    fit_unitarity,
    incoherent_bound,
    shifted_purities,
)
from .design import bases, basis_name
from .results import PurityResults, facts_of

if TYPE_CHECKING:
    from matplotlib.figure import Figure

PURITY_REPORT_FORMAT: Final = "qorvella_rb.purity_report"


@dataclass(frozen=True, eq=False)
class PurityReport:
    """Purity RB of one experiment: `fit` the unitarity, and with a standard
    RB fit of the same group (`reference`) the split of its error per
    Clifford (`budget`).

    `str(report)` is a readable summary; `save(path)` writes `to_dict()` as
    versioned JSON and `PurityReport.load(path)` reads it back; `plot()`
    draws the shifted purity against length; `to_dataframe()` gives every
    sequence's purity (pandas); `table()` the figures as Markdown.
    """

    results: PurityResults
    fit: UnitarityFit
    reference: DecayFit | None = None
    budget: ErrorBudget | None = None
    warnings: tuple[str, ...] = ()

    @property
    def num_qubits(self) -> int:
        return self.results.num_qubits

    def to_dict(self) -> dict[str, Any]:
        return {
            "num_qubits": self.num_qubits,
            "fit": self.fit.to_dict(),
            "reference_fit": None if self.reference is None else self.reference.to_dict(),
            "budget": None if self.budget is None else self.budget.to_dict(),
            "warnings": list(self.warnings),
            "data": self.results.to_dict(),
        }

    def to_json(self, indent: int | None = 2) -> str:
        return json.dumps(self.to_dict(), indent=indent, allow_nan=False)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes `to_dict()` as versioned JSON (see saved_files)."""
        write_json(path, PURITY_REPORT_FORMAT, self.to_dict(), indent=2)

    @property
    def bound(self) -> IncoherentBound:
        """r_inc <= bound.r_incoherent_upper at bound.confidence (see purity.analysis)."""
        assert self.fit.bound is not None  # purity_report and load always give one
        return self.fit.bound

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> PurityReport:
        """Reads a saved report: its figures as saved, its outcomes checked as
        PurityResults checks them. A report saved before the bound on r_inc
        existed gets it from its saved outcomes, at 95%. ValueError naming
        the problem for a damaged or foreign file."""
        return load_fields(path, PURITY_REPORT_FORMAT, cls._from_fields)

    @classmethod
    def _from_fields(cls, f: Fields) -> PurityReport:
        data = f.get("data", lambda v: isinstance(v, dict), "the outcomes")
        n = data["num_qubits"]
        if not integers.in_range(n, 1, 2):
            raise ValueError(f"num_qubits {n!r}")
        if data["bases"] != [basis_name(b) for b in bases(n)]:
            raise ValueError("its bases are not the product bases in order")
        results = PurityResults(n, tuple(data["lengths"]), np.array(data["counts"], dtype=np.int64), facts_of(data))
        fit = UnitarityFit.from_dict(f.body["fit"])
        if fit.bound is None:
            bound = incoherent_bound(results.lengths, shifted_purities(results), fit.decay, 0.95)
            fit = dataclasses.replace(fit, bound=bound)
        ref = f.body["reference_fit"]
        budget = f.body["budget"]
        warnings = f.body["warnings"]
        if not isinstance(warnings, list) or not all(isinstance(w, str) for w in warnings):
            raise TypeError("warnings must be a list of strings")
        if fit.dimension != results.dimension:
            raise f.error(f"damaged: a fit of dimension {fit.dimension} for {n}-qubit outcomes")
        return cls(
            results,
            fit,
            None if ref is None else DecayFit.from_dict(ref),
            None if budget is None else ErrorBudget.from_dict(budget),
            tuple(warnings),
        )

    def to_dataframe(self) -> Any:
        """One row per random sequence: its length, its shifted purity and the
        fitted value there (see analysis.tables.dataframe)."""
        lengths = self.results.lengths
        return dataframe(
            {
                "length": lengths,
                "purity": shifted_purities(self.results),
                "fit": self.fit.model(lengths),
            }
        )

    def table(self) -> str:
        """The figures as a Markdown table: u, r_inc and its one-sided bound,
        and with a reference r and the coherent part."""
        return "\n".join(_table_header(self.budget is not None) + [_table_row("", self)])

    def plot(self, path: str | os.PathLike[str] | None = None) -> Figure:
        """Every sequence's shifted purity against length (faint), the mean at
        each length with its standard error, the fit with its one-standard-error
        band (from the fit's covariance), u and r_inc in the legend. Returns the
        matplotlib Figure (not registered with pyplot); saves it as PNG to
        `path` when given. ImportError when matplotlib is missing."""
        try:
            from matplotlib.figure import Figure
        except ImportError as e:
            raise ImportError("plot needs matplotlib: pip install 'qorvella[plot]'") from e
        from ..saved_files import save_figure

        fig = Figure(figsize=(7.0, 4.5), layout="constrained")
        ax = fig.add_subplot()
        m = self.results.lengths
        y = shifted_purities(self.results)
        ax.plot(m, y, ".", color="C0", alpha=0.2, markersize=4, zorder=1)
        lengths = np.unique(m)
        means = np.array([y[m == k].mean() for k in lengths])
        errs = np.array(
            [
                y[m == k].std(ddof=1) / math.sqrt(np.count_nonzero(m == k)) if np.count_nonzero(m == k) > 1 else 0.0
                for k in lengths
            ]
        )
        ax.errorbar(lengths, means, yerr=errs, fmt="o", color="C0", markersize=5, capsize=3, zorder=3)
        curve = np.linspace(1.0, float(lengths.max()), 400)
        f = self.fit
        ax.plot(
            curve,
            f.model(curve),
            "-",
            color="C1",
            lw=1.5,
            zorder=2,
            label=f"A u^(m-1) + B: u = {f.u:.5f} ± {number_or_na(f.u_err)}, "
            f"r_inc = {f.r_incoherent:.2e} (≤ {self.bound.r_incoherent_upper:.2e} at {self.bound.confidence:.0%})"
            + (" (warnings)" if f.warnings else ""),
        )
        band = _band(f.decay, curve - 1.0)
        if band is not None:
            ax.fill_between(curve, f.model(curve) - band, f.model(curve) + band, color="C1", alpha=0.25, lw=0)
        ax.set_xlabel("sequence length m (Cliffords)")
        ax.set_ylabel("shifted purity")
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8, loc="upper right")
        q = self.num_qubits
        title = f"Purity RB, {q} qubit{'s' if q > 1 else ''}"
        if self.budget is not None:
            b = self.budget
            title += f": r = {b.r:.2e}, incoherent {b.r_incoherent:.2e}, coherent {b.r_coherent:.2e}"
        ax.set_title(title, fontsize=10)
        if path is not None:
            save_figure(path, fig)
        return fig

    def __str__(self) -> str:
        f, res = self.fit, self.results
        q = self.num_qubits
        points = "the mean at each length" if f.decay.averaged else "every sequence"
        lines = [
            (
                f"purity RB on {q} qubit{'s' if q > 1 else ''}{_where(res)}: {len(res.sequence_lengths)} sequences x "
                f"{3**q} bases, lengths {', '.join(str(m) for m in np.unique(res.lengths))}"
            ),
            f"  fit A u^(m-1) + B to {points}'s shifted purity: u = {f.u:.6f} ± {number_or_na(f.u_err)}, "
            f"A = {f.decay.A:.4f} ± {number_or_na(f.decay.A_err)}, B = {f.decay.B:.4f} ± "
            f"{number_or_na(f.decay.B_err)}" + chi2_note(f.decay),
            f"  incoherent error per Clifford r_inc = (d-1)/d (1 - sqrt u): {f.r_incoherent:.3e} ± "
            f"{number_or_na(f.r_incoherent_err)}" + ("" if f.decay_seen else " (no decay of the purity seen)"),
            f"  r_inc <= {self.bound.r_incoherent_upper:.3e} at {self.bound.confidence:.0%} confidence "
            f"(one-sided; u >= {self.bound.u_lower:.6f}, from {self.bound.source})"
            + (
                ": the purity rises across the lengths, as chance makes it at most one time in "
                f"{1 / (1 - self.bound.confidence):.0f} with no incoherent error"
                if self.bound.u_lower >= 1.0
                else ""
            ),
        ]
        if self.budget is not None:
            b = self.budget
            lines += [
                f"  error per Clifford (standard RB): r = {b.r:.3e} ± {number_or_na(b.r_err)}",
                f"  coherent part r - r_inc: {b.r_coherent:.3e} ± {number_or_na(b.r_coherent_err)}",
            ]
        lines += [f"  warning: {w}" for w in self.warnings]
        return "\n".join(lines)


def _where(results: PurityResults) -> str:
    """(device qubits ..., gate set ...) where the results carry their design's facts."""
    facts = results.facts
    if facts is None:
        return ""
    on = "" if facts.qubits is None else f"device qubit{'s' if len(facts.qubits) > 1 else ''} "
    on += "" if facts.qubits is None else ", ".join(str(x) for x in facts.qubits) + "; "
    return f" ({on}gate set {facts.gate_set}, {facts.compile})"


def _table_header(budget: bool) -> list[str]:
    cols = ["", "u", "r_inc", "r_inc bound (one-sided)"] + (["r (standard RB)", "coherent r - r_inc"] if budget else [])
    return ["| " + " | ".join(cols) + " |", "|" + "---|" * len(cols)]


def _table_row(name: str, report: PurityReport) -> str:
    f, b = report.fit, report.bound
    cells = [
        name or "per Clifford",
        f"{f.u:.6f} ± {number_or_na(f.u_err)}",
        f"{f.r_incoherent:.3e} ± {number_or_na(f.r_incoherent_err)}",
        f"≤ {b.r_incoherent_upper:.3e} at {b.confidence:.0%}",
    ]
    if report.budget is not None:
        g = report.budget
        cells += [f"{g.r:.3e} ± {number_or_na(g.r_err)}", f"{g.r_coherent:.3e} ± {number_or_na(g.r_coherent_err)}"]
    return "| " + " | ".join(cells) + " |"


def _band(decay: DecayFit, x: Any) -> Any:
    """One standard error of the fitted curve A p^x + B at x, from the fit's
    covariance over (A, p, B); None when the fit has none."""
    cov = np.asarray(decay.covariance, dtype=np.float64)
    if cov.shape != (3, 3) or not np.all(np.isfinite(cov)):
        return None
    x = np.asarray(x, dtype=np.float64)
    px = np.power(decay.p, x)
    with np.errstate(divide="ignore", invalid="ignore"):
        dp = np.where(x > 0, decay.A * x * np.power(decay.p, x - 1.0), 0.0)
    grad = np.stack([px, dp, np.ones_like(px)])  # d/dA, d/dp, d/dB
    return np.sqrt(np.maximum(np.einsum("in,ij,jn->n", grad, cov, grad), 0.0))


def purity_report(
    results: PurityResults,
    *,
    reference: DecayFit | RBResultsLike | None = None,
    average: bool = False,
    bootstrap: int = 0,
    seed: int = 0,
    confidence: float = 0.95,
) -> PurityReport:
    """Fits the unitarity (`fit_unitarity` with `average`, `bootstrap`,
    `seed`, and `confidence` the level of the one-sided bound on r_inc)
    and, with `reference` (a standard RB fit of the same group and gate
    set, or RB results, fitted as `rb_report` fits them), splits its error
    per Clifford into incoherent and coherent parts (`error_budget`).
    ValueError when the reference is of another number of qubits."""
    bootstrap = integers.count(bootstrap, "bootstrap")
    seed = integers.seed(seed)
    fit = fit_unitarity(results, average=average, bootstrap=bootstrap, seed=seed, confidence=confidence)
    notes = [f"unitarity fit: {w}" for w in fit.warnings]
    ref = budget = None
    if reference is not None:
        ref = reference if isinstance(reference, DecayFit) else rb_report(reference, bootstrap=bootstrap, seed=seed).fit
        if ref.dimension != results.dimension:
            raise ValueError(
                f"the reference is of dimension {ref.dimension}, the purity results of {results.dimension}"
            )
        budget = error_budget(ref, fit)
        notes += [f"reference fit: {w}" for w in ref.warnings]
        notes += budget.warnings
    return PurityReport(results, fit, ref, budget, tuple(dict.fromkeys(notes)))
