"""Layer fidelity and EPLG of a simulated 20-qubit chain: a chain found in a
coupling map with known edge errors, a seeded design, a 'run' on the exact
product-noise simulator (depolarising errors of its own on every qubit and
pair, finite shots), and the report, printed next to the injected values.

usage: python examples/layer_fidelity.py [DATA_DIR]   (else $DATA_DIR, else data/)
Writes DATA_DIR/layer_fidelity.json and DATA_DIR/layer_fidelity.png.
"""

import os
import random
import sys
import time

import qorvella_rb as rbw

SEED = 20251216
N = 20
SHOTS = 1000
LENGTHS = [2, 4, 8, 16, 32, 64, 128, 256]
SAMPLES = 8


def device(seed):
    """A 4 x 7 grid of qubits: per-qubit one-qubit and per-edge CZ depolarising probabilities."""
    rows, cols = 4, 7
    rng = random.Random(seed)
    edges = [(r * cols + c, r * cols + c + 1) for r in range(rows) for c in range(cols - 1)]
    edges += [(r * cols + c, (r + 1) * cols + c) for r in range(rows - 1) for c in range(cols)]
    p1 = {q: rng.uniform(2e-4, 2e-3) for q in range(rows * cols)}
    p2 = {e: rng.uniform(3e-3, 3e-2) for e in edges}
    return edges, p1, p2


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("DATA_DIR", "data")
    edges, p1, p2 = device(SEED)
    # The CZ error of an edge is 3/4 of its depolarising probability: the search prefers low ones.
    chain = rbw.find_chain(edges, N, {e: 0.75 * p for e, p in p2.items()})
    start = time.perf_counter()
    design = rbw.design_layer_fidelity(chain, LENGTHS, SAMPLES, seed=SEED)
    designed = time.perf_counter() - start
    sim = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(p1, p2))
    start = time.perf_counter()
    results = sim.results(shots=SHOTS, seed=SEED + 1)
    simulated = time.perf_counter() - start
    report = rbw.layer_fidelity_report(design, results)
    print(f"chain of {N} qubits on a 4 x 7 grid: {chain}")
    print(
        f"{len(design.circuits)} circuits designed in {designed:.2f} s, simulated in {simulated:.2f} s "
        f"({SHOTS} shots each)"
    )
    print(report)
    print(
        f"measured LF   = {report.layer_fidelity:.5f} ± {report.layer_fidelity_err:.5f}"
        f"   injected {sim.expected_layer_fidelity():.5f}"
    )
    print(f"measured EPLG = {report.eplg:.5f} ± {report.eplg_err:.5f}   injected {sim.expected_eplg():.5f}")
    injected = {(k, q): f for k, q, f in sim.expected_process_fidelities()}
    worst = max(
        report.sites, key=lambda s: abs(s.process_fidelity - injected[s.layer, s.qubits]) / s.process_fidelity_err
    )
    f = injected[worst.layer, worst.qubits]
    print(
        f"largest deviation of a site: layer {worst.layer}, qubits {worst.qubits}: F = {worst.process_fidelity:.5f} "
        f"± {worst.process_fidelity_err:.5f}, injected {f:.5f}"
    )
    os.makedirs(data_dir, exist_ok=True)
    path = os.path.abspath(os.path.join(data_dir, "layer_fidelity.json"))
    report.save(path)
    png = os.path.abspath(os.path.join(data_dir, "layer_fidelity.png"))
    report.plot().savefig(png)
    print(f"  report: {path}\n  figure: {png}")


if __name__ == "__main__":
    main()
