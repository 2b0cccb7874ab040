"""The exact noise simulation, the expected decay and the decay fit."""

import functools

import numpy as np
import pytest

import qorvella_rb as rbw

P0 = np.array([[1, 0], [0, 0]], dtype=complex)


def reference_survival(num_qubits, gates, noise):
    """Plain density-matrix simulation of the documented model, the last gate first."""
    one = np.diag([1.0 - noise.prep, noise.prep]).astype(complex)  # each qubit: |1> with probability prep
    rho = one if num_qubits == 1 else np.kron(one, one)
    for g in reversed(list(gates)):
        u = rbw.gate_matrix(num_qubits, g)
        rho = u @ rho @ u.conj().T
        if g == 0:
            continue
        if num_qubits == 1:
            rho = (1 - noise.p1) * rho + noise.p1 * np.trace(rho) * np.eye(2) / 2
        elif g == 13:
            rho = (1 - noise.p2) * rho + noise.p2 * np.trace(rho) * np.eye(4) / 4
        else:
            q = 0 if rbw.gate_names(2)[g].endswith(" I") else 1
            r = rho.reshape(2, 2, 2, 2)  # (q0, q1, q0', q1')
            if q == 0:
                rest = np.einsum("abad->bd", r)
                replaced = np.kron(np.eye(2) / 2, rest)
            else:
                rest = np.einsum("abcb->ac", r)
                replaced = np.kron(rest, np.eye(2) / 2)
            rho = (1 - noise.p1) * rho + noise.p1 * replaced
    # P(read 0...0) = sum over basis states x of P(x) prod_q P(read 0 | x_q).
    read0 = np.array([1.0 - noise.meas_0to1, noise.meas_1to0])
    weights = read0 if num_qubits == 1 else np.kron(read0, read0)
    return float(np.real(np.diag(rho)) @ weights)


@pytest.mark.parametrize("spam", [{}, {"prep": 0.04, "meas_0to1": 0.02, "meas_1to0": 0.09}], ids=["", "spam"])
@pytest.mark.parametrize("num_qubits", [1, 2])
def test_simulator_matches_a_plain_density_matrix_run(num_qubits, spam):
    rng = np.random.default_rng(num_qubits)
    noise = rbw.NoiseModel(p1=0.03, p2=0.07, **spam)
    sim = rbw.Simulator(num_qubits, noise)
    ideal = rbw.Simulator(num_qubits, rbw.NoiseModel())
    gate_count = 7 if num_qubits == 1 else 14
    for _ in range(40):
        gates = rng.integers(0, gate_count, rng.integers(1, 30)).tolist()
        assert sim.survival(gates) == pytest.approx(reference_survival(num_qubits, gates, noise), abs=1e-12)
        # Without noise: |<0|U|0>|^2 of the product, first gate leftmost.
        u = rbw.sequence_matrix(num_qubits, gates)
        assert ideal.survival(gates) == pytest.approx(abs(u[0, 0]) ** 2, abs=1e-12)


def test_bad_noise_and_gates():
    for p1, p2 in [(-0.1, 0), (0, 1.5)]:
        with pytest.raises(ValueError):
            rbw.NoiseModel(p1, p2)
    for name in ("prep", "meas_0to1", "meas_1to0"):
        with pytest.raises(ValueError, match=name):
            rbw.NoiseModel(**{name: 1.2})
    for num_qubits, gate in [(1, 7), (1, -1), (2, 14), (2, -1)]:
        with pytest.raises(IndexError):
            rbw.Simulator(num_qubits, rbw.NoiseModel()).survival([0, gate])


# (nested, interleaved gate for one qubit, for two qubits)
ZERO_NOISE_DESIGNS = [(False, None, None), (True, None, None), (False, "Y", "CZ"), (True, "X/2", "X/2 I")]


