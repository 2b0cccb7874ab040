"""rbw.run and rbw.gate_set_for on small simulated devices: the gate set and
direction read from a target, operations checked against it before anything
runs, flipped gate sets exact and as cheap as the forward ones, one shot
stream per circuit, and transpiled circuits' layouts checked."""

import dataclasses

import numpy as np
import pytest

import qorvella_rb as rbw

qiskit = pytest.importorskip("qiskit")
pytest.importorskip("qiskit_aer")
from qiskit import transpile  # noqa: E402
from qiskit.primitives import StatevectorSampler  # noqa: E402
from qiskit.providers.fake_provider import GenericBackendV2  # noqa: E402
from qiskit.quantum_info import Operator  # noqa: E402
from qiskit.transpiler import CouplingMap  # noqa: E402
from qiskit_aer import AerSimulator  # noqa: E402
from qiskit_aer.noise import NoiseModel, depolarizing_error  # noqa: E402
from qiskit_aer.primitives import SamplerV2 as AerSampler  # noqa: E402


def generic(two, edges, one=("sx", "x", "rz")):
    coupling = CouplingMap(edges)
    while coupling.size() < 3:  # three qubits, some without a two-qubit gate
        coupling.add_physical_qubit(coupling.size())
    return GenericBackendV2(3, basis_gates=[two, *one], coupling_map=coupling, seed=1)


def noisy(backend, p=0.01):
    """Aer with the backend's target and depolarising sx and x pulses (p = 0: noiseless)."""
    model = NoiseModel(basis_gates=list(backend.operation_names))
    if p:
        model.add_all_qubit_quantum_error(depolarizing_error(p, 1), ["sx", "x"])
    return AerSimulator.from_backend(backend, noise_model=model)


ECR_DEVICE = generic("ecr", [[0, 1], [1, 2]])


@pytest.mark.parametrize(
    ("device", "qubits", "expected"),
    [
        (ECR_DEVICE, [0, 1], "ecr+sx"),
        (ECR_DEVICE, [1, 0], "ecr-flipped+sx"),
        (ECR_DEVICE, [2, 1], "ecr-flipped+sx"),
        (ECR_DEVICE, [1], "sx"),
        (generic("cx", [[1, 0]]), [0, 1], "cx-flipped+sx"),
        (generic("cz", [[1, 0]]), [0, 1], "cz+sx"),  # undirected: either order
        (generic("ecr", [[0, 1]], ("rx", "ry", "x", "y")), [1, 0], "ecr-flipped+xy"),
        # A simulator whose target lists ecr everywhere: its coupling map gives the direction.
        (AerSimulator(coupling_map=CouplingMap([[1, 0]])), [0, 1], "ecr-flipped+sx"),
    ],
)
def test_gate_set_for_reads_the_direction_and_family(device, qubits, expected):
    assert rbw.gate_set_for(device, qubits) == expected


@pytest.mark.parametrize(
    ("qubits", "message"),
    [([0, 2], "run no two-qubit gate"), ([0, 1, 2], "for 1 or 2 qubits")],
)
def test_gate_set_for_refuses_pairs_the_device_cannot_play(qubits, message):
    with pytest.raises(ValueError, match=message):
        rbw.gate_set_for(ECR_DEVICE, qubits)


@pytest.mark.parametrize(
    ("gate_set", "qubits", "virtual_z", "message"),
    [
        # The fault: ecr q[2], q[1] on a device whose ECR runs 1 -> 2.
        ("ecr+sx", [2, 1], False, "plays ecr from qubit 2 to 1, but the device runs ecr from qubit 1 to 2"),
        ("ecr-flipped+sx", [1, 2], False, "plays ecr from qubit 2 to 1, but the device runs ecr from qubit 1 to 2"),
        ("cz+xy", [0, 1], True, "plays cz on qubits \\(0, 1\\), which the device does not run there"),
        ("ecr+xy", [0, 1], False, "plays r[xy] on qubits \\([01],\\), which the device does not run there"),
        ("ecr+sx", [0, 2], False, "plays ecr on qubits \\(0, 2\\)"),
    ],
)
def test_run_refuses_operations_the_device_does_not_run(gate_set, qubits, virtual_z, message):
    design = rbw.design_experiment(rbw.CliffordGroup(2, gate_set=gate_set), [1, 4], 2, seed=3, virtual_z=virtual_z)
    with pytest.raises(ValueError, match=message):
        rbw.run(design, ECR_DEVICE, shots=10, qubits=qubits)


