"""The package's shape, over every module found in its source tree: imports
flow one way (no cycle, no private name taken from another module), and the
modules that moved into subpackages keep their old import paths."""

from __future__ import annotations

import ast
import importlib
from pathlib import Path

import pytest

import qorvella_rb as rbw

PACKAGE = Path(rbw.__file__).parent


def _module_name(path: Path) -> str:
    parts = ["qorvella_rb", *path.relative_to(PACKAGE).with_suffix("").parts]
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


MODULES = {_module_name(p): p for p in sorted(PACKAGE.rglob("*.py"))}


def _is_type_checking(node: ast.If) -> bool:
    return isinstance(node.test, ast.Name) and node.test.id == "TYPE_CHECKING"


Import = tuple[str, "str | None", int, bool]


def _imports(path: Path) -> list[Import]:
    """(module, name imported from it or None, line, whether only for type
    checkers) of every import in the file, at any depth; an import inside an
    `if TYPE_CHECKING:` block is for type checkers only (it never runs)."""
    name = _module_name(path)
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found: list[Import] = []

    def visit(node: ast.AST, typing_only: bool) -> None:
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.Import):
                found.extend((a.name, None, child.lineno, typing_only) for a in child.names)
            elif isinstance(child, ast.ImportFrom):
                base = child.module or ""
                if child.level:
                    anchor = package.split(".")[: len(package.split(".")) - (child.level - 1)]
                    base = ".".join([*anchor, *([base] if base else [])])
                found.extend((base, a.name, child.lineno, typing_only) for a in child.names)
            if isinstance(child, ast.If) and _is_type_checking(child):
                for inner in child.body:
                    visit(ast.Module(body=[inner], type_ignores=[]), True)
                for other in child.orelse:
                    visit(ast.Module(body=[other], type_ignores=[]), typing_only)
                continue
            visit(child, typing_only)

    visit(ast.parse(path.read_text(), str(path)), False)
    return found


def _edges() -> dict[str, set[str]]:
    edges: dict[str, set[str]] = {m: set() for m in MODULES}
    for module, path in MODULES.items():
        for target, name, _, typing_only in _imports(path):
            if typing_only:
                continue
            if name is not None and f"{target}.{name}" in MODULES:
                target = f"{target}.{name}"  # `from . import integers` imports the module
            if target in MODULES and target != module:
                edges[module].add(target)
    return edges


def _cycles(edges: dict[str, set[str]]) -> list[list[str]]:
    """Strongly connected components of more than one module (Tarjan)."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    stack: list[str] = []
    on_stack: set[str] = set()
    components: list[list[str]] = []

    def connect(v: str) -> None:
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            connect(v)
    return components


def test_imports_flow_one_way() -> None:
    """No cycle among the imports that run (function-level ones included)."""
    assert _cycles(_edges()) == []


def test_no_private_name_crosses_modules() -> None:
    crossings = [
        f"{module}:{line} takes {name} from {target}"
        for module, path in MODULES.items()
        for target, name, line, _ in _imports(path)
        if target.startswith("qorvella_rb")
        and target != module
        and name is not None
        and name.startswith("_")
        and f"{target}.{name}" not in MODULES  # a private module such as _compact is imported, not a name
    ]
    assert crossings == []


@pytest.mark.parametrize("old, new", sorted(rbw._MOVED.items()))
def test_moved_modules_keep_their_old_paths(old: str, new: str) -> None:
    moved = importlib.import_module(f"qorvella_rb.{old}")
    assert moved is importlib.import_module(f"qorvella_rb.{new}")
    assert getattr(rbw, old) is moved
    assert moved.__spec__.name == moved.__name__ == f"qorvella_rb.{new}"  # its own record, not the old name's
