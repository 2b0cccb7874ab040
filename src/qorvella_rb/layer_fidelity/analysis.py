"""From site survivals to process fidelities, layer fidelities and EPLG.

Each site (a pair of a layer, or a lone qubit) decays as A p^m + B with the
number of steps m; the weighted fit is the package's (fit.fit_decay, with its
refusals and warnings). As in McKay et al., "Benchmarking quantum processor
performance at scale" (arXiv:2311.05933), a site of dimension d (4 for a
pair, 2 for a lone qubit) has the process fidelity of one step

    F = 1 - (d^2 - 1)/d^2 (1 - p),        sigma_F = (d^2 - 1)/d^2 sigma_p,

a layer's fidelity LF_k is the product of its sites' F, the chain's LF the
product over layers, and the error per layered gate EPLG = 1 - LF^(1/n) with
n the number of two-qubit gates over all layers (N - 1 on a chain of N).
Errors propagate as independent: relative errors add in quadrature through
the products, and sigma_EPLG = LF^(1/n - 1) sigma_LF / n. The sites are
independent: each qubit's Cliffords are drawn on their own and each site's
survival is the marginal of its own qubits.

A lone qubit's offset B is held at 1/2 (fit_frame_decay), not fitted. A lone
qubit barely decays over lengths chosen for the pairs (to about 0.8 of its
amplitude at 128 steps), so a free A and B trade against p: the fit then
sits on a bound of A or B in about half of the experiments at few sequences,
and the curvature's error, blind to the bound, overstated the spread 2.2
times at 3 sequences and 100 shots (docs/coverage.md). Held, A and p are
well determined. B is the read-out floor, P(read 0 | the maximally mixed state) = (P(0|0) + P(0|1))/2,
1/2 for symmetric read-out: an asymmetry delta = (P(0|1) - P(1|0))/2 makes
the held fit's 1 - p low by about delta/A relative (2.3% for delta = 0.01,
A = 0.47). A read-out calibration gives B itself (lone_offsets), and the fit
holds B there; hold_lone_offset=False fits B as the pairs' fits do.

A random-frame design (design_layer_fidelity(..., random_frame=True)) needs
neither: each site reads a target that runs through all d bit strings
equally often at every length, and the floors B_t of the d strings average
to 1/d exactly whatever the read-out (frame_fit's notes). Every site, pairs
and lone qubits alike, is then fitted by fit_frame_decay (A p^m + 1/d, the
means taken target by target) on the lengths it would use without the
frame.
"""

from __future__ import annotations

import dataclasses
import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass

import numpy as np

from ..analysis.fit import CannotAverage, DecayFit, fit_decay
from ..analysis.frame_fit import fit_frame_decay
from ..integers import physical_qubit
from ..simulation import probability
from .design import LayerFidelityDesign
from .results import LayerFidelityResults, site_positions

# A pair's fit starts at this length when at least _PAIR_LENGTHS_KEPT lengths
# are this long: the local Cliffords and the two-qubit gate twirl a pair fully
# only over a few steps, and the rest of the survival falls as 3^-m, so the
# shortest lengths lie above the decay (at length 2 by about 1e-3, which
# biases F low by 0.4% of its infidelity; at length 4 by a ninth of that).
PAIR_SHORTEST = 4
_PAIR_LENGTHS_KEPT = 4


@dataclass(frozen=True)
class SiteFidelity:
    """The process fidelity of one site of a layer: a pair (two physical qubits,
    in the layer's order) or a lone qubit, with the decay fit it comes from."""

    layer: int
    qubits: tuple[int, ...]
    process_fidelity: float
    process_fidelity_err: float
    fit: DecayFit

    @property
    def dimension(self) -> int:
        return int(2 ** len(self.qubits))

    @property
    def process_infidelity(self) -> float:
        return 1.0 - self.process_fidelity


def process_fidelity(p: float, p_err: float, dimension: int) -> tuple[float, float]:
    """(F, sigma_F) of a site of `dimension` from its decay p ± p_err."""
    scale = (dimension * dimension - 1) / (dimension * dimension)
    return 1.0 - scale * (1.0 - p), scale * p_err


