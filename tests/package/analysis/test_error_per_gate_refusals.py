"""error_per_gate refuses inputs that do not belong together, naming both sides."""

import pytest

import qorvella_rb as rbw


@pytest.fixture(scope="module")
def fits():
    one = rbw.fit_decay([1, 2, 4, 8, 16], [0.99, 0.98, 0.96, 0.92, 0.85], 2)
    two = rbw.fit_decay([1, 2, 4, 8, 16], [0.95, 0.9, 0.82, 0.7, 0.55], 4)
    return one, two


def _single(fits, gate_set):
    return rbw.error_per_gate(fits[0], rbw.CliffordGroup(1, gate_set=gate_set))


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda f: rbw.error_per_gate(f[1], rbw.CliffordGroup(1)), ValueError, "2-qubit RB .* the 1-qubit one"),
        (lambda f: rbw.error_per_gate(f[0], rbw.CliffordGroup(2)), ValueError, "1-qubit RB .* the 2-qubit one"),
        (lambda f: rbw.error_per_gate(f[1], {"X": 1.0, "Y": 1.0}), ValueError, "two-qubit RB, the gate counts"),
        (lambda f: rbw.error_per_gate(f[0], {"X I": 1.0}), ValueError, "one-qubit RB, the gate counts are two"),
        (lambda f: rbw.error_per_gate(f[0], {"X": -1.0}), ValueError, "count of gate 'X'"),
        (lambda f: rbw.error_per_gate(f[0], {"X": 1.0}, gate_error_ratio={"X": -1}), ValueError, "ratio\\['X'\\]"),
        (
            lambda f: rbw.error_per_gate(f[0], {"X": 1.0}, gate_error_ratio={"X": float("inf")}),
            ValueError,
            "ratio\\['X'\\]",
        ),
        (
            lambda f: rbw.error_per_gate(f[1], rbw.CliffordGroup(2), single_qubit=(rbw.DecayFit, rbw.DecayFit)),
            TypeError,
            "single_qubit takes two GateErrors",
        ),
        (
            lambda f: rbw.error_per_gate(f[1], rbw.CliffordGroup(2), single_qubit=(_single(f, "sx"),) * 2),
            ValueError,
            "are of gates .* which the two-qubit counts do not play on qubit 0",
        ),
    ],
)
def test_error_per_gate_refuses_what_does_not_belong_together(fits, call, error, message):
    with pytest.raises(error, match=message):
        call(fits)


def test_single_qubit_errors_of_the_same_gate_set_are_taken(fits):
    errors = rbw.error_per_gate(fits[1], rbw.CliffordGroup(2), single_qubit=(_single(fits, "xy"),) * 2)
    assert errors.epc < errors.epc_measured
