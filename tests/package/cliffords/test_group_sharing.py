"""A group is shared, so nobody can change it: its tables cannot be made
writeable, all_decompositions hands out copies, the built-in group is built
once per process however many threads ask first, and pickling or copying a
group never aborts (a built-in group comes back as the shared one)."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

import qorvella_rb as rbw
from qorvella_rb.cliffords.gate_sets import gate_set_names

TABLES = ["inverse_table", "gate_table", "matrices"]


@pytest.fixture(scope="module")
def file_group22(data22_dir):
    return rbw.CliffordGroup.load(1, str(data22_dir / "rb22.dat"))


@pytest.fixture(params=["built-in", "data file"])
def group(request, file_group22):
    return rbw.CliffordGroup(1) if request.param == "built-in" else file_group22


def writeable_attempts(array):
    """Every way to reach the values through a writeable flag: the array and
    each base it is a view of."""
    targets = [array]
    while isinstance(getattr(targets[-1], "base", None), np.ndarray):
        targets.append(targets[-1].base)
    return targets


@pytest.mark.parametrize("table", TABLES)
def test_tables_cannot_be_made_writeable(group, table):
    array = getattr(group, table)
    before = array.copy()
    for target in writeable_attempts(array):
        with pytest.raises(ValueError):
            target.flags.writeable = True
        with pytest.raises(ValueError):
            target.flat[0] = target.flat[1]
    assert np.array_equal(getattr(group, table), before)


@pytest.mark.parametrize("num_qubits,gate_set", [(n, s) for n in (1, 2) for s in gate_set_names(n)])
def test_gate_unitaries_cannot_be_made_writeable(num_qubits, gate_set):
    # Each unitary views one array of the set's: its base too must refuse.
    group = rbw.CliffordGroup(num_qubits, gate_set=gate_set)
    for k, gate in enumerate(group.gates):
        before = gate.unitary.copy()
        for target in writeable_attempts(gate.unitary):
            with pytest.raises(ValueError):
                target.flags.writeable = True
        assert np.array_equal(rbw.CliffordGroup(num_qubits, gate_set=gate_set).gates[k].unitary, before)


def test_a_write_through_a_unitarys_base_cannot_change_the_exports():
    # The Cirq export's ecr is the set's unitary: a writeable base once let
    # one caller make every later export in the process play the identity.
    out = run_child("""
        import numpy as np
        import cirq
        import qorvella_rb as rbw
        group = rbw.CliffordGroup(2, gate_set="ecr+sx")
        k, ecr = next((k, g) for k, g in enumerate(group.gates) if g.operation == "ecr")
        expected = ecr.unitary.copy()
        try:
            ecr.unitary.base.flags.writeable = True
            ecr.unitary.base[...] = np.eye(4)
        except ValueError:
            pass
        played = cirq.unitary(rbw.to_cirq(2, [k], gate_set="ecr+sx"))
        print(cirq.equal_up_to_global_phase(played, expected))
    """)
    assert out == ["True"]


def test_all_decompositions_hands_out_copies(group):
    first = group.all_decompositions()
    expected = [list(g) for g in first]
    first[0].append(99)
    first[1].clear()
    first.append([1])
    assert group.all_decompositions() == expected
    assert group.decomposition(1) == expected[1]
    assert group.gates_per_clifford() == sum(map(len, expected)) / group.order


def run_child(script):
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True, check=False, timeout=600
    )
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.split()


def test_eight_threads_asking_first_build_the_group_once():
    out = run_child("""
        import threading
        from qorvella_rb import _compact
        from qorvella_rb.cliffords import compact, group
        builds = []
        class Counted(_compact.CompactGroup44):
            def __init__(self):
                builds.append(1)
                super().__init__()
        compact.CompactGroup44 = Counted
        start = threading.Barrier(8)
        groups = []
        def ask():
            start.wait()
            groups.append(group.CliffordGroup(2))
        threads = [threading.Thread(target=ask) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(len(builds), len(groups), len({id(g._compact) for g in groups}))
    """)
    assert out == ["1", "8", "1"]


def test_pickling_and_copying_groups_never_aborts(data22_dir):
    out = run_child(f"""
        import copy, pickle, Qorvella
        import qorvella_rb as rbw
        outcomes = []
        for n in (1, 2):
            g = rbw.CliffordGroup(n)
            for p in range(pickle.HIGHEST_PROTOCOL + 1):
                back = pickle.loads(pickle.dumps(g, p))
                outcomes.append(type(back) is rbw.CliffordGroup and back._compact is g._compact
                                and back.num_qubits == n and back.inverse(5) == g.inverse(5))
            outcomes += [copy.copy(g) is g, copy.deepcopy(g) is g, copy.deepcopy([g])[0] is g]
        print(all(outcomes))
        file_group = rbw.CliffordGroup.load(1, {str(data22_dir / "rb22.dat")!r})
        kinds = set()
        for p in range(pickle.HIGHEST_PROTOCOL + 1):
            try:
                pickle.dumps(file_group, p)
                kinds.add("pickled")
            except TypeError:
                kinds.add("TypeError")
        print(sorted(kinds), copy.copy(file_group) is file_group)
    """)
    assert out == ["True", "['TypeError']", "True"]


def test_a_built_in_group_travels_to_a_worker_process():
    import multiprocessing

    with multiprocessing.get_context("spawn").Pool(1) as pool:
        inverses = pool.starmap(rbw.CliffordGroup.inverse, [(rbw.CliffordGroup(2), 5), (rbw.CliffordGroup(2), 7)])
    assert inverses == [rbw.CliffordGroup(2).inverse(5), rbw.CliffordGroup(2).inverse(7)]
