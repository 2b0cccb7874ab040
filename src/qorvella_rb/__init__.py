"""Randomized-benchmarking workflow on top of the Qorvella module: seeded
experiment designs, Clifford look-ups, an exact noise simulation, the decay
fit, interleaved and per-gate errors, a report and the standard figure.

    import qorvella_rb as rbw
    group = rbw.CliffordGroup(1)  # built in process; CliffordGroup.load(1, "data/rb22.dat") is the same group
    design = rbw.design_experiment(group, [1, 10, 50, 100], samples=20, seed=7)
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=0.002))
    fit = rbw.fit_decay([s.length for s in design.sequences], sim.survivals(design), group.dimension)

The data flows one way through the subpackages: `cliffords` (groups, gates,
gate sets) -> `design` -> `circuits` (time order, per-Clifford compile,
exports) -> `simulation` or the device -> `results` -> `analysis` (fit,
interleaved and per-gate errors, report, figure). `layer_fidelity` is a
protocol of its own with the same stages.
"""

# Names load their module on first access, so that `import qorvella_rb` costs
# almost nothing and a built-in group loads neither numpy nor Qorvella; type
# checkers read the imports below, which a test holds equal to _PUBLIC.
from __future__ import annotations

import importlib
import sys
from importlib.machinery import ModuleSpec

