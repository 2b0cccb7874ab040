"""Physical single-qubit pulses per Clifford of a long two-qubit design played
with virtual Z, next to the native gates as listed and, when Qiskit is
installed, Qiskit's transpiler (optimization level 1, basis sx/x/rz/cz) on
the same sequences. The recovery counts as one Clifford.

usage: python benchmarks/pulses.py [DATA_DIR]   (default: $DATA_DIR or data/)
"""

import os
import sys

import qorvella_rb as rbw

LENGTH, SAMPLES, SEED = 1000, 10, 20261216
PULSE_NAMES = ("sx", "x")


def pulse_figures(rb44_path):
    """{name: (single-qubit pulses per Clifford, CZ per Clifford)}; the Qiskit
    entry is None when Qiskit is not installed."""
    group = rbw.CliffordGroup.load(2, rb44_path)
    design = rbw.design_experiment(group, [LENGTH], SAMPLES, SEED)
    cliffords = sum(len(s.cliffords) + 1 for s in design.sequences)
    figures = {}
    for name, virtual_z in (("listed", False), ("virtual_z", True)):
        pulses = cz = 0
        for program in design.programs(virtual_z=virtual_z):  # what every export plays
            pulses += rbw.pulse_count(program.operations)
            cz += sum(op.name == "cz" for op in program.operations)
        figures[name] = (pulses / cliffords, cz / cliffords)
    try:
        from qiskit import transpile
    except ImportError:
        figures["qiskit"] = None
        return figures
    pulses = cz = 0
    for qc in design.to_qiskit():
        counts = transpile(qc, basis_gates=["sx", "x", "rz", "cz"], optimization_level=1, seed_transpiler=1).count_ops()
        pulses += sum(counts.get(n, 0) for n in PULSE_NAMES)
        cz += counts.get("cz", 0)
    figures["qiskit"] = (pulses / cliffords, cz / cliffords)
    return figures


if __name__ == "__main__":
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("DATA_DIR", "data")
    for name, figure in pulse_figures(os.path.join(data_dir, "rb44.dat")).items():
        print(name, "not installed" if figure is None else f"{figure[0]:.3f} pulses, {figure[1]:.3f} CZ per Clifford")
