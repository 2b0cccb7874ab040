"""The package's qutrit simulator against the Cirq qutrit device (the same
channels give the same outcome probabilities), and leakage RB on its exact
and sampled output against the channels' own figures."""

from __future__ import annotations

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb.leakage.analysis import corrected_probabilities

cirq = pytest.importorskip("cirq")
from qutrit_device import outcome_probabilities, pulse_channel, qutrit_circuits, truth  # noqa: E402

READOUT = np.array([[0.97, 0.02, 0.01], [0.04, 0.93, 0.03], [0.02, 0.10, 0.88]])
PAULIS = [np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1, -1])]


def _pair_channel(leak0: float, leak1: float, seep: float, p2: float) -> list[np.ndarray]:
    """Each qutrit's leakage and seepage, then the four computational states
    depolarised with probability p2, as Kraus operators on nine levels."""
    one = pulse_channel(leak0=leak0, leak1=leak1, seep=seep, depol=0.0)
    comp = [0, 1, 3, 4]
    kraus = []
    for a in range(4):
        for b in range(4):
            k = np.zeros((9, 9), complex)
            k[np.ix_(comp, comp)] = np.kron(PAULIS[a], PAULIS[b]) * np.sqrt(p2 / 16 if a or b else 1 - 15 * p2 / 16)
            if not (a or b):
                k[[2, 5, 6, 7, 8], [2, 5, 6, 7, 8]] = 1.0
            kraus.append(k)
    return [d @ np.kron(x, y) for x in one for y in one for d in kraus]


@pytest.mark.parametrize("virtual_z, lengths", [(False, [1, 3]), pytest.param(True, [1, 4, 9], marks=pytest.mark.slow)])
def test_the_same_channels_give_the_cirq_device_probabilities(virtual_z: bool, lengths: list[int]) -> None:
    pulse, gate = (0.001, 0.003, 0.01), (0.004, 0.005, 0.02)
    for n, interleaved in ((1, None), (2, None), (2, "CZ")):
        design = rbw.design_experiment(
            rbw.CliffordGroup(n), lengths, samples=1, seed=5, interleaved=interleaved, virtual_z=virtual_z
        )
        noise = rbw.QutritNoise(
            rbw.NoiseModel(p1=0.002, p2=0.01),
            rbw.LeakageChannel(*pulse),
            rbw.LeakageChannel(*gate),
            readout=tuple(tuple(r) for r in READOUT),
        )
        sim = rbw.QutritSimulator(n, noise, virtual_z=virtual_z)
        mine = sim.probabilities(design)
        circuits = qutrit_circuits(
            design.to_cirq(),
            pulse_channel(leak0=pulse[0], leak1=pulse[1], seep=pulse[2], depol=0.002),
            _pair_channel(*gate, 0.01),
        )
        theirs = outcome_probabilities(circuits, n, readout=[READOUT] * n)
        assert mine.shape == (len(design.sequences), 3**n)
        np.testing.assert_allclose(mine, theirs, atol=1e-10, rtol=0)
        assert np.all(mine[:, 2] > 0)  # leakage reached the read-out


def test_fit_of_its_exact_output_recovers_the_pulse_channel() -> None:
    group = rbw.CliffordGroup(1)
    design = rbw.design_experiment(group, [1, 5, 15, 30, 60, 100, 150], samples=5, seed=3)
    noise = rbw.QutritNoise(rbw.NoiseModel(p1=0.002), rbw.LeakageChannel(0.003, 0.003, 0.015))
    sim = rbw.QutritSimulator(1, noise)
    fit = rbw.fit_leakage(sim.results(design))
    expected = sim.expected()  # per Clifford, the channel's own
    for key in ("L1", "L2", "F"):
        assert abs(getattr(fit, key) - getattr(expected, key)) < 2 * getattr(fit, key + "_err"), key
    l1, l2, f = truth(pulse_channel(leak0=0.003, leak1=0.003, seep=0.015, depol=0.002), 2)
    g = fit.per_gate(sum(v for k, v in group.gate_counts_per_clifford().items() if k != "I"))
    assert not fit.warnings
    # Exact data: the estimator's own bias only, inside twice its stated error
    # (measured: L1 +0.9, L2 +1.1, F -1.1 errors).
    for key, true in (("L1", l1), ("L2", l2), ("F", f)):
        assert abs(g[key] - true) < 2 * g[key + "_err"], (key, g[key], g[key + "_err"], true)
    assert g["L1_err"] < 0.1 * l1 and g["F_err"] < 1e-3


