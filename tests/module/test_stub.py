"""The installed Qorvella.pyi against the signature lines the binding writes
into each docstring: stubtest checks names and kinds, but cannot see the
types of a compiled function, so return and argument types are compared here."""

import ast
import re
from pathlib import Path

import pytest
import Qorvella

STUB = Path(Qorvella.__file__).with_name("Qorvella.pyi")
CLASSES = ["RB22", "RB44", "KeyValueClifford22", "KeyValueClifford44"]


def normalise(text):
    text = text.replace("Qorvella.", "").replace("typing.", "").replace(" ", "")
    text = re.sub(r"Annotated\[(.*),FixedSize\(\d+\)\]", r"\1", text)
    return text.replace("Sequence[", "list[")  # the stub takes any sequence where the binding does


def stub_signatures():
    tree = ast.parse(STUB.read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = node
        elif isinstance(node, ast.ClassDef) and node.name in CLASSES:
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name != "__init__":
                    out[f"{node.name}.{item.name}"] = item
    return out


def stub_types(node):
    args = node.args.posonlyargs + node.args.args
    types = [normalise(ast.unparse(a.annotation)) for a in args if a.arg != "self"]
    return types, normalise(ast.unparse(node.returns))


def runtime_object(name):
    if "." not in name:
        return getattr(Qorvella, name)
    cls, attr = name.split(".")
    return vars(getattr(Qorvella, cls))[attr]


STUBBED = stub_signatures()


def test_stub_covers_every_bound_method():
    for cls in CLASSES:
        bound = {n for n in vars(getattr(Qorvella, cls)) if not n.startswith("_")}
        assert bound == {n.split(".")[1] for n in STUBBED if n.startswith(cls + ".")}, cls
    assert {"rb22_checker", "rb44_checker"} <= set(STUBBED)


@pytest.mark.parametrize("name", sorted(STUBBED))
def test_stub_types_match_the_binding(name):
    obj = runtime_object(name)
    if isinstance(obj, property):
        # Read-only attribute: "(self: Class) -> type".
        result = normalise(re.fullmatch(r"\(.*\) -> (.*)", obj.fget.__doc__.strip()).group(1))
        assert stub_types(STUBBED[name]) == ([], result)
        return
    line = obj.__doc__.strip().splitlines()[0]
    args, result = re.fullmatch(r"\w+\((.*)\) -> (.*)", line).groups()
    types = [normalise(a.split(":", 1)[1]) for a in args.split(", ") if a and not a.startswith("self:")]
    assert stub_types(STUBBED[name]) == (types, normalise(result))
