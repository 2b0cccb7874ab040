"""Three-level results (qubit order of count keys, arrays, simultaneous
sets), files, the fit on an exact model, and the report."""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np
import pytest

import qorvella_rb as rbw

LENGTHS = [1, 5, 10, 20, 40, 80, 120]


def _model(l1: float, l2: float, lam2: float) -> np.ndarray:
    # One qubit, exact: P_C from the two-state rates, P0 half of it plus the subspace decay.
    lam1 = 1 - l1 - l2
    a = l2 / (l1 + l2)
    m = np.array(LENGTHS, dtype=float)
    pc = a + (1 - a) * lam1**m
    p0 = pc / 2 + 0.5 * lam2**m * 0.98
    return np.column_stack([p0, pc - p0, 1 - pc])


def test_keys_follow_the_package_qubit_order() -> None:
    design = rbw.design_experiment(rbw.CliffordGroup(2), [1, 2, 3], samples=1, seed=1)
    # Qubit 0 is the rightmost character: "21" is qubit 0 at 1, qubit 1 at 2.
    counts = [{"21": 3, "00": 7}, {"0 2": 1, "10": 9}, {"22": 10}]
    r = rbw.leakage_results(design, counts)
    assert r.counts is not None and r.counts[0][1 + 2 * 3] == 3 and r.counts[1][2] == 1
    shots = [np.array([[1, 2], [0, 0]]), np.array([[2, 0]]), np.array([[2, 2]])]
    assert (
        rbw.leakage_results(design, shots).counts[0] == rbw.leakage_results(design, [{"21": 1, "00": 1}] * 3).counts[0]
    )
    pc, err = r.computational_of(0)
    assert pc[1] == pytest.approx(0.9) and err is not None
    assert r.standard_results().counts == (7, 0, 0)
    for bad in ({3: 1}, {"012": 1}, {"31": 1}):
        with pytest.raises(ValueError):
            rbw.leakage_results(design, [bad] * 3)
    # A simultaneous design: set k's own positions, consecutive in set order.
    sim = rbw.design_simultaneous([rbw.CliffordGroup(1)], [(0,), (1,)], [1, 2, 3], samples=1, seed=2)
    first, second = rbw.leakage_results_per_set(sim, counts)
    assert first.counts[0] == (7, 3, 0) and second.counts[0] == (7, 0, 3)


def test_fit_of_an_exact_model_report_and_files(tmp_path: Path) -> None:
    l1, l2, lam2 = 0.004, 0.02, 0.99
    r = rbw.LeakageResults.from_probabilities(1, LENGTHS, _model(l1, l2, lam2))
    fit = rbw.fit_leakage(r, extra_term=False)
    assert (fit.L1, fit.L2, fit.lambda2) == pytest.approx((l1, l2, lam2), rel=1e-6)
    assert fit.F == pytest.approx((lam2 + 1 - l1) / 2, rel=1e-9)
    report = rbw.leakage_report(r)
    text = str(report)
    assert "leakage L1 = 4.000e-03" in text and "standard RB" in text and "| per Clifford |" in report.table()
    report.save(tmp_path / "report.json")
    saved = json.loads((tmp_path / "report.json").read_text())
    assert saved["format"] == "qorvella_rb.leakage_report" and saved["fit"]["L2"] == pytest.approx(l2)
    r.save(tmp_path / "results.json")
    assert rbw.LeakageResults.load(tmp_path / "results.json") == r
    pytest.importorskip("matplotlib")
    report.plot(tmp_path / "leakage.png")
    assert (tmp_path / "leakage.png").stat().st_size > 0


def test_a_read_out_that_cannot_tell_two_is_warned_about() -> None:
    p = _model(0.004, 0.02, 0.99)
    p[:, 1] += p[:, 2]
    p[:, 2] = 0.0
    fit = rbw.fit_leakage(rbw.LeakageResults.from_probabilities(1, LENGTHS, p))
    assert any("tell |2> apart" in w for w in fit.warnings)


def test_a_qiskit_result_with_three_level_keys_and_memory() -> None:
    result_type = pytest.importorskip("qiskit.result").Result
    design = rbw.design_experiment(rbw.CliffordGroup(2), [1, 2, 3], samples=1, seed=1)
    counts = [{"00": 6, "21": 3, "02": 1}, {"0 1": 2, "12": 8}, {"22": 10}]

    def experiment(i: int, data: dict[str, object]) -> dict[str, object]:
        # A three-state discriminator's header: its bit-formatting fields make get_counts refuse levels.
        header = {"name": f"rb_m{i + 1}_s0", "memory_slots": 2, "creg_sizes": [["c", 2]]}
        return {"shots": 10, "success": True, "header": header, "data": data}

    def result(entries: list[dict[str, object]]) -> object:
        return result_type.from_dict(
            {"backend_name": "lab", "backend_version": "1", "qobj_id": "q", "job_id": "j", "success": True,
             "results": [experiment(i, e) for i, e in enumerate(entries)]}
        )  # fmt: skip

    expected = rbw.leakage_results(design, counts)
    assert rbw.leakage_results(design, result([{"counts": c} for c in counts])) == expected
    memory = [[key for key, n in c.items() for _ in range(n)] for c in counts]
    assert rbw.leakage_results(design, result([{"memory": m} for m in memory])) == expected
    assert expected.counts is not None and expected.counts[0][1 + 2 * 3] == 3  # "21": qubit 0 read 1, qubit 1 read 2
    with pytest.raises(ValueError, match="no string of 2 levels"):
        rbw.leakage_results(design, result([{"counts": {"0x3": 10}}] * 3))
