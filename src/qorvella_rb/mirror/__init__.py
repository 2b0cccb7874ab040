"""Mirror RB on any set of device qubits and pairs, after Proctor et al.,
"Scalable randomized benchmarking of quantum computers using mirror
circuits", PRL 129, 150502 (2022): seeded designs (design) and their
circuits (circuits), Hamming-distance results from counts (results), the
polarisation decay and error per layer (analysis), its prediction from layer
fidelity's sites (from_layer_fidelity), the report (report) and a
Pauli simulation, exact or sampled (simulation)."""

from .analysis import MirrorFit, fit_mirror
from .design import MirrorCircuit, MirrorDesign, design_mirror
from .from_layer_fidelity import mirror_p_from_layer_fidelity
from .report import MirrorReport, mirror_report
from .results import MirrorResults
from .simulation import MirrorNoise, MirrorSimulator

__all__ = [
    "MirrorCircuit",
    "MirrorDesign",
    "MirrorFit",
    "MirrorNoise",
    "MirrorReport",
    "MirrorResults",
    "MirrorSimulator",
    "design_mirror",
    "fit_mirror",
    "mirror_p_from_layer_fidelity",
    "mirror_report",
]
