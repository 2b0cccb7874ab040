"""The circuits layer against its targets, each measured side by side with
what it is compared with, in one run: what a two-qubit Clifford plays (pulses
per Clifford, each Clifford on its own), OpenQASM 3 and 2 text per Clifford,
Qiskit circuits against Qiskit Experiments' device-ready circuits
(StandardRB with a backend in rz, sx, x, cz: its transpiled circuits) on the
same lengths and samples, Cirq circuits against building the same circuits
gate by gate, and the exact simulation per Clifford.

usage: python benchmarks/exports.py        (prints the rows; bench.py takes them in its table)
"""

import time

import qorvella_rb as rbw

LENGTHS, SAMPLES, SEED = [1, 10, 100, 1000], 8, 20261216
RUNS = 3


def side_by_side(*fns, runs=RUNS, clock=time.perf_counter):
    """Best seconds of each function, taking turns in every round."""
    best = [None] * len(fns)
    for _ in range(runs):
        for k, fn in enumerate(fns):
            start = clock()
            fn()
            elapsed = clock() - start
            best[k] = elapsed if best[k] is None else min(best[k], elapsed)
    return best


def taking_turns(ours, theirs, *, each, runs, clock=time.perf_counter):
    """Best seconds of ours and theirs, taking turns: in every round ours runs
    `each` times (it takes milliseconds, so one preempted run would decide its
    figure on a busy machine), theirs once (it takes a second)."""
    best = [float("inf"), float("inf")]
    for _ in range(runs):
        for k, (fn, times) in enumerate(((ours, each), (theirs, 1))):
            for _ in range(times):
                start = clock()
                fn()
                best[k] = min(best[k], clock() - start)
    return best


def wall_and_cpu(fn):
    """Best wall and best CPU seconds of fn: on a busy shared machine the wall
    time counts the waits for a core, the process's CPU time does not."""
    (wall,) = side_by_side(fn)
    (cpu,) = side_by_side(fn, clock=time.process_time)
    return wall, cpu


def cliffords_of(design):
    """Cliffords played in all circuits: each sequence's Cliffords and its recovery."""
    return sum(len(s.cliffords) + 1 for s in design.sequences)


def pulse_rows(row):
    for num_qubits in (1, 2):
        group = rbw.CliffordGroup(num_qubits)
        counts = group.gate_counts_per_clifford(virtual_z=True)
        single = sum(n for name, n in counts.items() if name != "cz")
        design = rbw.design_experiment(group, [100], 4, SEED, virtual_z=True)
        played = sum(rbw.pulse_count(p.operations) for p in design.programs(virtual_z=True))
        row(
            f"virtual_z, {num_qubits} qubit(s): single-qubit pulses per Clifford (group average; "
            f"a 4 x 100 design as exported)",
            f"{single:.3f} ({played / cliffords_of(design):.3f}), cz {counts.get('cz', 0.0):.3f}",
            "-",
            True,
        )
        listed = group.gate_counts_per_clifford()
        row(
            f"  listed gates, {num_qubits} qubit(s): single-qubit gates per Clifford",
            f"{sum(n for name, n in listed.items() if name not in ('I', 'CZ')):.3f}",
            "-",
            True,
        )


def qiskit_experiments_circuits(lengths, samples, seed):
    """Qiskit Experiments' device-ready two-qubit RB circuits (None without it)."""
    try:
        from qiskit.providers.fake_provider import GenericBackendV2
        from qiskit_experiments.library import StandardRB
    except ImportError:
        return None
    backend = GenericBackendV2(num_qubits=2, basis_gates=["rz", "sx", "x", "cz"], seed=1)

    def run():
        exp = StandardRB((0, 1), lengths, num_samples=samples, seed=seed, backend=backend)
        return exp._transpiled_circuits()

    return run


def export_rows(row):
    group = rbw.CliffordGroup(2)
    design = rbw.design_experiment(group, LENGTHS, SAMPLES, SEED, virtual_z=True)
    n = cliffords_of(design)
    design.to_openqasm3(virtual_z=True)  # the compile table, once per process
    for version, export in ((3, design.to_openqasm3), (2, design.to_openqasm2)):
        wall, cpu = wall_and_cpu(lambda export=export: export([3, 1], virtual_z=True))
        us = wall * 1e6 / n
        row(
            f"OpenQASM {version} text, virtual_z, per two-qubit Clifford ({n} Cliffords)",
            f"{us:.2f} us (CPU time {cpu * 1e6 / n:.2f} us)",
            "<= 2 us",
            us <= 2,
        )

    theirs = qiskit_experiments_circuits(LENGTHS, SAMPLES, SEED)
    if theirs is None:
        row(
            "Qiskit circuits vs Qiskit Experiments' device-ready circuits",
            "qiskit-experiments not installed",
            "-",
            True,
        )
    else:
        ours_s, theirs_s = taking_turns(lambda: design.to_qiskit([0, 1], virtual_z=True), theirs, each=3, runs=2)
        ratio = theirs_s / ours_s
        row(
            f"Qiskit circuits, virtual_z, vs Qiskit Experiments StandardRB(backend in rz/sx/x/cz) transpiled "
            f"({len(LENGTHS)} lengths to {max(LENGTHS)}, {SAMPLES} samples)",
            f"{ours_s * 1e6 / n:.2f} us vs {theirs_s * 1e6 / n:.1f} us per Clifford = {ratio:.1f}x faster",
            ">= 20x",
            ratio >= 20,
        )

    import cirq

    circuits = design.to_cirq(virtual_z=True)

    def gate_by_gate():
        for c in circuits:
            built = cirq.Circuit()
            for op in c.all_operations():
                built.append(op)

    ours_s, theirs_s = side_by_side(lambda: design.to_cirq(virtual_z=True), gate_by_gate, runs=2)
    ratio = theirs_s / ours_s
    row(
        "Cirq circuits, virtual_z, vs appending the same operations one by one",
        f"{ours_s * 1e6 / n:.2f} us vs {theirs_s * 1e6 / n:.1f} us per Clifford = {ratio:.1f}x faster",
        ">= 10x",
        ratio >= 10,
    )

    for virtual_z in (False, True):
        # The compile is the design's: the same sequences, designed with each.
        compiled = rbw.design_experiment(group, LENGTHS, SAMPLES, SEED, virtual_z=virtual_z)
        noise = rbw.NoiseModel(p1=0.001, p2=0.01, prep=0.01, meas_0to1=0.01, meas_1to0=0.02)
        warm = rbw.Simulator(2, noise)
        warm.survivals(compiled)  # every Clifford's channel, once per simulator
        warm_s, warm_cpu = wall_and_cpu(lambda warm=warm, compiled=compiled: warm.survivals(compiled))
        fresh_s, fresh_cpu = wall_and_cpu(
            lambda noise=noise, compiled=compiled: rbw.Simulator(2, noise).survivals(compiled)
        )
        us = warm_s * 1e6 / n
        row(
            f"Simulator(2, virtual_z={virtual_z}).survivals, per Clifford (a fresh simulator: its channels first)",
            f"{us:.2f} us, CPU {warm_cpu * 1e6 / n:.2f} us (fresh: {fresh_s * 1e6 / n:.2f} us, "
            f"CPU {fresh_cpu * 1e6 / n:.2f} us)",
            "<= 1 us",
            us <= 1,
        )


if __name__ == "__main__":

    def show(figure, measured, target, met):
        print(f"{figure}: {measured}  [{target}{'' if target == '-' else ', met' if met else ', MISSED'}]")

    pulse_rows(show)
    export_rows(show)
