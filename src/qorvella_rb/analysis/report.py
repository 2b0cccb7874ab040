"""One call from RB results to a report: the decay fit, the interleaved gate's
error and the errors per gate, printable and saved as JSON."""

from __future__ import annotations

import dataclasses
import json
import math
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from .. import integers
from ..cliffords.group import CliffordGroup, group_digest
from ..design.facts import ExperimentFacts, checked_virtual_z
from ..results.results import RBData, RBResultsLike
from ..saved_files import REPORT_FORMAT, Fields, from_plain, load_fields, read_plain, write_json
from .fit import CannotAverage, DecayFit, fit_decay
from .frame_fit import fit_frame_decay
from .interleaved import (
    GateErrors,
    InterleavedError,
    error_per_gate,
    fit_frame_interleaved,
    fit_interleaved,
    interleaved_error,
)
from .tables import dataframe

if TYPE_CHECKING:
    from matplotlib.figure import Figure


# Below this many sequences per length the errors' coverage is measurably off nominal (docs/coverage.md).
_FEW_SEQUENCES = 5


@dataclass(frozen=True, eq=False)
class RBReport:
    """Fit, interleaved analysis and errors per gate of one RB experiment.

    `str(report)` is a readable summary; `save(path)` writes `to_dict()` as
    JSON (non-finite numbers as null) and `RBReport.load(path)` reads it
    back; `plot()` draws the standard figure; `to_dataframe()` gives every
    sequence's survival (pandas).
    """

    reference: RBData
    fit: DecayFit
    interleaved: RBData | None = None
    interleaved_fit: DecayFit | None = None
    interleaved_error: InterleavedError | None = None
    interleaved_gate: str | None = None  # the interleaved Clifford's native gates
    gate_errors: GateErrors | None = None
    warnings: tuple[str, ...] = ()

    @property
    def num_qubits(self) -> int:
        return self.reference.num_qubits

    def to_dict(self) -> dict[str, Any]:
        return {
            "num_qubits": self.num_qubits,
            "fit": self.fit.to_dict(),
            "interleaved_fit": None if self.interleaved_fit is None else self.interleaved_fit.to_dict(),
            "interleaved_gate": self.interleaved_gate,
            "interleaved_error": None if self.interleaved_error is None else self.interleaved_error.to_dict(),
            "gate_errors": None if self.gate_errors is None else self.gate_errors.to_dict(),
            "warnings": list(self.warnings),
            "data": {
                "reference": self.reference.to_dict(),
                "interleaved": None if self.interleaved is None else self.interleaved.to_dict(),
            },
        }

    def to_json(self, indent: int | None = 2) -> str:
        return json.dumps(self.to_dict(), indent=indent, allow_nan=False)

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes `to_dict()` as versioned JSON, as designs and results are
        saved (see saved_files): an existing file is replaced whole or not at all."""
        write_json(path, REPORT_FORMAT, self.to_dict(), indent=2)

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> RBReport:
        """Reads a saved report: its figures as saved, its outcomes checked as
        `RBData.of` checks them. ValueError naming the problem for a damaged
        or foreign file."""
        return load_fields(path, REPORT_FORMAT, cls._from_fields)

    @classmethod
    def _from_fields(cls, f: Fields) -> RBReport:
        data = f.get("data", lambda v: isinstance(v, dict), "the outcomes")
        reference = _read_data(data["reference"])
        interleaved = None if data["interleaved"] is None else _read_data(data["interleaved"])
        if f.body["num_qubits"] != reference.num_qubits:
            raise ValueError(f"num_qubits {f.body['num_qubits']!r} for {reference.num_qubits}-qubit outcomes")
        b = f.body
        return cls(
            reference=reference,
            fit=DecayFit.from_dict(b["fit"]),
            interleaved=interleaved,
            interleaved_fit=read_plain(DecayFit | None, b["interleaved_fit"]),
            interleaved_error=None
            if b["interleaved_error"] is None
            else from_plain(InterleavedError, b["interleaved_error"]),
            interleaved_gate=read_plain(str | None, b["interleaved_gate"], where="interleaved_gate"),
            gate_errors=None if b["gate_errors"] is None else from_plain(GateErrors, b["gate_errors"]),
            warnings=read_plain(tuple[str, ...], b["warnings"], where="warnings"),
        )

    def to_dataframe(self) -> Any:
        """One row per sequence, the reference's then the interleaved
        experiment's: which experiment, its length, its survival and the
        fitted value there (see analysis.tables.dataframe)."""
        runs = [("reference", self.reference, self.fit)]
        if self.interleaved is not None and self.interleaved_fit is not None:
            runs.append(("interleaved", self.interleaved, self.interleaved_fit))
        return dataframe(
            {
                "experiment": [name for name, data, _ in runs for _ in data.lengths],
                "length": np.concatenate([data.lengths for _, data, _ in runs]),
                "survival": np.concatenate([data.survivals for _, data, _ in runs]),
                "fit": np.concatenate([fit.model(data.lengths) for _, data, fit in runs]),
            }
        )

    def plot(self, path: str | os.PathLike[str] | None = None) -> Figure:
        """The standard figure (`plot_decay`), titled with the qubits and gate
        set when the results carry their design's facts. Returns the
        matplotlib Figure; saves it as PNG to `path` when given."""
        from .plot import plot_decay

        q = self.num_qubits
        facts = self.reference.facts
        if facts is not None and facts.qubits is not None:
            title = f"RB on qubit{'s' if q > 1 else ''} {', '.join(str(x) for x in facts.qubits)}"
        else:
            title = f"RB, {q} qubit{'s' if q > 1 else ''}"
        if facts is not None:
            title += f", gate set {facts.gate_set}"
        label = None
        if self.interleaved_gate is not None and self.interleaved_error is not None:
            e = self.interleaved_error
            label = f"interleaved {self.interleaved_gate}"
            title += f": error of {self.interleaved_gate} {e.r:.2e} ± {number_or_na(e.r_err)}"
        else:
            title += f": EPC {self.fit.r:.2e} ± {number_or_na(self.fit.r_err)}"
        return plot_decay(
            self.reference,
            self.fit,
            interleaved=self.interleaved,
            interleaved_fit=self.interleaved_fit,
            interleaved_label=label,
            title=title,
            path=path,
        )

    def __str__(self) -> str:
        f = self.fit
        points = "the mean at each length" if f.averaged else "every sequence"
        if f.offset_fixed:
            fitted = (
                f"  fit A p^m + 1/{f.dimension} to the mean at each length (random frame: B fixed at "
                f"1/{f.dimension}, SPAM-robust, as the read-out errors cancel in B over the balanced targets): "
                f"p = {f.p:.6f} ± "
                f"{number_or_na(f.p_err)}, A = {f.A:.4f} ± {number_or_na(f.A_err)}" + chi2_note(f)
            )
        else:
            fitted = (
                f"  fit A p^m + B to {points}: p = {f.p:.6f} ± {number_or_na(f.p_err)}, "
                f"A = {f.A:.4f} ± {number_or_na(f.A_err)}, "
                f"B = {f.B:.4f} ± {number_or_na(f.B_err)}" + chi2_note(f)
            )
        lines = [
            (
                f"RB on {self.num_qubits} qubit{'s' if self.num_qubits > 1 else ''}: "
                f"{self.reference.lengths.size} sequences, lengths {_lengths(self.reference)}"
            ),
            fitted,
            f"  error per Clifford (EPC): {f.r:.3e} ± {number_or_na(f.r_err)}" + _interval(f),
        ]
        if self.interleaved_fit is not None and self.interleaved_error is not None:
            g, e = self.interleaved_fit, self.interleaved_error
            lines += [
                f"  interleaved {self.interleaved_gate}: p = {g.p:.6f} ± {number_or_na(g.p_err)}" + chi2_note(g),
                (
                    f"  error of {self.interleaved_gate}: {e.r:.3e} ± {number_or_na(e.r_err)}"
                    + _t_interval(e.r_err, e.dof, e.interval(0.95))
                    + ", systematic bounds "
                    f"[{e.bounds[0]:.3e}, {e.bounds[1]:.3e}]"
                    + (
                        (" (both decays fitted together, " + ("A and B shared)" if e.shared_amplitude else "B shared)"))
                        if e.joint
                        else " (B fixed at 1/d on both decays: random frame)"
                        if f.offset_fixed
                        else ""
                    )
                ),
            ]
        if self.gate_errors is not None:
            ge = self.gate_errors
            if ge.epc != ge.epc_measured:
                lines.append(f"  EPC without the single-qubit gates' part: {ge.epc:.3e} ± {number_or_na(ge.epc_err)}")
            lines.append(
                f"  error per gate (EPG, per {ge.counted[:-1]}): "
                + ", ".join(f"{k} {v:.3e} ± {number_or_na(ge.epg_err[k])}" for k, v in ge.epg.items())
            )
            lines += [f"    assuming {a}" for a in ge.assumptions]
        lines += [f"  warning: {w}" for w in self.warnings]
        return "\n".join(lines)


def _read_data(d: Any) -> RBData:
    """The outcomes `RBData.to_dict` wrote, checked as `RBData.of` checks them."""
    if not isinstance(d, dict):
        raise TypeError("the outcomes must be an object")
    data = RBData.of(
        d["num_qubits"],
        d["lengths"],
        d["survivals"],
        d["standard_errors"],
        interleaved=d["interleaved"],
        targets=d.get("targets"),  # a random frame's; absent from other reports
    )
    facts = d.get("facts")
    return data if facts is None else dataclasses.replace(data, facts=ExperimentFacts.from_dict(facts))


def number_or_na(x: float) -> str:
    return f"{x:.2e}" if math.isfinite(x) else "n/a"


def chi2_note(f: DecayFit) -> str:
    return "" if f.reduced_chi2 is None else f", reduced chi2 {f.reduced_chi2:.2f}"


def _interval(f: DecayFit) -> str:
    b = f.bootstrap
    return _t_interval(f.r_err, f.dof, f.interval(0.95)) + (
        ""
        if b is None
        else (f", bootstrap {100 * b.confidence:g}% interval [{b.r[0]:.3e}, {b.r[1]:.3e}] ({b.resamples} resamples)")
    )


def _t_interval(err: float, dof: float, interval: tuple[float, float]) -> str:
    """The 95% interval the error gives: Student-t of its degrees of freedom,
    which at few sequences per length is wider than ±1.96 errors."""
    if not (math.isfinite(err) and err > 0):
        return ""
    lo, hi = interval
    return f", 95% interval [{lo:.3e}, {hi:.3e}]" + (f" (t, {dof:.0f} dof)" if math.isfinite(dof) else "")


def _lengths(data: RBData) -> str:
    return ", ".join(str(m) for m in np.unique(data.lengths))


def _fit(data: RBData, bootstrap: int, seed: int) -> DecayFit:
    """The mean at each length when the data allow it, else every sequence;
    a random frame's results with B fixed at 1/d (fit_frame_decay)."""
    if data.targets is not None:
        return fit_frame_decay(
            data.lengths, data.survivals, data.dimension, sigma=data.standard_errors, targets=data.targets
        ).decay_fit()
    try:
        return fit_decay(
            data.lengths,
            data.survivals,
            data.dimension,
            sigma=data.standard_errors,
            average=True,
            bootstrap=bootstrap,
            seed=seed,
        )
    except CannotAverage:
        return fit_decay(
            data.lengths, data.survivals, data.dimension, sigma=data.standard_errors, bootstrap=bootstrap, seed=seed
        )


