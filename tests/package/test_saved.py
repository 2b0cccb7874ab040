"""Saved designs and results: versioned JSON that loads back to equal objects,
refused with a message naming the problem when damaged or foreign; results
from survivals or counts, CSV; numpy integers wherever ints are taken."""

import csv
import json
import re

import numpy as np
import pytest

import qorvella_rb as rbw

DESIGNS = [(1, False, None), (1, True, 5), (2, False, "CZ"), (2, True, None)]


@pytest.mark.parametrize("num_qubits,nested,interleaved", DESIGNS)
def test_saved_design_loads_back_equal(request, tmp_path, num_qubits, nested, interleaved):
    group = request.getfixturevalue("group22" if num_qubits == 1 else "group44")
    design = rbw.design_experiment(group, [0, 3, 11], 2, 404, nested=nested, interleaved=interleaved)
    path = tmp_path / "design.json"
    design.save(path)
    body = json.loads(path.read_text())
    assert (body["format"], body["schema"]) == ("qorvella_rb.design", 1) and body["package_version"]
    assert body["group_digest"] == rbw.group_digest(group) == design.group_digest
    assert rbw.RBDesign.load(path) == design
    assert rbw.RBDesign.load(str(path), group) == design


def test_group_digest_tells_the_groups_apart(group22, group44, data22_dir):
    assert rbw.group_digest(group22) != rbw.group_digest(group44)
    again = rbw.CliffordGroup.load(1, str(data22_dir / "rb22.dat"))
    assert rbw.group_digest(again) == rbw.group_digest(group22)


def edit(key, value):
    def change(body):
        body[key] = value

    return change


def edit_sequence(k, key, value):
    def change(body):
        body["sequences"][k][key] = value

    return change


def flip_gate(body):
    seq = next(s for s in body["sequences"] if s["gates"])
    seq["gates"][0] = (seq["gates"][0] + 1) % 14


# (what is done to a saved two-qubit design, words the error must contain)
DAMAGES = [
    (lambda b: b.pop("seed"), "field 'seed' is missing"),
    (edit("seed", -3), "field 'seed' must be a non-negative int"),
    (edit("seed", 405), "do not follow from seed 405"),
    (edit("num_qubits", 3), "field 'num_qubits' must be 1 or 2"),
    (
        edit("format", "qorvella_rb.results"),
        "holds a 'qorvella_rb.results', not a 'qorvella_rb.design'",
    ),
    (edit("schema", 2), "schema version 2 is newer"),
    (edit("samples", 2), "9 sequences, expected 6 (3 lengths x 2 samples)"),
    (edit("interleaved", 11520), "group index below 11520"),
    (edit("sequences", "x"), "must be a list of sequences"),
    (edit_sequence(1, "cliffords", [1, 2, 3]), "do not follow from seed"),
    (edit_sequence(4, "sample", 0), "sequence 4 is not (length 3, sample 1)"),
    (edit_sequence(0, "gates", [14]), "field 'gates' of sequence 0"),
    (edit_sequence(0, "recovery", None), "field 'recovery' of sequence 0"),
    (flip_gate, "are not those of its Cliffords"),
    (edit("group_digest", "0" * 64), "designed with another Clifford group"),
]


@pytest.mark.parametrize("damage,message", DAMAGES)
def test_damaged_design_files_are_refused(group44, tmp_path, damage, message):
    design = rbw.design_experiment(group44, [0, 3, 8], 3, 404)
    path = tmp_path / "design.json"
    design.save(path)
    body = json.loads(path.read_text())
    damage(body)
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match=re.escape(message)) as e:
        rbw.RBDesign.load(path, group44)
    assert str(path) in str(e.value)


@pytest.mark.parametrize(
    "text,message",
    [
        ("{", "not valid JSON"),
        ("[1, 2]", "not a qorvella_rb file"),
        ('{"format": 1}', "not a qorvella_rb file"),
        ("", "not valid JSON"),
    ],
)
def test_files_that_are_no_saved_design(tmp_path, text, message):
    path = tmp_path / "x.json"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        rbw.RBDesign.load(path)


