"""Coverage of the package's stated errors and intervals: many independent
simulated experiments with known truth, at the sizes labs run, each analysed
as a lab would (`rb_report`), and beside them Qiskit Experiments' analyses of
the same counts where it is installed. Writes its tables into
docs/coverage.md between the markers (make bench-coverage).

usage: python benchmarks/coverage.py [--experiments N] [--processes 4] [--page docs/coverage.md]
       [--kinds 1q,2q,2q-long,frame,lf,purity,leakage]

Truth: the package's Simulator (depolarising errors per pulse, SPAM, sampled
shots, virtual Z). One qubit: the exact decay (expected_decay). Two qubits:
the decay of the average over sequences, the largest non-trivial eigenvalue
of the Cliffords' mean (noisy PTM) x (ideal PTM) (Wallman, Quantum 2, 47
(2018)); interleaved: the same with the CZ before each Clifford, whose ratio
to the reference is what the interleaved fit estimates, and CZ's own channel
error for the systematic bounds.

The other protocols' rows (kinds frame, lf, purity, leakage) go into a
table of their own on the page, so they can be run without the others
(--kinds frame,lf,purity,leakage rewrites that table only):
- frame: one-qubit random-frame RB (design_experiment(..., random_frame=True),
  two lengths), the reference and the X/2-interleaved design, fitted by
  rb_report with B fixed; truth expected_decay, and p1/2 for X/2 (one sx
  pulse, depolarising p1).
- lf: layer fidelity on a 4-qubit chain, LayerFidelitySimulator (exact, per
  site, no SPAM); truth its expected_process_fidelities, the process
  fidelity of a step's mean error (equal to 1e-7 to the decay's eigenvalue
  from the step's twirled transfer matrix), LF their product, EPLG from it.
  Two more rows read the lone qubits through an asymmetric read-out (applied
  to their exact survivals before the counts are drawn) and hold their B at
  the floor it gives (lone_offsets) or at 1/2; three more run the design with
  its random Pauli frame (random_frame=True) through the same read-out on
  every qubit (ChainNoise's meas_0to1, meas_1to0), every site's B held at 1/d.
- purity: one-qubit purity RB, the Simulator with SPAM; truth the unitarity
  of the Cliffords' depolarising channels, the mean over the 24 Cliffords
  of f_C^2 (each noisy Clifford shrinks the Bloch vector by its f_C: the
  shifted purity falls by E f_C^2 per Clifford exactly), r_inc from it,
  and the coverage of the one-sided 95% bound on r_inc (fit.bound). Two
  qubits alike (the 2q noise, lengths 1 to 48): truth the mean over the
  11520 Cliffords of the mean over non-identity Paulis of the squared
  Pauli-channel coefficient of each Clifford's depolarising noise.
- leakage: one-qubit leakage RB, QutritSimulator (depolarising, SPAM and a
  leakage channel per pulse), read-out undone with its assignment matrix;
  truth QutritSimulator.expected(), the channel's own figures per Clifford.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from functools import cache
from multiprocessing import get_context
from typing import Any

import numpy as np

# The workers are daemonic pool processes: Qiskit's transpiler must not fork its own.
os.environ.setdefault("QISKIT_PARALLEL", "FALSE")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The Aer spot check's device is the slow tests' (tests/package/test_device.py).
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "package"))

import qorvella_rb as rbw  # noqa: E402
from qorvella_rb.analysis.fit import FLOOR_NOTE  # noqa: E402
from qorvella_rb.circuits.clifford_compile import element_table  # noqa: E402
from qorvella_rb.design.planner import default_lengths  # noqa: E402
from qorvella_rb.layer_fidelity.results import site_positions  # noqa: E402

BEGIN = "<!-- figures: written by benchmarks/coverage.py (make bench-coverage); edits between these markers are replaced -->"  # noqa: E501
END = "<!-- end of figures -->"
BEGIN_MORE = "<!-- more figures: written by benchmarks/coverage.py (make bench-coverage, or --kinds frame,lf,purity,leakage); edits between these markers are replaced -->"  # noqa: E501
END_MORE = "<!-- end of more figures -->"
RB_KINDS = ("1q", "2q", "2q-long")
MORE_KINDS = ("frame", "lf", "purity", "leakage")
SPAM = {"prep": 0.01, "meas_0to1": 0.01, "meas_1to0": 0.03}
NOISE_1Q = rbw.NoiseModel(p1=0.002, **SPAM)
NOISE_2Q = rbw.NoiseModel(p1=0.002, p2=0.02, **SPAM)
# One qubit down to about 0.07 of the amplitude: the floor B is resolved.
LENGTHS_1Q = [1, 50, 100, 200, 400, 800, 1600]
# Two qubits: the reference decay down to only 0.31 (too short for its floor alone; the fit warns, the
# interleaved decay, down to 0.12, resolves the floor the joint fit shares), and down to 0.1.
LENGTHS_2Q = {"2q": [1, 3, 6, 10, 16, 24, 32], "2q-long": [1, 3, 6, 10, 16, 24, 32, 48, 64]}
# (sequences per length, shots): the sizes labs run.
SIZES = [(3, 100), (3, 300), (5, 300), (10, 300), (10, 1000), (30, 1000)]
if os.environ.get("COVERAGE_SIZES"):
    SIZES = [tuple(int(v) for v in x.split("x")) for x in os.environ["COVERAGE_SIZES"].split(",")]  # type: ignore[misc]
BOOTSTRAP = 200
PLAN_MARK = (
    "The planner's promise (`rbw.plan_rb`, given the true EPC, spread, A and B), against the spread of the EPC "
    "over repeated experiments run as planned:"
)


# --- truth -------------------------------------------------------------------------------------


def _dense(perm: np.ndarray, coef: np.ndarray) -> np.ndarray:
    n, d2 = perm.shape
    r = np.zeros((n, d2, d2))
    r[np.arange(n)[:, None], np.arange(d2)[None, :], perm] = coef
    return r


@cache
def _ptms(num_qubits: int, noisy: bool) -> np.ndarray:
    """Each element's PTM as the Simulator plays it (virtual Z), by group index."""
    noise = NOISE_2Q if noisy else rbw.NoiseModel()
    sim = rbw.Simulator(num_qubits, rbw.NoiseModel(p1=noise.p1, p2=noise.p2), virtual_z=True)
    table = element_table(num_qubits, True, sim.gate_set)
    perm, coef = sim._clifford_channels(table, sim.gate_set, np.arange(len(table)))
    return _dense(perm, coef)