def rb_report(
    reference: RBResultsLike,
    interleaved: RBResultsLike | None = None,
    *,
    group: CliffordGroup | None = None,
    single_qubit: tuple[GateErrors, GateErrors] | None = None,
    bootstrap: int = 0,
    seed: int = 0,
    virtual_z: bool | None = None,
) -> RBReport:
    """Fits the reference decay (and the interleaved one), and derives the
    interleaved Clifford's error and, given the group, the errors per gate.

    reference, interleaved: RB results (or `RBData.of(...)` for plain
    lengths, survivals and standard errors). The fit takes the mean at each
    length, weighted by its standard error (`fit_decay(average=True)`), or,
    when a length has a single sequence or the data have fewer than 4
    lengths, every sequence as a point (weighted by the results' standard
    errors when they have them).
    The interleaved Clifford's error comes from one fit of both decays
    (`fit_interleaved`), unless only one of them has standard errors.
    Results of a random-frame design (design_experiment(...,
    random_frame=True)) hold each sequence's target (`RBResults.targets`):
    their decays are fitted with B fixed at 1/d (fit_frame_decay,
    SPAM-robust, two lengths enough; `fit.offset_fixed`), the interleaved
    Clifford's error is the ratio of the two such fits, its error taken
    from the paired sequences (`fit_frame_interleaved`), and no bootstrap is
    drawn (the Student-t intervals stand).
    group: the Clifford group, for the gate counts of the errors per gate and
    the interleaved Clifford's name. Results of a design's circuits carry its
    facts (`RBResults.facts`): then the group is the design's (built when
    not given; one of another gate set or record is refused) and so is the
    compile. Without either the report has no EPG.
    single_qubit: one-qubit RB's GateErrors for qubits 0 and 1 (two qubits),
    see `error_per_gate`.
    virtual_z: the circuits were played with virtual_z=True, so the errors
    per gate are per pulse; else per listed gate. Taken from the results'
    facts when they have them (given as well, it must agree).
    bootstrap, seed: bootstrap intervals of each fit, see `fit_decay`.

    Raises ValueError when one of reference and interleaved results is of a
    random-frame design and the other not, when the reference is an interleaved run, the
    interleaved results name no interleaved Clifford, or the two differ in
    number of qubits (or the group does); and, naming both sides, when the
    results' facts disagree with the group, its gate set, the compile, or
    each other (qubit mapping, or an interleaved design that is not the
    reference design's).
    """
    bootstrap = integers.count(bootstrap, "bootstrap")
    seed = integers.seed(seed)
    facts: ExperimentFacts | None = getattr(reference, "facts", None)
    ifacts: ExperimentFacts | None = None if interleaved is None else getattr(interleaved, "facts", None)
    if interleaved is not None:
        framed_ref, framed_int = (getattr(r, "targets", None) is not None for r in (reference, interleaved))
        if framed_ref != framed_int:
            framed, plain = ("reference", "interleaved") if framed_ref else ("interleaved", "reference")
            raise ValueError(
                f"the {framed} results are of a random-frame design (each sequence reads its own target, "
                f"fitted with B fixed at 1/d), the {plain} results are not: the two decays would be fitted "
                "with different models; design both with random_frame=True, or both without"
            )
    ref = dataclasses.replace(RBData.from_results(reference), facts=facts)
    if ref.interleaved is not None:
        raise ValueError("the reference results are of an interleaved experiment")
    if group is not None and group.num_qubits != ref.num_qubits:
        raise ValueError(f"the group is for {group.num_qubits} qubit(s), the results for {ref.num_qubits}")
    known = facts if facts is not None else ifacts
    notes_of_facts: list[str] = []
    if known is not None:
        virtual_z = checked_virtual_z(known.virtual_z, virtual_z, "rb_report")
        group = _design_group(known, group, notes_of_facts)
    inter = None if interleaved is None else dataclasses.replace(RBData.from_results(interleaved), facts=ifacts)
    if facts is not None and ifacts is not None:
        _check_pairing(facts, ifacts)
    fit = _fit(ref, bootstrap, seed)
    notes = notes_of_facts + [f"fit: {w}" for w in fit.warnings]
    if bootstrap and ref.random_frame:
        notes.append("no bootstrap for a random frame's fit (B fixed at 1/d): its Student-t intervals stand")
    fewest = int(np.unique(ref.lengths, return_counts=True)[1].min())
    if fit.averaged and fewest < _FEW_SEQUENCES:
        notes.append(
            f"{fewest} sequences at a length: each mean's standard error rests on {fewest - 1} degrees of "
            "freedom or on the shots' floor under it, so the stated errors and intervals cover the truth "
            "only roughly as often as they say (docs/coverage.md)"
        )
    ifit = ierr = None
    gate = None
    if inter is not None:
        if inter.interleaved is None:
            raise ValueError("the interleaved results name no interleaved Clifford")
        if inter.num_qubits != ref.num_qubits:
            raise ValueError("the reference and interleaved results are for different numbers of qubits")
        ifit = _fit(inter, bootstrap, seed)
        if ref.random_frame:
            # B is known on both decays: the ratio of the two fits, its error from the paired sequences.
            ierr = fit_frame_interleaved(
                ref.lengths,
                ref.survivals,
                inter.lengths,
                inter.survivals,
                ref.dimension,
                reference_sigma=ref.standard_errors,
                interleaved_sigma=inter.standard_errors,
                reference_targets=ref.targets,
                interleaved_targets=inter.targets,
            )
        elif (ref.standard_errors is None) == (inter.standard_errors is None):
            ierr = fit_interleaved(
                ref.lengths,
                ref.survivals,
                inter.lengths,
                inter.survivals,
                ref.dimension,
                reference_sigma=ref.standard_errors,
                interleaved_sigma=inter.standard_errors,
                average=fit.averaged and ifit.averaged,
            )
        else:
            ierr = interleaved_error(fit, ifit)
        gate = (
            " ".join(n for n in group.decomposition_names(inter.interleaved) if n != "I") or "I"
            if group is not None
            else f"Clifford {inter.interleaved}"
        )
        notes += [w for w in ierr.warnings if not w.startswith("reference fit: ")]
    errors = None
    if group is not None:
        errors = error_per_gate(fit, group, single_qubit=single_qubit, virtual_z=bool(virtual_z))
    return RBReport(
        reference=ref,
        fit=fit,
        interleaved=inter,
        interleaved_fit=ifit,
        interleaved_error=ierr,
        interleaved_gate=gate,
        gate_errors=errors,
        warnings=tuple(notes),
    )