def product_with_error(values: Sequence[tuple[float, float]]) -> tuple[float, float]:
    """The product of independent (value, error) pairs and its propagated error."""
    total = math.prod(v for v, _ in values)
    relative = math.sqrt(sum((e / v) ** 2 for v, e in values)) if all(v != 0 for v, _ in values) else math.nan
    return total, abs(total) * relative


def eplg_with_error(lf: float, lf_err: float, num_edges: int) -> tuple[float, float]:
    """EPLG = 1 - LF^(1/n) and its propagated error."""
    if num_edges < 1:
        raise ValueError("EPLG needs at least one two-qubit gate")
    if not lf > 0:
        return math.nan, math.nan
    root = lf ** (1.0 / num_edges)
    return 1.0 - root, root / lf / num_edges * lf_err


def checked_offsets(offsets: Mapping[int, float] | None, chain: Sequence[int]) -> dict[int, float]:
    """The lone_offsets of fit_sites, checked: qubits of `chain`, probabilities."""
    if offsets is None:
        return {}
    if not isinstance(offsets, Mapping):
        raise TypeError(f"lone_offsets must be a {{qubit: offset}} mapping, not {type(offsets).__name__}")
    out = {
        physical_qubit(q, "a lone_offsets qubit"): probability(b, f"the offset of qubit {q}")
        for q, b in offsets.items()
    }
    stray = sorted(set(out) - set(chain))
    if stray:
        raise ValueError(f"lone_offsets names qubit {stray[0]}, which is not on the chain {list(chain)}")
    return out


