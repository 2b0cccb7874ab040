"""Leakage RB against a qutrit device the package did not write (Cirq's
density-matrix simulator, three levels per qubit, Kraus channels of known
leakage, seepage and subspace fidelity; see qutrit_device.py)."""

from __future__ import annotations

import numpy as np
import pytest

import qorvella_rb as rbw

cirq = pytest.importorskip("cirq")
from qutrit_device import outcome_probabilities, pulse_channel, qutrit_circuits, truth  # noqa: E402

# Each qubit's assignment matrix: row = level prepared, column = level read.
READOUT = np.array([[0.97, 0.02, 0.01], [0.04, 0.93, 0.03], [0.02, 0.10, 0.88]])


def _within(measured: float, error: float, true: float, sigmas: float = 3.0) -> None:
    assert abs(measured - true) <= sigmas * error, (measured, error, true)


def _pulses_per_clifford(group: rbw.CliffordGroup) -> float:
    return sum(n for name, n in group.gate_counts_per_clifford().items() if name != "I")


@pytest.mark.slow
def test_one_qubit_against_the_channels() -> None:
    group = rbw.CliffordGroup(1)
    design = rbw.design_experiment(group, [1, 5, 15, 30, 60, 100, 150], samples=5, seed=3)
    pulse = pulse_channel(leak0=0.003, leak1=0.003, seep=0.015, depol=0.002)
    l1, l2, f = truth(pulse, 2)
    exact = outcome_probabilities(qutrit_circuits(design.to_cirq(), pulse, None), 1)
    n = _pulses_per_clifford(group)

    # Exact probabilities: the estimator itself, per gate against the pulse's channel.
    fit = rbw.fit_leakage(rbw.LeakageResults.from_probabilities(1, design.sequence_lengths, exact))
    assert not fit.warnings and not fit.extra_term
    g = fit.per_gate(n)
    _within(g["L1"], g["L1_err"], l1)
    _within(g["L2"], g["L2_err"], l2)
    _within(g["F"], g["F_err"], f)
    assert g["L1_err"] < 0.1 * l1 and g["L2_err"] < 0.1 * l2  # errors small enough to mean something

    # Read-out error and 2000 shots, as count dictionaries: the read-out's
    # assignment matrix undone, the errors now the shots' too.
    rng = np.random.default_rng(11)
    read = exact @ READOUT
    counts = [dict(zip("012", rng.multinomial(2000, p / p.sum()).tolist())) for p in read]
    measured = rbw.leakage_results(design, counts)
    fit_r = rbw.fit_leakage(measured, readout=[READOUT])
    g = fit_r.per_gate(n)
    _within(g["L1"], g["L1_err"], l1)
    _within(g["L2"], g["L2_err"], l2)
    _within(g["F"], g["F_err"], f)
    # On exact probabilities, undoing the read-out gives the read-out-free figures.
    undone = rbw.fit_leakage(rbw.LeakageResults.from_probabilities(1, design.sequence_lengths, read), readout=[READOUT])
    assert undone.L1 == pytest.approx(fit.L1, rel=1e-6) and undone.F == pytest.approx(fit.F, rel=1e-9)

    # The standard RB figure on the same runs (|2> read as 1, survival P0)
    # misses the fidelity that leakage hides: its error per Clifford is low.
    std = rbw.fit_decay(design.sequence_lengths, exact[:, 0], 2)
    # The true error per Clifford: the pulse's rates to the power n (its L1 and lambda2).
    lam2_true = (2 * f - 1 + l1) ** n
    r_true = 1.0 - (lam2_true + (1.0 - l1) ** n) / 2
    _within(1.0 - fit.F, fit.F_err, r_true)
    assert std.r + 2 * std.r_err < r_true  # measured: 0.0066 ± 0.0003 for 0.0073


@pytest.mark.slow
def test_state_dependent_leakage_and_the_extra_term() -> None:
    # Only |1> leaks: the F-test says whether these data need P_C's slow term.
    group = rbw.CliffordGroup(1)
    design = rbw.design_experiment(group, [1, 5, 15, 30, 60, 100, 150], samples=5, seed=3)
    pulse = pulse_channel(leak0=0.0, leak1=0.006, seep=0.015, depol=0.002)
    l1, l2, _ = truth(pulse, 2)
    exact = outcome_probabilities(qutrit_circuits(design.to_cirq(), pulse, None), 1)
    results = rbw.LeakageResults.from_probabilities(1, design.sequence_lengths, exact)
    n = _pulses_per_clifford(group)
    fit = rbw.fit_leakage(results)
    assert fit.extra_term_p_value is not None
    g = fit.per_gate(n)
    _within(g["L1"], g["L1_err"], l1)
    _within(g["L2"], g["L2_err"], l2)


@pytest.mark.slow
def test_two_qubits_interleaved_cz_against_the_channels() -> None:
    # Each qutrit leaks and seeps on its own, in every pulse and in CZ.
    group = rbw.CliffordGroup(2)
    pulse = pulse_channel(leak0=0.0005, leak1=0.0005, seep=0.004, depol=0.001)
    cz = pulse_channel(leak0=0.004, leak1=0.004, seep=0.02, depol=0.0)
    lengths = [1, 5, 12, 25, 45, 70]
    fits = []
    for interleaved in (None, "CZ"):
        design = rbw.design_experiment(group, lengths, samples=4, seed=5, interleaved=interleaved)
        exact = outcome_probabilities(qutrit_circuits(design.to_cirq(), pulse, cz), 2, readout=[READOUT, READOUT])
        results = rbw.LeakageResults.from_probabilities(2, design.sequence_lengths, exact)
        fits.append(rbw.fit_leakage(results, readout=[READOUT, READOUT]))
    gate = rbw.interleaved_leakage(*fits)
    l1, l2, _ = truth(cz, 2)  # one qutrit's
    # CZ leaks either qutrit: Tr[P2 E(P1/4)] = 1 - (1 - l1)^2. The decay's
    # seepage is a singly leaked state's, l2 (1 - l1): Tr[P1 E(P2/5)] over
    # all five leaked states is 4/5 of it, |22> seeping at second order only.
    _within(gate.L1, gate.L1_err, 1 - (1 - l1) ** 2)
    _within(gate.L2, gate.L2_err, l2 * (1 - l1))
    _within(gate.F, gate.F_err, (1 - l1) ** 2)