@pytest.mark.parametrize("nested,interleaved1,interleaved2", ZERO_NOISE_DESIGNS)
def test_without_noise_every_designed_sequence_survives(group, nested, interleaved1, interleaved2):
    interleaved = interleaved1 if group.num_qubits == 1 else interleaved2
    lengths = [1, 2, 7, 40] if group.num_qubits == 1 else [1, 3, 12]
    design = rbw.design_experiment(group, lengths, 5, 314, nested=nested, interleaved=interleaved)
    survivals = rbw.Simulator(group.num_qubits, rbw.NoiseModel()).survivals(design)
    assert np.all(np.abs(survivals - 1) < 1e-9)
    # A recovery taken from another sequence is caught whenever it leaves |0...0>.
    wrong = [s.gates + t.recovery for s, t in zip(design.sequences, design.sequences[1:])]
    sim = rbw.Simulator(group.num_qubits, rbw.NoiseModel())
    caught = [sim.survival(g) < 1 - 1e-9 for g in wrong]
    expected = [abs(rbw.sequence_matrix(group.num_qubits, g)[0, 0]) ** 2 < 1 - 1e-9 for g in wrong]
    assert caught == expected and any(caught)


def test_one_qubit_expected_decay_is_the_exact_decay_rate(group22):
    # The mean survival over all 24^m sequences, exactly: W[P] sums the noisy
    # transfer matrices of every m-Clifford product equal to P, each sequence
    # weighted 24^-m; the recovery of P is then appended.
    noise = rbw.NoiseModel(p1=0.01)
    gate_ptms = rbw.simulation.gate_transfer_matrices(1, noise)
    clifford_ptms = [
        functools.reduce(np.matmul, [gate_ptms[k] for k in group22.decomposition(c)], np.eye(4)) for c in range(24)
    ]
    table = np.array(group22.rb.get_table()).reshape(24, 24)
    inverse = group22.rb.get_inverse_table()
    readout, zero = np.array([0.5, 0, 0, 0.5]), np.array([1.0, 0, 0, 1.0])  # |0><0| = (I + Z) / 2
    w = {c: clifford_ptms[c] / 24 for c in range(24)}
    means = []
    for m in range(1, 11):
        means.append(sum(readout @ wp @ clifford_ptms[inverse[p]] @ zero for p, wp in w.items()))
        nxt = {}
        for p, wp in w.items():
            for c in range(24):
                q = table[p, c]
                nxt[q] = nxt.get(q, 0) + wp @ clifford_ptms[c] / 24
        w = nxt
    ratios = [(b - 0.5) / (a - 0.5) for a, b in zip(means, means[1:])]
    p = rbw.expected_decay(group22, noise)
    assert ratios[-1] == pytest.approx(p, abs=1e-13)
    assert abs(ratios[0] - p) > 1e-6  # the short-lived terms are real, and gone after a few Cliffords


def test_expected_error_per_clifford(group22, group44):
    assert rbw.expected_error_per_clifford(group22, rbw.NoiseModel()) == 0.0
    # Small errors: r is the sum over a Clifford's gates of their error per gate.
    p1, p2 = 1e-7, 3e-7
    counts1 = group22.gate_counts_per_clifford()
    first_order1 = (1.875 - counts1["I"]) * p1 / 2
    assert rbw.expected_error_per_clifford(group22, rbw.NoiseModel(p1)) == pytest.approx(first_order1, rel=1e-5)
    counts2 = group44.gate_counts_per_clifford()
    single = group44.gates_per_clifford() - counts2["I"] - counts2["CZ"]
    first_order2 = single * 3 * p1 / 5 + counts2["CZ"] * 3 * p2 / 4
    assert rbw.expected_error_per_clifford(group44, rbw.NoiseModel(p1, p2)) == pytest.approx(first_order2, rel=1e-5)


# Seeded runs: fitted error per Clifford within a stated relative tolerance of
# the expected one. One qubit: the expectation is exact, and the fit's own
# spread is about 1% (seeds 1..7 landed within 1.6%): tolerance 5%. Two
# qubits: the expectation is first-order and the spread about 3% (seeds 1..7
# within 3.5%, this seed 5.0%): tolerance 10%.
NOISY_RUNS = [
    (1, rbw.NoiseModel(p1=0.004), [1, 2, 4, 8, 16, 32, 64, 128, 256], 30, 0.05),
    (2, rbw.NoiseModel(p1=0.002, p2=0.02), [1, 2, 4, 8, 16, 32, 64], 15, 0.10),
]