def test_a_data_file_is_no_saved_design(data22_dir):
    with pytest.raises(ValueError, match="rb22.dat': damaged or not a saved file: not UTF-8 text"):
        rbw.RBDesign.load(data22_dir / "rb22.dat")


def test_design_of_another_group_is_refused(group22, group44, tmp_path):
    path = tmp_path / "one.json"
    rbw.design_experiment(group22, [2], 1, 1).save(path)
    with pytest.raises(ValueError, match="a 1-qubit design, but the group given is the 2-qubit one"):
        rbw.RBDesign.load(path, group44)
    with pytest.raises(ValueError, match="holds a 'qorvella_rb.design', not a 'qorvella_rb.results'"):
        rbw.RBResults.load(path)


# --- results --------------------------------------------------------------------------------------


def test_results_from_counts(group22, tmp_path):
    design = rbw.design_experiment(group22, [1, 5], 3, 8, interleaved="X")
    counts = np.array([100, 97, 90, 80, 100, 0], dtype=np.int32)
    shots = [100, 100, 100, 90, 100, 50]
    results = rbw.RBResults.from_counts(1, design.sequence_lengths, counts, shots, interleaved=design.interleaved)
    p, err = rbw.survival_from_counts(counts, shots)
    assert results.lengths.dtype == np.int64 and results.lengths.tolist() == [1, 1, 1, 5, 5, 5]
    assert results.survivals.dtype == np.float64 and np.array_equal(results.survivals, p)
    assert np.array_equal(results.standard_errors, err) and np.all(results.standard_errors > 0)
    assert (results.dimension, results.interleaved, results.num_qubits) == (2, design.interleaved, 1)
    path = tmp_path / "results.json"
    results.save(path)
    assert rbw.RBResults.load(path, num_qubits=1) == results
    results.to_csv(tmp_path / "results.csv")
    rows = list(csv.DictReader((tmp_path / "results.csv").open()))
    assert [int(r["length"]) for r in rows] == [1, 1, 1, 5, 5, 5]
    assert [float(r["survival"]) for r in rows] == p.tolist()
    assert [float(r["standard_error"]) for r in rows] == err.tolist()
    assert [(int(r["counts"]), int(r["shots"])) for r in rows] == list(zip(counts.tolist(), shots))


def test_results_from_survivals(tmp_path):
    results = rbw.RBResults.from_survivals(2, np.array([1, 1, 8]), np.array([0.99, 0.98, 0.5]))
    assert results.standard_errors is None and results.interleaved is None and results.dimension == 4
    path = tmp_path / "results.json"
    results.save(path)
    assert rbw.RBResults.load(path) == results
    with pytest.raises(ValueError, match="holds 2-qubit results, expected 1-qubit ones"):
        rbw.RBResults.load(path, num_qubits=1)
    results.to_csv(tmp_path / "r.csv")
    assert (tmp_path / "r.csv").read_text().splitlines()[0] == "sequence,length,survival"


