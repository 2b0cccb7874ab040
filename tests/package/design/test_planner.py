"""plan_rb: the plan reaches its target at the least cost, and the precision
it predicts is the one a fit of the planned experiment states."""

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb.circuits.clifford_compile import element_table

NOISE = rbw.NoiseModel(p1=0.002, prep=0.01, meas_0to1=0.01, meas_1to0=0.03)


def test_plan_meets_its_target_at_the_least_cost():
    epc = 1e-3
    plan = rbw.plan_rb(epc, 0.1, cost_per_shot=1e-3, cost_per_circuit=1.0)
    assert plan.predicted_r_err <= 0.1 * epc and plan.predicted_relative == pytest.approx(plan.predicted_r_err / epc)
    assert plan.circuits == plan.samples * len(plan.lengths) and plan.samples >= 3
    assert plan.cost == pytest.approx(plan.circuits * (1.0 + plan.shots * 1e-3))
    # Any other shot count of the grid, with the sequences it needs, costs at least as much.
    for shots in (100, 1000, 10000):
        one = rbw.design.planner.predicted_r_err(epc, plan.lengths, 1, shots)
        samples = max(3, int(np.ceil((one / (0.1 * epc)) ** 2)))
        assert samples * len(plan.lengths) * (1.0 + shots * 1e-3) >= plan.cost
    # Circuits dear, shots cheap: more shots per circuit.
    dear = rbw.plan_rb(epc, 0.02, cost_per_shot=1e-3, cost_per_circuit=1.0)
    assert rbw.plan_rb(epc, 0.02, cost_per_shot=1e-6, cost_per_circuit=1.0).shots > dear.shots
    with pytest.raises(ValueError, match="target"):
        rbw.plan_rb(epc, 0.0)


def test_predicted_precision_is_the_one_the_fit_states():
    group = rbw.CliffordGroup(1)
    epc = rbw.expected_error_per_clifford(group, NOISE, virtual_z=True)
    # Each Clifford's depolarising parameter is (1 - p1)^pulses: their spread.
    table = element_table(1, True)
    f = [(1 - NOISE.p1) ** sum(table.unit(c).counts.values()) for c in range(24)]
    # A and B of the SPAM: (1 - 2 prep)(1 - m01 - m10)/2 and (1 - m01 + m10)/2.
    plan = rbw.plan_rb(epc, 0.05, amplitude=0.98 * 0.96 / 2, offset=1.02 / 2, clifford_spread=float(np.std(f)))
    design = rbw.design_experiment(group, list(plan.lengths), plan.samples, seed=5, virtual_z=True)
    counts = rbw.Simulator(1, NOISE).counts(design, plan.shots, seed=6)
    results = rbw.RBResults.from_counts(1, design.sequence_lengths, counts, plan.shots)
    fit = rbw.rb_report(results).fit
    assert fit.r_err == pytest.approx(plan.predicted_r_err, rel=0.3)
    assert abs(fit.r - epc) < 3 * fit.r_err