@pytest.mark.parametrize("num_qubits,noise,lengths,samples,tolerance", NOISY_RUNS, ids=["1q", "2q"])
def test_fitted_error_per_clifford_matches_the_injected_noise(request, num_qubits, noise, lengths, samples, tolerance):
    group = request.getfixturevalue("group22" if num_qubits == 1 else "group44")
    design = rbw.design_experiment(group, lengths, samples, 2718)
    survivals = rbw.Simulator(num_qubits, noise).survivals(design)
    fit = rbw.fit_decay([s.length for s in design.sequences], survivals, group.dimension)
    expected = rbw.expected_error_per_clifford(group, noise)
    assert abs(fit.r - expected) <= tolerance * expected, (fit, expected)
    assert 0 < fit.r_err < 0.1 * fit.r
    assert fit.B == pytest.approx(1 / group.dimension, abs=0.05)


@pytest.mark.parametrize(
    "p,A,B,d",
    [(0.99, 0.5, 0.5, 2), (0.9, 0.7, 0.25, 4), (0.5, 0.3, 0.6, 2), (0.999999, 0.75, 0.25, 4), (0.02, 0.9, 0.1, 2)],
)
def test_fit_recovers_exact_decays(p, A, B, d):
    m = np.array([0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144], dtype=float)
    fit = rbw.fit_decay(m, A * p**m + B, d)
    assert fit.p == pytest.approx(p, abs=1e-9)
    assert (fit.A, fit.B) == pytest.approx((A, B), abs=1e-6)
    assert fit.r == pytest.approx((1 - p) * (d - 1) / d, abs=1e-9)
    assert fit.rss < 1e-12 and fit.p_err < 1e-6


def test_fit_uncertainty_grows_with_scatter():
    rng = np.random.default_rng(0)
    m = np.repeat(np.arange(1, 200, 20), 10).astype(float)
    clean = 0.5 * 0.98**m + 0.5
    errs = [rbw.fit_decay(m, clean + rng.normal(0, s, m.size), 2).p_err for s in (0.001, 0.01)]
    assert 0 < errs[0] < errs[1]


@pytest.mark.parametrize(
    "lengths,survivals", [([1, 2, 3], [0.9, 0.8, 0.7]), ([1, 1, 2, 2], [0.9] * 4), ([1, 2, 3, 4], [0.9, 0.8, 0.7])]
)
def test_fit_refuses_too_little_data(lengths, survivals):
    with pytest.raises(ValueError):
        rbw.fit_decay(lengths, survivals, 2)


def test_spam_moves_a_and_b_but_not_p(group22):
    design = rbw.design_experiment(group22, [1, 2, 4, 8, 16, 32, 64, 128, 256], 20, 99)
    lengths = [s.length for s in design.sequences]
    fits = [
        rbw.fit_decay(lengths, rbw.Simulator(1, noise).survivals(design), 2)
        for noise in (rbw.NoiseModel(p1=0.004), rbw.NoiseModel(p1=0.004, prep=0.03, meas_0to1=0.01, meas_1to0=0.05))
    ]
    # Same sequences, exact survivals: the decay rate agrees far inside the
    # fits' standard errors, while A shrinks by about (1 - 2 prep) and B moves.
    assert abs(fits[0].p - fits[1].p) < 0.05 * fits[0].p_err
    assert fits[1].A < fits[0].A - 0.04 and abs(fits[1].B - fits[0].B) > 0.01


def test_counts_are_binomial_draws_with_their_own_seed(group22):
    design = rbw.design_experiment(group22, [1, 8, 64, 256], 50, 5)
    sim = rbw.Simulator(1, rbw.NoiseModel(p1=0.01, meas_1to0=0.02))
    shots = 200
    np.random.seed(1)
    state = np.random.get_state()[1].copy()
    counts = sim.counts(design, shots, seed=7)
    assert np.array_equal(np.random.get_state()[1], state)  # no global random state used
    assert counts.dtype == np.int64 and np.all((counts >= 0) & (counts <= shots))
    assert np.array_equal(counts, sim.counts(design, shots, seed=7))
    assert not np.array_equal(counts, sim.counts(design, shots, seed=8))
    # Their total against the exact survivals: a binomial sum, within 4 of
    # its standard deviations.
    prob = sim.survivals(design)
    z = (counts.sum() - shots * prob.sum()) / np.sqrt(shots * np.sum(prob * (1 - prob)))
    assert abs(z) < 4
    for bad in (0, -5, 2.5, True):
        with pytest.raises(ValueError, match="shots"):
            sim.counts(design, bad, seed=1)


