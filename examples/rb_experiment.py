"""A seeded randomized-benchmarking experiment on one and on two qubits,
simulated under known depolarising errors: depth vs mean survival, the fitted
error per Clifford next to the one expected from the injected errors, an
interleaved CZ estimate, and a plot of the decays.

usage: python examples/rb_experiment.py [DATA_DIR]   (else $DATA_DIR, else data/)
Writes DATA_DIR/rb_decay.png.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no screen needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import qorvella_rb as rbw  # noqa: E402

SEED = 20251215
ONE_QUBIT = dict(lengths=[1, 2, 4, 8, 16, 32, 64, 128, 256], samples=30, noise=rbw.NoiseModel(p1=0.004))
TWO_QUBITS = dict(lengths=[1, 2, 4, 8, 16, 32, 64], samples=30, noise=rbw.NoiseModel(p1=0.002, p2=0.02))


def gate_summary(group):
    counts = group.gate_counts_per_clifford()
    total = group.gates_per_clifford()
    if group.num_qubits == 1:
        return f"{total:.4f} native gates per Clifford, of them {counts['I']:.4f} identity gates"
    single = sum(v for k, v in counts.items() if k not in ("I", "CZ"))
    return (f"{total:.4f} native gates per Clifford: {counts['CZ']:.4f} CZ, {single:.4f} single-qubit gates, "
            f"{counts['I']:.4f} identity")


def run(title, group, lengths, samples, noise, interleave=None):
    print(f"\n{title}: {group.order} Cliffords; {gate_summary(group)}")
    print(f"  noise: depolarising p1 = {noise.p1} after each single-qubit gate, p2 = {noise.p2} after each CZ")
    sim = rbw.Simulator(group.num_qubits, noise)
    design = rbw.design_experiment(group, lengths, samples, SEED)
    survivals = sim.survivals(design)
    depths, means = rbw.mean_survival(design, survivals)
    print(f"  {samples} seeded sequences per depth (seed {SEED})")
    print("  depth  mean survival")
    for m, s in zip(depths, means):
        print(f"  {m:5d}  {s:.5f}")
    fit = rbw.fit_decay([s.length for s in design.sequences], survivals, group.dimension)
    expected = rbw.expected_error_per_clifford(group, noise)
    how = "exact for this model" if group.num_qubits == 1 else "approximation, first order in p1 and p2"
    print(f"  fit A p^m + B: p = {fit.p:.6f} ± {fit.p_err:.6f}, A = {fit.A:.4f}, B = {fit.B:.4f}")
    print(f"  error per Clifford: fitted r = {fit.r:.6f} ± {fit.r_err:.6f}, "
          f"expected from the injected errors {expected:.6f} ({how})")
    curves = [(f"{title}: r = {fit.r:.2e} ± {fit.r_err:.1e} (expected {expected:.2e})", depths, means, fit)]
    if interleave is not None:
        idesign = rbw.design_experiment(group, lengths, samples, SEED, interleaved=interleave)
        isurv = sim.survivals(idesign)
        idepths, imeans = rbw.mean_survival(idesign, isurv)
        ifit = rbw.fit_decay([s.length for s in idesign.sequences], isurv, group.dimension)
        d = group.dimension
        r_gate = (d - 1) / d * (1 - ifit.p / fit.p)
        c = group.clifford_of_gate(interleave)
        f_gate = np.prod([rbw.gate_fidelity_parameters(group.num_qubits, noise)[n]
                          for n in group.decomposition_names(c)])
        injected = (d - 1) / d * (1 - f_gate)
        print(f"  interleaved {interleave} (Clifford {c} = {group.decomposition_names(c)}): p = {ifit.p:.6f} "
              f"± {ifit.p_err:.6f}; error of {interleave} = (d-1)/d (1 - p_int/p_ref) = {r_gate:.6f}, "
              f"injected {injected:.6f}")
        curves.append((f"interleaved {interleave}: r_{interleave} = {r_gate:.2e} (injected {injected:.2e})",
                       idepths, imeans, ifit))
    return curves


def plot(panels, path):
    fig, axes = plt.subplots(1, len(panels), figsize=(6 * len(panels), 4.5))
    for ax, curves in zip(np.atleast_1d(axes), panels):
        for label, depths, means, fit in curves:
            m = np.linspace(0, max(depths), 300)
            line, = ax.plot(m, fit.A * fit.p ** m + fit.B, lw=1.2)
            ax.plot(depths, means, "o", color=line.get_color(), label=label)
        ax.set_xlabel("sequence length m (Cliffords)")
        ax.set_ylabel("survival probability of |0…0⟩")
        ax.set_ylim(0, 1.02)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    fig.suptitle("Simulated randomized benchmarking, fits A·p^m + B")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("DATA_DIR", "data")
    one = rbw.CliffordGroup.load(1, os.path.join(data_dir, "rb22.dat"))
    panels = [run("one qubit", one, **ONE_QUBIT)]
    two = rbw.CliffordGroup.load(2, os.path.join(data_dir, "rb44.dat"))
    panels.append(run("two qubits", two, **TWO_QUBITS, interleave="CZ"))
    path = os.path.abspath(os.path.join(data_dir, "rb_decay.png"))
    plot(panels, path)
    print(f"\nplot of survival vs depth with the fitted curves: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
