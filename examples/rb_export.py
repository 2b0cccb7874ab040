"""From design to the lab: a two-qubit interleaved-CZ RB experiment exported to
OpenQASM 3 and Qiskit (on device qubits 3 and 5), saved and loaded back.

usage: python examples/rb_export.py [DATA_DIR]   (else $DATA_DIR, else data/)
Writes DATA_DIR/rb_cz_design.json and DATA_DIR/rb_cz_qasm3/*.qasm.
"""

import os
import sys

import qorvella_rb as rbw

DEVICE_QUBITS = [3, 5]  # package qubit 0 plays on device qubit 3, qubit 1 on 5


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("DATA_DIR", "data")
    group = rbw.CliffordGroup(2)  # built in process, no data file
    # The compile and the device qubits are the design's, named once here.
    design = rbw.design_experiment(
        group, [1, 4, 16, 64], samples=5, seed=2026, interleaved="CZ", virtual_z=True, qubits=DEVICE_QUBITS
    )
    print(f"interleaved-CZ design: {len(design.sequences)} sequences, CZ is Clifford {design.interleaved}")

    first = design.sequences[0]
    print("sequence 0 as played (first played first, recovery last), one name per qubit:")
    print("   ", " ".join(f"({', '.join(names)})" for names in design.played_names(first)))

    programs = design.to_openqasm3()
    out = os.path.join(data_dir, "rb_cz_qasm3")
    os.makedirs(out, exist_ok=True)
    for s, text in zip(design.sequences, programs):
        rbw.save_text(os.path.join(out, f"m{s.length}_s{s.sample}.qasm"), text)
    print(f"OpenQASM 3 (virtual Z): {len(programs)} programs in {out}; the first:")
    print("    " + programs[0].rstrip().replace("\n", "\n    "))

    try:
        import qiskit  # noqa: F401
    except ImportError:
        print("Qiskit export skipped: qiskit is not installed (pip install 'qorvella[qiskit]')")
    else:
        circuits = design.to_qiskit()
        longest = circuits[-1]
        print(f"Qiskit: {len(circuits)} circuits; {longest.name}: {dict(longest.count_ops())}")

    path = os.path.join(data_dir, "rb_cz_design.json")
    design.save(path)
    again = rbw.RBDesign.load(path, group)
    print(f"saved to {path} and loaded back: {'equal' if again == design else 'DIFFERENT'}")
    if again != design:
        sys.exit(1)


if __name__ == "__main__":
    main()
