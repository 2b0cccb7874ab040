"""The package's one integer rule at every public entry: Python ints and numpy
integers taken, bool, float, str, Decimal and the like refused with a
TypeError (NotAnInteger, also a ValueError as before), out-of-range values
refused before they can overflow an int64 array later."""

import inspect
import re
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


# --- public entries: found from the public names and their signatures -------------------------
#
# Every public function, class and public method (qorvella_rb.__all__) is read by
# inspect.signature; a parameter whose annotation says int (int, NumQubits,
# SupportsIndex, IndexList, Sequence[int], ...) is an integer parameter. Each is
# tried with the first integer of a valid call (CALLS) replaced by a bool, a
# float, a str and a Decimal of the same value (refused with NotAnInteger) and by
# a numpy integer (the same result). An entry added later is found here; one
# with integer parameters and neither a call nor a reason fails the coverage test.

INTEGER_ANNOTATION = re.compile(r"\bint\b|NumQubits|SupportsIndex|IndexList")


def _public_callables():
    seen = set()
    for name in rbw.__all__:
        obj = getattr(rbw, name)
        if id(obj) in seen:  # an alias (RBData is RBResults)
            continue
        seen.add(id(obj))
        if not callable(obj):
            continue
        name = getattr(obj, "__name__", name)  # an alias is tried under its own name
        yield name, obj
        if inspect.isclass(obj):
            # Its own methods and those it inherits from the package's classes (the exports').
            for attr in dir(obj):
                value = inspect.getattr_static(obj, attr)
                f = value.__func__ if isinstance(value, (classmethod, staticmethod)) else value
                if not attr.startswith("_") and inspect.isfunction(f):
                    yield f"{name}.{attr}", f


def _integer_parameters(f):
    try:
        parameters = inspect.signature(f).parameters.values()
    except (TypeError, ValueError):
        return None  # no signature to read: must be listed in UNCALLED
    return [p.name for p in parameters if INTEGER_ANNOTATION.search(str(p.annotation))]


def _discovered():
    return {label: _integer_parameters(f) for label, f in _public_callables()}


# Records the package fills from values it has checked, and the like: not called here.
UNCALLED = {
    "CannotAverage": "an exception",
    "NotAnInteger": "an exception",
    "BootstrapIntervals": "a record that fit_decay fills (its bootstrap and seed are tried there)",
    "DecayFit": "a record that fit_decay fills",
    "FrameFit": "a record that fit_frame_decay fills",
    "GateErrors": "a record that error_per_gate fills",
    "InterleavedError": "a record that interleaved_error, fit_interleaved and fit_frame_interleaved fill",
    "LayerFidelityDesign": "a record that design_layer_fidelity fills (and load checks)",
    "LayerFidelityReport": "a record that layer_fidelity_report fills",
    "LayerFidelityResults": "a record; its constructors from_counts and from_site_counts are tried",
    "PlayedGate": "a record that the time order fills",
    "LeakageFit": "a record that fit_leakage fills",
    "MirrorDesign": "a record that design_mirror fills (and load checks)",
    "MirrorFit": "a record that fit_mirror fills",
    "MirrorReport": "a record that mirror_report fills (and load checks)",
    "MirrorResults": "a record; its constructors from_counts and from_distances are tried",
    "QubitLeakage": "a record that fit_qubit_leakage fills",
    "QubitGateLeakage": "a record that interleaved_qubit_leakage fills",
    "LeakageResults": "a record; its constructors from_counts and from_probabilities are tried",
    "RBPlan": "a record that plan_rb fills",
    "PurityDesign": "a record that design_purity fills (and load checks)",
    "PurityResults": "a record; its constructors from_counts and from_device go through the count parser",
    "UnitarityBounds": "a record that unitarity_bounds fills",
    "RBDesign": "a record that design_experiment fills (and load checks)",
    "RBResults": "a record; its constructors from_counts, from_survivals, of and load are tried",
    "RBSequence": "a record that design_experiment fills",
    "SimultaneousDesign": "a record that design_simultaneous fills",
    "SimultaneousPurityDesign": "a record that design_simultaneous_purity fills (and load checks)",
    **{
        f"CliffordGroup{method}": "group indices, checked by the compiled groups (tests/package/cliffords)"
        for method in (
            "",
            ".decomposition",
            ".decomposition_names",
            ".matrix",
            ".inverse",
            ".product",
            ".sequence_and_recovery",
            ".sequence_tuples",
            ".sequences_and_recoveries",
        )
    },
    "CliffordGroup.load": "reads a data file with the Qorvella module; its num_qubits is the checked_qubits "
    "that gate_names and the others here go through",
}