def test_results_with_their_own_errors_are_the_reports_data(tmp_path):
    """RBResults.of (RBData.of under its older name): survivals with given standard
    errors, the one results type that designs' outcomes and reports share."""
    assert rbw.RBData is rbw.RBResults
    m, y, s = [1, 1, 4, 4, 16, 16], [0.97, 0.95, 0.9, 0.88, 0.7, 0.72], [0.01, 0.02, 0.01, 0.03, 0.02, 0.02]
    results = rbw.RBResults.of(1, np.array(m, dtype=np.float64), y, s, interleaved=np.int64(3))
    assert results.lengths.tolist() == m and results.interleaved == 3
    assert results.standard_errors.tolist() == s and results.counts is None
    path = tmp_path / "results.json"
    results.save(path)
    assert json.loads(path.read_text())["sigma"] == s
    assert rbw.RBResults.load(path) == results
    results.to_csv(tmp_path / "r.csv")
    rows = list(csv.DictReader((tmp_path / "r.csv").open()))
    assert [float(r["standard_error"]) for r in rows] == s and "counts" not in rows[0]
    reference = rbw.RBResults.of(1, m, y, s)
    report = rbw.rb_report(reference)
    assert report.reference == reference and report.to_dict()["data"]["reference"]["standard_errors"] == s
    body = json.loads(path.read_text())
    body["sigma"] = [0.01] * 5
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="field 'sigma' must be a list of 6 positive standard errors"):
        rbw.RBResults.load(path)


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: rbw.RBResults.from_survivals(1, [1, 2], [0.5]), "1 survivals for 2 sequences"),
        (lambda: rbw.RBResults.from_survivals(1, [1], [1.5]), "probability"),
        (lambda: rbw.RBResults.from_survivals(1, [1], [float("nan")]), "finite"),
        (lambda: rbw.RBResults.from_survivals(3, [1], [0.5]), "num_qubits"),
        (lambda: rbw.RBResults.from_survivals(1, [1.5], [0.5]), "lengths"),
        (lambda: rbw.RBResults.from_counts(1, [1], [5], [4]), "0..shots"),
        (lambda: rbw.RBResults.from_counts(1, [1], [5, 1], 10), "2 survivals for 1 sequences"),
    ],
)
def test_bad_results(call, error):
    with pytest.raises(ValueError, match=error):
        call()


@pytest.mark.parametrize(
    "field,value,message",
    [
        ("counts", [5, 200], "a count exceeds its shots"),
        ("survivals", [0.5, 0.5], "the survivals are not counts / shots"),
        ("shots", None, "field 'shots' must be null or a list of 2 shot numbers, as counts"),
        ("survivals", [0.5], "field 'survivals' must be a list of 2 probabilities"),
        ("lengths", [1, -2], "field 'lengths' must be a list of lengths"),
    ],
)
def test_damaged_results_files_are_refused(tmp_path, field, value, message):
    path = tmp_path / "results.json"
    rbw.RBResults.from_counts(1, [1, 4], [90, 70], 100).save(path)
    body = json.loads(path.read_text())
    body[field] = value
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match=message):
        rbw.RBResults.load(path)


# --- numpy integers --------------------------------------------------------------------------------


def test_numpy_integers_are_taken_wherever_ints_are(group22, group44):
    plain = rbw.design_indices(2, [1, 4], 2, 9, interleaved=17)
    assert (
        rbw.design_indices(np.int8(2), np.array([1, 4]), np.int64(2), np.uint32(9), interleaved=np.int16(17)) == plain
    )
    assert rbw.design_experiment(
        group44, (np.int64(1), np.int32(4)), np.int64(2), np.int64(9), interleaved=np.int64(17)
    ) == rbw.design_experiment(group44, [1, 4], 2, 9, interleaved=17)
    # An integer of any kind is a group index: Clifford 3, not gate 3 (X/2, Clifford 9 in rb22.dat).
    design = rbw.design_experiment(group22, [1], 1, 1, interleaved=np.int64(3))
    assert design.interleaved == 3 and design.sequences[0].cliffords[1] == 3
    assert group22.clifford_of_gate(3) != 3
    assert group22.decomposition(np.int64(5)) == group22.decomposition(5)
    assert np.array_equal(group22.matrix(np.uint8(5)), group22.matrix(5))
    assert group22.clifford_of_gates(np.array([1, 3], dtype=np.int8)) == group22.clifford_of_gates([1, 3])
    assert rbw.played_order(np.array([1, 3], dtype=np.int8)) == (3, 1)
    for bad in (np.float64(3.0), True, "3"):
        with pytest.raises((ValueError, TypeError)):
            rbw.design_indices(1, [1], 1, 0, interleaved=bad)
