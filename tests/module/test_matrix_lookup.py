"""clifford_of_matrix answers only for unitaries equal to a group element up
to a global phase; anything else is ValueError, however large its overlap with
an element."""

import numpy as np
import pytest

C = 1 / np.sqrt(2)
NOT_ELEMENTS = [
    ("twice the identity", lambda d: 2 * np.eye(d), "not unitary"),
    ("projector scaled", lambda d: np.diag([5] + [0] * (d - 1)), "not unitary"),
    ("zero", lambda d: np.zeros((d, d)), "not unitary"),
    ("all NaN", lambda d: np.full((d, d), np.nan), "non-finite"),
    ("one NaN", lambda d: np.eye(d) + np.diag([np.nan] + [0] * (d - 1)), "non-finite"),
    ("one infinity", lambda d: np.eye(d) + np.diag([np.inf] + [0] * (d - 1)), "non-finite"),
    ("non-Clifford unitary", lambda d: np.diag([1] * (d - 1) + [np.exp(0.25j * np.pi)]), "not a Clifford"),
    ("slightly non-unitary", lambda d: np.eye(d) * (1 + 1e-6), "not unitary"),
]


@pytest.mark.parametrize("name,make,problem", NOT_ELEMENTS, ids=[c[0] for c in NOT_ELEMENTS])
def test_no_element_is_value_error(group, name, make, problem):
    with pytest.raises(ValueError, match=problem):
        group.clifford_of_matrix(make(group.dimension))


def test_elements_up_to_phase_still_answer(group22):
    """The X/2 gate times any phase, and with rounding far below the tolerance."""
    x_half = C * np.array([[1, -1j], [-1j, 1]])
    expected = group22.clifford_of_gate("X/2")
    for phase in (1, -1, 1j, np.exp(0.3j)):
        assert group22.clifford_of_matrix(phase * x_half) == expected
        assert group22.clifford_of_matrix(phase * x_half * (1 + 1e-12)) == expected
