"""Randomized-benchmarking workflow on top of the Qorvella module: seeded
experiment designs, Clifford look-ups, an exact noise simulation, the decay
fit, interleaved and per-gate errors, a report and the standard figure.

    import qorvella_rb as rbw
    group = rbw.CliffordGroup(1)  # built in process; CliffordGroup.load(1, "data/rb22.dat") is the same group
    design = rbw.design_experiment(group, [1, 10, 50, 100], samples=20, seed=7)
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=0.002))
    fit = rbw.fit_decay([s.length for s in design.sequences], sim.survivals(design), group.dimension)
"""

# Names load their submodule on first access, so that `import qorvella_rb`
# costs almost nothing and a built-in group loads neither numpy nor Qorvella;
# type checkers read the imports below.
from __future__ import annotations

import importlib

# typing.TYPE_CHECKING without loading typing; type checkers read it as True.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

    from .analysis import (
        GateErrors,
        InterleavedError,
        error_per_gate,
        fit_interleaved,
        interleaved_error,
    )
    from .batch import SequenceBatch
    from .clifford_compile import PlayedCounts, played_gates, pulse_count
    from .design import RBDesign, RBSequence, design_experiment, design_indices
    from .device_outcomes import device_results, device_results_per_set
    from .export import to_cirq, to_openqasm2, to_openqasm3, to_qiskit
    from .fit import BootstrapIntervals, CannotAverage, DecayFit, fit_decay
    from .gates import (
        equal_up_to_phase,
        gate_index,
        gate_matrix,
        gate_names,
        sequence_matrix,
    )
    from .group import CliffordGroup
    from .integers import NotAnInteger
    from .layer_fidelity.chain import find_chain
    from .layer_fidelity.design import LayerFidelityDesign, design_layer_fidelity
    from .layer_fidelity.report import LayerFidelityReport, layer_fidelity_report
    from .layer_fidelity.results import LayerFidelityResults
    from .layer_fidelity.simulation import ChainNoise, LayerFidelitySimulator
    from .plot import plot_decay
    from .report import RBData, RBReport, RBResultsLike, rb_report
    from .results import RBResults
    from .saved_files import group_digest, save_text
    from .simulation import (
        NoiseModel,
        Simulator,
        expected_decay,
        expected_error_per_clifford,
        gate_fidelity_parameters,
        mean_survival,
    )
    from .simultaneous import SimultaneousDesign, derived_seed, design_simultaneous
    from .survival import survival_from_counts
    from .time_order import Delay, PlayedGate, played_names, played_order

_SUBMODULE_NAMES: dict[str, tuple[str, ...]] = {
    "analysis": ("GateErrors", "InterleavedError", "error_per_gate", "fit_interleaved", "interleaved_error"),
    "design": ("RBDesign", "RBSequence", "design_experiment", "design_indices"),
    "device_outcomes": ("device_results", "device_results_per_set"),
    "clifford_compile": ("PlayedCounts", "played_gates", "pulse_count"),
    "export": ("to_cirq", "to_openqasm2", "to_openqasm3", "to_qiskit"),
    "fit": ("BootstrapIntervals", "CannotAverage", "DecayFit", "fit_decay"),
    "gates": ("equal_up_to_phase", "gate_index", "gate_matrix", "gate_names", "sequence_matrix"),
    "batch": ("SequenceBatch",),
    "group": ("CliffordGroup",),
    "layer_fidelity": (
        "ChainNoise",
        "LayerFidelityDesign",
        "LayerFidelityReport",
        "LayerFidelityResults",
        "LayerFidelitySimulator",
        "design_layer_fidelity",
        "find_chain",
        "layer_fidelity_report",
    ),
    "plot": ("plot_decay",),
    "report": ("RBData", "RBReport", "RBResultsLike", "rb_report"),
    "results": ("RBResults",),
    "integers": ("NotAnInteger",),
    "saved_files": ("group_digest", "save_text"),
    "simulation": (
        "NoiseModel",
        "Simulator",
        "expected_decay",
        "expected_error_per_clifford",
        "gate_fidelity_parameters",
        "mean_survival",
    ),
    "simultaneous": ("SimultaneousDesign", "derived_seed", "design_simultaneous"),
    "survival": ("survival_from_counts",),
    "time_order": ("Delay", "PlayedGate", "played_names", "played_order"),
}
_SOURCES = {name: module for module, names in _SUBMODULE_NAMES.items() for name in names}

__all__ = [
    "BootstrapIntervals",
    "CannotAverage",
    "ChainNoise",
    "CliffordGroup",
    "DecayFit",
    "Delay",
    "GateErrors",
    "InterleavedError",
    "LayerFidelityDesign",
    "LayerFidelityReport",
    "LayerFidelityResults",
    "LayerFidelitySimulator",
    "NoiseModel",
    "PlayedCounts",
    "NotAnInteger",
    "PlayedGate",
    "RBData",
    "RBDesign",
    "RBReport",
    "RBResults",
    "RBResultsLike",
    "RBSequence",
    "SequenceBatch",
    "Simulator",
    "SimultaneousDesign",
    "derived_seed",
    "design_experiment",
    "design_indices",
    "design_layer_fidelity",
    "design_simultaneous",
    "device_results",
    "device_results_per_set",
    "equal_up_to_phase",
    "error_per_gate",
    "expected_decay",
    "expected_error_per_clifford",
    "find_chain",
    "fit_decay",
    "fit_interleaved",
    "gate_fidelity_parameters",
    "gate_index",
    "gate_matrix",
    "gate_names",
    "group_digest",
    "interleaved_error",
    "layer_fidelity_report",
    "mean_survival",
    "played_gates",
    "played_names",
    "played_order",
    "plot_decay",
    "pulse_count",
    "rb_report",
    "save_text",
    "sequence_matrix",
    "survival_from_counts",
    "to_cirq",
    "to_openqasm2",
    "to_openqasm3",
    "to_qiskit",
]


def __getattr__(name: str) -> Any:
    if name in _SUBMODULE_NAMES:
        return importlib.import_module(f".{name}", __name__)
    module = _SOURCES.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value  # found directly from now on
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__) | set(_SUBMODULE_NAMES))