def _second_eigenvalue(noisy: np.ndarray, ideal: np.ndarray) -> float:
    d2 = noisy.shape[1]
    total = np.zeros((d2 * d2, d2 * d2))
    for k in range(0, noisy.shape[0], 256):
        total += np.einsum("cij,ckl->ikjl", noisy[k : k + 256], ideal[k : k + 256]).reshape(d2 * d2, d2 * d2)
    eig = np.sort(np.linalg.eigvals(total / noisy.shape[0]).real)[::-1]
    return float(eig[1])


@cache
def truth_2q(cz: int) -> dict[str, float]:
    noisy, ideal = _ptms(2, True), _ptms(2, False)
    p = _second_eigenvalue(noisy, ideal)
    # The interleaved step: CZ first, then the random Clifford.
    p_int = _second_eigenvalue(noisy @ noisy[cz], ideal @ ideal[cz])
    f_pro = float(np.trace(ideal[cz].T @ noisy[cz])) / 16.0
    return {"epc": 0.75 * (1 - p), "alpha": p_int / p, "cz": 1.0 - (4 * f_pro + 1) / 5}


# --- one experiment ----------------------------------------------------------------------------


def _results(
    group: rbw.CliffordGroup,
    noise: rbw.NoiseModel,
    lengths: list[int],
    samples: int,
    shots: int,
    seed: int,
    interleaved: str | None = None,
) -> tuple[rbw.RBResults, Any, np.ndarray]:
    design = rbw.design_experiment(group, lengths, samples, seed, interleaved=interleaved, virtual_z=True)
    counts = rbw.Simulator(group.num_qubits, noise, virtual_z=True).counts(design, shots, seed=seed ^ 0x5EED)
    res = rbw.RBResults.from_counts(
        group.num_qubits, design.sequence_lengths, counts, shots, interleaved=design.interleaved
    )
    return res, design, counts


def _row(r: float, err: float, boot: Any, t68: Any, t95: Any) -> dict[str, Any]:
    return {"r": r, "err": err, "boot95": boot, "t68": t68, "t95": t95}


def one_experiment(job: tuple[str, int, int, int]) -> dict[str, Any]:
    """The figures of one simulated experiment: estimate, stated error and intervals."""
    kind, samples, shots, seed = job
    out: dict[str, Any] = {}
    if kind in MORE_KINDS:
        return more_experiment(kind, samples, shots, seed)
    if kind == "plan":
        out["r"] = planned_experiment(samples, seed)
    elif kind == "aer":
        out["aer"] = aer_experiment(seed)
    elif kind == "1q":
        group = rbw.CliffordGroup(1)
        res, design, counts = _results(group, NOISE_1Q, LENGTHS_1Q, samples, shots, seed)
        rep = rbw.rb_report(res, bootstrap=BOOTSTRAP, seed=seed)
        f = rep.fit
        out["epc"] = _row(f.r, f.r_err, f.bootstrap.r if f.bootstrap else None, f.interval(0.6827), f.interval(0.95))
        out["qe_epc"] = qe_standard(design, counts, shots, 1)
    else:
        group = rbw.CliffordGroup(2)
        ref, d1, c1 = _results(group, NOISE_2Q, LENGTHS_2Q[kind], samples, shots, seed)
        inter, d2, c2 = _results(group, NOISE_2Q, LENGTHS_2Q[kind], samples, shots, seed, interleaved="CZ")
        rep = rbw.rb_report(ref, inter, bootstrap=BOOTSTRAP, seed=seed)
        f, e = rep.fit, rep.interleaved_error
        assert e is not None
        out["epc2"] = _row(f.r, f.r_err, f.bootstrap.r if f.bootstrap else None, f.interval(0.6827), f.interval(0.95))
        out["cz"] = _row(e.r, e.r_err, None, e.interval(0.6827), e.interval(0.95))
        out["cz_bounds"] = e.bounds
        out["cz_index"] = d2.interleaved
        out["warned"] = any(FLOOR_NOTE in w for w in f.warnings)
        out["qe_cz"] = qe_interleaved(d1, c1, d2, c2, shots)
        out["qe_epc2"] = qe_standard(d1, c1, shots, 2)
    return out


# --- the other protocols -----------------------------------------------------------------------