# Parameters whose annotation names int for something other than an integer argument.
NOT_INTEGERS = {
    ("ChainNoise", "p1"): "a probability (int only as a mapping's qubit keys)",
    ("ChainNoise", "p2"): "a probability (int only in a mapping's pair keys)",
    ("MirrorNoise", "p1"): "a probability (int only as a mapping's qubit keys)",
    ("MirrorNoise", "p2"): "a probability (int only in a mapping's pair keys)",
    ("MirrorNoise", "readout"): "a probability (int only as a mapping's qubit keys)",
    ("find_chain", "edge_errors"): "errors (int only in a mapping's edge keys)",
    ("layer_fidelity_report", "lone_offsets"): "read-out floors (int only as a mapping's qubit keys, physical qubits)",
    ("design_layer_fidelity", "gate_set"): "set names (int only in a mapping's pair keys, read as physical qubits)",
    ("design_simultaneous", "groups"): "Clifford groups (a mapping's keys are checked against each group)",
    ("design_simultaneous_purity", "groups"): "Clifford groups (a mapping's keys are checked against each group)",
    ("SimultaneousPurityDesign.load", "groups"): "Clifford groups (a mapping's keys are checked against each group)",
    ("RBResults.of", "lengths"): "plain arrays for the fit: whole floats are lengths, as fit_decay takes them",
    ("RBReport.to_json", "indent"): "JSON layout, passed on to json.dumps",
    ("LeakageReport.to_json", "indent"): "JSON layout, passed on to json.dumps",
    ("PurityReport.to_json", "indent"): "JSON layout, passed on to json.dumps",
}
# A str is a gate name here, not an integer.
STR_IS_A_NAME = {("design_experiment", "interleaved"), ("sequence_matrix", "gates")}


def _lf_design():
    return rbw.design_layer_fidelity([0, 1, 2], [1, 2], 1, 0)


def _mirror_design():
    return rbw.design_mirror([3, 4, 5], [0, 2], 1, 3, pairs=[(3, 4), (5, 4)])


def _saved_results(tmp_path):
    path = tmp_path / "results.json"
    rbw.RBResults.from_counts(1, [1, 2, 4, 8], [9, 8, 7, 6], 10).save(path)
    return path


def _fit():
    return rbw.fit_decay([1, 2, 4, 8], [0.9, 0.85, 0.8, 0.7], 2)


def _sampler():
    from qiskit.primitives import StatevectorSampler

    return StatevectorSampler()


def _directed_device():
    from qiskit.providers.fake_provider import GenericBackendV2

    return GenericBackendV2(2, basis_gates=["ecr", "sx", "x", "rz"], coupling_map=[[0, 1]], seed=1)


def _purity_results():
    design = rbw.design_purity(rbw.CliffordGroup(1), [1, 2, 4, 8], 2, 3)
    counts = rbw.simulated_counts(rbw.Simulator(1, rbw.NoiseModel(p1=0.01)), design, 100, 1)
    return rbw.PurityResults.from_counts(design, counts)


ONE_Q = [1, 4, 16]
# label -> (bound callable, keyword arguments of a valid call); tmp_path for files.
# Every design exports through the same methods; a design laid out on its own
# qubits takes them again only as they are.
EXPORTING_DESIGNS = [
    ("RBDesign", lambda: rbw.design_experiment(rbw.CliffordGroup(1), [1, 2], 1, 3), [3]),
    ("PurityDesign", lambda: rbw.design_purity(rbw.CliffordGroup(1), [1, 2], 1, 3), [3]),
    (
        "SimultaneousDesign",
        lambda: rbw.design_simultaneous([rbw.CliffordGroup(1)], [[2], [0]], [1, 2], 1, 3),
        [2, 0],
    ),
    (
        "SimultaneousPurityDesign",
        lambda: rbw.design_simultaneous_purity([rbw.CliffordGroup(1)], [[2], [0]], [1, 2], 1, 3),
        [2, 0],
    ),
    ("LayerFidelityDesign", lambda: rbw.design_layer_fidelity([1, 2], [1, 2], 1, 3), [1, 2]),
    ("MirrorDesign", lambda: rbw.design_mirror([1, 2], [2, 4], 1, 3), [1, 2]),
]
EXPORT_ARGUMENTS = {
    "export": {"kind": "openqasm3"},
    "stamped": {"identity": "drop", "virtual_z": None, "where": "stamped"},
    **{name: {} for name in ("to_openqasm3", "to_openqasm2", "to_qiskit", "to_cirq")},
}

