"""Figures of a 100-qubit mirror-RB experiment on a chain (12 even depths from
2 to 500, 6 samples, density 1/4, cz+xy): the design, its Qiskit circuits
side by side with Qiskit Experiments' LayerFidelity(...).circuits() on the
same chain, lengths and samples (when installed), OpenQASM 3 text, Cirq
circuits and the sampled simulation of 100 shots per circuit."""

import numpy as np
from layer_fidelity import best, peer_circuits

import qorvella_rb as rbw

N = 100
SAMPLES = 6
DEPTHS = sorted({2 * int(round(x / 2)) for x in np.geomspace(2, 500, 12)})
CHAIN = list(range(N))


def design():
    return rbw.design_mirror(CHAIN, DEPTHS, SAMPLES, seed=1)


def figures(runs=3):
    """{figure: value} (seconds) of the generation."""
    d = design()
    out = {
        "circuits": len(d.circuits),
        "layers": sum(c.depth for c in d.circuits),
        "design_s": best(design, runs),
        "qiskit_s": best(lambda: design().to_qiskit(), runs),
        "qasm3_s": best(lambda: d.to_openqasm3(), runs),
        "cirq_s": best(lambda: d.to_cirq(), 1),
        "simulate_s": best(lambda: rbw.MirrorSimulator(d, rbw.MirrorNoise(0.001, 0.01)).results(100, 1), 1),
    }
    peer = peer_circuits()
    out["peer_s"] = None if peer is None else best(peer, 1)
    return out


if __name__ == "__main__":
    for k, v in figures().items():
        print(k, v)