# typing.TYPE_CHECKING without loading typing; type checkers read it as True.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import ModuleType
    from typing import Any

    from .analysis.fit import BootstrapIntervals as BootstrapIntervals
    from .analysis.fit import CannotAverage as CannotAverage
    from .analysis.fit import DecayFit as DecayFit
    from .analysis.fit import fit_decay as fit_decay
    from .analysis.frame_fit import FrameFit as FrameFit
    from .analysis.frame_fit import fit_frame_decay as fit_frame_decay
    from .analysis.interleaved import GateErrors as GateErrors
    from .analysis.interleaved import InterleavedError as InterleavedError
    from .analysis.interleaved import error_per_gate as error_per_gate
    from .analysis.interleaved import fit_frame_interleaved as fit_frame_interleaved
    from .analysis.interleaved import fit_interleaved as fit_interleaved
    from .analysis.interleaved import interleaved_error as interleaved_error
    from .analysis.plot import plot_decay as plot_decay
    from .analysis.report import RBReport as RBReport
    from .analysis.report import rb_report as rb_report
    from .backends import gate_set_for as gate_set_for
    from .circuits.clifford_compile import PlayedCounts as PlayedCounts
    from .circuits.clifford_compile import played_gates as played_gates
    from .circuits.clifford_compile import pulse_count as pulse_count
    from .circuits.export import to_cirq as to_cirq
    from .circuits.export import to_openqasm2 as to_openqasm2
    from .circuits.export import to_openqasm3 as to_openqasm3
    from .circuits.export import to_qiskit as to_qiskit
    from .circuits.time_order import Delay as Delay
    from .circuits.time_order import PlayedGate as PlayedGate
    from .circuits.time_order import played_names as played_names
    from .circuits.time_order import played_order as played_order
    from .cliffords.batch import SequenceBatch as SequenceBatch
    from .cliffords.gates import equal_up_to_phase as equal_up_to_phase
    from .cliffords.gates import gate_index as gate_index
    from .cliffords.gates import gate_matrix as gate_matrix
    from .cliffords.gates import gate_names as gate_names
    from .cliffords.gates import sequence_matrix as sequence_matrix
    from .cliffords.group import CliffordGroup as CliffordGroup
    from .cliffords.group import group_digest as group_digest
    from .design.planner import RBPlan as RBPlan
    from .design.planner import plan_rb as plan_rb
    from .design.sequences import RBDesign as RBDesign
    from .design.sequences import RBSequence as RBSequence
    from .design.sequences import design_experiment as design_experiment
    from .design.sequences import design_indices as design_indices
    from .design.simultaneous import SimultaneousDesign as SimultaneousDesign
    from .design.simultaneous import derived_seed as derived_seed
    from .design.simultaneous import design_simultaneous as design_simultaneous
    from .integers import NotAnInteger as NotAnInteger
    from .layer_fidelity.chain import find_chain as find_chain
    from .layer_fidelity.design import LayerFidelityDesign as LayerFidelityDesign
    from .layer_fidelity.design import design_layer_fidelity as design_layer_fidelity
    from .layer_fidelity.report import LayerFidelityReport as LayerFidelityReport
    from .layer_fidelity.report import layer_fidelity_report as layer_fidelity_report
    from .layer_fidelity.results import LayerFidelityResults as LayerFidelityResults
    from .layer_fidelity.simulation import ChainNoise as ChainNoise
    from .layer_fidelity.simulation import LayerFidelitySimulator as LayerFidelitySimulator
    from .leakage.analysis import InterleavedLeakage as InterleavedLeakage
    from .leakage.analysis import LeakageFit as LeakageFit
    from .leakage.analysis import QubitGateLeakage as QubitGateLeakage
    from .leakage.analysis import QubitLeakage as QubitLeakage
    from .leakage.analysis import fit_leakage as fit_leakage
    from .leakage.analysis import fit_qubit_leakage as fit_qubit_leakage
    from .leakage.analysis import interleaved_leakage as interleaved_leakage
    from .leakage.analysis import interleaved_qubit_leakage as interleaved_qubit_leakage
    from .leakage.report import LeakageReport as LeakageReport
    from .leakage.report import leakage_report as leakage_report
    from .leakage.results import LeakageResults as LeakageResults
    from .leakage.results import leakage_results as leakage_results
    from .leakage.results import leakage_results_per_set as leakage_results_per_set
    from .leakage.simulation import ExpectedLeakage as ExpectedLeakage
    from .leakage.simulation import LeakageChannel as LeakageChannel
    from .leakage.simulation import QutritNoise as QutritNoise
    from .leakage.simulation import QutritSimulator as QutritSimulator
    from .mirror.analysis import MirrorFit as MirrorFit
    from .mirror.analysis import fit_mirror as fit_mirror
    from .mirror.design import MirrorDesign as MirrorDesign
    from .mirror.design import design_mirror as design_mirror
    from .mirror.from_layer_fidelity import mirror_p_from_layer_fidelity as mirror_p_from_layer_fidelity
    from .mirror.report import MirrorReport as MirrorReport
    from .mirror.report import mirror_report as mirror_report
    from .mirror.results import MirrorResults as MirrorResults
    from .mirror.simulation import MirrorNoise as MirrorNoise
    from .mirror.simulation import MirrorSimulator as MirrorSimulator
    from .purity.analysis import ErrorBudget as ErrorBudget
    from .purity.analysis import IncoherentBound as IncoherentBound
    from .purity.analysis import UnitarityBounds as UnitarityBounds
    from .purity.analysis import UnitarityFit as UnitarityFit
    from .purity.analysis import error_budget as error_budget
    from .purity.analysis import fit_unitarity as fit_unitarity
    from .purity.analysis import unitarity_bounds as unitarity_bounds
    from .purity.design import PurityDesign as PurityDesign
    from .purity.design import design_purity as design_purity
    from .purity.report import PurityReport as PurityReport
    from .purity.report import purity_report as purity_report
    from .purity.results import PurityResults as PurityResults
    from .purity.simulation import simulated_counts as simulated_counts
    from .purity.simultaneous import SimultaneousPurityDesign as SimultaneousPurityDesign
    from .purity.simultaneous import design_simultaneous_purity as design_simultaneous_purity
    from .purity.simultaneous import purity_results_per_set as purity_results_per_set
    from .purity.simultaneous import simultaneous_counts as simultaneous_counts
    from .results.device_outcomes import device_results as device_results
    from .results.device_outcomes import device_results_per_set as device_results_per_set
    from .results.results import RBData as RBData
    from .results.results import RBResults as RBResults
    from .results.results import RBResultsLike as RBResultsLike
    from .results.survival import survival_from_counts as survival_from_counts
    from .running import results_of_transpiled as results_of_transpiled
    from .running import run as run
    from .saved_files import save_text as save_text
    from .simulation import NoiseModel as NoiseModel
    from .simulation import Simulator as Simulator
    from .simulation import expected_decay as expected_decay
    from .simulation import expected_error_per_clifford as expected_error_per_clifford
    from .simulation import gate_fidelity_parameters as gate_fidelity_parameters
    from .simulation import mean_survival as mean_survival

