"""Every class, method and property of both compiled modules (Qorvella and
qorvella_rb._compact), found by introspection, called as a hostile user would:
with None and foreign objects as self, on objects made by __new__, pickled at
every protocol and copied. A class added to either module is covered without
a new case. Each class runs in its own child process (a crash fails the case,
it does not take the test run down); the child prints one line per call
(member, self, outcome) and the checks are made here.

Below, tables of cases for the inputs that used to crash the batch calls: a
caller's array written by another thread during the call, an __index__ that
empties or refills the list being converted, and a first import in a
subinterpreter."""

import importlib
import subprocess
import sys
import textwrap

import pytest

# The cases build foreign objects and pickle samples from both modules; the
# module exists on CPython 3.13 only, where _compact is built from the same source.
pytest.importorskip("Qorvella", reason="the Qorvella module is built for CPython 3.13 only")

MODULES = ["Qorvella", "qorvella_rb._compact"]


def compiled_classes():
    """(module, class name) of every class defined by the compiled modules."""
    found = []
    for name in MODULES:
        module = importlib.import_module(name)
        for attr, value in sorted(vars(module).items()):
            if isinstance(value, type) and value.__module__ == module.__name__:
                found.append((name, attr))
    return found


def batch_classes():
    """Name of every class of qorvella_rb._compact with the batch calls."""
    from qorvella_rb import _compact

    return sorted(
        name
        for name, value in vars(_compact).items()
        if isinstance(value, type) and hasattr(value, "sequences_and_recoveries")
    )


# How a child makes an instance of a batch class: without arguments, or from
# the compact group of its size and that size's default gate set. The batch
# classes all have gate_table, (N, G): N group elements, G gates.
MAKE_BATCH = r"""
from qorvella_rb import _compact

def make(name):
    cls = getattr(_compact, name)
    try:
        return cls()
    except TypeError:
        group = getattr(_compact, "CompactGroup" + name[-2:])()
        gate_set = _compact.GateSet(group.num_qubits, _compact.gate_set_choices(group.num_qubits)[0])
        return cls(group, gate_set)
"""


def run_child(script, *args, timeout=600):
    done = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
        capture_output=True,
        text=True,
        check=False,
        timeout=timeout,
    )
    assert done.returncode == 0, f"child ended with {done.returncode}:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
    return done.stdout


# What the child does to one class. Arguments tried after self: none, ints,
# lists, strings, None; enough for every signature to be reached with a bad
# self and for wrong arities to be refused.
HOSTILE_CLASS = r"""
import copy, importlib, inspect, pickle, sys
module_name, class_name, rb22_path = sys.argv[1], sys.argv[2], sys.argv[3]
module = importlib.import_module(module_name)
cls = getattr(module, class_name)
ARGS = [(), (0,), (0, 0), ([0],), ([[0]],), ("x",), (None,)]

class Opaque:
    pass

def outcome(fn):
    try:
        result = fn()
    except Exception as e:
        return type(e).__name__
    return "returned"

def report(member, self_kind, result):
    print(f"{member}\t{self_kind}\t{result}", flush=True)

# Foreign objects: a plain object, an int, and an instance of every other
# compiled class that can be made without arguments.
foreign = {"object": Opaque(), "int": 5, "str": "x"}
for other_name in ("Qorvella", "qorvella_rb._compact"):
    other_module = importlib.import_module(other_name)
    for name, value in vars(other_module).items():
        if isinstance(value, type) and value.__module__ == other_name and value is not cls:
            try:
                foreign[name] = value()
            except Exception:
                pass

# Objects made without the constructor: each must be refused at creation or
# be refused by every member afterwards.
made = {}
class_makers = {
    "cls.__new__": lambda: cls.__new__(cls),
    "object.__new__": lambda: object.__new__(cls),
}
try:
    class Sub(cls):
        def __init__(self):
            pass
    class_makers["Sub.__new__"] = lambda: Sub.__new__(Sub)
    class_makers["Sub()"] = lambda: Sub()
except TypeError:
    pass  # a final class
for label, make in class_makers.items():
    try:
        made[label] = make()
        report("<new>", label, "returned")
    except Exception as e:
        report("<new>", label, type(e).__name__)

members = [name for name in dir(cls) if name not in ("__class__", "__new__")]
for name in members:
    raw = inspect.getattr_static(cls, name)
    own = name in cls.__dict__
    tag = ("own:" if own else "inherited:") + name
    getter = getattr(raw, "fget", None)
    if type(raw).__name__ == "pybind11_static_property":
        continue  # a class-level attribute (an enum's __members__): no self
    if isinstance(raw, property) or getter is not None:
        for kind, s in [("None", None), *foreign.items(), *made.items()]:
            report(tag, kind, outcome(lambda: getter(s)))
        continue
    bound = getattr(cls, name)
    if not callable(bound) or isinstance(bound, type):
        continue
    for kind, s in [("None", None), *foreign.items(), *made.items()]:
        results = {outcome(lambda: bound(s, *args)) for args in ARGS}
        report(tag, kind, ",".join(sorted(results)))

# Pickling and copying of every instance we can get: one made by the
# constructor without arguments, the class's members (enum values), and the
# objects a loaded data-file object hands out (records).
samples = []
try:
    samples.append(cls())
except Exception:
    pass
samples += [v for v in vars(module).values() if type(v) is cls]
for maker_name in ("RB22",):
    maker = getattr(module, maker_name, None)
    if maker is not None:
        loaded = maker()
        loaded.load_from_file(rb22_path)
        for attr in dir(loaded):
            if attr.startswith("get_"):
                try:
                    value = getattr(loaded, attr)()
                except Exception:
                    continue
                values = value if isinstance(value, list) else [value]
                samples += [v for v in values[:2] if type(v) is cls]
report("<samples>", "-", str(len(samples)))
for k, obj in enumerate(samples):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        def round_trip():
            back = pickle.loads(pickle.dumps(obj, protocol))
            return "same" if back == obj and type(back) is cls else "different"
        try:
            result = round_trip()
        except Exception as e:
            result = type(e).__name__
        report("<pickle>", f"{k}:{protocol}", result)
    for f in (copy.copy, copy.deepcopy):
        try:
            back = f(obj)
            result = "same" if back == obj and type(back) is cls else "different"
        except Exception as e:
            result = type(e).__name__
        report("<copy>", f"{k}:{f.__name__}", result)
print("survived")
"""


