"""The stated error of mirror RB's p against its seed-to-seed spread, at 3, 5
and 8 circuits per depth: for each seed, a new design and the package's
sampled simulation of it (1000 shots per circuit) on the 4-qubit depolarising
device of tests/package/mirror/test_mirror_aer.py (ECR in the device's
direction, a different error on every qubit and pair, density 1/2, depths
0 to 24), fitted by rbw.fit_mirror. Prints, per size, the spread of p over
the seeds over the mean stated error, the spread of z = (p - mean p) / p_err,
and how often p lies within 1 and 2 of its errors of the seeds' mean (the
table of docs/mirror.md).

usage: python benchmarks/mirror_spread.py [SEEDS]   (default 300; about 40 s)
"""

import sys

import numpy as np

import qorvella_rb as rbw

QUBITS = [4, 2, 0, 3]
PAIRS = [(4, 2), (0, 2), (0, 3)]  # the device's ECR directions
P1 = {4: 0.003, 2: 0.006, 0: 0.002, 3: 0.004}
P2 = {(4, 2): 0.03, (0, 2): 0.02, (0, 3): 0.04}
DEPTHS = [0, 2, 4, 8, 16, 24]
SIZES = (3, 5, 8)


def fit(seed, samples, shots=1000):
    design = rbw.design_mirror(
        QUBITS, DEPTHS, samples, seed, pairs=PAIRS, gate_set="ecr+sx", density=0.5, virtual_z=True
    )
    results = rbw.MirrorSimulator(design, rbw.MirrorNoise(P1, P2)).results(shots, seed + 1_000_003)
    return rbw.fit_mirror(design, results)


def row(samples, seeds):
    fits = [fit(seed, samples) for seed in range(seeds)]
    p = np.array([f.p for f in fits])
    err = np.array([f.p_err for f in fits])
    z = (p - p.mean()) / err
    return {
        "ratio": float(p.std(ddof=1) / err.mean()),
        "sd_z": float(z.std(ddof=1)),
        "within_1": float(np.mean(np.abs(z) <= 1)),
        "within_2": float(np.mean(np.abs(z) <= 2)),
        "mean_err": float(err.mean()),
    }


if __name__ == "__main__":
    seeds = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    print("| circuits per depth | spread / mean stated error | sd of z | within ±1σ / ±2σ | mean stated error |")
    print("|---|---|---|---|---|")
    for samples in SIZES:
        r = row(samples, seeds)
        print(
            f"| {samples} | {r['ratio']:.2f}x | {r['sd_z']:.2f} | {100 * r['within_1']:.0f}% / "
            f"{100 * r['within_2']:.0f}% | {r['mean_err']:.5f} |",
            flush=True,
        )