# The one table of public names: the module (below this package) that defines each.
_PUBLIC: dict[str, tuple[str, ...]] = {
    "cliffords.group": ("CliffordGroup", "group_digest"),
    "cliffords.gates": ("equal_up_to_phase", "gate_index", "gate_matrix", "gate_names", "sequence_matrix"),
    "cliffords.batch": ("SequenceBatch",),
    "design.sequences": ("RBDesign", "RBSequence", "design_experiment", "design_indices"),
    "design.planner": ("RBPlan", "plan_rb"),
    "design.simultaneous": ("SimultaneousDesign", "derived_seed", "design_simultaneous"),
    "circuits.time_order": ("Delay", "PlayedGate", "played_names", "played_order"),
    "circuits.clifford_compile": ("PlayedCounts", "played_gates", "pulse_count"),
    "circuits.export": ("to_cirq", "to_openqasm2", "to_openqasm3", "to_qiskit"),
    "simulation": (
        "NoiseModel",
        "Simulator",
        "expected_decay",
        "expected_error_per_clifford",
        "gate_fidelity_parameters",
        "mean_survival",
    ),
    "results.results": ("RBData", "RBResults", "RBResultsLike"),
    "results.survival": ("survival_from_counts",),
    "results.device_outcomes": ("device_results", "device_results_per_set"),
    "analysis.fit": ("BootstrapIntervals", "CannotAverage", "DecayFit", "fit_decay"),
    "analysis.frame_fit": ("FrameFit", "fit_frame_decay"),
    "analysis.interleaved": (
        "GateErrors",
        "InterleavedError",
        "error_per_gate",
        "fit_frame_interleaved",
        "fit_interleaved",
        "interleaved_error",
    ),
    "analysis.report": ("RBReport", "rb_report"),
    "analysis.plot": ("plot_decay",),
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
    "mirror": (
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
    ),
    "purity": (
        "ErrorBudget",
        "IncoherentBound",
        "PurityDesign",
        "PurityReport",
        "PurityResults",
        "SimultaneousPurityDesign",
        "UnitarityBounds",
        "UnitarityFit",
        "design_purity",
        "design_simultaneous_purity",
        "error_budget",
        "fit_unitarity",
        "purity_report",
        "purity_results_per_set",
        "simulated_counts",
        "simultaneous_counts",
        "unitarity_bounds",
    ),
    "leakage.results": ("LeakageResults", "leakage_results", "leakage_results_per_set"),
    "leakage.analysis": (
        "InterleavedLeakage",
        "LeakageFit",
        "QubitGateLeakage",
        "QubitLeakage",
        "fit_leakage",
        "fit_qubit_leakage",
        "interleaved_leakage",
        "interleaved_qubit_leakage",
    ),
    "leakage.report": ("LeakageReport", "leakage_report"),
    "leakage.simulation": ("ExpectedLeakage", "LeakageChannel", "QutritNoise", "QutritSimulator"),
    "integers": ("NotAnInteger",),
    "saved_files": ("save_text",),
    "backends": ("gate_set_for",),
    "running": ("results_of_transpiled", "run"),
}
_SOURCES = {name: module for module, names in _PUBLIC.items() for name in names}
__all__ = sorted(_SOURCES)

# Modules that moved into the subpackages: the old import paths give the same module.
_MOVED = {
    "batch": "cliffords.batch",
    "clifford_compile": "circuits.clifford_compile",
    "device_outcomes": "results.device_outcomes",
    "export": "circuits.export",
    "fit": "analysis.fit",
    "gate_sets": "cliffords.gate_sets",
    "gates": "cliffords.gates",
    "group": "cliffords.group",
    "plot": "analysis.plot",
    "report": "analysis.report",
    "simultaneous": "design.simultaneous",
    "survival": "results.survival",
    "time_order": "circuits.time_order",
}
_SUBPACKAGES = (
    "analysis",
    "backends",
    "circuits",
    "cliffords",
    "design",
    "integers",
    "layer_fidelity",
    "mirror",
    "purity",
    "leakage",
    "results",
    "running",
    "saved_files",
    "simulation",
)


class _MovedModuleFinder:
    """Finds `qorvella_rb.<old name>` as the module it moved to (the same object)."""

    @staticmethod
    def find_spec(fullname: str, path: object = None, target: object = None) -> ModuleSpec | None:
        package, _, name = fullname.rpartition(".")
        if package != __name__ or name not in _MOVED:
            return None
        return ModuleSpec(fullname, _MovedModuleFinder)  # type: ignore[arg-type]

    @staticmethod
    def create_module(old: ModuleSpec) -> ModuleType:
        module = importlib.import_module(f"{__name__}.{_MOVED[old.name.rpartition('.')[2]]}")
        old.loader_state = module.__spec__
        return module

    @staticmethod
    def exec_module(module: ModuleType) -> None:
        # The import system stamped the module with the old name's import record
        # (__spec__); its relative imports and pickling read its own, put back here.
        assert module.__spec__ is not None
        module.__spec__ = module.__spec__.loader_state


if not any(isinstance(f, type) and f.__name__ == "_MovedModuleFinder" for f in sys.meta_path):
    sys.meta_path.append(_MovedModuleFinder)


def __getattr__(name: str) -> Any:
    if name in _SUBPACKAGES or name in _MOVED:
        return importlib.import_module(f".{_MOVED.get(name, name)}", __name__)
    module = _SOURCES.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value  # found directly from now on
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__) | set(_SUBPACKAGES))
