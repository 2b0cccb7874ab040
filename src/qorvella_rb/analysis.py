"""From fitted decays to gate errors: the interleaved gate's error with its
systematic bounds, and the error per native gate from the error per Clifford,
computed as Qiskit Experiments' RB analyses compute them.
"""
from __future__ import annotations

import math
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import Any

from .fit import DecayFit, _plain
from .group import CliffordGroup


@dataclass(frozen=True)
class InterleavedError:
    """Error of the interleaved Clifford C from a reference and an interleaved decay.

    r = (d - 1)/d (1 - p_int/p_ref) (Magesan et al., PRL 109, 080505 (2012),
    eq. 4); r_err propagates both fits' standard errors of p as independent;
    `bounds` = (max(0, r - E), r + E) with E the smaller of the two systematic
    error terms of eq. 5, which hold whatever the form of the error.
    """

    r: float
    r_err: float
    bounds: tuple[float, float]
    systematic: float  # E
    alpha_c: float     # p_int / p_ref, the interleaved Clifford's own depolarising parameter
    alpha_c_err: float
    p_ref: float
    p_int: float
    dimension: int
    warnings: tuple[str, ...] = ()

    def to_dict(self) -> dict[str, Any]:
        return {k: _plain(v) for k, v in self.__dict__.items()}


def interleaved_error(reference: DecayFit, interleaved: DecayFit) -> InterleavedError:
    """The interleaved Clifford's error r, its standard error and its systematic
    bounds, from the fits of the reference and of the interleaved experiment
    (same lengths and random Cliffords, the interleaved Clifford after each).

    The same quantities as Qiskit Experiments' InterleavedRBAnalysis (EPC,
    EPC_systematic_err, EPC_systematic_bounds), with one difference: Qiskit
    fits both decays together with a shared A and B, these come from two
    separate fits, so their p are taken as independent.

    Raises ValueError when the fits are of different dimensions. Warnings of
    either fit are passed on; a slower interleaved decay (r < 0) is flagged.
    """
    if reference.dimension != interleaved.dimension:
        raise ValueError(f"the fits are of different dimensions ({reference.dimension} and "
                         f"{interleaved.dimension})")
    d = reference.dimension
    scale = (d - 1) / d
    p, pc = reference.p, interleaved.p
    alpha_c = pc / p
    alpha_c_err = math.hypot(interleaved.p_err / p, pc * reference.p_err / (p * p))
    r = scale * (1.0 - alpha_c)
    # Magesan et al. eq. 5, as Qiskit Experiments evaluates it.
    e1 = scale * (abs(p - alpha_c) + (1.0 - p))
    e2 = 2.0 * (d * d - 1) * (1.0 - p) / (p * d * d) + 4.0 * math.sqrt(1.0 - p) * math.sqrt(d * d - 1) / p
    e = min(e1, e2)
    notes = [f"reference fit: {w}" for w in reference.warnings]
    notes += [f"interleaved fit: {w}" for w in interleaved.warnings]
    if alpha_c > 1.0:
        notes.append(f"the interleaved decay is slower than the reference (p_int/p_ref = {alpha_c:.6g} > 1): "
                     "the interleaved Clifford's error comes out negative")
    return InterleavedError(r=r, r_err=scale * alpha_c_err, bounds=(max(r - e, 0.0), r + e), systematic=e,
                            alpha_c=alpha_c, alpha_c_err=alpha_c_err, p_ref=p, p_int=pc, dimension=d,
                            warnings=tuple(notes))


@dataclass(frozen=True)
class GateErrors:
    """Error per native gate (EPG) derived from an error per Clifford (EPC).

    epg[g] = weights[g] * epc, for the gates the EPC is spread over (gates of
    zero assumed error are left out). For two qubits with the single-qubit
    errors given, `epc` is the EPC with their part removed ("EPC_corrected"
    in Qiskit Experiments) and `epc_measured` the fitted one.
    """

    num_qubits: int
    epc: float
    epc_err: float
    epc_measured: float
    epc_measured_err: float
    epg: Mapping[str, float] = field(default_factory=dict)
    epg_err: Mapping[str, float] = field(default_factory=dict)
    weights: Mapping[str, float] = field(default_factory=dict)
    assumptions: tuple[str, ...] = ()

    def to_dict(self) -> dict[str, Any]:
        return {k: _plain(dict(v) if isinstance(v, Mapping) else v) for k, v in self.__dict__.items()}


def _single_qubit_parameter(counts: Mapping[str, float], qubit: int, errors: GateErrors) -> tuple[float, float]:
    """Depolarising parameter of all single-qubit gates on `qubit` in an
    average two-qubit Clifford, prod_g (1 - 2 epg_g)^n_g, and its derivative
    with respect to the single-qubit EPC the epg_g were derived from."""
    alpha, dlog = 1.0, 0.0
    for name, n in counts.items():
        factors = name.split(" ")
        if name == "CZ" or len(factors) != 2 or factors[1 - qubit] != "I" or factors[qubit] == "I":
            continue
        c = errors.weights.get(factors[qubit], 0.0)
        f = 1.0 - 2.0 * c * errors.epc
        alpha *= f ** n
        dlog += n * (-2.0 * c) / f
    return alpha, alpha * dlog