def swapped(group, c):
    """The group index of SWAP · c · SWAP."""
    swap = np.eye(4)[[0, 2, 1, 3]]
    m = swap @ group.matrix(c) @ swap
    return next(k for k in range(group.order) if rbw.equal_up_to_phase(group.matrix(k), m))


@pytest.mark.parametrize("two", ["ecr", "cx"])
def test_a_flipped_set_plays_the_gate_from_qubit_1_and_costs_what_the_forward_set_does(two):
    forward = rbw.CliffordGroup(2, gate_set=f"{two}+sx")
    flipped = rbw.CliffordGroup(2, gate_set=f"{two}-flipped+sx")
    assert flipped.gates[-1].operation == two and flipped.gates[-1].qubits == (1, 0)
    assert flipped.role_counts_per_clifford() == forward.role_counts_per_clifford()
    rng = np.random.default_rng(5)
    for c in rng.integers(0, forward.order, 40).tolist():
        # Each Clifford in the flipped set costs what its mirror image does in the forward set.
        roles = [flipped.gates[g].role for g in flipped.decomposition(c)]
        mirror = [forward.gates[g].role for g in forward.decomposition(swapped(forward, c))]
        assert sorted(roles) == sorted(mirror), c


@pytest.mark.parametrize("two", ["ecr", "cx"])
@pytest.mark.parametrize("qubits", [[0, 1], [2, 1]])
def test_flipped_exports_play_the_cliffords_exactly(two, qubits):
    group = rbw.CliffordGroup(2, gate_set=f"{two}-flipped+sx")
    cliffords = [17, 4000, 9001, group.clifford_of_gate(f"{two}(1,0)")]
    gates = [g for c in cliffords for g in group.decomposition(c)]
    expected = group.matrix(group.clifford_of_gates(gates))
    assert not rbw.equal_up_to_phase(expected, np.eye(4))
    qc = rbw.to_qiskit(2, gates, qubits, gate_set=f"{two}-flipped+sx")
    played = [(i.operation.name, tuple(qc.find_bit(q).index for q in i.qubits)) for i in qc.data]
    assert (two, (qubits[1], qubits[0])) in played and (two, tuple(qubits)) not in played
    # Package qubit 0 is the matrix's more significant bit, Qiskit's qargs[0] its least.
    reference = qiskit.QuantumCircuit(qc.num_qubits)
    reference.unitary(expected, [qubits[1], qubits[0]])
    assert Operator(qc).equiv(Operator(reference))


def test_interleaved_ecr_of_a_flipped_design_is_the_devices_ecr():
    design = rbw.design_experiment(rbw.CliffordGroup(2, gate_set="ecr-flipped+sx"), [2], 1, seed=1, interleaved="ecr")
    qc = design.to_qiskit([2, 1])[0]
    ecrs = {tuple(qc.find_bit(q).index for q in i.qubits) for i in qc.data if i.operation.name == "ecr"}
    assert ecrs == {(1, 2)}
    rbw.run(design, ECR_DEVICE, shots=10, qubits=[2, 1])  # runs: every operation is the device's


def repeated(design, copies):
    """The design's first sequence `copies` times: equal circuits."""
    return dataclasses.replace(design, sequences=(design.sequences[0],) * copies)


