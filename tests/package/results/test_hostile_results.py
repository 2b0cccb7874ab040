"""Hostile inputs to results: count totals past int64, foreign objects where a
design or counts belong, interleaved indices outside the group, numbers a
saved file cannot hold as floats."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw


@pytest.fixture(scope="module")
def design():
    return rbw.design_experiment(rbw.CliffordGroup(2), [1, 2], 1, 0)


@pytest.mark.parametrize(
    "table,error,message",
    [
        ({"00": 50, "01": 2**63 - 1, "10": 2**63 - 1, "11": 52}, ValueError, "shots in all, more than"),
        ({"00": 2**63}, ValueError, "must be an int in 0\\.\\."),
        ({"00": 1.0}, rbw.NotAnInteger, "must be an int, not 1.0"),
        ({"00": True}, rbw.NotAnInteger, "must be an int, not True"),
        ({"00": -1}, ValueError, "must be an int in 0\\.\\."),
    ],
)
def test_counts_are_read_by_one_rule(design, table, error, message):
    with pytest.raises(error, match=message):
        rbw.device_results(design, [table, {"00": 1}])


class _ResultWithoutCounts:
    results = [object(), object()]

    def get_counts(self, i):
        raise RuntimeError(f'No counts for experiment "{i}"')  # as Qiskit's QiskitError


def test_a_qiskit_result_without_counts_is_a_value_error(design):
    with pytest.raises(ValueError, match="circuit 0: the Qiskit result holds no counts"):
        rbw.device_results(design, _ResultWithoutCounts())


def test_the_wrong_kind_of_design_is_a_type_error(design):
    chip = rbw.design_simultaneous([rbw.CliffordGroup(1)], [(0,), (1,)], [1, 2], 1, 0)
    with pytest.raises(TypeError, match="expected an RBDesign \\(use device_results_per_set"):
        rbw.device_results(chip, [{"00": 1}] * 2)
    with pytest.raises(TypeError, match="expected an SimultaneousDesign \\(use device_results for"):
        rbw.device_results_per_set(design, [{"00": 1}] * 2)


@pytest.mark.parametrize(
    "make",
    [
        lambda: rbw.RBResults.of(1, [1, 2, 3, 4], [0.9, 0.8, 0.7, 0.6], interleaved=30),
        lambda: rbw.RBResults.from_counts(2, [1, 2], [5, 5], 10, interleaved=11520),
        lambda: rbw.RBResults.from_survivals(1, [1, 2], [0.5, 0.5], interleaved=24),
    ],
)
def test_the_interleaved_index_lies_in_the_group(make):
    with pytest.raises(IndexError, match="interleaved .* is outside 0\\.\\."):
        make()
    assert rbw.RBResults.from_counts(2, [1, 2], [5, 5], 10, interleaved=11519).interleaved == 11519


@pytest.mark.parametrize(("num_qubits", "index"), [(1, 24), (2, 11520)])
def test_three_level_results_keep_the_same_rule(num_qubits, index):
    probabilities = [[1 / 3**num_qubits] * 3**num_qubits]
    with pytest.raises(ValueError, match=f"group index in 0..{index - 1}"):
        rbw.LeakageResults.from_probabilities(num_qubits, [1], probabilities, interleaved=index)
    assert rbw.LeakageResults.from_probabilities(num_qubits, [1], probabilities, interleaved=index - 1)


def _saved(tmp_path, **fields):
    body = {
        "format": "qorvella_rb.results",
        "schema": 1,
        "package_version": "0",
        "num_qubits": 1,
        "interleaved": None,
        "lengths": [1, 2],
        "survivals": [0.5, 0.5],
        "counts": None,
        "shots": None,
        **fields,
    }
    path = tmp_path / "r.json"
    path.write_text(json.dumps(body))
    return path


@pytest.mark.parametrize(
    "fields,message",
    [
        ({"interleaved": 99999}, "field 'interleaved' must be null or a group index in 0..23"),
        ({"survivals": [0.5, int("9" * 401)]}, "field 'survivals'"),
        ({"sigma": [0.1, int("9" * 401)]}, "field 'sigma'"),
    ],
)
def test_saved_results_outside_their_range_are_refused(tmp_path, fields, message):
    with pytest.raises(ValueError, match=message) as e:
        rbw.RBResults.load(_saved(tmp_path, **fields))
    assert not isinstance(e.value, OverflowError)


def test_loading_checks_the_qubit_count_asked_for(tmp_path):
    with pytest.raises(rbw.NotAnInteger):
        rbw.RBResults.load(_saved(tmp_path), num_qubits=True)
    assert rbw.RBResults.load(_saved(tmp_path), num_qubits=np.int64(1)).num_qubits == 1