CALLS = {
    "ChainNoise.one": lambda t: (rbw.ChainNoise(0.01).one, {"q": 3}),
    "ChainNoise.two": lambda t: (rbw.ChainNoise(0.01, 0.02).two, {"a": 3, "b": 4}),
    "LayerFidelityDesign.circuits_of": lambda t: (_lf_design().circuits_of, {"layer": 1}),
    "LayerFidelityResults.standard_errors": lambda t: (
        rbw.LayerFidelityResults.from_site_counts(_lf_design(), [[5, 6]] * 4, 10).standard_errors,
        {"circuit": 1},
    ),
    "LayerFidelityResults.from_counts": lambda t: (
        rbw.LayerFidelityResults.from_counts,
        {"design": _lf_design(), "counts": [{"000": 7, "111": 3}] * 4},
    ),
    "LayerFidelityResults.from_site_counts": lambda t: (
        rbw.LayerFidelityResults.from_site_counts,
        {"design": _lf_design(), "counts": [[5, 6]] * 4, "shots": 10},
    ),
    "LayerFidelitySimulator.results": lambda t: (
        rbw.LayerFidelitySimulator(_lf_design(), rbw.ChainNoise(0.01, 0.02)).results,
        {"shots": 100, "seed": 3},
    ),
    "design_mirror": lambda t: (
        rbw.design_mirror,
        {"qubits": [3, 4, 5], "depths": [0, 2], "samples": 1, "seed": 3, "pairs": [(3, 4)]},
    ),
    "MirrorResults.from_distances": lambda t: (
        rbw.MirrorResults.from_distances,
        {"design": _mirror_design(), "distances": [[5, 3, 2, 0]] * 2},
    ),
    "MirrorNoise.one": lambda t: (rbw.MirrorNoise(0.01).one, {"q": 3}),
    "MirrorNoise.two": lambda t: (rbw.MirrorNoise(0.01, 0.02).two, {"a": 3, "b": 4}),
    "MirrorNoise.flip": lambda t: (rbw.MirrorNoise(0.01, 0.02, 0.03).flip, {"q": 3}),
    "MirrorSimulator.results": lambda t: (
        rbw.MirrorSimulator(_mirror_design(), rbw.MirrorNoise(0.01, 0.02)).results,
        {"shots": 100, "seed": 3},
    ),
    "RBResults.from_survivals": lambda t: (
        rbw.RBResults.from_survivals,
        {"num_qubits": 1, "lengths": [1, 4], "survivals": [0.9, 0.5], "interleaved": 3},
    ),
    "RBResults.from_counts": lambda t: (
        rbw.RBResults.from_counts,
        {"num_qubits": 1, "lengths": [1, 4], "counts": [9, 5], "shots": 10, "interleaved": 3},
    ),
    "RBResults.of": lambda t: (
        rbw.RBResults.of,
        {
            "num_qubits": 1,
            "lengths": [1, 2, 3, 4],
            "survivals": [0.9, 0.8, 0.7, 0.6],
            "interleaved": 3,
            "targets": [0, 1, 0, 1],
        },
    ),
    "RBResults.load": lambda t: (rbw.RBResults.load, {"path": _saved_results(t), "num_qubits": 1}),
    "RBDesign.at_length": lambda t: (rbw.design_experiment(rbw.CliffordGroup(1), ONE_Q, 2, 3).at_length, {"length": 4}),
    **{
        f"RBDesign.{name}": lambda t, name=name: (
            getattr(rbw.design_experiment(rbw.CliffordGroup(1), [1, 2], 1, 3), name),
            {"qubits": [3]},
        )
        for name in ("programs",)
    },
    **{
        f"{label}.{name}": lambda t, make=make, qubits=qubits, name=name: (
            getattr(make(), name),
            {"qubits": qubits, **EXPORT_ARGUMENTS[name]},
        )
        for label, make, qubits in EXPORTING_DESIGNS
        for name in EXPORT_ARGUMENTS
    },
    "Simulator": lambda t: (rbw.Simulator, {"num_qubits": 1, "noise": rbw.NoiseModel(p1=0.01)}),
    "Simulator.survival": lambda t: (rbw.Simulator(1, rbw.NoiseModel(p1=0.01)).survival, {"gates": [3, 4]}),
    "Simulator.counts": lambda t: (
        rbw.Simulator(1, rbw.NoiseModel(p1=0.01)).counts,
        {"design": rbw.design_experiment(rbw.CliffordGroup(1), ONE_Q, 2, 3), "shots": 10, "seed": 1},
    ),
    "derived_seed": lambda t: (rbw.derived_seed, {"seed": 3, "k": 1}),
    "design_experiment": lambda t: (
        rbw.design_experiment,
        {"group": rbw.CliffordGroup(1), "lengths": [1, 4], "samples": 2, "seed": 3, "interleaved": 3, "qubits": [3]},
    ),
    "RBDesign.mapped": lambda t: (rbw.design_experiment(rbw.CliffordGroup(1), [1, 2], 1, 3).mapped, {"qubits": [3]}),
    "Simulator.results": lambda t: (
        rbw.Simulator(1, rbw.NoiseModel(p1=0.01)).results,
        {"design": rbw.design_experiment(rbw.CliffordGroup(1), ONE_Q, 2, 3), "shots": 10, "seed": 1},
    ),
    "SimultaneousDesign.set_facts": lambda t: (
        rbw.design_simultaneous([rbw.CliffordGroup(1)], [(3,), (4,)], [1, 2], 1, 3).set_facts,
        {"k": 1},
    ),
    "design_indices": lambda t: (
        rbw.design_indices,
        {"num_qubits": 1, "lengths": [1, 4], "samples": 2, "seed": 3, "interleaved": 3},
    ),
    "design_layer_fidelity": lambda t: (
        rbw.design_layer_fidelity,
        {"chain": [3, 4, 5], "lengths": [1, 2], "samples": 1, "seed": 3, "layers": [[(3, 4)]]},
    ),
    "design_simultaneous": lambda t: (
        rbw.design_simultaneous,
        {"groups": [rbw.CliffordGroup(1)], "qubit_sets": [(3,)], "lengths": [1, 2], "samples": 1, "seed": 3},
    ),
    "find_chain": lambda t: (
        rbw.find_chain,
        {"edges": [(3, 4), (4, 5)], "n": 3, "edge_errors": None, "budget": 100},
    ),
    "fit_frame_decay": lambda t: (
        rbw.fit_frame_decay,
        {"lengths": [1, 1, 8, 8], "survivals": [0.95, 0.93, 0.8, 0.78], "dimension": 2, "targets": [0, 0, 1, 1]},
    ),
    "fit_decay": lambda t: (
        rbw.fit_decay,
        {"lengths": [1, 2, 4, 8], "survivals": [0.9, 0.85, 0.8, 0.7], "dimension": 2, "bootstrap": 2, "seed": 3},
    ),
    "fit_frame_interleaved": lambda t: (
        rbw.fit_frame_interleaved,
        {
            "reference_lengths": [1, 1, 8, 8],
            "reference_survivals": [0.95, 0.93, 0.8, 0.78],
            "interleaved_lengths": [1, 1, 8, 8],
            "interleaved_survivals": [0.94, 0.92, 0.76, 0.75],
            "dimension": 2,
        },
    ),
    "fit_interleaved": lambda t: (
        rbw.fit_interleaved,
        {
            "reference_lengths": [1, 2, 4, 8],
            "reference_survivals": [0.9, 0.85, 0.8, 0.7],
            "interleaved_lengths": [1, 2, 4, 8],
            "interleaved_survivals": [0.88, 0.8, 0.72, 0.6],
            "dimension": 2,
        },
    ),
    "gate_fidelity_parameters": lambda t: (
        rbw.gate_fidelity_parameters,
        {"num_qubits": 1, "noise": rbw.NoiseModel(p1=0.01)},
    ),
    "gate_index": lambda t: (rbw.gate_index, {"num_qubits": 1, "gate": "X"}),
    "gate_matrix": lambda t: (rbw.gate_matrix, {"num_qubits": 1, "gate": 3}),
    "gate_names": lambda t: (rbw.gate_names, {"num_qubits": 1}),
    "played_gates": lambda t: (rbw.played_gates, {"num_qubits": 1, "gates": [3, 4]}),
    "played_names": lambda t: (rbw.played_names, {"num_qubits": 1, "gates": [3, 4]}),
    "played_order": lambda t: (rbw.played_order, {"gates": [3, 4]}),
    "sequence_matrix": lambda t: (rbw.sequence_matrix, {"num_qubits": 1, "gates": [3, 4]}),
    "survival_from_counts": lambda t: (rbw.survival_from_counts, {"counts": [5, 6], "shots": 10}),
    **{
        name: lambda t, name=name: (getattr(rbw, name), {"num_qubits": 1, "gates": [3, 4], "qubits": [3]})
        for name in ("to_cirq", "to_openqasm2", "to_openqasm3", "to_qiskit")
    },
    "run": lambda t: (
        rbw.run,
        {
            "design": rbw.design_experiment(rbw.CliffordGroup(1), [1, 2], 1, 3),
            "backend": _sampler(),
            "shots": 10,
            "seed": 3,
            "qubits": [0],
        },
    ),
    "gate_set_for": lambda t: (rbw.gate_set_for, {"backend": _directed_device(), "qubits": [0, 1]}),
    "results_of_transpiled": lambda t: (
        rbw.results_of_transpiled,
        {
            "design": rbw.design_experiment(rbw.CliffordGroup(1), [1, 2], 1, 3),
            "circuits": rbw.design_experiment(rbw.CliffordGroup(1), [1, 2], 1, 3).to_qiskit(qubits=[0]),
            "data": [{"0": 6, "1": 4}] * 2,
            "qubits": [0],
        },
    ),
    "LeakageResults.from_counts": lambda t: (
        rbw.LeakageResults.from_counts,
        {"num_qubits": 1, "lengths": [1, 4], "outcomes": [{"0": 7, "1": 2, "2": 1}] * 2, "interleaved": 3},
    ),
    "LeakageResults.from_probabilities": lambda t: (
        rbw.LeakageResults.from_probabilities,
        {"num_qubits": 1, "lengths": [1, 4], "probabilities": [[0.8, 0.15, 0.05]] * 2, "interleaved": 3},
    ),
    "QutritSimulator": lambda t: (rbw.QutritSimulator, {"num_qubits": 1, "noise": rbw.QutritNoise()}),
    "QutritSimulator.sampled": lambda t: (
        rbw.QutritSimulator(1, rbw.QutritNoise(pulse=rbw.LeakageChannel(0.01, 0.01, 0.05))).sampled,
        {"design": rbw.design_experiment(rbw.CliffordGroup(1), ONE_Q, 2, 3), "shots": 10, "seed": 1},
    ),
    "LeakageResults.computational_of": lambda t: (
        rbw.LeakageResults.from_probabilities(1, [1, 4], [[0.8, 0.15, 0.05]] * 2).computational_of,
        {"qubit": 0},
    ),
    "plan_rb": lambda t: (
        rbw.plan_rb,
        {"error_per_clifford": 0.002, "target": 0.2, "num_qubits": 1, "lengths": [1, 8, 64]},
    ),
    "design_simultaneous_purity": lambda t: (
        rbw.design_simultaneous_purity,
        {"groups": [rbw.CliffordGroup(1)], "qubit_sets": [(3,)], "lengths": [1, 2], "samples": 1, "seed": 3},
    ),
    "SimultaneousPurityDesign.set_facts": lambda t: (
        rbw.design_simultaneous_purity([rbw.CliffordGroup(1)], [(3,), (4,)], [1, 2], 1, 3).set_facts,
        {"k": 1},
    ),
    "SimultaneousPurityDesign.set_circuit": lambda t: (
        rbw.design_simultaneous_purity([rbw.CliffordGroup(1)], [(3,), (4,)], [1, 2], 1, 3).set_circuit,
        {"k": 1, "i": 2},
    ),
    "simultaneous_counts": lambda t: (
        rbw.simultaneous_counts,
        {
            "simulators": [rbw.Simulator(1, rbw.NoiseModel(p1=0.01))],
            "design": rbw.design_simultaneous_purity([rbw.CliffordGroup(1)], [(3,)], [1, 2], 1, 3),
            "shots": 10,
            "seed": 1,
        },
    ),
    "design_purity": lambda t: (
        rbw.design_purity,
        {"group": rbw.CliffordGroup(1), "lengths": [1, 4], "samples": 2, "seed": 3},
    ),
    "simulated_counts": lambda t: (
        rbw.simulated_counts,
        {
            "simulator": rbw.Simulator(1, rbw.NoiseModel(p1=0.01)),
            "design": rbw.design_purity(rbw.CliffordGroup(1), [1, 2], 1, 3),
            "shots": 10,
            "seed": 3,
        },
    ),
    "fit_unitarity": lambda t: (rbw.fit_unitarity, {"results": _purity_results(), "bootstrap": 2, "seed": 3}),
    "purity_report": lambda t: (rbw.purity_report, {"results": _purity_results(), "bootstrap": 2, "seed": 3}),
    "rb_report": lambda t: (
        rbw.rb_report,
        {"reference": rbw.RBData.of(1, [1, 2, 4, 8, 16], [0.95, 0.9, 0.82, 0.7, 0.55]), "bootstrap": 2, "seed": 3},
    ),
}


