"""Layer fidelity in every two-qubit gate set, each pair in its own direction:
the exported circuits undo themselves (Qiskit's Operator), play only the
set's operations with every directed gate the way its pair's set says, save
and load; the report names the gates and their directions."""

import json

import numpy as np
import pytest
import qiskit.qasm3
from qiskit.quantum_info import Operator

import qorvella_rb as rbw

CHAIN = [3, 1, 0, 2]  # layers: (3, 1), (0, 2) and (1, 0)
# The one-qubit operations each family plays (rz is virtual).
FAMILY_OPS = {"xy": {"x", "y", "rx", "ry"}, "sx": {"sx", "x", "rz"}, "any": {"u", "rz"}}


def unmeasured(circuit):
    qc = circuit.copy()
    qc.remove_final_measurements()
    return qc


@pytest.mark.parametrize(
    "gate,family",
    [
        ("cz", "sx"),
        ("cx", "any"),
        ("cx", "sx"),
        ("ecr", "sx"),
        ("ecr", "xy"),
        ("iswap", "sx"),
        ("rzz", "any"),
        ("rxx", "sx"),
    ],
)
def test_every_gate_set_and_direction_undoes_itself(gate, family, tmp_path):
    flipped = gate in ("cx", "ecr")
    sets = {
        (3, 1): f"{gate}+{family}",
        (0, 2): f"{gate}-flipped+{family}" if flipped else f"{gate}+{family}",
        (1, 0): f"{gate}-flipped+{family}" if flipped else f"{gate}+{family}",
    }
    design = rbw.design_layer_fidelity(CHAIN, [1, 3], 2, seed=8, gate_set=sets)
    assert design.gate_set == f"{gate}+{family}"
    assert design.directions() == ([(3, 1), (2, 0), (0, 1)] if flipped else [(3, 1), (0, 2), (1, 0)])
    qasm3 = design.to_openqasm3()
    for k, qc in enumerate(design.to_qiskit()):
        for circuit in (qc, qiskit.qasm3.loads(qasm3[k])):
            op = Operator(unmeasured(circuit))
            assert rbw.equal_up_to_phase(op.data, np.eye(2**4)), (k, design.circuits[k])
        played = {(inst.operation.name, tuple(qc.find_bit(q).index for q in inst.qubits)) for inst in qc.data}
        two = {(name, qubits) for name, qubits in played if len(qubits) == 2}
        layer = design.layers[design.circuits[k].layer]
        allowed = {d for d in design.directions() if set(d) in map(set, layer.pairs)}
        assert {name for name, _ in two} == {gate}
        assert {q for _, q in two} <= (allowed if flipped else allowed | {d[::-1] for d in allowed})
        assert {name for name, q in played if len(q) == 1} <= FAMILY_OPS[family] | {"measure"}
    path = tmp_path / "lf.json"
    design.save(str(path))
    assert rbw.LayerFidelityDesign.load(str(path)) == design
    # Without noise every site survives.
    clean = rbw.LayerFidelitySimulator(design, rbw.ChainNoise(0.0, 0.0)).survivals()
    assert all(x == pytest.approx(1.0, abs=1e-12) for row in clean for x in row)


def test_designs_saved_before_directions_still_load(tmp_path):
    """A cz+xy file without pair_gate_sets (as written before pairs had sets) loads as the same design."""
    design = rbw.design_layer_fidelity(CHAIN, [1, 3], 2, seed=8)
    path = tmp_path / "lf.json"
    design.save(str(path))
    body = json.loads(path.read_text())
    del body["pair_gate_sets"]
    path.write_text(json.dumps(body))
    assert rbw.LayerFidelityDesign.load(str(path)) == design
    body["gate_set"] = "ecr+sx"  # the circuits' recoveries are cz+xy gate lists
    path.write_text(json.dumps(body))
    with pytest.raises(ValueError, match="are not the inverses"):
        rbw.LayerFidelityDesign.load(str(path))


def test_the_report_names_the_gates_and_their_directions(tmp_path):
    sets = {(3, 1): "ecr+sx", (0, 2): "ecr-flipped+sx", (1, 0): "ecr+sx"}
    design = rbw.design_layer_fidelity(CHAIN, [2, 4, 8, 16], 2, seed=8, gate_set=sets)
    noise = rbw.ChainNoise(0.001, {(3, 1): 0.01, (0, 2): 0.02, (1, 0): 0.015})
    report = rbw.layer_fidelity_report(design, rbw.LayerFidelitySimulator(design, noise).results(shots=500))
    text = str(report)
    assert "4-qubit chain in ecr+sx" in text
    assert "pair 3-1 (ecr 3→1)" in text and "pair 0-2 (ecr 2→0)" in text
    assert f"EPLG = {report.eplg:.4g} ± {report.eplg_err:.2g}" in text
    body = report.to_dict()
    assert body["gate_set"] == "ecr+sx" and body["layers"][0]["pair_gate_sets"] == ["ecr+sx", "ecr-flipped+sx"]
    assert [s.get("direction") for s in body["sites"]] == [[3, 1], [2, 0], [1, 0], None, None]
    assert body["eplg_err"] == report.eplg_err > 0 and body["layer_fidelity_err"] == report.layer_fidelity_err > 0