# The two-qubit device: (leak, seep) after each pulse and after each CZ, on each qubit alike.
PAIR_PULSE, PAIR_CZ = (0.0005, 0.004), (0.003, 0.02)


def _pair_noise(*, readout: bool) -> rbw.QutritNoise:
    return rbw.QutritNoise(
        rbw.NoiseModel(p1=0.001, p2=0.01),
        rbw.LeakageChannel(PAIR_PULSE[0], PAIR_PULSE[0], PAIR_PULSE[1]),
        rbw.LeakageChannel(PAIR_CZ[0], PAIR_CZ[0], PAIR_CZ[1]),
        **({"readout": tuple(tuple(r) for r in READOUT)} if readout else {}),
    )


def _leak_chains(pulse: tuple[float, float], cz: tuple[float, float]) -> np.ndarray:
    """The pair's leak pattern (each qutrit computational or leaked, qubit 0
    the more significant) after one Clifford, averaged over the group: a
    Markov matrix, exact when leakage does not depend on the state (leak0 =
    leak1), since the gates then never move population between the patterns."""
    from qorvella_rb.circuits.clifford_compile import PULSES, element_table

    def step(leak: float, seep: float) -> np.ndarray:
        return np.array([[1 - leak, seep], [leak, 1 - seep]])  # columns: from computational, from leaked

    table = element_table(2, False)
    total = np.zeros((4, 4))
    for i in range(len(table)):
        per = [np.eye(2), np.eye(2)]
        for op in table.unit(i).ops:
            if op.name in PULSES:
                per[op.qubits[0]] = step(*pulse) @ per[op.qubits[0]]
            elif op.name == "cz":
                per = [step(*cz) @ p for p in per]
        total += np.kron(per[0], per[1])
    return total / len(table)


def test_two_qubits_from_sampled_shots_with_read_out_error() -> None:
    pulse, cz = PAIR_PULSE, PAIR_CZ
    noise = _pair_noise(readout=True)
    design = rbw.design_experiment(rbw.CliffordGroup(2), [1, 3, 6, 10, 16, 25, 40, 60, 90], samples=5, seed=105)
    sim = rbw.QutritSimulator(2, noise)
    results = sim.sampled(design, 1000, 5)
    fit = rbw.fit_leakage(results, readout=[READOUT, READOUT])
    chain = _leak_chains(pulse, cz)
    # Per Clifford, over all 11520 Cliffords' channels: L1 leaves |cc>, L2 the
    # seepage of a singly leaked pair back to it (a decay's, to first order).
    truth = sim.expected()
    l1, l2, f = truth.L1, truth.L2_single, truth.F
    assert l1 == pytest.approx(1 - chain[0, 0], rel=1e-9) and l2 == pytest.approx(chain[0, 1:3].mean(), rel=1e-9)
    # Over 30 designs and shot seeds the z-scores' sd was L1 1.04, L2 1.10,
    # F 0.71 (the stated errors fit the spread; F's a little wide).
    for name, true in (("L1", l1), ("L2", l2), ("F", f)):
        value, error = getattr(fit, name), getattr(fit, name + "_err")
        assert abs(value - true) < 3 * error, (name, value, error, true)
    assert fit.L1_err < 0.1 * l1 and fit.L2_err < 0.15 * l2

    # Each qubit's own population: its own two-state chain.
    for q, own in enumerate(rbw.fit_qubit_leakage(results, readout=[READOUT, READOUT])):
        # Axes (to 0, to 1, from 0, from 1): the other's pattern summed after, any before.
        t = chain.reshape(2, 2, 2, 2)
        step = t.sum(axis=1)[:, :, 0] if q == 0 else t.sum(axis=0)[:, 0, :]
        assert own.qubit == q and not own.warnings
        assert abs(own.L1 - step[1, 0]) < 3 * own.L1_err and abs(own.L2 - step[0, 1]) < 3 * own.L2_err
        assert own.L1 + own.L2 == pytest.approx(1 - own.lambda1)


