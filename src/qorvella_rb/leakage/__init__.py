"""Leakage RB: three-level outcomes of ordinary RB sequences (results),
leakage, seepage and the subspace fidelity (analysis), their report, and a
qutrit model of the package's simulator (simulation)."""