PAULIS = [np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0])]


def exported_circuit_survival(circuit, noise):
    """Density-matrix run of an exported Qiskit circuit, instruction by instruction,
    with each instruction's matrix from Qiskit: a depolarising channel after each
    physical pulse (p1, on its qubit) and each cz (p2); rz, barriers and
    measurements carry no error."""
    from qiskit.quantum_info import Operator

    n = circuit.num_qubits

    def on(u, q):  # a one-qubit matrix on circuit qubit q (Qiskit's qubit 0 is the last factor)
        return u if n == 1 else (np.kron(np.eye(2), u) if q == 0 else np.kron(u, np.eye(2)))

    one = np.diag([1.0 - noise.prep, noise.prep]).astype(complex)
    rho = one if n == 1 else np.kron(one, one)
    for inst in circuit.data:
        name = inst.operation.name
        if name in ("barrier", "measure"):
            continue
        qargs = [circuit.find_bit(q).index for q in inst.qubits]
        u = Operator(inst.operation).data
        full = on(u, qargs[0]) if len(qargs) == 1 else u  # cz is symmetric in its qubits
        rho = full @ rho @ full.conj().T
        if name == "cz":
            rho = (1 - noise.p2) * rho + noise.p2 * np.trace(rho) * np.eye(4) / 4
        elif name in ("sx", "x", "y", "rx", "ry"):
            twirl = sum(on(p, qargs[0]) @ rho @ on(p, qargs[0]).conj().T for p in PAULIS) / 4
            rho = (1 - noise.p1) * rho + noise.p1 * twirl
    read0 = np.array([1.0 - noise.meas_0to1, noise.meas_1to0])
    weights = read0 if n == 1 else np.kron(read0, read0)
    return float(np.real(np.diag(rho)) @ weights)


@pytest.mark.parametrize("virtual_z", [False, True], ids=["listed", "virtual_z"])
@pytest.mark.parametrize("num_qubits,interleaved", [(1, None), (2, None), (2, "CZ")])
def test_the_simulator_plays_what_the_export_plays(group22, group44, num_qubits, interleaved, virtual_z):
    group = group22 if num_qubits == 1 else group44
    noise = rbw.NoiseModel(p1=0.03, p2=0.08, prep=0.02, meas_0to1=0.01, meas_1to0=0.04)
    design = rbw.design_experiment(group, [1, 4, 9], 2, 77, interleaved=interleaved, virtual_z=virtual_z)
    simulated = rbw.Simulator(num_qubits, noise).survivals(design)  # the design's compile
    circuits = design.to_qiskit()
    exported = [exported_circuit_survival(c, noise) for c in circuits]
    assert simulated == pytest.approx(exported, abs=1e-12)
    if num_qubits == 2 and not virtual_z:
        # The recovery played first instead (the gate list gates + recovery from its end) is
        # another experiment under this noise: the order is what is being checked.
        recovery_first = [rbw.Simulator(2, noise).survival(s.all_gates) for s in design.sequences]
        assert max(abs(np.array(recovery_first) - simulated)) > 1e-4


@pytest.mark.parametrize("num_qubits", [1, 2])
def test_expected_decay_counts_what_is_played(group22, group44, num_qubits):
    group = group22 if num_qubits == 1 else group44
    p1, p2 = 1e-7, 3e-7
    for virtual_z in (False, True):
        counts = group.gate_counts_per_clifford(virtual_z=virtual_z)
        two = "cz" if virtual_z else "CZ"
        single = sum(n for name, n in counts.items() if name not in ("I", two))
        per_gate = p1 / 2 if num_qubits == 1 else 3 * p1 / 5
        first_order = single * per_gate + counts.get(two, 0.0) * 3 * p2 / 4
        r = rbw.expected_error_per_clifford(group, rbw.NoiseModel(p1, p2), virtual_z=virtual_z)
        assert r == pytest.approx(first_order, rel=1e-5)
