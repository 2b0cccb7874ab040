"""Gate-set figures for bench.py: per set, the average two-qubit gates, pulses
and virtual rz per Clifford over the group and over random RB sequences;
the same sample of Cliffords transpiled one by one by Qiskit into the set's
basis (as Qiskit Experiments compiles each Clifford alone); each set's build
and batch time against the default set's, measured side by side.

Run alone: python benchmarks/gate_sets.py [samples]
"""

from __future__ import annotations

import sys
import time

import numpy as np

import qorvella_rb
from qorvella_rb import _compact
from qorvella_rb.cliffords.gate_sets import gate_set_names

# The device families compared with Qiskit: (single-qubit family, Qiskit basis of its single-qubit gates).
QISKIT_FAMILIES = {"sx": ["sx", "x", "rz"], "any": ["u", "rz"]}
DIRECTED = ("cx", "ecr")
SAMPLES = 60
RUNS = 5


def role_averages(group, lists):
    """(two-qubit, pulses, virtual) per Clifford: over the group, and over the
    sequences and recoveries of `lists` (recoveries counted as Cliffords)."""
    roles = np.array(
        [("two_qubit", "pulse", "virtual").index(g.role) if g.role != "identity" else 3 for g in group.gates]
    )
    over_group = group.role_counts_per_clifford()
    batch = group.sequences_and_recoveries(lists)
    played = np.bincount(roles[np.concatenate([batch.gates, batch.recovery])], minlength=4)
    cliffords = lists.size + len(lists)
    return (
        tuple(over_group[r] for r in ("two_qubit", "pulse", "virtual")),
        tuple(played[:3] / cliffords),
    )


def qiskit_counts(matrices, two_qubit, one_qubit_basis, level):
    """Average (two-qubit gates, pulses) per Clifford of each matrix transpiled
    alone. Package qubit 0 (a matrix's more significant bit) is Qiskit's qubit
    1, so a directed gate acting from package qubit 0 to 1 is Qiskit's 1 -> 0."""
    import qiskit
    from qiskit.quantum_info import Clifford, Operator

    coupling = [[1, 0]] if two_qubit in DIRECTED else None
    two = pulses = 0
    for m in matrices:
        qc = Clifford.from_operator(Operator(m)).to_circuit()
        out = qiskit.transpile(
            qc,
            basis_gates=[two_qubit, *one_qubit_basis],
            coupling_map=coupling,
            initial_layout=[0, 1] if coupling else None,
            optimization_level=level,
            seed_transpiler=7,
        )
        for inst in out.data:
            name = inst.operation.name
            if name == two_qubit:
                two += 1
            elif name == "u" and abs(float(inst.operation.params[0])) < 1e-9:
                pass  # a Z rotation written as u
            elif name in ("sx", "x", "u"):
                pulses += 1
    return two / len(matrices), pulses / len(matrices)


