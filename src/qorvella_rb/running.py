"""A design run on a device or simulator, its outcomes read back as the
protocol's results: `run(design, backend, shots=...)`.

The circuits are the design's exports as they stand: each Clifford on its
own, on the device's physical qubits, submitted with no re-layout and no
optimisation (a transpiler's layout or merging would change what the RB
decay measures). So before anything is submitted, every operation a circuit
plays is checked against the device's target on those qubits (backends.py):
a gate the device lacks there, or a directed gate (ECR, CX) played against
the device's direction, is a ValueError.

Seeds: `seed` gives each circuit a shot stream of its own. Equal circuits
seeded alike would read equal counts, and the error bars of a fit over them
would shrink to nothing.

Qiskit and Cirq are imported only for their own kinds of backend.
"""

from __future__ import annotations

import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, overload

from . import integers
from .backends import DeviceGates, check_operations, device_gates
from .circuits.export import device_qubits, own_qubits
from .design.facts import checked_qubits_of
from .design.sequences import RBDesign
from .design.simultaneous import SimultaneousDesign, derived_seed
from .layer_fidelity.design import LayerFidelityDesign
from .layer_fidelity.results import LayerFidelityResults
from .mirror.design import MirrorDesign
from .mirror.results import MirrorResults
from .purity.design import PurityDesign
from .purity.results import PurityResults
from .purity.simultaneous import SimultaneousPurityDesign, purity_results_per_set
from .results.device_outcomes import REGISTER, device_results, device_results_per_set
from .results.results import RBResults

if TYPE_CHECKING:
    import qiskit

Design = RBDesign | SimultaneousDesign | LayerFidelityDesign | PurityDesign | SimultaneousPurityDesign | MirrorDesign
Results = (
    RBResults | tuple[RBResults, ...] | LayerFidelityResults | PurityResults | tuple[PurityResults, ...] | MirrorResults
)


@overload
def run(
    design: RBDesign,
    backend: Any,
    *,
    shots: int,
    seed: int | None = None,
    qubits: Sequence[int] | None = None,
    virtual_z: bool | None = None,
) -> RBResults: ...
@overload
def run(
    design: SimultaneousDesign,
    backend: Any,
    *,
    shots: int,
    seed: int | None = None,
    qubits: Sequence[int] | None = None,
    virtual_z: bool | None = None,
) -> tuple[RBResults, ...]: ...
@overload
def run(
    design: LayerFidelityDesign,
    backend: Any,
    *,
    shots: int,
    seed: int | None = None,
    qubits: Sequence[int] | None = None,
    virtual_z: bool | None = None,
) -> LayerFidelityResults: ...
@overload
def run(
    design: PurityDesign,
    backend: Any,
    *,
    shots: int,
    seed: int | None = None,
    qubits: Sequence[int] | None = None,
    virtual_z: bool | None = None,
) -> PurityResults: ...
@overload
def run(
    design: SimultaneousPurityDesign,
    backend: Any,
    *,
    shots: int,
    seed: int | None = None,
    qubits: Sequence[int] | None = None,
    virtual_z: bool | None = None,
) -> tuple[PurityResults, ...]: ...
@overload
def run(
    design: MirrorDesign,
    backend: Any,
    *,
    shots: int,
    seed: int | None = None,
    qubits: Sequence[int] | None = None,
    virtual_z: bool = False,
) -> MirrorResults: ...
def run(
    design: Design,
    backend: Any,
    *,
    shots: int,
    seed: int | None = None,
    qubits: Sequence[int] | None = None,
    virtual_z: bool | None = None,
) -> Results:
    """Runs every circuit of `design` on `backend` with `shots` shots each and
    returns what `device_results` (RBDesign), `device_results_per_set`
    (SimultaneousDesign), `LayerFidelityResults.from_counts` (layer
    fidelity), `PurityResults.from_device` (purity), `purity_results_per_set`
    (SimultaneousPurityDesign) or `MirrorResults.from_counts` (mirror RB)
    give for the outcomes.

    backend: a Qiskit BackendV2 (AerSimulator, hardware), a Qiskit SamplerV2
    (qiskit.primitives.StatevectorSampler, qiskit_aer.primitives.SamplerV2,
    a hardware sampler) or a cirq.Sampler. qubits: the device qubits of an
    RBDesign or PurityDesign (package qubit k on qubits[k]; default 0, 1, ...); the other
    designs name their own, and `qubits`, if given, must be theirs.
    virtual_z: the compile is the design's (design_experiment(..., virtual_z=));
    given here it must agree, as everywhere downstream.

    Raises ValueError when a circuit plays an operation the device's target
    lacks on those qubits (a directed gate against the device's direction:
    the message says which way the device runs it); TypeError for a backend
    of another kind; ValueError for a seed this backend cannot take (a
    hardware backend, or a Cirq sampler, which is seeded when it is made).
    """
    shots = integers.count(shots, "shots", 1)
    if seed is not None:
        seed = integers.seed(seed)
    qs = _design_qubits(design, qubits)
    kind = _kind(backend)
    if kind == "cirq":
        if seed is not None:
            raise ValueError("a Cirq sampler takes its seed when it is made (cirq.Simulator(seed=...)), not from run")
        cirq_circuits = design.to_cirq(qs, virtual_z=virtual_z)
        outcomes = [backend.run(c, repetitions=shots) for c in cirq_circuits]
        if isinstance(design, LayerFidelityDesign):
            return LayerFidelityResults.from_measurements(design, [r.measurements[REGISTER] for r in outcomes])
        if isinstance(design, MirrorDesign):
            return MirrorResults.from_counts(design, outcomes)
        return _read(design, outcomes)
    circuits = design.to_qiskit(qs, virtual_z=virtual_z)
    if kind == "backend":
        gates = device_gates(backend)
        _check(circuits, gates)
        circuits = _on_device_width(circuits, gates.num_qubits)
        options: dict[str, Any] = {"shots": shots}
        if seed is not None:
            if not hasattr(getattr(backend, "options", None), "seed_simulator"):
                raise ValueError(f"{type(backend).__name__} takes no seed_simulator: run a device without a seed")
            # Aer seeds circuit i of a job with seed_simulator + i: a stream of its own per circuit.
            options["seed_simulator"] = derived_seed(seed, 0)
        result = backend.run(circuits, **options).result()
        if isinstance(design, LayerFidelityDesign):
            return LayerFidelityResults.from_counts(design, [result.get_counts(k) for k in range(len(circuits))])
        if isinstance(design, MirrorDesign):
            return MirrorResults.from_counts(design, result)
        return _read(design, result)
    gates_of = _sampler_gates(backend)
    if gates_of is not None:
        _check(circuits, gates_of)
        circuits = _on_device_width(circuits, gates_of.num_qubits)
    pubs = _sampled(backend, circuits, shots, seed)
    if isinstance(design, LayerFidelityDesign):
        return LayerFidelityResults.from_counts(design, [p.data[REGISTER].get_counts() for p in pubs])
    if isinstance(design, MirrorDesign):
        return MirrorResults.from_counts(design, pubs)
    return _read(design, pubs)