@pytest.mark.parametrize("module_name,class_name", compiled_classes(), ids=lambda v: v)
def test_every_member_of_every_compiled_class_refuses_hostile_selves(module_name, class_name, data22_dir):
    out = run_child(HOSTILE_CLASS, module_name, class_name, data22_dir / "rb22.dat").splitlines()
    assert out[-1] == "survived"
    rows = [line.split("\t") for line in out[:-1]]
    # No object without its C++ value: every way of making one is refused.
    made = [(kind, result) for member, kind, result in rows if member == "<new>"]
    assert made and all(result == "TypeError" for _, result in made), made
    # Every member the class defines, called with None or a foreign object as
    # self, raises (the generic members of `object` only must not crash).
    own = [(m, kind, result) for m, kind, result in rows if m.startswith("own:")]
    assert own
    cls = getattr(importlib.import_module(module_name), class_name)
    if hasattr(cls, "__members__"):
        own = [row for row in own if row[0] not in ENUM_OPERATORS]
    # The binding's own members refuse a wrong self with TypeError.
    wrong = [(m, kind, result) for m, kind, result in own if result != "TypeError"]
    assert not wrong, wrong
    # Pickling and copying: refused with TypeError, or an equal object back.
    pickled = [(kind, result) for member, kind, result in rows if member in ("<pickle>", "<copy>")]
    assert all(result in ("TypeError", "same") for _, result in pickled), pickled


# An enum's comparison, hashing, text, name and state members work on the int
# value or the type of any object (the binding's generic enum support: members
# compare equal to ints), not on a C++ value; for them only the absence of a
# crash is checked.
ENUM_OPERATORS = {
    f"own:{name}"
    for name in ("__eq__", "__ne__", "__hash__", "__getstate__", "__repr__", "__str__", "__format__", "name")
}


def test_every_class_is_found():
    """The introspection sees the classes the modules are known to define."""
    names = {f"{m}.{c}" for m, c in compiled_classes()}
    assert {
        "Qorvella.RB22",
        "Qorvella.RB44",
        "Qorvella.KeyValueClifford22",
        "Qorvella.KeyValueClifford44",
        "Qorvella.Generator22Enum",
        "qorvella_rb._compact.CompactGroup22",
        "qorvella_rb._compact.CompactGroup44",
        "qorvella_rb._compact.GateSet",
        "qorvella_rb._compact.GateSetDecompositions22",
        "qorvella_rb._compact.GateSetDecompositions44",
    } <= names
    assert {"CompactGroup22", "CompactGroup44", "GateSetDecompositions22", "GateSetDecompositions44"} <= set(
        batch_classes()
    )