FRAME_LENGTHS = [1, 200]
LF_CHAIN = [0, 1, 2, 3]
LF_LENGTHS = [2, 4, 8, 16, 32, 64, 128]
LF_NOISE = rbw.ChainNoise(p1=0.001, p2=0.01)
PURITY_LENGTHS = [1, 25, 50, 100, 200, 400]
PURITY_LENGTHS_2Q = [1, 3, 6, 10, 16, 24, 32, 48]
LEAKAGE_LENGTHS = [1, 5, 15, 30, 60, 100, 150, 250]
LEAKAGE_NOISE = rbw.QutritNoise(NOISE_1Q, pulse=rbw.LeakageChannel(leak0=0.001, leak1=0.001, seep=0.01))


def _t_row(value: float, err: float, dof: float) -> dict[str, Any]:
    from qorvella_rb.analysis.fit import t_quantile

    k68, k95 = t_quantile(0.6827, dof), t_quantile(0.95, dof)
    return _row(value, err, None, (value - k68 * err, value + k68 * err), (value - k95 * err, value + k95 * err))


def _site_row(site: Any, d: int) -> dict[str, Any]:
    """A layer-fidelity site's process fidelity, its error and the t intervals
    of its fitted p, mapped to F = 1 - (1 - p)(d^2 - 1)/d^2."""
    scale = (d * d - 1) / (d * d)
    t68, t95 = (tuple(1.0 - scale * (1.0 - v) for v in site.fit.interval(c, "p")) for c in (0.6827, 0.95))
    return _row(site.process_fidelity, site.process_fidelity_err, None, t68, t95)


def more_experiment(kind: str, samples: int, shots: int, seed: int) -> dict[str, Any]:
    out: dict[str, Any] = {}
    if kind == "frame":
        group = rbw.CliffordGroup(1)
        sim = rbw.Simulator(1, NOISE_1Q, virtual_z=True)
        ref, inter = (
            sim.results(
                rbw.design_experiment(
                    group, FRAME_LENGTHS, samples, seed, interleaved=g, virtual_z=True, random_frame=True
                ),
                shots,
                seed=seed ^ k,
            )
            for k, g in ((0x5EED, None), (0xF00D, "X/2"))
        )
        rep = rbw.rb_report(ref, inter)
        f, e = rep.fit, rep.interleaved_error
        assert e is not None
        out["frame"] = _row(f.r, f.r_err, None, f.interval(0.6827), f.interval(0.95))
        out["frame_sx"] = _row(e.r, e.r_err, None, e.interval(0.6827), e.interval(0.95))
    elif kind == "lf":
        design = rbw.design_layer_fidelity(LF_CHAIN, LF_LENGTHS, samples, seed)
        res = rbw.LayerFidelitySimulator(design, LF_NOISE).results(shots=shots, seed=seed ^ 0x5EED)
        rep = rbw.layer_fidelity_report(design, res)
        out["pairs"] = [_site_row(s, 4) for s in rep.pair_fidelities]
        out["lone"] = [_site_row(s, 2) for s in rep.qubit_fidelities]
        out["lf"] = _t_row(rep.layer_fidelity, rep.layer_fidelity_err, math.inf)
        out["eplg"] = _t_row(rep.eplg, rep.eplg_err, math.inf)
        # The lone qubits read through an asymmetric read-out (the RB rows' SPAM): their
        # offset held at the floor a calibration gives, and at 1/2.
        e01, e10 = SPAM["meas_0to1"], SPAM["meas_1to0"]
        rows = []
        for circuit, row in zip(design.circuits, rbw.LayerFidelitySimulator(design, LF_NOISE).survivals()):
            sites = site_positions(design, circuit.layer)
            rows.append([(1 - e01) * v + e10 * (1 - v) if len(q) == 1 else v for q, v in zip(sites, row)])
        rng = np.random.default_rng(seed ^ 0xBEEF)
        read = rbw.LayerFidelityResults.from_site_counts(
            design, [rng.binomial(shots, np.array(row)).tolist() for row in rows], shots
        )
        floor = (1 - e01 + e10) / 2
        for key, kwargs in (("lone_floor", {"lone_offsets": {q: floor for q in LF_CHAIN}}), ("lone_half", {})):
            out[key] = [
                _t_row(s.process_fidelity, s.process_fidelity_err, s.fit.dof)
                for s in rbw.layer_fidelity_report(design, read, **kwargs).qubit_fidelities
            ]
        # The random frame, the same read-out on every qubit: no calibration, B held at 1/d.
        framed = rbw.design_layer_fidelity(LF_CHAIN, LF_LENGTHS, samples, seed, random_frame=True)
        noise = rbw.ChainNoise(p1=LF_NOISE.p1, p2=LF_NOISE.p2, meas_0to1=e01, meas_1to0=e10)
        sim = rbw.LayerFidelitySimulator(framed, noise)
        rep = rbw.layer_fidelity_report(framed, sim.results(shots=shots, seed=seed ^ 0xF00D))
        for key, held in (("pairs_frame", rep.pair_fidelities), ("lone_frame", rep.qubit_fidelities)):
            out[key] = [_t_row(s.process_fidelity, s.process_fidelity_err, s.fit.dof) for s in held]
        out["lf_frame"] = _t_row(rep.layer_fidelity, rep.layer_fidelity_err, math.inf)
    elif kind == "purity":
        group = rbw.CliffordGroup(1)
        design = rbw.design_purity(group, PURITY_LENGTHS, samples, seed)
        counts = rbw.simulated_counts(rbw.Simulator(1, NOISE_1Q), design, shots=shots, seed=seed ^ 0x5EED)
        fit = rbw.purity_report(rbw.PurityResults.from_counts(design, counts)).fit
        dof = fit.decay.dof
        out["u"] = _t_row(fit.u, fit.u_err, dof)
        out["r_inc"] = _t_row(fit.r_incoherent, fit.r_incoherent_err, dof)
        assert fit.bound is not None and fit.bound.confidence == 0.95
        # One-sided: only its coverage is a figure (in the 95% column).
        out["r_inc_bound"] = _row(math.nan, math.nan, None, None, (-math.inf, fit.bound.r_incoherent_upper))
        design = rbw.design_purity(rbw.CliffordGroup(2), PURITY_LENGTHS_2Q, samples, seed)
        counts = rbw.simulated_counts(rbw.Simulator(2, NOISE_2Q), design, shots=shots, seed=seed ^ 0x5EED)
        fit = rbw.purity_report(rbw.PurityResults.from_counts(design, counts)).fit
        out["u2"] = _t_row(fit.u, fit.u_err, fit.decay.dof)
        out["r_inc2"] = _t_row(fit.r_incoherent, fit.r_incoherent_err, fit.decay.dof)
    else:
        design = rbw.design_experiment(rbw.CliffordGroup(1), LEAKAGE_LENGTHS, samples, seed)
        res = rbw.QutritSimulator(1, LEAKAGE_NOISE).sampled(design, shots, seed ^ 0x5EED)
        f = rbw.leakage_report(res, readout=[LEAKAGE_NOISE.assignment()]).fit
        for name in ("L1", "L2"):
            out[name] = _t_row(getattr(f, name), getattr(f, name + "_err"), math.inf)
        out["F"] = _t_row(f.F, f.F_err, f.F_dof)  # t quantiles of the excess fit's scatter
    return out


