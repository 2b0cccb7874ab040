"""Seeded experiment designs of the companion package: reproducible from the
seed alone, nested and interleaved variants, recoveries that undo them."""

import json
import os
import random
import subprocess
import sys

import pytest
import Qorvella

import qorvella_rb as rbw

ORDERS = {1: 24, 2: 11520}
CHECKERS = {1: Qorvella.rb22_checker, 2: Qorvella.rb44_checker}
# (num_qubits, nested, interleaved group index)
VARIANTS = [(q, nested, inter) for q in (1, 2) for nested in (False, True) for inter in (None, 5)]


@pytest.mark.parametrize("num_qubits,nested,interleaved", VARIANTS)
def test_same_seed_same_design_different_seed_different(num_qubits, nested, interleaved):
    args = (num_qubits, [1, 3, 7, 20], 4)
    kw = dict(nested=nested, interleaved=interleaved)
    first = rbw.design_indices(*args, 12345, **kw)
    random.seed(999)  # the global generator must play no part
    state = random.getstate()
    assert rbw.design_indices(*args, 12345, **kw) == first
    assert random.getstate() == state
    assert rbw.design_indices(*args, 12346, **kw) != first
    # Shape: by length, then by sample; every index in the group.
    random_part = [lst[::2] if interleaved is not None else lst for lst in first]
    assert [len(lst) for lst in random_part] == [m for m in (1, 3, 7, 20) for _ in range(4)]
    assert all(0 <= c < ORDERS[num_qubits] for lst in first for c in lst)


def test_same_seed_same_design_in_other_processes():
    code = (
        "import json, qorvella_rb as r; print(json.dumps([r.design_indices(q, [2, 9], 3, 77, nested=n) "
        "for q in (1, 2) for n in (False, True)]))"
    )
    here = [rbw.design_indices(q, [2, 9], 3, 77, nested=n) for q in (1, 2) for n in (False, True)]
    for hash_seed in ("0", "4242"):  # string hashing must not matter either
        env = dict(os.environ, PYTHONHASHSEED=hash_seed)
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
        assert json.loads(out.stdout) == here


def test_draws_cover_the_group_evenly():
    # 24 * 500 one-qubit draws: every element appears, none far from 500 times.
    draws = [c for lst in rbw.design_indices(1, [24 * 500], 1, 3) for c in lst]
    counts = [draws.count(c) for c in range(24)]
    assert min(counts) > 400 and max(counts) < 600
    two = {c for lst in rbw.design_indices(2, [20000], 1, 3) for c in lst}
    assert len(two) > 9000 and max(two) < 11520


@pytest.mark.parametrize("num_qubits", [1, 2])
def test_nested_lengths_extend_each_other(num_qubits):
    lengths = [50, 1, 10, 30]
    nested = rbw.design_indices(num_qubits, lengths, 3, 8, nested=True)
    by = {(m, s): nested[k * 3 + s] for k, m in enumerate(lengths) for s in range(3)}
    for s in range(3):
        assert by[(50, s)][:1] == by[(1, s)]
        assert by[(50, s)][:10] == by[(10, s)]
        assert by[(50, s)][:30] == by[(30, s)]
    assert by[(50, 0)] != by[(50, 1)]
    plain = rbw.design_indices(num_qubits, lengths, 3, 8)
    assert any(plain[3 + s] != plain[s][:1] for s in range(3))  # unnested draws are independent


def test_nested_gate_sequences_extend_too(group22):
    design = rbw.design_experiment(group22, [4, 12], 2, 5, nested=True)
    for s in range(2):
        short, long = design.at_length(4)[s], design.at_length(12)[s]
        assert long.cliffords[:4] == short.cliffords
        assert long.gates[: len(short.gates)] == short.gates


def test_bad_arguments():
    cases = [
        ((3, [1], 1, 0), ValueError),
        ((1, [], 1, 0), ValueError),
        ((1, [-1], 1, 0), ValueError),
        ((1, [1], 0, 0), ValueError),
        ((1, [1], 1, -5), ValueError),
        ((1, [1.5], 1, 0), ValueError),
    ]
    for args, error in cases:
        with pytest.raises(error):
            rbw.design_indices(*args)
    with pytest.raises(IndexError):
        rbw.design_indices(1, [1], 1, 0, interleaved=24)


def test_design_sequences_come_from_the_module(group):
    design = rbw.design_experiment(group, [0, 1, 6], 3, 21)
    assert [s.length for s in design.sequences] == [0] * 3 + [1] * 3 + [6] * 3
    assert [list(s.cliffords) for s in design.sequences] == rbw.design_indices(group.num_qubits, [0, 1, 6], 3, 21)
    for s in design.sequences:
        gates, recovery = group.rb.get_full_sequence_and_inverse_sequence(list(s.cliffords))
        assert (list(s.gates), list(s.recovery)) == (gates, recovery)
        assert CHECKERS[group.num_qubits](list(s.gates), list(s.recovery))
        assert group.clifford_of_gates(s.all_gates) == group.identity
    assert design.at_length(0)[0].gates == ()  # the empty sequence, recovered by the identity


# Interleaved Cliffords by group index, by name and (one qubit) by enum member.
INTERLEAVED = [(1, "X/2"), (1, Qorvella.Generator_SYdag), (1, 7), (2, "CZ"), (2, "I X/2"), (2, 1234)]


@pytest.mark.parametrize("num_qubits,interleaved", INTERLEAVED)
def test_interleaved_design_is_undone_by_its_recovery(request, num_qubits, interleaved):
    group = request.getfixturevalue("group22" if num_qubits == 1 else "group44")
    reference = rbw.design_experiment(group, [1, 5, 17], 3, 99)
    design = rbw.design_experiment(group, [1, 5, 17], 3, 99, interleaved=interleaved)
    target = interleaved if isinstance(interleaved, int) else group.clifford_of_gate(interleaved)
    assert design.interleaved == target
    if isinstance(interleaved, str):
        assert rbw.equal_up_to_phase(group.matrix(target), rbw.gate_matrix(num_qubits, interleaved))
    for ref, seq in zip(reference.sequences, design.sequences):
        assert seq.cliffords[0::2] == ref.cliffords  # the same random Cliffords
        assert set(seq.cliffords[1::2]) == {target} and len(seq.cliffords) == 2 * seq.length
        assert CHECKERS[num_qubits](list(seq.gates), list(seq.recovery))
        assert group.clifford_of_gates(seq.all_gates) == group.identity
        product = rbw.sequence_matrix(num_qubits, seq.all_gates)
        assert rbw.equal_up_to_phase(product, group.matrix(group.identity))