def _cases():
    for label, parameters in _discovered().items():
        if label in CALLS:
            for name in parameters:
                if (label, name) not in NOT_INTEGERS:
                    yield label, name


CASES = sorted(_cases())


def test_every_public_entry_with_integer_parameters_is_tried_or_listed():
    found = {
        label: p
        for label, p in _discovered().items()
        if p is None or any((label, name) not in NOT_INTEGERS for name in p)
    }
    missing = sorted(set(found) - set(CALLS) - set(UNCALLED))
    assert not missing, f"public entries with integer parameters and no call or reason: {missing}"
    stale = sorted((set(CALLS) | set(UNCALLED)) - set(found))
    assert not stale, f"rows for entries without integer parameters (or gone): {stale}"
    assert all(name in (_discovered().get(label) or ()) for label, name in NOT_INTEGERS), "stale NOT_INTEGERS rows"


def _replace_first_integer(value, new):
    """`value` with its first int (depth first; a mapping's values) made `new(int)`; None if it holds none."""
    if integers.is_integer(value):
        return new(int(value))
    if isinstance(value, (list, tuple)):
        for k, item in enumerate(value):
            changed = _replace_first_integer(item, new)
            if changed is not None:
                return type(value)([*value[:k], changed, *value[k + 1 :]])
    if isinstance(value, dict):
        for key, item in value.items():
            changed = _replace_first_integer(item, new)
            if changed is not None:
                return {**value, key: changed}
    return None


