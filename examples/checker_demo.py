"""Demonstrates the sequence checkers from Python."""

import Qorvella

cases = [
    ("X then X", Qorvella.rb22_checker, [1], [1]),
    ("X/2 X/2 then X", Qorvella.rb22_checker, [3, 3], [1]),
    ("X/2 then X/2", Qorvella.rb22_checker, [3], [3]),
    ("CZ then CZ", Qorvella.rb44_checker, [13], [13]),
    ("CZ alone", Qorvella.rb44_checker, [13], []),
]
print(Qorvella.__doc__)
for name, checker, seq, rec in cases:
    print(f"{checker.__name__}({seq}, {rec})  {name:16s} -> {checker(seq, rec)}")
