"""Purity (unitarity) RB, after Wallman, Granade, Harper and Flammia (New J.
Phys. 17, 113020, 2015): seeded designs of RB sequences measured in every
product Pauli basis (design), their outcomes (results), the shifted purity,
the unitarity fit and the split of the error per Clifford into incoherent
and coherent parts (analysis), and the package simulator's outcomes
(simulation), and a report of it all (report)."""

from .analysis import (
    ErrorBudget,
    UnitarityBounds,
    UnitarityFit,
    error_budget,
    fit_unitarity,
    pauli_squares,
    shifted_purities,
    unitarity_bounds,
)
from .design import PurityCircuit, PurityDesign, design_purity
from .report import PurityReport, purity_report
from .results import PurityResults
from .simulation import outcome_probabilities, simulated_counts

__all__ = [
    "ErrorBudget",
    "PurityCircuit",
    "PurityDesign",
    "PurityReport",
    "PurityResults",
    "UnitarityBounds",
    "UnitarityFit",
    "design_purity",
    "error_budget",
    "fit_unitarity",
    "outcome_probabilities",
    "pauli_squares",
    "purity_report",
    "shifted_purities",
    "simulated_counts",
    "unitarity_bounds",
]
