"""The joint interleaved fit on exact, shot-free survivals of a relaxing
device: the interleaved gate, played before each random Clifford, first acts
on the prepared state, where relaxation does nothing, so the interleaved
decay starts higher than the reference; amplitudes fitted apart recover the
gate's error, a shared amplitude does not."""

import sys
from pathlib import Path

import pytest

import qorvella_rb as rbw

sys.path.insert(0, str(Path(__file__).parents[3] / "benchmarks"))
from relaxing_device import RelaxingDevice, cz_error  # noqa: E402

LENGTHS = [1, 3, 6, 10, 16, 24]


@pytest.fixture(scope="module")
def exact_survivals():
    group = rbw.CliffordGroup(2)
    designs = [rbw.design_experiment(group, LENGTHS, samples=1500, seed=21, interleaved=gate) for gate in (None, "CZ")]
    device = RelaxingDevice(2)
    return [(d.sequence_lengths, device.survivals(d)) for d in designs]


def test_separate_amplitudes_recover_the_cz_error_of_a_relaxing_device(exact_survivals):
    (m, y), (mi, yi) = exact_survivals
    truth = cz_error()
    e = rbw.fit_interleaved(m, y, mi, yi, 4, average=True)
    assert e.joint and not e.shared_amplitude
    # Only the finite number of sequences scatters the estimate: within its stated error.
    assert abs(e.r - truth) < 2 * e.r_err, (e.r, e.r_err, truth)
    assert e.r_err < 0.02 * truth
    shared = rbw.fit_interleaved(m, y, mi, yi, 4, average=True, share_amplitude=True)
    assert shared.shared_amplitude
    assert shared.r < 0.97 * truth  # the bias the shared amplitude makes (docs/coverage.md)
