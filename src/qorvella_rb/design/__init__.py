"""Seeded RB designs: random Clifford sequences with their recoveries, on one
set of qubits or on several at once."""

from .sequences import RBDesign as RBDesign
from .sequences import RBSequence as RBSequence
from .sequences import design_experiment as design_experiment
from .sequences import design_indices as design_indices
