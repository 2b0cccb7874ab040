"""A short randomized-benchmarking session on both Clifford groups: random
Clifford sequences of a few depths, their recovery sequences, the checker's
verdict and the gate counts.

usage: python examples/rb_session.py [DATA_DIR]   (else $DATA_DIR, else data/)
"""

import os
import random
import sys

import Qorvella

DEPTHS = (1, 2, 10, 100)
SEQUENCES_PER_DEPTH = 2


def session(title, rb, data_file, checker, rng):
    rb.load_from_file(data_file)
    names = rb.get_special_operations_str()
    specials = ", ".join(f"{n}={i}" for n, i in zip(names, rb.get_special_operations()))
    print(f"{title}: {rb.N} Cliffords from {data_file} (special operations: {specials})")
    all_passed = True
    for depth in DEPTHS:
        for _ in range(SEQUENCES_PER_DEPTH):
            cliffords = [rng.randrange(rb.N) for _ in range(depth)]
            gates, recovery = rb.get_full_sequence_and_inverse_sequence(cliffords)
            ok = checker(gates, recovery)
            all_passed &= ok
            shown = cliffords if depth <= 2 else cliffords[:2] + ["..."]
            print(
                f"  depth {depth:3d} {str(shown):20s} {len(gates):4d} gates, recovery {recovery}"
                f" ({len(recovery)} gates), identity: {ok}"
            )
    return all_passed


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("DATA_DIR", "data")
    rng = random.Random(20240611)
    ok = session("single qubit (RB22)", Qorvella.RB22(), os.path.join(data_dir, "rb22.dat"), Qorvella.rb22_checker, rng)
    ok &= session("two qubits (RB44)", Qorvella.RB44(), os.path.join(data_dir, "rb44.dat"), Qorvella.rb44_checker, rng)
    print("every sequence undone by its recovery" if ok else "SOME SEQUENCES FAILED THE CHECK")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
