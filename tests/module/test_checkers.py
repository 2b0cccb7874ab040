import random

import pytest
import Qorvella

CHECKER_CASES = [
    (Qorvella.rb22_checker, [], [], True),
    (Qorvella.rb22_checker, [1], [1], True),
    (Qorvella.rb22_checker, [3], [3], False),
    (Qorvella.rb22_checker, [3, 3], [1], True),
    (Qorvella.rb22_checker, [3], [5], True),
    (Qorvella.rb22_checker, [4, 4], [2], True),
    (Qorvella.rb44_checker, [], [], True),
    (Qorvella.rb44_checker, [13], [13], True),
    (Qorvella.rb44_checker, [13], [], False),
    (Qorvella.rb44_checker, [5, 5], [1], True),
    (Qorvella.rb44_checker, [3], [3], True),
    (Qorvella.rb44_checker, [1], [2], False),
]


@pytest.mark.parametrize("checker,seq,rec,expected", CHECKER_CASES)
def test_known_pairs(checker, seq, rec, expected):
    assert checker(seq, rec) is expected


BAD_INDEX_CASES = [
    (Qorvella.rb22_checker, [7], [0], "Bad gate in sequence"),
    (Qorvella.rb22_checker, [-1], [], "Bad gate in sequence"),
    (Qorvella.rb22_checker, [0], [7], "Bad gate in inv_sequence"),
    (Qorvella.rb22_checker, [7], [8], "Bad gate in sequence"),
    (Qorvella.rb44_checker, [0], [14], "Bad gate in sequence"),
    (Qorvella.rb44_checker, [-1], [], "Bad gate in sequence"),
]


@pytest.mark.parametrize("checker,seq,rec,message", BAD_INDEX_CASES)
def test_bad_index_raises_runtime_error_with_message(checker, seq, rec, message):
    with pytest.raises(RuntimeError) as info:
        checker(seq, rec)
    assert str(info.value) == message


INVERSE_GATE = {
    Qorvella.rb22_checker: (7, {3: 5, 5: 3, 4: 6, 6: 4}),
    Qorvella.rb44_checker: (14, {5: 6, 6: 5, 7: 8, 8: 7, 9: 10, 10: 9, 11: 12, 12: 11}),
}


@pytest.mark.parametrize("checker", list(INVERSE_GATE))
def test_long_random_sequence_then_exact_inverse(checker):
    count, swap = INVERSE_GATE[checker]
    rng = random.Random(99)
    seq = [rng.randrange(count) for _ in range(4000)]
    inverse = [swap.get(g, g) for g in reversed(seq)]
    assert checker(seq, inverse)
    # A tuple is a sequence too; the split between the lists does not matter.
    assert checker(tuple(seq + inverse[:100]), inverse[100:])


@pytest.mark.parametrize(
    "args",
    [("13", []), (["1"], []), ([1.5], []), ([1], None), ([2**40], []), ([1],)],
)
def test_arguments_that_do_not_convert_raise_type_error(args):
    for checker in (Qorvella.rb22_checker, Qorvella.rb44_checker):
        with pytest.raises(TypeError):
            checker(*args)
