"""The package loads its submodules on first use: every public name is there
as `qorvella_rb.X` and `from qorvella_rb import X`, from the submodule the
type checkers are told, and a built-in group loads neither numpy nor Qorvella."""

import ast
import subprocess
import sys
from pathlib import Path

import pytest

import qorvella_rb as rbw


def typed_imports():
    """Name -> submodule, as the package's TYPE_CHECKING imports state them."""
    tree = ast.parse(Path(rbw.__file__).read_text())
    block = next(n for n in tree.body if isinstance(n, ast.If) and ast.unparse(n.test) == "TYPE_CHECKING")
    imports = [node for node in block.body if isinstance(node, ast.ImportFrom) and node.level == 1]
    return {a.name: f"qorvella_rb.{node.module}" for node in imports for a in node.names}


def test_public_names_come_from_their_typed_submodules():
    typed = typed_imports()
    assert set(typed) == set(rbw.__all__)
    for name in rbw.__all__:
        assert getattr(rbw, name).__module__ == typed[name], name
    assert set(rbw.__all__) <= set(dir(rbw))
    with pytest.raises(AttributeError, match="no attribute 'no_such_name'"):
        rbw.no_such_name  # noqa: B018


def run_fresh(code):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_every_name_imports_in_a_fresh_interpreter():
    code = "import qorvella_rb\n" + "".join(f"from qorvella_rb import {name}\n" for name in rbw.__all__)
    code += "from qorvella_rb import *\nprint(all(name in globals() for name in qorvella_rb.__all__))"
    assert run_fresh(code) == ["True"]


def test_built_in_groups_load_neither_numpy_nor_qorvella():
    # Nor typing, dataclasses or inspect: the memory of a process that only
    # builds groups and looks elements up is the group's (see make bench).
    code = """
import sys
import qorvella_rb
one, two = qorvella_rb.CliffordGroup(1), qorvella_rb.CliffordGroup(2)
two.sequence_and_recovery([two.product(5, 7), two.inverse(11), 3])
one.decomposition(one.product(2, 3))
print(*sorted(m for m in ("numpy", "Qorvella", "typing", "dataclasses", "inspect") if m in sys.modules))
"""
    assert run_fresh(code) == []
