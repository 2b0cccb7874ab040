"""Every protocol's report alike: save → load gives the same report and text,
`to_dataframe()` one row per sequence (site, depth), `plot()` a figure that
names what the report knows of the qubits and gate set, written as PNG with
a path; a damaged file is refused with ValueError."""

import json

import numpy as np
import pytest

import qorvella_rb as rbw

LENGTHS = [1, 10, 25, 50, 100]


def _rb():
    group = rbw.CliffordGroup(1, "sx")
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=0.004))
    designs = [rbw.design_experiment(group, LENGTHS, 6, seed=3, qubits=[5], interleaved=i) for i in (None, 2)]
    results = [sim.results(d, 500, seed=1) for d in designs]
    report = rbw.rb_report(*results)
    return report, rbw.RBReport, 2 * 6 * len(LENGTHS), ["5", "sx"]


def _purity():
    design = rbw.design_purity(rbw.CliffordGroup(1), LENGTHS, 5, seed=2)
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=0.01))
    report = rbw.purity_report(rbw.PurityResults.from_counts(design, rbw.simulated_counts(sim, design, 300, seed=1)))
    return report, rbw.PurityReport, 5 * len(LENGTHS), ["1 qubit"]


def _leakage():
    noise = rbw.QutritNoise(rbw.NoiseModel(p1=0.002), rbw.LeakageChannel(0.003, 0.003, 0.015))
    sim = rbw.QutritSimulator(1, noise)
    designs = [rbw.design_experiment(rbw.CliffordGroup(1), LENGTHS, 5, seed=4, interleaved=i) for i in (None, 1)]
    reference, interleaved = (sim.results(d) for d in designs)
    report = rbw.leakage_report(reference, interleaved)
    return report, rbw.LeakageReport, 2 * 5 * len(LENGTHS), ["1 qubit"]


def _layer_fidelity():
    chain = [2, 0, 1]
    noise = rbw.ChainNoise({q: 0.001 for q in chain}, {(2, 0): 0.01, (0, 1): 0.02})
    design = rbw.design_layer_fidelity(chain, [2, 4, 8, 16, 32], 4, seed=5)
    report = rbw.layer_fidelity_report(design, rbw.LayerFidelitySimulator(design, noise).results(shots=300, seed=1))
    return report, rbw.LayerFidelityReport, len(report.sites), ["2-0-1", report.gate_set]


def _mirror():
    design = rbw.design_mirror([4, 1, 0], [0, 2, 4, 8], 3, 2)
    report = rbw.mirror_report(design, rbw.MirrorSimulator(design, rbw.MirrorNoise(0.004, 0.03)).results(200, seed=1))
    return report, rbw.MirrorReport, 4, ["4, 1, 0", report.gate_set]


MAKERS = [_rb, _purity, _leakage, _layer_fidelity, _mirror]


@pytest.fixture(scope="module", params=MAKERS, ids=lambda f: f.__name__[1:])
def made(request):
    return request.param()


def test_a_saved_report_loads_back_the_same(made, tmp_path):
    report, cls, _, _ = made
    path = tmp_path / "report.json"
    report.save(path)
    loaded = cls.load(path)
    assert type(loaded) is cls and loaded.to_dict() == report.to_dict() and str(loaded) == str(report)
    loaded.save(tmp_path / "again.json")  # and saves again to the same bytes
    assert (tmp_path / "again.json").read_text() == path.read_text()


@pytest.mark.parametrize(
    "damage",
    [
        lambda body: body.pop(list(body)[-1]),  # each report's last field is one it reads
        lambda body: body.update({list(body)[-1]: "text"}),
        lambda body: body.update(format="qorvella_rb.results"),
    ],
    ids=["a field missing", "a field of the wrong type", "another format"],
)
def test_a_damaged_report_is_refused(made, tmp_path, damage):
    report, cls, _, _ = made
    path = tmp_path / "report.json"
    report.save(path)
    body = json.loads(path.read_text())
    damage(body)
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="saved file"):
        cls.load(path)
    path.write_text(path.read_text()[:-40])  # cut short
    with pytest.raises(ValueError, match="damaged"):
        cls.load(path)


def test_the_table_has_a_row_per_point(made):
    pandas = pytest.importorskip("pandas")
    report, _, rows, _ = made
    df = report.to_dataframe()
    assert isinstance(df, pandas.DataFrame) and len(df) == rows and len(df.columns) >= 3
    assert np.all(np.isfinite(df.select_dtypes("number").to_numpy()))


def test_the_figure_is_returned_and_written(made, tmp_path):
    pytest.importorskip("matplotlib")
    report, _, _, names = made
    fig = report.plot()
    titles = [fig._suptitle.get_text()] if fig._suptitle is not None else []
    titles += [ax.get_title() for ax in fig.axes]
    assert all(any(n in t for t in titles) for n in names), (titles, names)
    assert report.plot(tmp_path / "report.png") is not fig
    assert (tmp_path / "report.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