def _design_group(facts: ExperimentFacts, group: CliffordGroup | None, notes: list[str]) -> CliffordGroup | None:
    """The group of the results' design: the one given, checked against the
    facts, or built from them."""
    if group is not None:
        if group.gate_set != facts.gate_set:
            raise ValueError(
                f"the results are of a design in gate set {facts.gate_set!r}, but the group given speaks "
                f"{group.gate_set!r}: its errors per gate would be those of other gates"
            )
        if facts.group_digest and group_digest(group) != facts.group_digest:
            raise ValueError(
                f"the results' design was made with Clifford group {facts.group_digest[:12]}, the group given "
                f"is {group_digest(group)[:12]} (another record of gate set {group.gate_set!r})"
            )
        return group
    if facts.protocol not in ("rb", "interleaved"):
        return None
    built = CliffordGroup(facts.num_qubits, gate_set=facts.gate_set)
    if facts.group_digest and group_digest(built) != facts.group_digest:
        notes.append(
            f"the results' design was made with Clifford group {facts.group_digest[:12]}, not the built-in "
            f"group of {facts.gate_set!r}: no errors per gate (give the group)"
        )
        return None
    return built


def _check_pairing(reference: ExperimentFacts, interleaved: ExperimentFacts) -> None:
    """The interleaved results must be of the reference design with the Clifford interleaved."""
    if reference.protocol != "rb":
        raise ValueError(f"the reference results are of a {reference.protocol} design {reference.digest[:12]}")
    if interleaved.protocol != "interleaved":
        raise ValueError(
            f"the interleaved results are of a {interleaved.protocol} design {interleaved.digest[:12]}, "
            "not of an interleaved one"
        )
    for what, a, b in (
        ("gate set", reference.gate_set, interleaved.gate_set),
        ("compile", reference.compile, interleaved.compile),
        ("device qubits", reference.qubits, interleaved.qubits),
    ):
        if a != b:
            raise ValueError(f"the reference results' {what} is {a!r}, the interleaved results' is {b!r}")
    if interleaved.reference_digest != reference.digest:
        ref = interleaved.reference_digest or ""
        raise ValueError(
            f"the interleaved results are of design {interleaved.digest[:12]}, whose reference design is "
            f"{ref[:12]}, but the reference results are of design {reference.digest[:12]} "
            "(another seed, lengths or samples)"
        )