def error_per_gate(fit: DecayFit, gate_counts: Mapping[str, float] | CliffordGroup, *,
                   single_qubit: tuple[GateErrors, GateErrors] | None = None,
                   gate_error_ratio: Mapping[str, float] | None = None) -> GateErrors:
    """Error per native gate from a fit's error per Clifford, as Qiskit
    Experiments' RBAnalysis computes it (first order in the errors).

    gate_counts: average count of each native gate per Clifford, by gate name
    (`group.gate_counts_per_clifford()`, or the group itself).

    One qubit. Assumptions: every gate's error is a fixed multiple of one
    error (`gate_error_ratio`; by default 1 for each of X, Y, ±X/2, ±Y/2,
    each one pulse, as Qiskit's table has x and sx at 1, and 0 for the
    identity, which is no operation), and the errors of a Clifford's gates
    add up: EPC = sum_g n_g EPG_g. Then EPG_g = ratio_g EPC / sum_g ratio_g n_g.

    Two qubits. Assumptions: all two-qubit error is CZ's; the single-qubit
    gates' errors are those measured by one-qubit RB on each qubit
    (`single_qubit`: the GateErrors of qubit 0 and of qubit 1) and are
    depolarising, each with parameter 1 - 2 EPG. Their combined two-qubit
    depolarising parameter is alpha_1q = (a0 + a1 + 3 a0 a1)/5, with a_q the
    product of (1 - 2 EPG_g)^n_g over the single-qubit gates on qubit q; the
    EPC without them is 3/4 (1 - (1 - 4/3 EPC)/alpha_1q), and
    EPG_CZ = that / n_CZ. Without `single_qubit`, all of the EPC is put on
    CZ, which overstates its error (Qiskit Experiments does the same).

    Standard errors propagate the EPC's (and the single-qubit EPCs') to first
    order, taking them as independent.
    """
    counts = dict(gate_counts.gate_counts_per_clifford() if isinstance(gate_counts, CliffordGroup)
                  else gate_counts)
    if fit.dimension not in (2, 4):
        raise ValueError(f"error per gate needs a one- or two-qubit fit (dimension 2 or 4), not {fit.dimension}")
    num_qubits = 1 if fit.dimension == 2 else 2
    epc, epc_err = fit.r, fit.r_err
    assumptions: tuple[str, ...]
    if num_qubits == 1:
        if single_qubit is not None:
            raise ValueError("single-qubit errors are for a two-qubit fit")
        ratio = dict(gate_error_ratio) if gate_error_ratio is not None else {
            name: 0.0 if name == "I" else 1.0 for name in counts}
        assumptions = ("EPC is the sum of the errors of a Clifford's native gates (first order)",
                       "gate error ratios " + ", ".join(f"{k}: {v:g}" for k, v in ratio.items()))
        corrected, corrected_err = epc, epc_err
    else:
        if gate_error_ratio is not None:
            raise ValueError("two qubits: the error is put on CZ; gate_error_ratio is for one qubit")
        ratio = {"CZ": 1.0}
        if single_qubit is None:
            corrected, corrected_err = epc, epc_err
            assumptions = ("all of the EPC is put on CZ: without single-qubit errors this overstates CZ's error",)
        else:
            if any(e.num_qubits != 1 for e in single_qubit):
                raise ValueError("single_qubit takes the GateErrors of one-qubit RB on qubit 0 and on qubit 1")
            (a0, da0), (a1, da1) = (_single_qubit_parameter(counts, q, e) for q, e in enumerate(single_qubit))
            alpha_1q = (a0 + a1 + 3.0 * a0 * a1) / 5.0
            alpha_2q = 1.0 - 4.0 / 3.0 * epc
            corrected = 0.75 * (1.0 - alpha_2q / alpha_1q)
            d_alpha_1q = 0.75 * alpha_2q / alpha_1q ** 2  # derivative of `corrected` by alpha_1q
            corrected_err = math.sqrt((epc_err / alpha_1q) ** 2
                                      + (d_alpha_1q * (1.0 + 3.0 * a1) / 5.0 * da0 * single_qubit[0].epc_err) ** 2
                                      + (d_alpha_1q * (1.0 + 3.0 * a0) / 5.0 * da1 * single_qubit[1].epc_err) ** 2)
            assumptions = (("the single-qubit gates' errors are depolarising, as measured by one-qubit RB "
                            "on each qubit; their part is removed from the EPC"),
                           "the rest of the EPC is CZ's")
    norm = sum(r * counts.get(name, 0.0) for name, r in ratio.items())
    if not norm > 0:
        raise ValueError("the gate error ratios give no gate of the Clifford any error")
    weights = {name: r / norm for name, r in ratio.items() if r > 0}
    return GateErrors(num_qubits=num_qubits, epc=corrected, epc_err=corrected_err, epc_measured=epc,
                      epc_measured_err=epc_err, epg={k: w * corrected for k, w in weights.items()},
                      epg_err={k: w * corrected_err for k, w in weights.items()}, weights=weights,
                      assumptions=assumptions)
