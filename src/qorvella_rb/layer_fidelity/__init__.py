"""Layer fidelity and error per layered gate (EPLG) of a chain of qubits, after
McKay et al., "Benchmarking quantum processor performance at scale"
(arXiv:2311.05933): chains in a coupling map (chain), seeded designs of
simultaneous direct RB per layer (design) and their circuits (circuits),
results from counts (results), the fits and their combination (analysis),
the report (report) and an exact product-noise simulation (simulation)."""

from .analysis import SiteFidelity
from .chain import Layer, chain_layers, find_chain
from .design import LayerFidelityCircuit, LayerFidelityDesign, design_layer_fidelity
from .report import LayerFidelityReport, layer_fidelity_report
from .results import LayerFidelityResults
from .simulation import ChainNoise, LayerFidelitySimulator

__all__ = [
    "ChainNoise",
    "Layer",
    "LayerFidelityCircuit",
    "LayerFidelityDesign",
    "LayerFidelityReport",
    "LayerFidelityResults",
    "LayerFidelitySimulator",
    "SiteFidelity",
    "chain_layers",
    "design_layer_fidelity",
    "find_chain",
    "layer_fidelity_report",
]