def test_per_qubit_cz_and_pulse_leakage_from_reference_and_interleaved() -> None:
    pulse, cz = PAIR_PULSE, PAIR_CZ
    noise = _pair_noise(readout=False)
    group, sim = rbw.CliffordGroup(2), rbw.QutritSimulator(2, noise)
    lengths = [1, 3, 6, 10, 16, 25, 40, 60, 90]
    ref, inter = (
        rbw.fit_qubit_leakage(sim.results(rbw.design_experiment(group, lengths, 8, 7, interleaved=g)))
        for g in (None, "CZ")
    )
    counts = group.gate_counts_per_clifford()
    for gate, r in zip(rbw.interleaved_qubit_leakage(ref, inter), ref):
        assert abs(gate.L1 - cz[0]) < 3 * gate.L1_err and abs(gate.L2 - cz[1]) < 3 * gate.L2_err
        # The pulses' share of the qubit's leakage per Clifford, split by the counts played.
        pulses = sum(n for name, n in counts.items() if " " in name and name.split(" ")[gate.qubit] != "I")
        per_pulse = (r.L1 - counts["CZ"] * gate.L1) / pulses
        error = np.hypot(r.L1_err, counts["CZ"] * gate.L1_err) / pulses
        assert abs(per_pulse - pulse[0]) < 3 * error and error < 0.5 * pulse[0]


def test_preparation_and_the_default_read_out() -> None:
    design = rbw.design_experiment(rbw.CliffordGroup(2), [2, 5], samples=1, seed=1)
    # Noiseless sequences return the prepared state: |1> on a qubit with probability prep.
    p = rbw.QutritSimulator(2, rbw.QutritNoise(rbw.NoiseModel(prep=0.1))).probabilities(design)
    np.testing.assert_allclose(p[:, [0, 1, 3, 4]], [[0.81, 0.09, 0.09, 0.01]] * 2, atol=1e-12)
    # The NoiseModel's flips are the read-out unless one is given; |2> reads 2.
    flips = rbw.QutritNoise(rbw.NoiseModel(meas_0to1=0.05, meas_1to0=0.1))
    np.testing.assert_allclose(flips.assignment(), [[0.95, 0.05, 0], [0.1, 0.9, 0], [0, 0, 1]])
    with pytest.raises(ValueError, match="read-out once"):
        rbw.QutritNoise(rbw.NoiseModel(meas_0to1=0.05), readout=tuple(tuple(r) for r in READOUT))


def test_a_corrected_read_out_keeps_each_fraction_its_shots_error() -> None:
    # At short lengths and 300 shots some sequence sees no shot leak: its corrected
    # P_C is 1, and a binomial error taken at 1 itself (near zero) swamped the fit.
    noise = rbw.QutritNoise(
        rbw.NoiseModel(p1=0.002, meas_0to1=0.01, meas_1to0=0.03), rbw.LeakageChannel(0.001, 0.001, 0.01)
    )
    sim = rbw.QutritSimulator(1, noise)
    design = rbw.design_experiment(rbw.CliffordGroup(1), [1, 5, 15, 30, 60, 100, 150, 250], samples=30, seed=3)
    results = sim.sampled(design, 300, 1)
    assert max(results.computational()[0]) == 1.0
    truth = sim.expected()
    ro = [noise.assignment()]
    for fit, plain in (
        (rbw.fit_leakage(results, readout=ro), rbw.fit_leakage(results)),
        (rbw.fit_qubit_leakage(results, readout=ro)[0], rbw.fit_qubit_leakage(results)[0]),
    ):
        assert not fit.warnings and abs(fit.L1 - truth.L1) < 3 * fit.L1_err, (fit.L1, fit.L1_err, truth.L1)
        # Flips within the subspace leave P_C as it was: the uncorrected fit (to the search's tolerance).
        assert fit.L1 == pytest.approx(plain.L1, rel=1e-3) and fit.L1_err == pytest.approx(plain.L1_err, rel=1e-3)


