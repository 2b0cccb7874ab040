import numpy as np
import pytest

from qorvella_rb.results.survival import survival_from_counts


def test_fraction_and_binomial_error() -> None:
    p, err = survival_from_counts([0, 250, 1000], 1000)
    np.testing.assert_array_equal(p, [0.0, 0.25, 1.0])
    # Away from the edges the error is the textbook sqrt(p(1-p)/n) to 0.1 %.
    assert err[1] == pytest.approx(np.sqrt(0.25 * 0.75 / 1000), rel=1e-3)
    # At the edges it is small but never zero.
    assert 0.0 < err[0] < 0.002 and 0.0 < err[2] < 0.002


def test_shots_per_sequence() -> None:
    p, err = survival_from_counts(np.array([5, 5]), np.array([10, 100]))
    np.testing.assert_array_equal(p, [0.5, 0.05])
    assert err[0] > err[1]


@pytest.mark.parametrize(
    "counts, shots, message",
    [
        ([1, 2], 0, "at least 1"),
        ([-1], 10, "0..shots"),
        ([11], 10, "0..shots"),
        ([1.5], 10, "must be an int"),
        ([True], 10, "must be an int"),
        ([1, 2], [10], "same size"),
        ([[1, 2]], 10, "1-d"),
    ],
)
def test_bad_input(counts: object, shots: object, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        survival_from_counts(counts, shots)  # type: ignore[arg-type]