def results_of_transpiled(
    design: Design, circuits: Sequence[qiskit.QuantumCircuit], data: Any, *, qubits: Sequence[int] | None = None
) -> Results:
    """The results of `design` from the outcomes (`data`, as device_results
    takes it) of its circuits as a user transpiled them, after checking each
    circuit's layout: every played operation must act on the design's device
    qubits only, and classical bit k must measure the design's k-th qubit
    (qubits[k] of an RBDesign; the sets' qubits in order; the chain's).
    ValueError naming the first circuit that does otherwise: a transpiler
    that moved the design to other qubits measured another experiment."""
    qs = _design_qubits(design, qubits)
    count = (
        len(design.circuits)
        if isinstance(design, LayerFidelityDesign | PurityDesign | SimultaneousPurityDesign | MirrorDesign)
        else len(_sequences(design))
    )
    if len(circuits) != count:
        raise ValueError(f"{len(circuits)} circuits for a design of {count}")
    allowed = set(qs)
    for i, qc in enumerate(circuits):
        physical = _physical_qubits(qc)
        measured: dict[int, int] = {}
        for inst in qc.data:
            on = tuple(physical[qc.find_bit(q).index] for q in inst.qubits)
            if inst.operation.name == "measure":
                measured[qc.find_bit(inst.clbits[0]).index] = on[0]
            elif inst.operation.name != "barrier" and not set(on) <= allowed:
                raise ValueError(
                    f"circuit {i} ({qc.name}) plays {inst.operation.name} on device qubits {on}, outside the "
                    f"design's {list(qs)}: its layout is not the design's"
                )
        got = [measured.get(k) for k in range(len(qs))]
        if got != list(qs) or len(measured) != len(qs):
            raise ValueError(
                f"circuit {i} ({qc.name}) measures device qubits {got} into bits 0, 1, ..., the design "
                f"{list(qs)}: its layout is not the design's"
            )
    if isinstance(design, LayerFidelityDesign):
        if hasattr(data, "get_counts") and hasattr(data, "results"):
            data = [data.get_counts(k) for k in range(len(data.results))]
        return LayerFidelityResults.from_counts(design, list(data))
    if isinstance(design, MirrorDesign):
        return MirrorResults.from_counts(design, data)
    return _read(design, data)


# --- the design's side -----------------------------------------------------------------------


