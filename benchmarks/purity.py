"""Figures of purity RB on two qubits: the 9-basis design and its exports
against the same RB design's (lengths, samples, seed), Qiskit Experiments'
PurityRB circuits on the same lengths and samples (when installed), and the
analysis of 10^4 sequences x 9 bases."""

import numpy as np
from layer_fidelity import best

import qorvella_rb as rbw

LENGTHS = [1, 5, 10, 20, 50]
SAMPLES = 20
ANALYSIS_SEQUENCES = 10_000


def peer_circuits():
    """Seconds of Qiskit Experiments' PurityRB(...).circuits() on the same
    lengths and samples; None when it is not installed."""
    try:
        from qiskit_experiments.library import PurityRB
    except ImportError:
        return None
    return best(lambda: PurityRB((0, 1), LENGTHS, num_samples=SAMPLES, seed=1).circuits())


def figures():
    group = rbw.CliffordGroup(2)
    purity = rbw.design_purity(group, LENGTHS, SAMPLES, seed=1)
    rb = rbw.design_experiment(group, LENGTHS, SAMPLES, seed=1)
    out = {
        "design_s": best(lambda: rbw.design_purity(group, LENGTHS, SAMPLES, seed=1)),
        "rb_design_s": best(lambda: rbw.design_experiment(group, LENGTHS, SAMPLES, seed=1)),
        "qiskit_s": best(purity.to_qiskit),
        "rb_qiskit_s": best(rb.to_qiskit),
        "qasm3_s": best(purity.to_openqasm3),
        "rb_qasm3_s": best(rb.to_openqasm3),
        "circuits": len(purity.circuits),
        "peer_s": peer_circuits(),
    }
    # Counts of 10^4 sequences x 9 bases (drawn once; the analysis is what is timed).
    rng = np.random.default_rng(1)
    lengths = tuple(int(m) for m in np.repeat([1, 5, 10, 20, 50, 100, 200, 400, 700, 1000], ANALYSIS_SEQUENCES // 10))
    p = rng.dirichlet(np.ones(4), size=(ANALYSIS_SEQUENCES, 9))
    counts = np.array([rng.multinomial(200, q) for q in p.reshape(-1, 4)]).reshape(ANALYSIS_SEQUENCES, 9, 4)
    results = rbw.PurityResults(2, lengths, counts)
    out["analysis_s"] = best(lambda: rbw.fit_unitarity(results))
    return out