def test_few_shots_leave_the_figures_and_their_errors_right() -> None:
    # Weights from each sequence's own fraction follow its value (fewer leaked shots,
    # smaller error, more weight) and biased L1 low: mean z -1.24 over 300 experiments
    # at 3 sequences and 100 shots; from its length's mean fraction -0.47, from the
    # fitted curve -0.25. F from P0's three terms with lambda1 held had sd of z 2.8.
    noise = rbw.QutritNoise(
        rbw.NoiseModel(p1=0.002, meas_0to1=0.01, meas_1to0=0.03), rbw.LeakageChannel(0.001, 0.001, 0.01)
    )
    sim = rbw.QutritSimulator(1, noise)
    truth = sim.expected()
    z = []
    for seed in range(40):
        design = rbw.design_experiment(rbw.CliffordGroup(1), [1, 5, 15, 30, 60, 100, 150, 250], 3, seed)
        fit = rbw.fit_leakage(sim.sampled(design, 100, seed + 1000), readout=[noise.assignment()])
        z.append([(fit.L1 - truth.L1) / fit.L1_err, (fit.F - truth.F) / fit.F_err])
    mean, sd = np.mean(z, axis=0), np.std(z, axis=0)
    assert -0.6 < mean[0] < 0.3 and abs(mean[1]) < 0.5 and np.all((0.7 < sd) & (sd < 1.4)), (mean, sd)


def test_a_survival_whose_slow_decay_looks_linear_still_gives_f() -> None:
    # One of the coverage harness's experiments (3 sequences, 300 shots): P0's
    # three-term fit with lambda1 held put lambda2 at the edge, 1 - 1e-6, a constant
    # and a line in place of the decay, and F 0.9992 +- 0.0002 for 0.99635 (14.8
    # errors off). P0 - P_C/d has one decay and no lambda1 term to trade against.
    noise = rbw.QutritNoise(
        rbw.NoiseModel(p1=0.002, prep=0.01, meas_0to1=0.01, meas_1to0=0.03), rbw.LeakageChannel(0.001, 0.001, 0.01)
    )
    sim = rbw.QutritSimulator(1, noise)
    design = rbw.design_experiment(rbw.CliffordGroup(1), [1, 5, 15, 30, 60, 100, 150, 250], 3, 98024351)
    fit = rbw.fit_leakage(sim.sampled(design, 300, 98024351 ^ 0x5EED), readout=[noise.assignment()])
    truth = sim.expected().F
    assert not fit.warnings and fit.lambda2 < 0.999 and abs(fit.F - truth) < 2 * fit.F_err, (fit.F, fit.F_err)
    low, high = fit.F_interval(0.95)
    assert low < truth < high and fit.F_dof > 10


def test_two_qubits_pair_rates_come_from_each_qubits_own_decay() -> None:
    # Exact probabilities, 8 sequences per length. P_C of two qutrits that leak
    # apart is the product of their own two-state decays; one exponential
    # A + B lambda1^m put L2 12 % low (0.0353 for 0.0404).
    noise = _pair_noise(readout=True)
    sim = rbw.QutritSimulator(2, noise)
    design = rbw.design_experiment(rbw.CliffordGroup(2), [1, 3, 6, 10, 16, 25, 40, 60, 90], samples=8, seed=7)
    results = sim.results(design)
    fit = rbw.fit_leakage(results, readout=[READOUT, READOUT])
    own = rbw.fit_qubit_leakage(results, readout=[READOUT, READOUT])
    truth = sim.expected()
    assert fit.L1 == pytest.approx(1 - (1 - own[0].L1) * (1 - own[1].L1), rel=1e-12)
    assert fit.L2 == pytest.approx((own[0].L2 * (1 - own[1].L1) + own[1].L2 * (1 - own[0].L1)) / 2, rel=1e-12)
    for value, error, true in ((fit.L1, fit.L1_err, truth.L1), (fit.L2, fit.L2_err, truth.L2_single)):
        assert abs(value - true) < 3 * error and error < 0.05 * true, (value, error, true)
    assert truth.L2_single - fit.A * (1 - fit.lambda1) > 4 * fit.L2_err  # the single exponential's seepage
    # The plotted curve is that product: it follows P_C's means at every length (8 sequences scatter by 0.005).
    corrected = corrected_probabilities(results, [READOUT, READOUT]).computational()[0]
    m = results.lengths
    means = np.array([corrected[m == length].mean() for length in np.unique(m)])
    np.testing.assert_allclose(fit.population_model(np.unique(m)), means, atol=0.01)