@cache
def more_truth() -> dict[str, float]:
    """The truth of each of the other protocols' figures (see the module's notes)."""
    design = rbw.design_layer_fidelity(LF_CHAIN, LF_LENGTHS, 1, 0)
    sim = rbw.LayerFidelitySimulator(design, LF_NOISE)
    pairs = [f for _, q, f in sim.expected_process_fidelities() if len(q) == 2]
    lone = [f for _, q, f in sim.expected_process_fidelities() if len(q) == 1]
    assert max(pairs) - min(pairs) < 1e-12 and max(lone) - min(lone) < 1e-12  # one noise everywhere: one truth
    plain = rbw.Simulator(1, rbw.NoiseModel(p1=NOISE_1Q.p1))
    table = element_table(1, False, plain.gate_set)
    _, coef = plain._clifford_channels(table, plain.gate_set, np.arange(len(table)))
    u = float(np.mean(np.square(coef[:, 1:]).mean(axis=1)))
    plain2 = rbw.Simulator(2, rbw.NoiseModel(p1=NOISE_2Q.p1, p2=NOISE_2Q.p2))
    table2 = element_table(2, False, plain2.gate_set)
    _, coef2 = plain2._clifford_channels(table2, plain2.gate_set, np.arange(len(table2)))
    u2 = float(np.mean(np.square(coef2[:, 1:]).mean(axis=1)))
    leak = rbw.QutritSimulator(1, LEAKAGE_NOISE).expected()
    return {
        "frame": rbw.expected_error_per_clifford(rbw.CliffordGroup(1), NOISE_1Q, virtual_z=True),
        "frame_sx": NOISE_1Q.p1 / 2.0,  # one pulse, depolarising p1: its error, exactly
        "pairs": pairs[0],
        "lone": lone[0],
        "lone_floor": lone[0],
        "lone_half": lone[0],
        "pairs_frame": pairs[0],
        "lone_frame": lone[0],
        "lf_frame": sim.expected_layer_fidelity(),
        "lf": sim.expected_layer_fidelity(),
        "eplg": sim.expected_eplg(),
        "u": u,
        "r_inc": 0.5 * (1.0 - math.sqrt(u)),
        "r_inc_bound": 0.5 * (1.0 - math.sqrt(u)),
        "u2": u2,
        "r_inc2": 0.75 * (1.0 - math.sqrt(u2)),
        "L1": leak.L1,
        "L2": leak.L2,
        "F": leak.F,
    }


MORE_FIGURES = {
    "frame": [
        ("1q EPC, random frame (lengths 1, 200; B fixed)", "frame"),
        ("X/2 error (one sx pulse), random frame, interleaved (B fixed on both decays)", "frame_sx"),
    ],
    "lf": [
        ("LF: process fidelity of each pair (3 pairs pooled)", "pairs"),
        ("LF: process fidelity of each lone qubit (2 pooled)", "lone"),
        ("LF: layer fidelity of the chain", "lf"),
        ("LF: EPLG", "eplg"),
        ("LF: lone qubit, read-out P(1|0) 0.01, P(0|1) 0.03, B held at its floor 0.51 (lone_offsets)", "lone_floor"),
        ("LF: lone qubit, the same read-out, B held at 1/2 (the default)", "lone_half"),
        ("LF, random frame, the same read-out on every qubit: each pair, B held at 1/4", "pairs_frame"),
        ("LF, random frame, the same read-out on every qubit: each lone qubit, B held at 1/2", "lone_frame"),
        ("LF, random frame, the same read-out on every qubit: layer fidelity of the chain", "lf_frame"),
    ],
    "purity": [
        ("purity: unitarity u", "u"),
        ("purity: r_inc", "r_inc"),
        ("purity: r_inc's one-sided 95% upper bound (`fit.bound`)", "r_inc_bound"),
        ("purity, two qubits: unitarity u", "u2"),
        ("purity, two qubits: r_inc", "r_inc2"),
    ],
    "leakage": [("leakage: L1", "L1"), ("leakage: L2 (seepage)", "L2"), ("leakage: F (within the subspace)", "F")],
}
MORE_HEADER = [
    "| figure | sequences per length | shots | experiments | truth | ±1σ | ±2σ | sd of z | 68% t interval | "
    "95% t interval | mean z |",
    "|---|---|---|---|---|---|---|---|---|---|---|",
]