PICKLE_SAMPLES = (
    MAKE_BATCH
    + r"""
import copy, pickle, sys, Qorvella
rb = Qorvella.RB22()
rb.load_from_file(sys.argv[1])
objects = [rb, rb.get_group_elements()[3]]
for name in sys.argv[2:]:
    objects.append(make(name))
    gate_set = getattr(objects[-1], "gate_set", None)
    if gate_set is not None:
        objects.append(gate_set)
kinds = set()
for o in objects:
    for p in range(pickle.HIGHEST_PROTOCOL + 1):
        try:
            pickle.dumps(o, p)
            kinds.add("pickled")
        except TypeError:
            kinds.add("TypeError")
    for f in (copy.copy, copy.deepcopy):
        try:
            f(o)
            kinds.add("copied")
        except TypeError:
            kinds.add("TypeError")
print(len(objects), sorted(kinds))
"""
)


def test_pickled_records_groups_and_gate_sets_are_refused_at_every_protocol(data22_dir):
    """What the generic case reaches only through samples (objects that need
    arguments or a data file), stated directly: records, groups, every batch
    class and the gate sets they hold."""
    names = batch_classes()
    out = run_child(PICKLE_SAMPLES, data22_dir / "rb22.dat", *names)
    assert out.split() == [str(2 + len(names) + sum(n.startswith("GateSet") for n in names)), "['TypeError']"]


# --- a caller's array written by another thread during the batch call ---------

# The batch call releases the GIL while it works. A thread that flips the
# caller's array between valid and invalid indices meanwhile must not make the
# call read past its tables: each call gives a valid batch or IndexError.
ARRAY_RACE = (
    MAKE_BATCH
    + r"""
import sys, threading
import numpy as np
group = make(sys.argv[1])
order, gate_count = group.gate_table.shape
dtype = np.dtype(sys.argv[2])
call = sys.argv[3]
lists = np.zeros((64, 4000), dtype=dtype)
stop = False
def writer():
    while not stop:
        lists.fill(order + 12345)
        lists.fill(0)
        lists[:, ::2] = order - 1
thread = threading.Thread(target=writer)
thread.start()
outcomes = set()
try:
    for _ in range(150):
        try:
            if call == "arrays":
                gates, gate_offsets, recovery, recovery_offsets = group.sequences_and_recoveries(lists)
                assert gate_offsets[-1] == len(gates) and recovery_offsets[-1] == len(recovery)
                assert len(gates) == 0 or (0 <= gates.min() and gates.max() < gate_count)
            else:
                pairs = group.sequence_tuples(lists)
                assert len(pairs) == 64
            outcomes.add("batch")
        except IndexError:
            outcomes.add("IndexError")
finally:
    stop = True
    thread.join()
print(sorted(outcomes <= {"batch", "IndexError"} and {"ok"} or outcomes))
"""
)


@pytest.mark.parametrize("call", ["arrays", "tuples"])
@pytest.mark.parametrize("dtype", ["int32", "int64"])
@pytest.mark.parametrize("group", batch_classes())
def test_array_written_during_the_batch_call(group, dtype, call):
    assert run_child(ARRAY_RACE, group, dtype, call).split() == ["['ok']"]


# --- an __index__ that changes the list being converted ------------------------

# Each item of the list is an object whose __index__ empties, refills or
# shortens the list it sits in (or the outer list of a batch). The list held
# the only reference to the other items: a conversion that kept its pointer
# into the list's storage would use freed objects.
MUTATING_INDEX = (
    MAKE_BATCH
    + r"""
import sys
how, where, call, group_name = sys.argv[1:5]
group = make(group_name)
order = len(group.gate_table)

class Mutating:
    def __init__(self, target):
        self.target = target
    def __index__(self):
        t = self.target[0]
        if how == "clear":
            t.clear()
        elif how == "refill":
            t[:] = [Mutating(self.target) if k % 7 == 0 else object() for k in range(300)]
        elif how == "shorten":
            del t[1:]
        return 5

def items(holder):
    return [Mutating(holder)] + [Plain(k % order) for k in range(1, 200)]

class Plain:
    def __init__(self, k):
        self.k = k
    def __index__(self):
        return self.k

holder = [None]
inner = items(holder)
if where == "inner":
    holder[0] = inner
    lists = [inner, [1, 2, 3]]
else:
    lists = [inner, [1, 2, 3], [4]]
    holder[0] = lists
try:
    if call == "sequence_and_recovery":
        result = group.sequence_and_recovery(inner)
    elif call == "sequences_and_recoveries":
        result = group.sequences_and_recoveries(lists)
    else:
        result = group.sequence_tuples(lists)
    print("returned")
except (TypeError, IndexError) as e:
    print(type(e).__name__)
"""
)

