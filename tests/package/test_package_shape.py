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


def _runtime_imports(path: Path) -> list[tuple[str, str | None, int]]:
    """(module, name imported from it or None, line) of every import that runs,
    at any depth, leaving out `if TYPE_CHECKING:` blocks (annotations only)."""
    name = _module_name(path)
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found: list[tuple[str, str | None, int]] = []

    def visit(node: ast.AST) -> None:
        for child in ast.iter_child_nodes(node):
            if isinstance(child, ast.If) and _is_type_checking(child):
                for other in child.orelse:
                    visit(other)
                continue
            if isinstance(child, ast.Import):
                found.extend((a.name, None, child.lineno) for a in child.names)
            elif isinstance(child, ast.ImportFrom):
                base = child.module or ""
                if child.level:
                    anchor = package.split(".")[: len(package.split(".")) - (child.level - 1)]
                    base = ".".join([*anchor, *([base] if base else [])])
                found.extend((base, a.name, child.lineno) for a in child.names)
            visit(child)

    visit(ast.parse(path.read_text(), str(path)))
    return found


def _edges() -> dict[str, set[str]]:
    edges: dict[str, set[str]] = {m: set() for m in MODULES}
    for module, path in MODULES.items():
        for target, name, _ in _runtime_imports(path):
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


def _is_inside(module: str, package: str) -> bool:
    return module == package or module.startswith(package + ".")


def test_imports_flow_one_way() -> None:
    edges = _edges()
    assert _cycles(edges) == []


def test_no_private_name_crosses_modules() -> None:
    crossings = [
        f"{module}:{line} takes {name} from {target}"
        for module, path in MODULES.items()
        for target, name, line in _runtime_imports(path) + _type_checking_imports(path)
        if target.startswith("qorvella_rb")
        and target != module
        and name is not None
        and name.startswith("_")
        and f"{target}.{name}" not in MODULES  # a private module such as _compact is imported, not a name
    ]
    assert crossings == []


def _type_checking_imports(path: Path) -> list[tuple[str, str | None, int]]:
    tree = ast.parse(path.read_text(), str(path))
    blocks = [n for n in ast.walk(tree) if isinstance(n, ast.If) and _is_type_checking(n)]
    name = _module_name(path)
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found: list[tuple[str, str | None, int]] = []
    for block in blocks:
        for node in ast.walk(ast.Module(body=block.body, type_ignores=[])):
            if isinstance(node, ast.ImportFrom):
                base = node.module or ""
                if node.level:
                    anchor = package.split(".")[: len(package.split(".")) - (node.level - 1)]
                    base = ".".join([*anchor, *([base] if base else [])])
                found += [(base, a.name, node.lineno) for a in node.names]
    return found


@pytest.mark.parametrize("old, new", sorted(rbw._MOVED.items()))
def test_moved_modules_keep_their_old_paths(old: str, new: str) -> None:
    moved = importlib.import_module(f"qorvella_rb.{old}")
    assert moved is importlib.import_module(f"qorvella_rb.{new}")
    assert getattr(rbw, old) is moved
    assert moved.__spec__.name == moved.__name__ == f"qorvella_rb.{new}"  # its own, not the old name's
