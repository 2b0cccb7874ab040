"""Randomized-benchmarking workflow on top of the Qorvella module: seeded
experiment designs, Clifford look-ups, an exact noise simulation and the
decay fit.

    import qorvella_rb as rbw
    group = rbw.CliffordGroup(1)  # built in process; CliffordGroup.load(1, "data/rb22.dat") is the same group
    design = rbw.design_experiment(group, [1, 10, 50, 100], samples=20, seed=7)
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=0.002))
    fit = rbw.fit_decay([s.length for s in design.sequences], sim.survivals(design), group.dimension)
"""
from .design import RBDesign, RBSequence, design_experiment, design_indices
from .fit import DecayFit, fit_decay
from .gates import equal_up_to_phase, gate_index, gate_matrix, gate_names, sequence_matrix
from .group import CliffordGroup, SequenceBatch
from .survival import survival_from_counts
from .simulation import (NoiseModel, Simulator, expected_decay, expected_error_per_clifford,
                         gate_fidelity_parameters, mean_survival)

__all__ = [
    "CliffordGroup", "DecayFit", "NoiseModel", "RBDesign", "RBSequence", "Simulator",
    "design_experiment", "design_indices", "equal_up_to_phase", "expected_decay", "expected_error_per_clifford",
    "fit_decay", "gate_fidelity_parameters", "gate_index", "gate_matrix", "gate_names",
    "mean_survival", "SequenceBatch", "sequence_matrix", "survival_from_counts",
]
