"""Planning an RB experiment: lengths, sequences per length and shots that
reach a target precision of the error per Clifford at the least cost.

The prediction is the least-squares curvature of the fit of length means
(fit_decay(average=True)) at the expected decay: each mean's variance is
the shot noise, y(1 - y)/shots, plus the spread from sequence to sequence,
over the number of sequences. The spread comes from the Cliffords' errors
differing: a sequence's survival is A prod_c f_c + B, with f_c each random
Clifford's depolarising parameter, of mean p and standard deviation
`clifford_spread`, so Var = A^2 ((p^2 + spread^2)^m - p^(2m)).
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from .. import integers
from ..cliffords.qubits import checked_qubits

_SHOTS = (50, 100, 200, 300, 500, 1000, 2000, 5000, 10000)
_MIN_SEQUENCES = 3  # averaging needs 2 per length; 3 leave a spread with 2 degrees of freedom


@dataclass(frozen=True)
class RBPlan:
    """What plan_rb proposes and the precision it predicts."""

    lengths: tuple[int, ...]
    samples: int  # sequences per length
    shots: int
    predicted_r_err: float  # standard error of the error per Clifford
    predicted_relative: float  # predicted_r_err / error_per_clifford
    cost: float  # circuits x cost_per_circuit + shots x cost_per_shot
    circuits: int
    notes: tuple[str, ...] = ()


def predicted_r_err(
    error_per_clifford: float,
    lengths: tuple[int, ...] | list[int],
    samples: int,
    shots: int,
    *,
    num_qubits: int = 1,
    clifford_spread: float | None = None,
    amplitude: float | None = None,
    offset: float | None = None,
) -> float:
    """Standard error of the fitted error per Clifford the plan's experiment
    would give (see the module's notes); defaults as for plan_rb."""
    d = 2**num_qubits
    scale = (d - 1) / d
    p = 1.0 - error_per_clifford / scale
    a = 1.0 - 1.0 / d if amplitude is None else amplitude
    b = 1.0 / d if offset is None else offset
    spread = error_per_clifford / scale if clifford_spread is None else clifford_spread
    m = np.asarray(lengths, dtype=np.float64)
    y = a * p**m + b
    seq_var = a * a * ((p * p + spread * spread) ** m - p ** (2 * m))
    var = (y * (1.0 - y) / shots + seq_var) / samples
    jac = np.column_stack([p**m, a * m * p ** (m - 1.0), np.ones_like(m)])
    info = jac.T @ (jac / var[:, None])
    return float(scale * math.sqrt(np.linalg.inv(info)[1, 1]))


def default_lengths(error_per_clifford: float, num_qubits: int = 1, count: int = 7) -> tuple[int, ...]:
    """`count` lengths, about evenly spaced in log from 1 to where the decay
    is down to e^-3 of its amplitude (the long end fixes B)."""
    d = 2**num_qubits
    longest = max(count, math.ceil(3.0 * (d - 1) / d / error_per_clifford))
    raw = np.geomspace(1.0, longest, count)
    out: list[int] = []
    for v in raw:
        k = max(int(round(v)), out[-1] + 1 if out else 1)
        out.append(k)
    return tuple(out)


def plan_rb(
    error_per_clifford: float,
    target: float,
    *,
    num_qubits: int = 1,
    cost_per_shot: float = 1.0,
    cost_per_circuit: float = 0.0,
    lengths: tuple[int, ...] | list[int] | None = None,
    clifford_spread: float | None = None,
    amplitude: float | None = None,
    offset: float | None = None,
) -> RBPlan:
    """Lengths, sequences per length and shots that reach a standard error of
    `target` x error_per_clifford (a relative precision) at the least cost.

    error_per_clifford: the expected EPC (for a gate's error, plan the RB of
    the Clifford it sits in). cost_per_shot, cost_per_circuit: the device's
    cost of one shot and of loading one circuit, in any one unit.
    lengths: by default default_lengths. clifford_spread: standard deviation
    over the Cliffords of their depolarising parameters (default: the
    expected 1 - p, errors that differ as much as their size); amplitude,
    offset: the expected A and B (default: 1 - 1/d and 1/d, no SPAM).
    The prediction is a standard error; at few sequences per length the
    fit's intervals widen by Student-t quantiles (DecayFit.interval).
    """
    if not 0.0 < error_per_clifford < 0.5:
        raise ValueError(f"error_per_clifford must lie in (0, 0.5), not {error_per_clifford!r}")
    if not target > 0.0:
        raise ValueError(f"target must be positive, not {target!r}")
    if cost_per_shot < 0 or cost_per_circuit < 0 or cost_per_shot + cost_per_circuit <= 0:
        raise ValueError("costs must be non-negative and not both zero")
    num_qubits = checked_qubits(num_qubits)
    if lengths is not None and not integers.lengths(lengths):
        raise ValueError("lengths must not be empty")
    chosen = (
        tuple(integers.lengths(lengths)) if lengths is not None else default_lengths(error_per_clifford, num_qubits)
    )
    options = dict(num_qubits=num_qubits, clifford_spread=clifford_spread, amplitude=amplitude, offset=offset)
    goal = target * error_per_clifford
    best: tuple[float, int, int, float] | None = None
    for shots in _SHOTS:
        # The variance falls as 1/samples exactly: solve for the samples needed.
        one = predicted_r_err(error_per_clifford, chosen, 1, shots, **options)  # type: ignore[arg-type]
        samples = max(_MIN_SEQUENCES, math.ceil((one / goal) ** 2))
        cost = samples * len(chosen) * (cost_per_circuit + shots * cost_per_shot)
        if best is None or cost < best[0]:
            best = (cost, samples, shots, one / math.sqrt(samples))
    assert best is not None
    cost, samples, shots, err = best
    notes = []
    if samples == _MIN_SEQUENCES and err < 0.5 * goal:
        notes.append(f"the fewest sequences ({_MIN_SEQUENCES} per length) already beat the target")
    return RBPlan(
        lengths=chosen,
        samples=samples,
        shots=shots,
        predicted_r_err=err,
        predicted_relative=err / error_per_clifford,
        cost=cost,
        circuits=samples * len(chosen),
        notes=tuple(notes),
    )