def best_of_alternating(*fns, runs=RUNS):
    best = [float("inf")] * len(fns)
    for _ in range(runs):
        for k, fn in enumerate(fns):
            start = time.perf_counter()
            fn()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def gate_set_figures(samples=SAMPLES):
    """Rows of (figure, measured, target, met)."""
    rows = []
    rng = np.random.default_rng(10085)
    lists = rng.integers(0, 11520, size=(100, 100), dtype=np.int32)
    lists1 = rng.integers(0, 24, size=(100, 100), dtype=np.int32)
    sample = rng.choice(11520, size=samples, replace=False)

    for n in (1, 2):
        for name in gate_set_names(n):
            g = qorvella_rb.CliffordGroup(n, gate_set=name)
            (t, p, v), (st, sp, sv) = role_averages(g, lists if n == 2 else lists1)
            minimal = "" if g.gate_set not in ("xy", "cz+xy") else " (default: the data files')"
            measured = f"2q {t:.3f}, pulses {p:.3f}, rz {v:.3f}; RB sequences {st:.3f} / {sp:.3f} / {sv:.3f}"
            if n == 2 and name.split("+")[0] in ("cz", "cx", "ecr"):
                rows.append((f"gate set {name}{minimal}: per Clifford", measured, "2q = 1.5", t == 1.5))
            else:
                rows.append((f"gate set {name}{minimal}: per Clifford", measured, "-", True))

    # How far the default sets are from minimal in pulses.
    for n, default in ((1, "xy"), (2, "cz+xy")):
        base = _compact.CompactGroup22() if n == 1 else _compact.CompactGroup44()
        make = _compact.GateSetDecompositions22 if n == 1 else _compact.GateSetDecompositions44
        own = make(base, _compact.GateSet(n, default)).costs.mean(axis=0)
        least = make(base, _compact.GateSet(n, default), minimal=True).costs.mean(axis=0)
        rows.append(
            (
                f"  default {default}: pulses per Clifford, data files' vs minimal",
                f"{own[1]:.3f} vs {least[1]:.3f} (+{own[1] / least[1] - 1:.1%})",
                "-",
                True,
            )
        )

    # Ours against Qiskit's transpiler on the same sample, each Clifford alone.
    try:
        import qiskit  # noqa: F401
    except ImportError:
        rows.append(("gate sets vs Qiskit transpiler", "qiskit not installed", "-", True))
    else:
        for family, basis in QISKIT_FAMILIES.items():
            for two in ("cz", "cx", "ecr", "iswap", "rzz", "rxx"):
                g = qorvella_rb.CliffordGroup(2, gate_set=f"{two}+{family}")
                roles = [x.role for x in g.gates]
                ours_two = np.mean([sum(roles[k] == "two_qubit" for k in g.decomposition(int(i))) for i in sample])
                ours_pulses = np.mean([sum(roles[k] == "pulse" for k in g.decomposition(int(i))) for i in sample])
                for level in (1, 3):
                    q_two, q_pulses = qiskit_counts(g.matrices[sample], two, basis, level)
                    met = ours_two <= q_two and ours_pulses <= q_pulses
                    rows.append(
                        (
                            f"  {two}+{family} vs Qiskit level {level} ({samples} Cliffords, each alone): 2q, pulses",
                            f"{ours_two:.2f}/{q_two:.2f} = {ours_two / q_two:.2f}x, "
                            f"{ours_pulses:.2f}/{q_pulses:.2f} = {ours_pulses / q_pulses:.2f}x",
                            "<= 1x",
                            met,
                        )
                    )

    # Build and batch time of each set against the default's, side by side.
    base = _compact.CompactGroup44()
    work = rng.integers(0, 11520, size=(1000, 300), dtype=np.int32)
    default_batch = lambda: base.sequences_and_recoveries(work)  # noqa: E731
    for name in gate_set_names(2)[1:]:
        native = _compact.GateSet(2, name)
        built, in_set = best_of_alternating(
            lambda: _compact.CompactGroup44(), lambda native=native: _compact.GateSetDecompositions44(base, native)
        )
        ratio = (built + in_set) / built
        rows.append(
            (
                f"  build of CliffordGroup(2, gate_set={name!r}) vs the default's",
                f"({built:.3f} + {in_set:.3f}) s / {built:.3f} s = {ratio:.2f}x",
                "<= 1.2x",
                ratio <= 1.2,
            )
        )
        d = _compact.GateSetDecompositions44(base, native)
        ours, default = best_of_alternating(lambda d=d: d.sequences_and_recoveries(work), default_batch)
        rows.append(
            (
                f"  batch sequences_and_recoveries 1000 x 300 in {name} vs the default set",
                f"{ours / default:.2f}x",
                "<= 1.2x",
                ours / default <= 1.2,
            )
        )
    return rows


if __name__ == "__main__":
    for figure, measured, target, met in gate_set_figures(int(sys.argv[1]) if len(sys.argv) > 1 else SAMPLES):
        print(f"{figure:<90}  {measured:<60}  {target:<10}  {'met' if met else 'MISSED'}")