def more_table(results: dict[tuple[str, int, int], list[dict[str, Any]]]) -> list[str]:
    truth = more_truth()
    lines = list(MORE_HEADER)
    for kind in MORE_KINDS:
        for name, key in MORE_FIGURES[kind]:
            for samples, shots in sorted({(k[1], k[2]) for k in results if k[0] == kind}):
                runs = results[(kind, samples, shots)]
                rows = [r for run in runs for r in (run[key] if isinstance(run[key], list) else [run[key]])]
                value = truth[key]
                z = np.array([(r["r"] - value) / r["err"] for r in rows])
                z = z[np.isfinite(z)]
                c1, c2, sd = _cover([(r["r"], r["err"]) for r in rows], value) if z.size else (math.nan,) * 3
                cells = [
                    name,
                    str(samples),
                    str(shots),
                    str(len(runs)),
                    f"{value:.5g}",
                    _pct(c1),
                    _pct(c2),
                    f"{sd:.2f}" if z.size else "",
                    _pct(_inside([r["t68"] for r in rows], value)),
                    _pct(_inside([r["t95"] for r in rows], value)),
                    f"{float(np.mean(z)):+.2f}" if z.size else "",
                ]
                lines.append("| " + " | ".join(cells) + " |")
    return lines


# --- the interleaved fit's bias on exact data ----------------------------------------------------

BIAS_SEQUENCES = 15000


def bias_lines() -> list[str]:
    """The CZ error from exact survivals of the test device's relaxing qubits
    (benchmarks/relaxing_device.py), shared and separate amplitudes, with
    the standard error of the relative bias from ten batches of sequences."""
    from relaxing_device import RelaxingDevice, cz_error

    group = rbw.CliffordGroup(2)
    lengths = [1, 3, 6, 10, 16, 24]
    designs = [
        rbw.design_experiment(group, lengths, BIAS_SEQUENCES, 21, interleaved=g, virtual_z=True) for g in (None, "CZ")
    ]
    device = RelaxingDevice(2)
    (m, y), (mi, yi) = [(np.asarray(d.sequence_lengths), device.survivals(d)) for d in designs]
    truth = cz_error()
    lines = [
        f"CZ error on exact survivals of the relaxing device ({BIAS_SEQUENCES} sequences per length, lengths "
        f"{', '.join(map(str, lengths))}, virtual Z; truth {truth:.5g}, 1 - the CZ channel's average gate fidelity):",
        "",
        "| joint fit | CZ error | relative bias | its standard error (10 batches) |",
        "|---|---|---|---|",
    ]
    batch = np.arange(m.size) % 10
    # The third row gives each survival the binomial error of 300 shots, so the means are weighted
    # by their shots, as counts' results are (exact survivals alone carry no sigma).
    shots = 300
    sigma = [np.sqrt(np.asarray(v) * (1 - np.asarray(v)) / shots) for v in (y, yi)]
    cases = (
        ("A and B shared (Qiskit Experiments' model)", True, False),
        ("B shared, amplitudes apart (the default)", False, False),
        (f"the default, with the standard errors of {shots} shots (means weighted by their shots)", False, True),
    )
    for name, shared, weighted in cases:

        def fit(sel: np.ndarray, shared: bool = shared, weighted: bool = weighted) -> float:
            return rbw.fit_interleaved(
                m[sel],
                y[sel],
                mi[sel],
                yi[sel],
                4,
                average=True,
                share_amplitude=shared,
                reference_sigma=sigma[0][sel] if weighted else None,
                interleaved_sigma=sigma[1][sel] if weighted else None,
            ).r

        r = fit(np.ones(m.size, dtype=bool))
        parts = [fit(batch == k) / truth - 1 for k in range(10)]
        lines.append(
            f"| {name} | {r:.5g} | {100 * (r / truth - 1):+.2f}% | {100 * np.std(parts, ddof=1) / np.sqrt(10):.2f}% |"
        )
    return lines


# --- a spot check on Aer ------------------------------------------------------------------------

AER_SAMPLES, AER_SHOTS = 30, 1000


