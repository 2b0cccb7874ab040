"""Hostile inputs to layer fidelity: counts beside survivals that disagree,
counts and shots of other types, sizes a file claims, seeds and qubits a saved
design must load again, probabilities of numpy types."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw


@pytest.fixture(scope="module")
def design():
    return rbw.design_layer_fidelity([0, 1], [1, 2, 3, 4], 1, 0)  # one layer, one pair: 4 circuits


def _write(path, fields):
    path.write_text(json.dumps({"schema": 1, "package_version": "0", **fields}))
    return path


def test_loaded_survivals_must_be_their_counts_over_shots(tmp_path, design):
    fields = {"format": "qorvella_rb.layer_fidelity_results", "chain": [0, 1], "shots": [100] * 4}
    path = _write(tmp_path / "r.json", {**fields, "survivals": [[0.99]] * 4, "counts": [[96]] * 4})
    with pytest.raises(ValueError, match="are not the counts"):
        rbw.LayerFidelityResults.load(path)
    short = _write(tmp_path / "s.json", {**fields, "survivals": [[0.96]] * 4, "counts": [[]] * 4})
    with pytest.raises(ValueError, match="one int in 0..shots"):
        rbw.LayerFidelityResults.load(short)
    huge = _write(tmp_path / "h.json", {**fields, "survivals": [[int("9" * 401)]] * 4, "counts": None, "shots": None})
    with pytest.raises(ValueError, match="field 'survivals'"):
        rbw.LayerFidelityResults.load(huge)


@pytest.mark.parametrize(
    "counts,shots,error",
    [
        ([[1.7]] * 4, 10, rbw.NotAnInteger),
        ([[True]] * 4, 10, rbw.NotAnInteger),
        ([["1"]] * 4, 10, rbw.NotAnInteger),
        ([[1]] * 4, 10.5, rbw.NotAnInteger),
        ([[1]] * 4, "10", rbw.NotAnInteger),
        ([[11]] * 4, 10, ValueError),
        ([[]] * 4, 10, ValueError),
    ],
)
def test_site_counts_follow_the_integer_rule(design, counts, shots, error):
    with pytest.raises(error):
        rbw.LayerFidelityResults.from_site_counts(design, counts, shots)


def test_counts_are_read_by_the_package_parser(design):
    # Not count dictionaries: read as a device's entries, and refused as one.
    with pytest.raises(ValueError, match="circuit 0: an array of shots must be of shape"):
        rbw.LayerFidelityResults.from_counts(design, [[("00", 5)]] * 4)
    with pytest.raises(ValueError, match="shots in all, more than"):
        rbw.LayerFidelityResults.from_counts(design, [{"00": 50, "01": 2**63 - 1, "10": 2**63 - 1}] * 4)


def test_simulated_results_take_numpy_shots(design):
    sim = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(np.float32(0.01), 0.02))
    assert sim.results(shots=np.int64(100), seed=np.int64(1)) == sim.results(shots=100, seed=1)


@pytest.mark.parametrize(
    "value,error", [(True, TypeError), ("0.1", TypeError), (np.nan, ValueError), (1.5, ValueError)]
)
def test_chain_noise_follows_the_probability_rule(value, error):
    with pytest.raises(error):
        rbw.ChainNoise(p1=value)
    with pytest.raises(error):
        rbw.ChainNoise(p2={(0, 1): value})


def test_a_saved_design_cannot_claim_more_than_it_holds(tmp_path, design):
    path = tmp_path / "d.json"
    design.save(path)
    body = json.loads(path.read_text())
    body["lengths"] = [10**12]
    body["circuits"] = body["circuits"][:1]
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="circuit 0 must hold 2000000000000 Cliffords"):
        rbw.LayerFidelityDesign.load(path)


def test_seeds_and_qubits_load_as_they_were_given(tmp_path):
    with pytest.raises(ValueError, match="must be an int in 0\\.\\."):
        rbw.design_layer_fidelity([0, 2**64], [1], 1, 0)
    big = rbw.design_layer_fidelity([0, 1], [1, 2], 1, 2**64)
    path = tmp_path / "d.json"
    big.save(path)
    assert rbw.LayerFidelityDesign.load(path) == big


@pytest.mark.parametrize(
    "call",
    [
        lambda: rbw.find_chain([(0, 1), (1, 2)], 1.0),
        lambda: rbw.find_chain([(0, 1), (1, 2)], True),
        lambda: rbw.find_chain([(0, 1.0), (1, 2)], 2),
        lambda: rbw.find_chain([(0, 1), (1, 2)], 2, budget=2.5),
        lambda: rbw.find_chain([(0, 1), (1, 2)], 2, budget=True),
        lambda: rbw.design_layer_fidelity([0, True], [1], 1, 0),
        lambda: rbw.gate_names(1.0),
    ],
)
def test_qubits_and_chain_arguments_follow_the_integer_rule(call):
    with pytest.raises(rbw.NotAnInteger):
        call()
