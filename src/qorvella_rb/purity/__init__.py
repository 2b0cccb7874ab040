"""Purity (unitarity) RB, after Wallman, Granade, Harper and Flammia (New J.
Phys. 17, 113020, 2015): seeded designs of RB sequences measured in every
product Pauli basis (design), their outcomes (results), the shifted purity,
the unitarity fit and the split of the error per Clifford into incoherent
and coherent parts (analysis), and the package simulator's outcomes
(simulation), and a report of it all (report); the same on disjoint qubit
sets played at once (simultaneous)."""

from .analysis import (
    ErrorBudget,
    IncoherentBound,
    UnitarityBounds,
    UnitarityFit,
    error_budget,
    fit_unitarity,
    incoherent_bound,
    pauli_squares,
    shifted_purities,
    unitarity_bounds,
)
from .design import PurityCircuit, PurityDesign, design_purity
from .report import PurityReport, purity_report
from .results import PurityResults
from .simulation import outcome_probabilities, simulated_counts
from .simultaneous import (
    SimultaneousPurityCircuit,
    SimultaneousPurityDesign,
    design_simultaneous_purity,
    purity_results_per_set,
    simultaneous_counts,
    simultaneous_probabilities,
)

__all__ = [
    "ErrorBudget",
    "IncoherentBound",
    "PurityCircuit",
    "PurityDesign",
    "PurityReport",
    "PurityResults",
    "SimultaneousPurityCircuit",
    "SimultaneousPurityDesign",
    "UnitarityBounds",
    "UnitarityFit",
    "design_purity",
    "design_simultaneous_purity",
    "error_budget",
    "fit_unitarity",
    "incoherent_bound",
    "outcome_probabilities",
    "pauli_squares",
    "purity_report",
    "purity_results_per_set",
    "shifted_purities",
    "simulated_counts",
    "simultaneous_counts",
    "simultaneous_probabilities",
    "unitarity_bounds",
]