def _design_qubits(design: Design, qubits: Sequence[int] | None) -> tuple[int, ...]:
    """The device qubits classical bits 0, 1, ... measure."""
    if isinstance(design, RBDesign):
        given = None if qubits is None else device_qubits(design.num_qubits, qubits)
        return device_qubits(design.num_qubits, checked_qubits_of(design.qubits, given, "run"))
    if isinstance(design, PurityDesign):
        return device_qubits(design.num_qubits, qubits)
    if isinstance(design, SimultaneousDesign | SimultaneousPurityDesign):
        return own_qubits(tuple(q for qs in design.qubit_sets for q in qs), qubits)
    if isinstance(design, LayerFidelityDesign):
        return own_qubits(design.chain, qubits)
    if isinstance(design, MirrorDesign):
        return own_qubits(design.qubits, qubits)
    raise TypeError(f"no design: {type(design).__name__}")


def _sequences(design: RBDesign | SimultaneousDesign) -> Sequence[object]:
    return design.sequences if isinstance(design, RBDesign) else design.designs[0].sequences


def _read(design: Design, data: Any) -> Results:
    if isinstance(design, RBDesign):
        return device_results(design, data)
    if isinstance(design, PurityDesign):
        return PurityResults.from_device(design, data)
    if isinstance(design, SimultaneousDesign):
        return device_results_per_set(design, data)
    if isinstance(design, SimultaneousPurityDesign):
        return purity_results_per_set(design, data)
    raise TypeError(f"no RB design: {type(design).__name__}")


# --- the backend's side ----------------------------------------------------------------------


def _kind(backend: Any) -> str:
    if "cirq" in sys.modules:
        import cirq

        if isinstance(backend, cirq.Sampler):
            return "cirq"
    if "qiskit" in sys.modules:
        from qiskit.primitives import BaseSamplerV2
        from qiskit.providers import BackendV2

        if isinstance(backend, BaseSamplerV2):
            return "sampler"
        if isinstance(backend, BackendV2):
            return "backend"
    raise TypeError(
        f"cannot run on a {type(backend).__name__}: give a Qiskit BackendV2, a Qiskit SamplerV2 or a cirq.Sampler"
    )


def _check(circuits: Sequence[qiskit.QuantumCircuit], gates: DeviceGates) -> None:
    for qc in circuits:
        index = {bit: k for k, bit in enumerate(qc.qubits)}
        ops = ((inst.operation.name, tuple(index[q] for q in inst.qubits)) for inst in qc.data)
        check_operations(gates, ops, f"circuit {qc.name}")


def _on_device_width(circuits: list[qiskit.QuantumCircuit], width: int | None) -> list[qiskit.QuantumCircuit]:
    """Each circuit widened to the device's qubits (circuit qubit k is device qubit k), as a device takes them."""
    if width is None:
        return circuits
    from qiskit.circuit import Qubit

    out = []
    for qc in circuits:
        if qc.num_qubits < width:
            qc = qc.copy()
            qc.add_bits([Qubit() for _ in range(width - qc.num_qubits)])
        out.append(qc)
    return out


def _physical_qubits(qc: qiskit.QuantumCircuit) -> list[int]:
    """Device qubit of each circuit qubit: a transpiled circuit's are physical already."""
    return list(range(qc.num_qubits))


def _sampler_gates(sampler: Any) -> DeviceGates | None:
    """The device gates of a sampler that runs on a device (a hardware sampler's
    `mode`, or a `backend`); None for a local simulator that runs any gate."""
    for attribute in ("mode", "backend"):
        device = getattr(sampler, attribute, None)
        if callable(device):
            continue
        if device is not None and hasattr(device, "target"):
            return device_gates(device)
    return None


def _sampled(sampler: Any, circuits: list[qiskit.QuantumCircuit], shots: int, seed: int | None) -> list[Any]:
    """The pub results of every circuit, each circuit with a stream of its own when seeded."""
    if seed is None:
        return list(sampler.run(circuits, shots=shots).result())
    from qiskit.primitives import StatevectorSampler

    if type(sampler) is StatevectorSampler:
        # It seeds every pub of a run alike: one sampler, seeded apart, per circuit.
        return [
            StatevectorSampler(seed=derived_seed(seed, k)).run([qc], shots=shots).result()[0]
            for k, qc in enumerate(circuits)
        ]
    aer = type(sampler)
    if not (aer.__module__.startswith("qiskit_aer.") and aer.__name__ == "SamplerV2"):
        raise ValueError(f"{aer.__name__} takes no seed from run: seed it when making it, or give no seed")
    # Aer seeds pub i of a run with its seed + i; the sampler again, with the same options and this seed.
    seeded = aer(
        default_shots=shots,
        seed=derived_seed(seed, 0),
        options={"backend_options": sampler.options.backend_options, "run_options": sampler.options.run_options},
    )
    return list(seeded.run(circuits, shots=shots).result())