def aer_experiment(seed: int) -> dict[str, Any] | None:
    """One-qubit RB on device qubit 3 of tests/package/test_device.py's Aer
    device (virtual Z): Aer's exact probabilities, then counts drawn for
    each circuit with its own draw (Aer's one seed_simulator would seed every
    circuit alike)."""
    try:
        from qiskit import transpile
        from qiskit_aer import AerSimulator
    except ImportError:
        return None
    import test_device as dev

    group = rbw.CliffordGroup(1)
    design = rbw.design_experiment(group, dev.LENGTHS_1Q[True], AER_SAMPLES, seed, virtual_z=True)
    circuits = [c.remove_final_measurements(inplace=False) for c in design.to_qiskit([3])]
    native = transpile(circuits, basis_gates=dev.BASIS, optimization_level=0)
    for c in native:
        c.save_probabilities(qubits=[3])
    done = AerSimulator(method="density_matrix", noise_model=dev.device()).run(native, shots=1).result()
    p0 = np.array([done.data(i)["probabilities"][0] for i in range(len(native))])
    (read00, _), (read10, _) = dev.READOUT
    survival = np.clip(read00 * p0 + read10 * (1.0 - p0), 0.0, 1.0)
    counts = np.random.default_rng(seed).binomial(AER_SHOTS, survival)
    res = rbw.RBResults.from_counts(1, design.sequence_lengths, counts, AER_SHOTS)
    f = rbw.rb_report(res, bootstrap=BOOTSTRAP, seed=seed).fit
    return {
        "epc": _row(f.r, f.r_err, f.bootstrap.r if f.bootstrap else None, f.interval(0.6827), f.interval(0.95)),
        "qe_epc": qe_standard(design, counts, AER_SHOTS, 1),
    }


def aer_lines(runs: list[dict[str, Any]]) -> list[str]:
    import test_device as dev

    truth = dev.true_epc(rbw.CliffordGroup(1), 3, True, dev.pulse_error(3))
    lines = [
        f"Spot check on Aer: one-qubit RB on qubit 3 of the test device (depolarising and relaxation errors, "
        f"read-out error; truth {truth:.4g}, Wallman's eigenvalue from the device's channels), "
        f"{AER_SAMPLES} sequences per length, {AER_SHOTS} shots:",
        "",
        *HEADER,
    ]
    rows = [(r["epc"]["r"], r["epc"]["err"]) for r in runs]
    c1, c2, sd = _cover(rows, truth)
    qe = [r["qe_epc"] for r in runs if r.get("qe_epc") is not None]
    q1 = q2 = qsd = None
    if qe:
        q1, q2, qsd = _cover(qe, truth)
    cells = [
        "1q EPC on Aer",
        str(AER_SAMPLES),
        str(AER_SHOTS),
        str(len(runs)),
        _pct(c1),
        _pct(c2),
        f"{sd:.2f}",
        _pct(_inside([r["epc"]["t68"] for r in runs], truth)),
        _pct(_inside([r["epc"]["t95"] for r in runs], truth)),
        _pct(_inside([r["epc"]["boot95"] for r in runs], truth)),
        f"{float(np.mean([(a - truth) / b for a, b in rows])):+.2f}",
        _pct(q1),
        _pct(q2),
        "" if qsd is None else f"{qsd:.2f}",
    ]
    return [*lines, "| " + " | ".join(cells) + " |"]


# --- the planner's promise ---------------------------------------------------------------------

# (qubits, relative target, cost per shot, cost per circuit): plan_rb's inputs.
PLANS = [(1, 0.15, 1e-3, 1.0), (1, 0.05, 1e-3, 1.0), (2, 0.1, 1e-3, 1.0), (2, 0.2, 1e-4, 1.0)]


@cache
def plan_inputs(num_qubits: int) -> dict[str, float]:
    """The true EPC, the spread of the Cliffords' depolarising parameters and
    the decay's A and B (from a shot-free fit of many sequences)."""
    noise = NOISE_1Q if num_qubits == 1 else NOISE_2Q
    group = rbw.CliffordGroup(num_qubits)
    d2 = 4**num_qubits
    if num_qubits == 1:
        epc = rbw.expected_error_per_clifford(group, noise, virtual_z=True)
        sim = rbw.Simulator(1, rbw.NoiseModel(p1=noise.p1), virtual_z=True)
        table = element_table(1, True, sim.gate_set)
        perm, coef = sim._clifford_channels(table, sim.gate_set, np.arange(len(table)))
        noisy, ideal = _dense(perm, coef), _ptms_ideal(1)
    else:
        epc = truth_2q(_cz_index())["epc"]
        noisy, ideal = _ptms(2, True), _ptms(2, False)
    f = (np.einsum("cij,cij->c", noisy, ideal) - 1.0) / (d2 - 1.0)
    lengths = list(default_lengths(epc, num_qubits))
    design = rbw.design_experiment(group, lengths, 200, 99, virtual_z=True)
    y = rbw.Simulator(num_qubits, noise, virtual_z=True).survivals(design)
    fit = rbw.fit_decay(design.sequence_lengths, y, 2**num_qubits, average=True)
    return {"epc": epc, "spread": float(np.std(f)), "A": fit.A, "B": fit.B}


@cache
def _ptms_ideal(num_qubits: int) -> np.ndarray:
    sim = rbw.Simulator(num_qubits, rbw.NoiseModel(), virtual_z=True)
    table = element_table(num_qubits, True, sim.gate_set)
    perm, coef = sim._clifford_channels(table, sim.gate_set, np.arange(len(table)))
    return _dense(perm, coef)


@cache
def _cz_index() -> int:
    return int(rbw.design_experiment(rbw.CliffordGroup(2), [1], 1, 0, interleaved="CZ").interleaved or 0)


