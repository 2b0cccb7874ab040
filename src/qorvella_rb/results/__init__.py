"""An experiment's outcomes, one per sequence: from survivals, counts or a
device client's result objects; saved, loaded and written as CSV."""

from .results import RBResults as RBResults
