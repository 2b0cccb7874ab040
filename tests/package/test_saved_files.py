"""Every file the package writes and reads goes through one home: written via
an exclusive temporary file beside the target and renamed (so planted
symlinks are never followed, concurrent saves never collide, a failed save
leaves the old file), read with bounded size and nesting and with every
number range-checked before anything is built."""

import itertools
import json
import os
import random
import re
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb import saved_files


@pytest.fixture
def design(group22):
    return rbw.design_experiment(group22, [1, 3], 2, 11)


@pytest.fixture
def results():
    return rbw.RBResults.from_counts(1, [1, 2, 4, 8], [95, 90, 80, 70], 100)


@pytest.fixture
def report():
    return rbw.rb_report(rbw.RBData.of(1, [1, 2, 4, 8, 16], [0.95, 0.9, 0.82, 0.7, 0.55]))


SAVERS = {
    "design": lambda objs, path: objs["design"].save(path),
    "results": lambda objs, path: objs["results"].save(path),
    "report": lambda objs, path: objs["report"].save(path),
    "program": lambda objs, path: rbw.save_text(path, objs["design"].to_openqasm3()[0]),
}


@pytest.fixture
def objs(design, results, report):
    return {"design": design, "results": results, "report": report}


@pytest.mark.parametrize("kind", SAVERS)
def test_a_planted_symlink_is_never_followed(tmp_path, objs, kind):
    victim = tmp_path / "victim"
    victim.write_text("precious")
    path = tmp_path / "out.json"
    # Every name a save could pick for its temporary file, and the old fixed one.
    os.symlink(victim, f"{path}.tmp")
    SAVERS[kind](objs, path)
    assert victim.read_text() == "precious"
    assert path.is_file() and not path.is_symlink()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.json", "out.json.tmp", "victim"]


@pytest.mark.parametrize("kind", SAVERS)
def test_the_temporary_file_is_made_where_the_os_puts_the_target(tmp_path, objs, kind, monkeypatch):
    # here/link/../x.json is elsewhere/x.json when link is elsewhere/inner: a
    # temporary file made in here/ (the textual reading) may be on another file
    # system, where the rename fails.
    (tmp_path / "here").mkdir()
    (tmp_path / "elsewhere" / "inner").mkdir(parents=True)
    os.symlink(tmp_path / "elsewhere" / "inner", tmp_path / "here" / "link")
    renames = []
    real_replace = os.replace

    def replace(src, dst):
        renames.append((os.path.dirname(src), os.path.dirname(dst)))
        real_replace(src, dst)

    monkeypatch.setattr(os, "replace", replace)
    SAVERS[kind](objs, os.path.join(tmp_path, "here", "link", "..", "x.json"))
    assert [p.name for p in (tmp_path / "elsewhere").iterdir() if p.is_file()] == ["x.json"]
    assert sorted(p.name for p in (tmp_path / "here").iterdir()) == ["link"]
    elsewhere = os.path.realpath(tmp_path / "elsewhere")
    assert renames == [(elsewhere, elsewhere)]