def _call(label, name, tmp_path, new):
    f, kwargs = CALLS[label](tmp_path)
    changed = _replace_first_integer(kwargs.get(name), new)
    assert changed is not None, f"{label}: the call gives {name} no integer to replace"
    return f(**{**kwargs, name: changed})


BAD = {"bool": lambda x: True, "float": float, "str": str, "Decimal": Decimal}


@pytest.mark.parametrize("kind", BAD)
@pytest.mark.parametrize("label,name", CASES)
def test_every_integer_parameter_refuses_other_types(tmp_path, label, name, kind):
    if kind == "str" and (label, name) in STR_IS_A_NAME:
        pytest.skip("a str names a gate here")
    with pytest.raises(rbw.NotAnInteger):
        _call(label, name, tmp_path, BAD[kind])


def _same(a, b):
    if isinstance(a, np.ndarray):
        return np.array_equal(a, b)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return type(a) is type(b) and a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if hasattr(a, "to_dict"):
        return a.to_dict() == b.to_dict()
    if type(a).__eq__ is object.__eq__ and hasattr(a, "__dict__"):  # no equality of its own: compare its fields
        return type(a) is type(b) and _same(vars(a), vars(b))
    return bool(a == b)


@pytest.mark.parametrize("label,name", CASES)
def test_every_integer_parameter_takes_numpy_integers_as_ints(tmp_path, label, name):
    python = _call(label, name, tmp_path, int)
    numpy = _call(label, name, tmp_path, np.int64)
    assert _same(python, numpy)


def _simulator_and_design(group22):
    return rbw.Simulator(1, rbw.NoiseModel(p1=0.01)), rbw.design_experiment(group22, [1, 4, 16], 2, 3)


def rb_report_of(**kwargs):
    data = rbw.RBData.of(1, [1, 2, 4, 8, 16], [0.95, 0.9, 0.82, 0.7, 0.55])
    return rbw.rb_report(data, **kwargs)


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