def fit_sites(
    design: LayerFidelityDesign,
    results: LayerFidelityResults,
    *,
    average: bool | None = None,
    hold_lone_offset: bool = True,
    lone_offsets: Mapping[int, float] | None = None,
) -> tuple[list[SiteFidelity], list[str]]:
    """Every site's fit and process fidelity, by layer then site (pairs, then
    lone qubits), and notes on how the fits were made.

    average: fit the mean survival at each length (fit_decay(average=True)),
    or every circuit on its own; None: average when every length has at
    least 2 samples and there are at least 4 lengths, else not (and also not
    for a site whose means cannot be weighted).
    hold_lone_offset: fit each lone qubit with B held at 1/2, on its length
    means (see the module's notes), falling back to the free fit, with a
    note, where that fit cannot be made; False: fit B as for a pair.
    lone_offsets: {physical qubit: its read-out floor B = (P(0|0) + P(0|1))/2
    from a read-out calibration}, where each lone qubit's B is held instead
    of 1/2 (qubits of the chain only; one never lone is not used).

    A random-frame design's sites are all fitted with B held at 1/d
    (fit_frame_decay, on the length means whatever `average` says), falling
    back, with a note, to the free fit where that cannot be made; it takes
    neither lone_offsets nor hold_lone_offset=False (ValueError)."""
    results.check(design)
    if design.random_frame and (lone_offsets is not None or not hold_lone_offset):
        raise ValueError(
            "a random-frame design holds every site's B at 1/d, whatever the read-out: "
            "it takes neither lone_offsets nor hold_lone_offset=False"
        )
    offsets = checked_offsets(lone_offsets, design.chain)
    if offsets and not hold_lone_offset:
        raise ValueError(
            "lone_offsets holds the lone qubits' B, which hold_lone_offset=False fits: give one or the other"
        )
    if average is None:
        average = design.samples >= 2 and len(design.lengths) >= 4
    sites: list[SiteFidelity] = []
    notes: list[str] = []
    # A pair's fit leaves out the lengths below PAIR_SHORTEST when enough remain.
    pair_lengths = np.array(sorted(design.lengths), dtype=np.float64)
    if np.count_nonzero(pair_lengths >= PAIR_SHORTEST) >= _PAIR_LENGTHS_KEPT:
        pair_lengths = pair_lengths[pair_lengths >= PAIR_SHORTEST]
    if pair_lengths.min() < 2:
        notes.append(
            "length 1 lies off the decay (a pair's steps twirl it fully only over a few steps): it biases "
            f"each pair's F low by several percent of its infidelity; start the lengths at 2 or more, and give "
            f"at least {_PAIR_LENGTHS_KEPT} lengths of {PAIR_SHORTEST} or more (the pairs' fits then start there)"
        )
    hold_lone_offset = bool(hold_lone_offset)
    if design.random_frame and design.samples < 4:
        notes.append(
            f"{design.samples} samples per length cannot give every pair's 4 targets at each length: "
            "its floor is 1/4 only on average over designs (use a multiple of 4 samples)"
        )
    for k in range(len(design.layers)):
        index = [i for i, c in enumerate(design.circuits) if c.layer == k]
        lengths = np.array([design.circuits[i].length for i in index], dtype=np.float64)
        values = np.array([results.survival_values[i] for i in index], dtype=np.float64)
        errors = None
        if results.counts is not None:
            errors = np.array([results.standard_errors(i) for i in index], dtype=np.float64)
        positions = site_positions(design, k)
        qubits = [tuple(design.chain[p] for p in site) for site in positions]
        for j, q in enumerate(qubits):
            d = 2 ** len(q)
            sigma = None if errors is None else errors[:, j]
            fit = None
            if d == 4:
                kept = np.isin(lengths, pair_lengths)
                m, v, sd = lengths[kept], values[kept, j], None if sigma is None else sigma[kept]
            else:
                m, v, sd = lengths, values[:, j], sigma
            if design.random_frame:
                kept_targets = [design.circuits[i].target for i in index]
                if d == 4:
                    kept_targets = [t for t, keep in zip(kept_targets, np.isin(lengths, pair_lengths)) if keep]
                fit = _frame_fit(m, v, d, sd, [_site_bits(t, positions[j]) for t in kept_targets], k, q, notes)
            elif hold_lone_offset and d == 2:
                # Held at B: the frame fit holds 1/2, so the survivals are shifted by B - 1/2.
                b = offsets.get(q[0], 0.5)
                try:
                    fit = dataclasses.replace(fit_frame_decay(m, v - (b - 0.5), d, sigma=sd).decay_fit(), B=b)
                except ValueError as e:
                    notes.append(f"layer {k}, qubit {q[0]}: fitted its offset B freely ({e})")
            if fit is None and average:
                try:
                    fit = fit_decay(m, v, d, sigma=sd, average=True)
                except CannotAverage as e:
                    notes.append(f"layer {k}, qubits {q}: fitted every circuit on its own ({e})")
            if fit is None:
                fit = fit_decay(m, v, d, sigma=sd)
            f, f_err = process_fidelity(fit.p, fit.p_err, d)
            sites.append(SiteFidelity(k, q, f, f_err, fit))
    return sites, notes


def _site_bits(target: int, positions: tuple[int, ...]) -> int:
    """A site's own target (bit b: its qubit b) from a circuit's (bit k: chain position k)."""
    return sum(((target >> p) & 1) << b for b, p in enumerate(positions))


def _frame_fit(
    m: np.ndarray,
    v: np.ndarray,
    d: int,
    sigma: np.ndarray | None,
    targets: list[int],
    layer: int,
    qubits: tuple[int, ...],
    notes: list[str],
) -> DecayFit | None:
    """A framed site's fit with B held at 1/d; target by target where each
    target's mean has an error (two or more circuits of it, or sigma), else
    over all circuits of a length; None, with a note, where neither can be made."""
    try:
        return fit_frame_decay(m, v, d, sigma=sigma, targets=targets).decay_fit()
    except ValueError:
        pass
    try:
        fit = fit_frame_decay(m, v, d, sigma=sigma).decay_fit()
    except ValueError as e:
        notes.append(f"layer {layer}, qubits {qubits}: fitted its offset B freely ({e})")
        return None
    notes.append(
        f"layer {layer}, qubits {qubits}: means over all targets (a target with one circuit and no counts): "
        "the spread between targets counts in the errors"
    )
    return fit