@pytest.mark.parametrize("kind", SAVERS)
def test_concurrent_saves_each_leave_a_whole_file(tmp_path, objs, kind):
    path = tmp_path / "out.json"
    errors = []

    def save():
        try:
            for _ in range(10):
                SAVERS[kind](objs, path)
        except Exception as e:  # collected: an assertion inside a thread would be lost
            errors.append(e)

    threads = [threading.Thread(target=save) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert [p.name for p in tmp_path.iterdir()] == ["out.json"]  # no temporary left behind
    SAVERS[kind](objs, tmp_path / "alone.json")
    assert path.read_bytes() == (tmp_path / "alone.json").read_bytes()


def test_a_failed_report_save_leaves_the_old_report(tmp_path, report):
    path = tmp_path / "report.json"
    report.save(path)
    before = path.read_bytes()
    broken = rbw.RBReport(report.reference, report.fit, warnings=(object(),))  # nothing JSON can encode
    with pytest.raises(TypeError):
        broken.save(path)
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["report.json"]


def test_a_report_with_a_numpy_interleaved_index_saves(tmp_path):
    m = [1, 2, 4, 8, 16]
    ref = rbw.RBData.of(1, m, [0.95, 0.9, 0.82, 0.7, 0.55])
    inter = rbw.RBData.of(1, m, [0.94, 0.88, 0.79, 0.66, 0.5], interleaved=np.int64(3))
    report = rbw.rb_report(ref, inter)
    report.save(tmp_path / "r.json")
    body = json.loads((tmp_path / "r.json").read_text())
    assert body["data"]["interleaved"]["interleaved"] == 3


def test_reports_are_versioned_like_designs_and_results(tmp_path, report):
    report.save(tmp_path / "r.json")
    body = json.loads((tmp_path / "r.json").read_text())
    assert (body["format"], body["schema"]) == ("qorvella_rb.report", 1) and body["package_version"]
    assert {k: v for k, v in body.items() if k not in ("format", "schema", "package_version")} == json.loads(
        report.to_json()
    )


def test_saved_files_keep_the_permissions_open_would_give(tmp_path, results):
    results.save(tmp_path / "r.json")
    with open(tmp_path / "plain", "w"):
        pass
    assert os.stat(tmp_path / "r.json").st_mode == os.stat(tmp_path / "plain").st_mode


# --- reading: hostile files are a ValueError naming the file ----------------------------------------


def _design_body(design, tmp_path):
    design.save(tmp_path / "d.json")
    return json.loads((tmp_path / "d.json").read_text())


def _results_body(results, tmp_path):
    results.save(tmp_path / "r.json")
    return json.loads((tmp_path / "r.json").read_text())


LOADERS = {"design": rbw.RBDesign.load, "results": rbw.RBResults.load}


@pytest.mark.parametrize("kind", LOADERS)
@pytest.mark.parametrize(
    "text,message",
    [
        ("[" * 100000, "nested 100000 deep"),
        ('{"a":' * 50000 + "1" + "}" * 50000, "nested 50000 deep"),
        ("[" * 40 + "]" * 40, "nested 40 deep"),
        ('{"format": "qorvella_rb.design", "schema": NaN}', "NaN is not a number"),
        ('{"format": 1' + "0" * 5000 + "}", "not valid JSON"),
    ],
    ids=["deep list", "deep object", "40 deep", "NaN", "5000 digits"],
)
def test_hostile_json_is_the_packages_value_error(tmp_path, kind, text, message):
    path = tmp_path / "f.json"
    path.write_text(text)
    with pytest.raises(ValueError, match=f"saved file '{path}': .*{message}"):
        LOADERS[kind](path)


@pytest.mark.parametrize("kind", LOADERS)
def test_files_past_the_size_bound_are_refused_unread(tmp_path, monkeypatch, kind, design, results):
    path = tmp_path / "f.json"
    (design if kind == "design" else results).save(path)
    monkeypatch.setattr(saved_files, "MAX_FILE_BYTES", path.stat().st_size - 1)
    with pytest.raises(ValueError, match="more than a saved file may hold"):
        LOADERS[kind](path)


def test_a_damaged_file_of_escaped_quotes_is_refused_at_once(tmp_path):
    # '"\\' repeated opens a string at every quote and closes none: the
    # nesting check scanned to the end from each quote, minutes for a few
    # hundred KB. Every loader, in a child process so a regression fails.
    path = tmp_path / "f.json"
    path.write_text('"\\' * 500_000)
    code = textwrap.dedent(f"""
        import qorvella_rb as rbw
        for kind in (rbw.RBDesign, rbw.RBResults, rbw.LayerFidelityDesign, rbw.LayerFidelityResults):
            try:
                kind.load({str(path)!r})
            except ValueError as e:
                print("not valid JSON" in str(e))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True"] * 4


def _depth_by_a_scan_from_every_quote(text):
    """The nesting depth as the check has always measured it (quadratic on unclosed strings)."""
    brackets = re.sub(r"[^\[\]{}]+", "", re.sub(r'"(?:[^"\\]|\\.)*"', "", text, flags=re.DOTALL))
    depths = list(itertools.accumulate(1 if c in "[{" else -1 for c in brackets))
    return max(depths, default=0)  # below 0 where a closing bracket comes first


def test_nesting_depth_is_what_it_always_was():
    rng = random.Random(2)
    texts = ['"\\"[', '"a\\"[{"]', '["\\\\"]', '[""', '"\\', '{"\\\\\\"[": ["]"]}']
    texts += ["".join(rng.choice('"\\[]{}a\n') for _ in range(rng.randint(0, 24))) for _ in range(20_000)]
    for text in texts:
        assert saved_files._nesting_depth(text) == _depth_by_a_scan_from_every_quote(text), text


def test_brackets_inside_strings_are_not_nesting(tmp_path, design):
    body = _design_body(design, tmp_path)
    body["package_version"] = "[[[[" * 20 + '\\"{{{{' * 20
    (tmp_path / "d.json").write_text(json.dumps(body))
    assert rbw.RBDesign.load(tmp_path / "d.json") == design


@pytest.mark.parametrize(
    "field,value,message",
    [
        (
            "lengths",
            [10**12, 3],
            r"sequence 0 do not follow from seed 11 \(it holds 1, its length needs 1000000000000\)",
        ),
        ("samples", 10**15, r"4 sequences, expected 2000000000000000"),
        ("lengths", [1, 10**9], r"sequence 2 do not follow from seed 11 \(it holds 3, its length needs 1000000000\)"),
        ("lengths", [2**63], "field 'lengths' must be"),
        ("cliffords", None, "field 'cliffords' of sequence 0 is missing"),
        ("cliffords", {"n": 10**12}, "field 'cliffords' of sequence 0 is missing"),
        ("samples", 2**63, "field 'samples' must be"),
    ],
)
def test_a_small_design_file_claiming_a_huge_design_is_refused_at_once(tmp_path, design, field, value, message):
    body = _design_body(design, tmp_path)
    if field == "cliffords":  # a huge length with no list to measure it against
        body["lengths"] = [10**12, 3]
        body["sequences"][0]["cliffords"] = value
    else:
        body[field] = value
    path = tmp_path / "d.json"
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match=message):
        rbw.RBDesign.load(path)  # before the fix: drew 10**12 Cliffords


@pytest.mark.parametrize(
    "field,value",
    [
        ("lengths", [2**63, 1, 1, 1]),
        ("counts", [2**63, 90, 80, 70]),
        ("shots", [2**63, 100, 100, 100]),
        ("interleaved", 2**63),
    ],
)
def test_results_with_numbers_past_int64_are_refused_at_load(tmp_path, results, field, value):
    body = _results_body(results, tmp_path)
    body[field] = value
    path = tmp_path / "r.json"
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match=f"field '{field}' must be"):
        rbw.RBResults.load(path)


def test_saved_results_with_the_largest_numbers_still_load_and_work(tmp_path):
    big = 2**63 - 1
    results = rbw.RBResults.from_counts(1, [big, 1, 2, 3], [big, 1, 2, 3], big)
    results.save(tmp_path / "r.json")
    again = rbw.RBResults.load(tmp_path / "r.json")
    assert again == results
    assert again.lengths[0] == big and again.standard_errors is not None


def test_a_fifo_is_refused_without_blocking(tmp_path):
    path = tmp_path / "fifo.json"
    os.mkfifo(path)
    with pytest.raises(ValueError, match="not a regular file"):
        rbw.RBResults.load(path)
