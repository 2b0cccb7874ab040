"""The package's one integer rule at every public entry: Python ints and numpy
integers taken, bool, float, str, Decimal and the like refused with a
TypeError (NotAnInteger, also a ValueError as before), out-of-range values
refused before they can overflow an int64 array later."""

from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb import integers

NOT_INTEGERS = [True, np.bool_(True), 2.0, np.float64(3.0), "3", Decimal("2"), Fraction(2, 1), None, [2]]


@pytest.mark.parametrize("value", NOT_INTEGERS, ids=repr)
def test_the_rule_refuses_whole_numbers_of_other_types(value):
    with pytest.raises(TypeError, match="count must be an int") as e:
        integers.count(value, "count")
    assert isinstance(e.value, ValueError)  # what callers caught before the rule


@pytest.mark.parametrize(
    "values", [[1, 2.0], np.array([1.0, 2.0]), np.array([True]), "12", b"12", {1: 2}, np.array([[1, 2]]), 5]
)
def test_the_rule_refuses_lists_that_are_not_integer_lists(values):
    with pytest.raises(TypeError):
        integers.lengths(values)


@pytest.mark.parametrize(
    "value,expected", [(7, 7), (np.int8(7), 7), (np.uint64(2**63 - 1), 2**63 - 1), (np.int64(0), 0)]
)
def test_the_rule_takes_every_integer_kind_as_a_python_int(value, expected):
    got = integers.count(value, "count")
    assert got == expected and type(got) is int


def test_group_and_gate_indices_keep_index_error():
    assert integers.group_index(np.int16(23), 24) == 23
    for bad in (24, -1, 2**64):
        with pytest.raises(IndexError):
            integers.group_index(bad, 24)
        with pytest.raises(IndexError):
            integers.gate_index(bad, 24)
    with pytest.raises(TypeError):
        integers.group_index(1.0, 24)


# --- public entries -------------------------------------------------------------------------------


def _simulator_and_design(group22):
    return rbw.Simulator(1, rbw.NoiseModel(p1=0.01)), rbw.design_experiment(group22, [1, 4, 16], 2, 3)


ENTRIES = {
    "design_indices lengths": lambda g, v: rbw.design_indices(1, [1, v], 1, 0),
    "design_indices samples": lambda g, v: rbw.design_indices(1, [1], v, 0),
    "design_indices seed": lambda g, v: rbw.design_indices(1, [1], 1, v),
    "design_indices interleaved": lambda g, v: rbw.design_indices(1, [1], 1, 0, interleaved=v),
    "design_experiment lengths": lambda g, v: rbw.design_experiment(g, [v], 1, 0),
    "design_experiment samples": lambda g, v: rbw.design_experiment(g, [1], v, 0),
    "design_experiment seed": lambda g, v: rbw.design_experiment(g, [1], 1, v),
    "design_simultaneous seed": lambda g, v: rbw.design_simultaneous([g], [(0,)], [1], 1, v),
    "design_simultaneous samples": lambda g, v: rbw.design_simultaneous([g], [(0,)], [1], v, 0),
    "derived_seed seed": lambda g, v: rbw.derived_seed(v, 0),
    "derived_seed k": lambda g, v: rbw.derived_seed(0, v),
    "Simulator.counts shots": lambda g, v: _simulator_and_design(g)[0].counts(_simulator_and_design(g)[1], v, 1),
    "Simulator.counts seed": lambda g, v: _simulator_and_design(g)[0].counts(_simulator_and_design(g)[1], 10, v),
    "from_survivals lengths": lambda g, v: rbw.RBResults.from_survivals(1, [v], [0.5]),
    "from_survivals interleaved": lambda g, v: rbw.RBResults.from_survivals(1, [1], [0.5], interleaved=v),
    "from_counts counts": lambda g, v: rbw.RBResults.from_counts(1, [1], [v], 10),
    "from_counts shots": lambda g, v: rbw.RBResults.from_counts(1, [1], [1], v),
    "from_counts shot list": lambda g, v: rbw.RBResults.from_counts(1, [1], [1], [v]),
    "RBData.of interleaved": lambda g, v: rbw.RBData.of(1, [1, 2, 3, 4], [0.9, 0.8, 0.7, 0.6], interleaved=v),
    "rb_report bootstrap": lambda g, v: rb_report_of(bootstrap=v),
    "rb_report seed": lambda g, v: rb_report_of(bootstrap=2, seed=v),
    "fit_decay bootstrap": lambda g, v: rbw.fit_decay([1, 2, 4, 8], [0.9, 0.85, 0.8, 0.7], 2, bootstrap=v),
}


