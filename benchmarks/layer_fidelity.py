"""Figures of a 100-qubit layer-fidelity experiment (2 layers, 12 lengths from
2 to 500, 6 samples): the design, its played operations (the reference
program and the exports' coded layout), its OpenQASM 3 text and Cirq
circuits, its Qiskit circuits side by side with Qiskit Experiments'
LayerFidelity(...).circuits() on the same parameters (when installed), the
exact simulation, and the memory of the generation in a fresh process.

Two gate sets: "cz" (cz+xy on every pair) and "ecr" (directed ECR with
sx/x pulses between virtual rz, as an IBM-like chain: ECR runs from the
lower qubit to the higher one except on every fourth pair, which the
device runs the other way and the design plays in the flipped set)."""

import subprocess
import sys
import time

import numpy as np

import qorvella_rb as rbw
from qorvella_rb.layer_fidelity.circuits import _unit_layers as recovery_layers
from qorvella_rb.layer_fidelity.circuits import layer_fidelity_coded

N = 100
SAMPLES = 6
LENGTHS = sorted({int(round(x)) for x in np.geomspace(2, 500, 12)})
CHAIN = list(range(N))
GATE_SETS = ("cz", "ecr")


def reversed_pair(a, b):
    """Whether the ECR chain's device runs pair (a, b) (a < b) from b to a."""
    return min(a, b) % 4 == 3


def ecr_sets(layers):
    """{pair: set} for the ECR chain, each pair as the layers order it."""
    return {(a, b): "ecr-flipped+sx" if reversed_pair(a, b) else "ecr+sx" for layer in layers for a, b in layer}


def chain_layers():
    return [[(CHAIN[i], CHAIN[i + 1]) for i in range(start, N - 1, 2)] for start in (0, 1)]


# Peak memory a fresh interpreter adds by designing the experiment (VmHWM after
# minus VmRSS once the package, numpy and the gate set's groups are loaded).
RSS_CHILD = f"""
import qorvella_rb as rbw, numpy
rbw.CliffordGroup(1), rbw.CliffordGroup(2)
from qorvella_rb.layer_fidelity.design import _tensor_table
_tensor_table()
rbw.design_layer_fidelity({CHAIN}, [1], 1, seed=1, **{{KWARGS}})  # the gate set's groups
def status(key):
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(key + ":")) * 1024
before = status("VmRSS")
design = rbw.design_layer_fidelity({CHAIN}, {LENGTHS}, {SAMPLES}, seed=1, **{{KWARGS}})
print(status("VmHWM") - before, sum(len(c.cliffords) for c in design.circuits))
"""


def design_options(gate_set="cz"):
    """design_layer_fidelity's keyword arguments for a gate set of GATE_SETS."""
    if gate_set == "cz":
        return {}
    if gate_set == "ecr":
        return {"gate_set": ecr_sets(chain_layers()), "virtual_z": True}
    raise ValueError(f"gate_set is one of {GATE_SETS}, not {gate_set!r}")


def design(gate_set="cz"):
    return rbw.design_layer_fidelity(CHAIN, LENGTHS, SAMPLES, seed=1, **design_options(gate_set))


def best(fn, runs=3):
    """The least wall time of `runs` calls (the protocols' benchmarks share it)."""
    out = None
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        out = elapsed if out is None else min(out, elapsed)
    return out


def peer_circuits(gate_set="cz"):
    """Qiskit Experiments' LayerFidelity circuits on the same chain, layers, lengths
    and samples, in rz/sx/x and cz, or ECR with each pair given in the device's
    direction; None when it is not installed."""
    try:
        from qiskit_experiments.library.randomized_benchmarking import LayerFidelity
    except ImportError:
        return None
    layers = chain_layers()
    if gate_set == "ecr":
        layers = [[(b, a) if reversed_pair(a, b) else (a, b) for a, b in layer] for layer in layers]
    experiment = LayerFidelity(
        physical_qubits=CHAIN,
        two_qubit_layers=layers,
        lengths=LENGTHS,
        num_samples=SAMPLES,
        seed=1,
        two_qubit_gate=gate_set,
        one_qubit_basis_gates=["rz", "sx", "x"],
    )
    return experiment.circuits


def figures(runs=3, report=None, gate_set="cz"):
    """{figure: value} of the generation in a gate set of GATE_SETS (seconds,
    bytes); `report(name, value)` is told each figure as it is measured."""
    out = {}

    def put(name, value):
        out[name] = value
        if report is not None:
            report(name, value)

    rbw.CliffordGroup(1), rbw.CliffordGroup(2)
    put("first_design_s", best(lambda: design(gate_set), 1))  # the groups' tables, built once per process
    d = design(gate_set)
    put("circuits", len(d.circuits))
    put("steps", sum(c.length for c in d.circuits))
    put("design_s", best(lambda: design(gate_set), runs))
    put("programs_s", best(lambda: d.programs(), runs))
    put("operations", sum(len(p.operations) for p in d.programs()))
    put("layout_s", best(lambda: layer_fidelity_coded(d), runs))
    put("qasm3_s", best(lambda: d.to_openqasm3(), 1))
    # Timed in a process that has imported Qiskit and built the gate set's tables
    # (a one-step design's export), as the peer is timed after its import and
    # constructor; each run with no recovery of this design compiled yet (the
    # layout row above compiled them all). Best of `runs`, as the mirror row: a
    # one-second figure on a loaded machine varies by half from run to run (the
    # peer's 30 s run averages the load over itself).
    rbw.design_layer_fidelity(CHAIN, [1], 1, seed=2, **design_options(gate_set)).to_qiskit()

    def qiskit():
        recovery_layers.cache_clear()
        d.to_qiskit()

    put("qiskit_s", best(qiskit, runs))
    put("cirq_s", best(lambda: d.to_cirq(), 1))
    sim = rbw.LayerFidelitySimulator(d, rbw.ChainNoise(0.001, 0.01))
    put("simulate_s", best(sim.survivals, 1))
    child = RSS_CHILD.replace("{KWARGS}", repr(design_options(gate_set)))
    rss = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True).stdout
    design_rss, clifford_bytes = (int(x) for x in rss.split())
    put("design_rss", design_rss)
    put("clifford_bytes", clifford_bytes)
    peer = peer_circuits(gate_set)
    put("peer_s", None if peer is None else best(peer, 1))
    return out


if __name__ == "__main__":
    print("lengths", LENGTHS, flush=True)
    for name in sys.argv[1:] or GATE_SETS:
        print("gate set", name, flush=True)
        figures(runs=1, report=lambda name, value: print(name, value, flush=True), gate_set=name)