@cache
def the_plan(index: int) -> Any:
    n, target, per_shot, per_circuit = PLANS[index]
    t = plan_inputs(n)
    return rbw.plan_rb(
        t["epc"],
        target,
        num_qubits=n,
        cost_per_shot=per_shot,
        cost_per_circuit=per_circuit,
        clifford_spread=t["spread"],
        amplitude=t["A"],
        offset=t["B"],
    )


def planned_experiment(index: int, seed: int) -> float:
    n = PLANS[index][0]
    plan = the_plan(index)
    res, _, _ = _results(
        rbw.CliffordGroup(n), NOISE_1Q if n == 1 else NOISE_2Q, list(plan.lengths), plan.samples, plan.shots, seed
    )
    return rbw.rb_report(res).fit.r


def plan_table(achieved: dict[int, list[float]]) -> list[str]:
    lines = [
        "| qubits | target (relative) | cost per shot / per circuit | proposed lengths | sequences per length | "
        "shots | predicted σ(EPC) | achieved σ(EPC) | experiments | achieved / predicted |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for index, values in sorted(achieved.items()):
        n, target, per_shot, per_circuit = PLANS[index]
        plan = the_plan(index)
        sd = float(np.std(values, ddof=1))
        lines.append(
            f"| {n} | {target:g} | {per_shot:g} / {per_circuit:g} | {', '.join(map(str, plan.lengths))} | "
            f"{plan.samples} | {plan.shots} | {plan.predicted_r_err:.3g} | {sd:.3g} | {len(values)} | "
            f"{sd / plan.predicted_r_err:.2f} |"
        )
    return lines


# --- Qiskit Experiments on the same counts -------------------------------------------------------


def _qe_data(design: Any, counts: np.ndarray, shots: int, num_qubits: int, interleaved: bool) -> Any:
    from qiskit_experiments.framework import ExperimentData

    data = ExperimentData()
    data.metadata["physical_qubits"] = list(range(num_qubits))
    data.metadata["num_qubits"] = num_qubits
    zero = "0" * num_qubits
    other = "1" * num_qubits
    for s, c in zip(design.sequences, counts):
        meta = {"xval": int(s.length), "physical_qubits": list(range(num_qubits))}
        if interleaved is not None:
            meta["interleaved"] = interleaved
        data.add_data({"counts": {zero: int(c), other: int(shots - c)}, "metadata": meta, "shots": shots})
    return data


def qe_standard(design: Any, counts: np.ndarray, shots: int, num_qubits: int) -> tuple[float, float] | None:
    try:
        from qiskit_experiments.library.randomized_benchmarking import RBAnalysis
    except ImportError:
        return None
    data = _qe_data(design, counts, shots, num_qubits, None)
    analysis = RBAnalysis()
    analysis.set_options(gate_error_ratio=None, outcome="0" * num_qubits)
    analysis.run(data, replace_results=True).block_for_results()
    epc = data.analysis_results("EPC", dataframe=True)
    return float(epc.iloc[0]["value"].n), float(epc.iloc[0]["value"].s)


def qe_interleaved(d1: Any, c1: np.ndarray, d2: Any, c2: np.ndarray, shots: int) -> tuple[float, float] | None:
    try:
        from qiskit_experiments.framework import ExperimentData
        from qiskit_experiments.library.randomized_benchmarking import InterleavedRBAnalysis
    except ImportError:
        return None
    data = ExperimentData()
    data.metadata["physical_qubits"] = [0, 1]
    data.metadata["num_qubits"] = 2
    for design, counts, flag in ((d1, c1, False), (d2, c2, True)):
        for s, c in zip(design.sequences, counts):
            meta = {"xval": int(s.length), "physical_qubits": [0, 1], "interleaved": flag}
            data.add_data({"counts": {"00": int(c), "11": int(shots - c)}, "metadata": meta, "shots": shots})
    analysis = InterleavedRBAnalysis()
    analysis.set_options(outcome="00")
    analysis.run(data, replace_results=True).block_for_results()
    epc = data.analysis_results("EPC", dataframe=True)
    return float(epc.iloc[0]["value"].n), float(epc.iloc[0]["value"].s)


# --- coverage ----------------------------------------------------------------------------------


def _cover(rows: list[Any], truth: float) -> tuple[float, float, float]:
    est = np.array([r[0] for r in rows])
    err = np.array([r[1] for r in rows])
    z = (est - truth) / err
    z = z[np.isfinite(z)]
    return float(np.mean(np.abs(z) <= 1)), float(np.mean(np.abs(z) <= 2)), float(np.std(z))


def _inside(intervals: list[Any], truth: float) -> float | None:
    if not intervals or any(i is None for i in intervals):
        return None
    return float(np.mean([lo <= truth <= hi for lo, hi in intervals]))


def _pct(x: float | None) -> str:
    return "" if x is None or not math.isfinite(x) else f"{100 * x:.0f}%"


HEADER = [
    "| figure | sequences per length | shots | experiments | ±1σ | ±2σ | sd of z | 68% t interval | "
    "95% t interval | 95% bootstrap | mean z | Qiskit Experiments ±1σ | ±2σ | sd of z |",
    "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
]


def table(results: dict[tuple[str, int, int], list[dict[str, Any]]]) -> list[str]:
    lines = list(HEADER)
    order = sorted(results, key=lambda k: (k[0], k[1], k[2]))
    for kind, samples, shots in order:
        runs = results[(kind, samples, shots)]
        if kind == "1q":
            truth = rbw.expected_error_per_clifford(rbw.CliffordGroup(1), NOISE_1Q, virtual_z=True)
            figures = [("1q EPC (EPG per pulse: a fixed multiple, the same coverage)", "epc", truth, "qe_epc")]
        else:
            t = truth_2q(runs[0]["cz_index"])
            reach = f"lengths to {LENGTHS_2Q[kind][-1]}"
            warned = _pct(float(np.mean([r["warned"] for r in runs])))
            figures = [
                (f"2q EPC ({reach}; the fit warns the floor is unresolved in {warned})", "epc2", t["epc"], "qe_epc2"),
                (f"CZ error (interleaved; {reach})", "cz", 0.75 * (1 - t["alpha"]), "qe_cz"),
            ]
        for name, key, value, qe_key in figures:
            rows = [(r[key]["r"], r[key]["err"]) for r in runs]
            c1, c2, sd = _cover(rows, value)
            mean_z = float(np.mean([(a - value) / b for a, b in rows]))
            qe = [r[qe_key] for r in runs if r.get(qe_key) is not None]
            q1 = q2 = qsd = None
            if qe:
                q1, q2, qsd = _cover(qe, value)
            cells = [
                name,
                str(samples),
                str(shots),
                str(len(runs)),
                _pct(c1),
                _pct(c2),
                f"{sd:.2f}",
                _pct(_inside([r[key]["t68"] for r in runs], value)),
                _pct(_inside([r[key]["t95"] for r in runs], value)),
                _pct(_inside([r[key]["boot95"] for r in runs], value)),
                f"{mean_z:+.2f}",
                _pct(q1),
                _pct(q2),
                "" if qsd is None else f"{qsd:.2f}",
            ]
            lines.append("| " + " | ".join(cells) + " |")
        if kind in LENGTHS_2Q:
            t = truth_2q(runs[0]["cz_index"])
            inside = _inside([r["cz_bounds"] for r in runs], t["cz"])
            lines.append(
                f"| ↳ CZ error's systematic bounds, against the gate's own error {t['cz']:.4g} | {samples} | "
                f"{shots} | {len(runs)} | | | | | {_pct(inside)} | | | | | |"
            )
    return lines


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--experiments", type=int, default=300)
    ap.add_argument("--processes", type=int, default=4)
    ap.add_argument("--page", default=os.path.join(os.path.dirname(__file__), "..", "docs", "coverage.md"))
    ap.add_argument("--kinds", default=",".join(RB_KINDS + MORE_KINDS))
    ap.add_argument("--plan-experiments", type=int, default=200)
    ap.add_argument("--aer-experiments", type=int, default=48)
    ap.add_argument("--no-page", action="store_true")
    args = ap.parse_args()
    start = time.time()
    jobs = [
        (kind, samples, shots, 1_000_003 * i + 7919 * samples + shots)
        for kind in args.kinds.split(",")
        for samples, shots in SIZES
        for i in range(args.experiments)
    ]
    kinds = args.kinds.split(",")
    rb_run = any(k in RB_KINDS for k in kinds)
    if rb_run:  # the planner's and Aer's rows belong to the RB table
        jobs += [("plan", i, 0, 7_000_003 * k + i) for i in range(len(PLANS)) for k in range(args.plan_experiments)]
        jobs += [("aer", 0, 0, 5_000_011 * k + 3) for k in range(args.aer_experiments)]
    for i in range(len(PLANS)):
        the_plan(i)  # in the parent, before the workers fork
    results: dict[tuple[str, int, int], list[dict[str, Any]]] = {}
    achieved: dict[int, list[float]] = {}
    aer: list[dict[str, Any]] = []
    with get_context("fork").Pool(args.processes) as pool:
        for job, out in zip(jobs, pool.imap(one_experiment, jobs, chunksize=4)):
            if job[0] == "plan":
                achieved.setdefault(job[1], []).append(out["r"])
            elif job[0] == "aer":
                if out["aer"] is not None:
                    aer.append(out["aer"])
            else:
                results.setdefault(job[:3], []).append(out)
    said = f"{len(jobs)} experiments in {time.time() - start:.0f} s on {args.processes} processes"
    more = {k: v for k, v in results.items() if k[0] in MORE_KINDS}
    if rb_run:
        rb_results = {k: v for k, v in results.items() if k[0] in RB_KINDS}
        lines = table(rb_results) + ["", PLAN_MARK, ""] + plan_table(achieved) + [""] + bias_lines()
        if aer:
            lines += ["", *aer_lines(aer)]
        print("\n".join(lines))
        if not args.no_page:
            write_page(args.page, lines, said, BEGIN, END)
    if more:
        lines = more_table(more)
        print("\n".join(lines))
        if not args.no_page:
            write_page(args.page, lines, said + f", {args.experiments} per size", BEGIN_MORE, END_MORE)
    print(said)
    return 0


def write_page(path: str, lines: list[str], said: str, begin_mark: str, end_mark: str) -> None:
    with open(path, encoding="utf-8") as f:
        page = f.read()
    begin, end = page.find(begin_mark), page.find(end_mark)
    if begin < 0 or end < 0:
        raise SystemExit(f"{path} lacks the markers {begin_mark!r} ... {end_mark!r}")
    text = page[: begin + len(begin_mark)] + "\n" + "\n".join(lines) + "\n\n" + said + "\n" + page[end:]
    with open(path + ".partial", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".partial", path)


if __name__ == "__main__":
    sys.exit(main())
