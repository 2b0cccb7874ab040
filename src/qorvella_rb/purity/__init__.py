"""Purity (unitarity) RB, after Wallman, Granade, Harper and Flammia (New J.
Phys. 17, 113020, 2015): seeded designs of RB sequences measured in every
product Pauli basis (design), their outcomes (results), the shifted purity,
the unitarity fit and the split of the error per Clifford into incoherent
and coherent parts (analysis), and the package simulator's outcomes
(simulation)."""

from .analysis import ErrorBudget, UnitarityFit, error_budget, fit_unitarity, pauli_squares, shifted_purities
from .design import PurityCircuit, PurityDesign, design_purity
from .results import PurityResults
from .simulation import outcome_probabilities, simulated_counts

__all__ = [
    "ErrorBudget",
    "PurityCircuit",
    "PurityDesign",
    "PurityResults",
    "UnitarityFit",
    "design_purity",
    "error_budget",
    "fit_unitarity",
    "outcome_probabilities",
    "pauli_squares",
    "shifted_purities",
    "simulated_counts",
]
