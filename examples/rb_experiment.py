"""A seeded randomized-benchmarking experiment on one and on two qubits,
simulated under known errors (depolarising gate errors, state-preparation and
read-out errors, a finite number of shots), analysed as a lab would: the
error per Clifford, the interleaved CZ error with its bounds and the errors
per gate, each next to the value injected into the simulation.

usage: python examples/rb_experiment.py [DATA_DIR]   (else $DATA_DIR, else data/)
Writes DATA_DIR/rb_decay_1q.png, rb_decay_2q.png, rb_report_1q.json and rb_report_2q.json.
"""

import os
import sys

import qorvella_rb as rbw

SEED = 20251215
SHOTS = 1000
SPAM = {"prep": 0.01, "meas_0to1": 0.01, "meas_1to0": 0.03}
ONE_QUBIT = {"lengths": [1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024], "samples": 30}
TWO_QUBITS = {"lengths": [1, 2, 4, 8, 16, 32, 64], "samples": 30}
P1, P2 = 0.002, 0.02  # depolarising probability after each single-qubit pulse and after each CZ
# Played as a lab exports it: sx/x pulses between virtual rz, each Clifford on its own; the
# simulator, the expected values and the errors per gate all count those pulses.
VIRTUAL_Z = True


def measure(group, noise, lengths, samples, seed, interleaved=None):
    """Designs the experiment, 'runs' it on the simulator and returns its
    results (counts, and so survivals with their binomial standard errors)."""
    design = rbw.design_experiment(group, lengths, samples, seed, interleaved=interleaved, virtual_z=VIRTUAL_Z)
    # The results carry the design's facts (compile, gate set, group) for the report.
    return rbw.Simulator(group.num_qubits, noise).results(design, SHOTS, seed=seed + 1000)


def save(report, data_dir, name):
    png = os.path.abspath(os.path.join(data_dir, f"rb_decay_{name}.png"))
    report.plot(png)
    path = os.path.abspath(os.path.join(data_dir, f"rb_report_{name}.json"))
    report.save(path)
    print(f"  figure: {png}\n  report: {path}")


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("DATA_DIR", "data")
    one, two = rbw.CliffordGroup(1), rbw.CliffordGroup(2)  # built in process, no data file
    print(
        f"Simulated errors: depolarising p1 = {P1} after each single-qubit pulse, p2 = {P2} after each CZ; "
        f"preparation error {SPAM['prep']}, read-out flips {SPAM['meas_0to1']} (0 to 1) and "
        f"{SPAM['meas_1to0']} (1 to 0) per qubit; {SHOTS} shots per sequence."
    )

    # One-qubit RB on each qubit of the pair: the single-qubit gate errors.
    qubit_noise = rbw.NoiseModel(p1=P1, **SPAM)
    reports = [
        rbw.rb_report(measure(one, qubit_noise, **ONE_QUBIT, seed=SEED + 100 * (q + 1)), group=one, virtual_z=VIRTUAL_Z)
        for q in (0, 1)
    ]
    for q, report in enumerate(reports):
        print(f"\nqubit {q}, {report}")
        print(
            f"  injected: EPC {rbw.expected_error_per_clifford(one, qubit_noise, virtual_z=VIRTUAL_Z):.3e} "
            f"(exact for this model), EPG {P1 / 2:.3e} for every single-qubit pulse"
        )
    save(reports[0], data_dir, "1q")

    # Two-qubit RB, reference and with CZ interleaved, on the same random Cliffords.
    noise = rbw.NoiseModel(p1=P1, p2=P2, **SPAM)
    report = rbw.rb_report(
        measure(two, noise, **TWO_QUBITS, seed=SEED),
        measure(two, noise, **TWO_QUBITS, seed=SEED, interleaved="CZ"),
        group=two,
        single_qubit=(reports[0].gate_errors, reports[1].gate_errors),
        virtual_z=VIRTUAL_Z,
    )
    print(f"\n{report}")
    print(
        f"  injected: EPC {rbw.expected_error_per_clifford(two, noise, virtual_z=VIRTUAL_Z):.3e} "
        "(first order in p1 and p2), "
        f"CZ error {0.75 * P2:.3e}"
    )
    save(report, data_dir, "2q")
    return 0


if __name__ == "__main__":
    sys.exit(main())
