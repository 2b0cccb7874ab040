"""Randomized-benchmarking workflow on top of the Qorvella module: seeded
experiment designs, Clifford look-ups, an exact noise simulation and the
decay fit.

    import Qorvella, qorvella_rb as rbw
    group = rbw.CliffordGroup.load(1, "data/rb22.dat")
    design = rbw.design_experiment(group, [1, 10, 50, 100], samples=20, seed=7)
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=0.002))
    fit = rbw.fit_decay([s.length for s in design.sequences], sim.survivals(design), group.dimension)
"""
from .design import RBDesign, RBSequence, design_experiment, design_indices
from .export import to_cirq, to_openqasm2, to_openqasm3, to_qiskit
from .fit import DecayFit, fit_decay
from .gates import (
    equal_up_to_phase,
    gate_index,
    gate_matrix,
    gate_names,
    sequence_matrix,
)
from .group import CliffordGroup
from .results import RBResults
from .saved_files import group_digest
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
from .time_order import (
    Delay,
    PlayedGate,
    played_gates,
    played_names,
    played_order,
    pulse_count,
)

__all__ = [
    "CliffordGroup", "DecayFit", "Delay", "NoiseModel", "PlayedGate", "RBDesign", "RBResults", "RBSequence",
    "Simulator", "SimultaneousDesign", "derived_seed", "design_experiment", "design_indices",
    "design_simultaneous", "equal_up_to_phase", "expected_decay", "expected_error_per_clifford", "fit_decay",
    "gate_fidelity_parameters", "gate_index", "gate_matrix", "gate_names", "group_digest", "mean_survival",
    "played_gates", "played_names", "played_order", "pulse_count", "sequence_matrix", "survival_from_counts",
    "to_cirq", "to_openqasm2", "to_openqasm3", "to_qiskit",
]