MUTATIONS = [
    (how, where, call)
    for how in ("clear", "refill", "shorten")
    for where, call in [
        ("inner", "sequence_and_recovery"),
        ("inner", "sequences_and_recoveries"),
        ("inner", "sequence_tuples"),
        ("outer", "sequences_and_recoveries"),
        ("outer", "sequence_tuples"),
    ]
]


@pytest.mark.parametrize("group", batch_classes())
@pytest.mark.parametrize("how,where,call", MUTATIONS, ids=["-".join(m) for m in MUTATIONS])
def test_index_that_changes_the_list(how, where, call, group):
    # The list as it stands when each item is read: the call returns or
    # refuses the refilled list's non-integers with TypeError; it never crashes.
    assert run_child(MUTATING_INDEX, how, where, call, group).strip() in ("returned", "TypeError")


# --- the first import in a legacy subinterpreter --------------------------------

SUBINTERPRETER = r"""
import sys, _testcapi
first, statement = sys.argv[1], sys.argv[2]
code = ("import sys\n"
        "try:\n"
        "    " + statement + "\n"
        "    sys.stdout.write('imported\\n')\n"
        "except ImportError as e:\n"
        "    sys.stdout.write('ImportError: %s\\n' % e)\n")
if first == "main":
    from qorvella_rb import _compact
sys.stdout.flush()
_testcapi.run_in_subinterp(code)
sys.stdout.flush()
from qorvella_rb import _compact
import qorvella_rb
print(_compact.CompactGroup22().order, qorvella_rb.CliffordGroup(2).inverse(5))
"""


@pytest.mark.parametrize("first", ["subinterpreter", "main"])
@pytest.mark.parametrize(
    "statement",
    ["import qorvella_rb._compact", "import qorvella_rb; qorvella_rb.CliffordGroup(1)"],
    ids=["module", "package"],
)
def test_compact_module_in_a_subinterpreter(first, statement):
    out = run_child(SUBINTERPRETER, first, statement).splitlines()
    assert out[0] == "ImportError: _compact can be imported only in the main interpreter", out
    assert out[1].split()[0] == "24", out


# A refused first import (ours in a legacy subinterpreter, CPython's in an
# isolated one) after CPython 3.13 has run the module's initialisation in the
# main interpreter on a thread state of its own: the main interpreter's
# modules then work, in calls that take the GIL back (numpy views, batches on
# threads) too.
REFUSED_THEN_MAIN = r"""
import sys, threading, _interpreters
kind, statement = sys.argv[1], sys.argv[2]
refused = _interpreters.run_string(_interpreters.create(kind), statement)
print(refused.type.__name__, refused.msg)
import Qorvella
import qorvella_rb as rbw
group = rbw.CliffordGroup(1)
inverses = group.inverse_table[:3].tolist()  # the first numpy array, on this thread
sizes = []
workers = [threading.Thread(target=lambda: sizes.append(group.sequences_and_recoveries([[1, 2]] * 8).gates.size))
           for _ in range(2)]
for w in workers:
    w.start()
for w in workers:
    w.join()
print(inverses, sizes == [sizes[0]] * 2, Qorvella.RB22().N)
"""


@pytest.mark.parametrize(
    "kind,statement,refusal",
    [
        ("legacy", "from qorvella_rb import _compact", "_compact can be imported only in the main interpreter"),
        ("legacy", "import Qorvella", "Qorvella can be imported only in the main interpreter"),
        ("isolated", "from qorvella_rb import _compact", "module _compact does not support loading in subinterpreters"),
        ("isolated", "import Qorvella", "module Qorvella does not support loading in subinterpreters"),
    ],
    ids=["legacy-compact", "legacy-Qorvella", "isolated-compact", "isolated-Qorvella"],
)
def test_refused_subinterpreter_import_leaves_main_working(kind, statement, refusal):
    out = run_child(REFUSED_THEN_MAIN, kind, statement).splitlines()
    assert out == [f"ImportError {refusal}", "[0, 1, 2] True 24"], out