def rb_report_of(**kwargs):
    data = rbw.RBData.of(1, [1, 2, 4, 8, 16], [0.95, 0.9, 0.82, 0.7, 0.55])
    return rbw.rb_report(data, **kwargs)


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("value", [True, 3.0, "3", Decimal("3")], ids=repr)
def test_every_entry_refuses_non_integers(group22, entry, value):
    with pytest.raises(TypeError):
        ENTRIES[entry](group22, value)


@pytest.mark.parametrize("entry", ENTRIES)
def test_every_entry_takes_numpy_integers_as_ints(group22, entry):
    # The same call with a Python int and with a numpy integer gives equal results.
    python, numpy = ENTRIES[entry](group22, 3), ENTRIES[entry](group22, np.int64(3))
    if isinstance(python, np.ndarray):
        assert np.array_equal(python, numpy)
    elif isinstance(python, (rbw.RBReport, rbw.RBData)):
        assert python.to_dict() == numpy.to_dict()
    elif isinstance(python, rbw.DecayFit):
        assert python.to_dict() == numpy.to_dict()
    else:
        assert python == numpy


def test_numpy_integers_the_readme_promises(group22):
    sim, design = _simulator_and_design(group22)
    assert np.array_equal(sim.counts(design, np.int64(100), np.int64(4)), sim.counts(design, 100, 4))
    report = rb_report_of(bootstrap=np.int64(3))
    assert report.fit.bootstrap is not None and report.fit.bootstrap.resamples == 3
    # A numpy index stays a Python int, so that the report saves.
    data = rbw.RBData.of(1, [1, 2, 3, 4], [0.9, 0.8, 0.7, 0.6], interleaved=np.int64(5))
    assert type(data.interleaved) is int


TOO_LARGE = {
    "shots 2**63": lambda g: _simulator_and_design(g)[0].counts(_simulator_and_design(g)[1], 2**63, 1),
    "from_counts shots 2**63": lambda g: rbw.RBResults.from_counts(1, [1], [1], 2**63),
    "from_counts counts 2**63": lambda g: rbw.RBResults.from_counts(1, [1], [2**63], [2**64]),
    "from_survivals length 2**63": lambda g: rbw.RBResults.from_survivals(1, [2**63], [0.5]),
    "RBData.of length 1e19": lambda g: rbw.RBData.of(1, [1, 2, 3, 1e19], [0.9, 0.8, 0.7, 0.6]),
    "design_indices samples 2**63": lambda g: rbw.design_indices(1, [0], 2**63, 0),
    "rb_report bootstrap -1": lambda g: rb_report_of(bootstrap=-1),
    "design_simultaneous seed -1": lambda g: rbw.design_simultaneous([g], [(0,)], [1], 1, -1),
}


@pytest.mark.parametrize("entry", TOO_LARGE)
def test_out_of_range_numbers_are_a_clear_value_error(group22, entry):
    with pytest.raises(ValueError) as e:
        TOO_LARGE[entry](group22)
    assert not isinstance(e.value, TypeError)


def test_interleaved_group_index_keeps_index_error(group22):
    for call in (
        lambda: rbw.design_indices(1, [1], 1, 0, interleaved=np.int64(24)),
        lambda: rbw.design_experiment(group22, [1], 1, 0, interleaved=24),
        lambda: rbw.design_experiment(group22, [1], 1, 0, interleaved=np.int8(-1)),
    ):
        with pytest.raises(IndexError):
            call()


# --- chip-wide designs: each set gets a group of its own size -------------------------------------


@pytest.mark.parametrize(
    "groups,sets,message",
    [
        ({2: "group22"}, [(0, 1)], "needs the 2-qubit group, but was given the 1-qubit one"),
        ({1: "group44"}, [(0,)], "needs the 1-qubit group, but was given the 2-qubit one"),
        ({1: "group22", 2: "group22"}, [(0,), (1, 2)], "needs the 2-qubit group, but was given the 1-qubit one"),
    ],
)
def test_a_group_of_the_wrong_size_is_refused(request, groups, sets, message):
    given = {k: request.getfixturevalue(name) for k, name in groups.items()}
    with pytest.raises(ValueError, match=message):
        rbw.design_simultaneous(given, sets, [1, 4], 1, 0)
