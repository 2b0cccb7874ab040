"""The package's qutrit simulator against the Cirq qutrit device (the same
channels give the same outcome probabilities), and leakage RB on its exact
and sampled output against the channels' own figures."""

from __future__ import annotations

import numpy as np
import pytest

import qorvella_rb as rbw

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
        design = rbw.design_experiment(rbw.CliffordGroup(n), lengths, samples=1, seed=5, interleaved=interleaved)
        noise = rbw.QutritNoise(
            rbw.NoiseModel(p1=0.002, p2=0.01),
            rbw.LeakageChannel(*pulse),
            rbw.LeakageChannel(*gate),
            readout=tuple(tuple(r) for r in READOUT),
        )
        sim = rbw.QutritSimulator(n, noise, virtual_z=virtual_z)
        mine = sim.probabilities(design)
        circuits = qutrit_circuits(
            design.to_cirq(virtual_z=virtual_z),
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
    fit = rbw.fit_leakage(rbw.QutritSimulator(1, noise).results(design))
    l1, l2, f = truth(pulse_channel(leak0=0.003, leak1=0.003, seep=0.015, depol=0.002), 2)
    g = fit.per_gate(sum(v for k, v in group.gate_counts_per_clifford().items() if k != "I"))
    assert not fit.warnings
    # Exact data: the estimator's own bias only, inside twice its stated error
    # (measured: L1 +0.9, L2 +1.1, F -1.1 errors).
    for key, true in (("L1", l1), ("L2", l2), ("F", f)):
        assert abs(g[key] - true) < 2 * g[key + "_err"], (key, g[key], g[key + "_err"], true)
    assert g["L1_err"] < 0.1 * l1 and g["F_err"] < 1e-3
