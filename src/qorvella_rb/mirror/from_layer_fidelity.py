"""Mirror RB's decay predicted from layer fidelity's per-site fidelities.

Both protocols twirl each layer's error into a Pauli channel. Layer fidelity
measures F_s, the process fidelity of one step restricted to a site (a pair:
its two one-qubit Cliffords, then the pair's two-qubit gate; a lone qubit:
its one-qubit Clifford). A mirror layer plays a one-qubit Clifford on every
qubit and the gate on its chosen pairs: the same operations, grouped into
sites. With independent errors per site (no crosstalk) its process fidelity
is the product of its sites' F, and the polarisation it keeps, as an n-qubit
channel, is prod_s (F_s - 4^-n) / (1 - 4^-n) (each site's channel taken as an
n-qubit depolarising channel, as MirrorSimulator.predicted_p takes each gate).
The prediction of p is the geometric mean of that over every two-qubit layer
the design plays (at its density; its pairs' sites are pairs, its other
qubits lone sites). Its error propagates the sites' errors as independent.

The relation assumes that each reverse layer costs what its forward layer
does: true for gates that are their own inverse (cz, cx, ecr, either
direction), and for iswap and rzz, whose inverses add only virtual rz; not
for rxx, whose inverse adds x pulses. It holds to first order in the errors;
the n-qubit-channel step leaves a few percent of 1 - p (docs/mirror.md).
"""

from __future__ import annotations

import math
from collections.abc import Iterable

import numpy as np
import numpy.typing as npt

from ..layer_fidelity.analysis import SiteFidelity
from ..layer_fidelity.report import LayerFidelityReport
from .design import MirrorDesign


def mirror_p_from_layer_fidelity(
    design: MirrorDesign, report: LayerFidelityReport | Iterable[SiteFidelity]
) -> tuple[float, float]:
    """(p, its error): the mirror decay per layer that layer fidelity's sites
    predict for `design` (see the module). `report`: a layer-fidelity report
    (or its sites) on the same device qubits, with a fidelity for every pair
    the design plays (either order) and every qubit as a lone site in some
    layer (give the design of the report layers= that leave each qubit lone
    once); a site measured in several layers counts with the inverse-variance
    mean of its fidelities. ValueError naming a missing site."""
    sites = report.sites if isinstance(report, LayerFidelityReport) else tuple(report)
    measured: dict[frozenset[int], list[tuple[float, float]]] = {}
    for s in sites:
        measured.setdefault(frozenset(s.qubits), []).append((s.process_fidelity, s.process_fidelity_err))
    n = design.num_qubits
    tail = 0.25**n
    pairs = [frozenset(p) for p in design.pairs]
    singles = [frozenset((q,)) for q in design.qubits]
    possible = list(dict.fromkeys(singles + pairs))
    index = {k: i for i, k in enumerate(possible)}
    # Per layer of the design, how often it holds each site.
    counts: list[npt.NDArray[np.float64]] = []
    for c in design.circuits:
        for layer in c.two_qubit_layers():
            row = np.zeros(len(possible))
            paired: set[int] = set()
            for j in layer:
                row[index[pairs[j]]] += 1
                paired.update(design.pairs[j])
            for q in design.qubits:
                if q not in paired:
                    row[index[frozenset((q,))]] += 1
            counts.append(row)
    if not counts:
        raise ValueError("the design has no layers (every depth is 0)")
    share = np.mean(counts, axis=0)  # per site: how often a layer holds it
    needed = [k for k, u in zip(possible, share) if u > 0]
    uses = share[share > 0]
    missing = [sorted(k) for k in needed if k not in measured]
    if missing:
        what = "lone qubit" if len(missing[0]) == 1 else "pair"
        raise ValueError(
            f"the layer-fidelity sites have no {what} {missing[0]}: mirror's layers play every qubit alone "
            "or in one of the design's pairs (design layer fidelity with layers= that leave each qubit lone once)"
        )
    fidelity: dict[frozenset[int], float] = {}
    error: dict[frozenset[int], float] = {}
    for k in needed:
        values = measured[k]
        weights = [1.0 / e**2 if e > 0 and math.isfinite(e) else 0.0 for _, e in values]
        if sum(weights) > 0:
            fidelity[k] = sum(w * v for w, (v, _) in zip(weights, values)) / sum(weights)
            error[k] = 1.0 / math.sqrt(sum(weights))
        else:
            fidelity[k] = float(np.mean([v for v, _ in values]))
            error[k] = math.nan
    f = np.array([fidelity[k] for k in needed])
    kept = (f - tail) / (1.0 - tail)
    if np.any(kept <= 0):
        raise ValueError("a site's fidelity is at or below a random channel's: no decay to predict")
    p = math.exp(float(uses @ np.log(kept)))
    gradient = uses / (f - tail)  # d log p / d F_s
    p_err = p * math.sqrt(float(np.sum((gradient * np.array([error[k] for k in needed])) ** 2)))
    return p, p_err