@pytest.mark.parametrize(
    "backend",
    [
        noisy(ECR_DEVICE),
        AerSampler(options={"backend_options": {"noise_model": noisy(ECR_DEVICE).options.noise_model}}),
    ],
    ids=["aer-backend", "aer-sampler"],
)
def test_a_seed_gives_every_circuit_a_stream_of_its_own(backend):
    design = repeated(rbw.design_experiment(rbw.CliffordGroup(1, gate_set="sx"), [200], 1, seed=2), 8)
    first = rbw.run(design, backend, shots=200, seed=11, qubits=[1])
    assert len(set(first.counts)) > 1, first.counts  # equal circuits, different shots
    assert rbw.run(design, backend, shots=200, seed=11, qubits=[1]) == first
    assert rbw.run(design, backend, shots=200, seed=12, qubits=[1]) != first


def test_each_design_type_runs_on_each_kind_of_backend():
    cirq = pytest.importorskip("cirq")
    one = rbw.CliffordGroup(1, gate_set="sx")
    rb = rbw.design_experiment(one, [1, 8], 2, seed=1)
    simultaneous = rbw.design_simultaneous([one], [(0,), (2,)], [1, 8], 2, seed=4)
    lf = rbw.design_layer_fidelity([0, 1, 2], [1, 4], 2, seed=5, virtual_z=True)
    backends = [
        noisy(generic("cz", [[0, 1], [1, 0], [1, 2], [2, 1]]), 0.0),
        StatevectorSampler(),
        cirq.Simulator(seed=3),
    ]
    for backend in backends:
        assert isinstance(rbw.run(rb, backend, shots=20, qubits=[2]), rbw.RBResults)
        per_set = rbw.run(simultaneous, backend, shots=20)
        assert len(per_set) == 2 and all(isinstance(r, rbw.RBResults) for r in per_set)
        results = rbw.run(lf, backend, shots=20)
        assert isinstance(results, rbw.LayerFidelityResults) and results.shots == (20,) * len(lf.circuits)
        # A noiseless device: every sequence returns.
        assert all(v == 1.0 for row in results.survival_values for v in row)


@pytest.mark.parametrize(
    ("backend", "kwargs", "error", "message"),
    [
        ("cirq", {"seed": 1}, ValueError, "takes its seed when it is made"),
        ("object", {}, TypeError, "cannot run on a object"),
        ("device", {"qubits": [0, 1]}, ValueError, "plays on its own qubits"),
        ("device", {"shots": 0}, ValueError, "shots"),
    ],
)
def test_run_refuses_what_it_cannot_do(backend, kwargs, error, message):
    cirq = pytest.importorskip("cirq")
    made = {"cirq": cirq.Simulator(), "object": object(), "device": ECR_DEVICE}[backend]
    design = rbw.design_simultaneous([rbw.CliffordGroup(1, gate_set="sx")], [(0,), (2,)], [1], 1, seed=4)
    with pytest.raises(error, match=message):
        rbw.run(design, made, **{"shots": 10, **kwargs})


@pytest.mark.parametrize(
    ("layout", "message"),
    [([2, 1], None), ([0, 1], "plays .* on device qubits|measures device qubits"), ([1, 2], "measures device qubits")],
)
def test_transpiled_circuits_are_checked_for_the_designs_qubits(layout, message):
    design = rbw.design_experiment(rbw.CliffordGroup(2, gate_set="ecr-flipped+sx"), [1, 3], 2, seed=8)
    circuits = transpile(
        design.to_qiskit([0, 1]), ECR_DEVICE, initial_layout=layout, optimization_level=0, seed_transpiler=1
    )
    result = AerSimulator().run(circuits, shots=10, seed_simulator=1).result()
    if message is None:
        assert isinstance(rbw.results_of_transpiled(design, circuits, result, qubits=[2, 1]), rbw.RBResults)
    else:
        with pytest.raises(ValueError, match=message):
            rbw.results_of_transpiled(design, circuits, result, qubits=[2, 1])
