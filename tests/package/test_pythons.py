"""The companion package on every supported CPython: the Qorvella module is
installed on 3.13 only, the companion's own compiled module everywhere; without
the module everything but the data-file paths works, and those say why not."""

import importlib.machinery
import importlib.metadata
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

try:
    import tomllib
except ImportError:  # CPython 3.10
    tomllib = None

import qorvella_rb as rbw
from qorvella_rb import _compact

HAS_MODULE = importlib.util.find_spec("Qorvella") is not None
# On 3.13 the child hides the installed module, so the same checks run there too.
HIDE_MODULE = "sys.modules['Qorvella'] = None\n" if HAS_MODULE else ""


def run_child(code):
    done = subprocess.run([sys.executable, "-c", "import sys\n" + HIDE_MODULE + code], capture_output=True, text=True)
    assert done.returncode == 0, f"child failed\n{done.stdout[-2000:]}\n{done.stderr[-4000:]}"
    return done.stdout


def test_module_only_on_313_and_compact_built_for_this_interpreter():
    assert HAS_MODULE == (sys.version_info[:2] == (3, 13))
    assert _compact.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert f"-{sys.version_info.major}{sys.version_info.minor}" in _compact.__file__  # e.g. cpython-310


def test_design_works_without_the_module():
    # The command docs/development.md gives for checking an install, and a few steps further.
    out = run_child(
        "import qorvella_rb as r\n"
        "d = r.design_experiment(r.CliffordGroup(2), [1, 8], 2, 1)\n"
        "assert 'Qorvella' not in sys.modules or sys.modules['Qorvella'] is None\n"
        "g = r.CliffordGroup(1)\n"
        "assert r.gate_index(1, 'X/2') == 3 and g.clifford_of_gates(['X/2', 'X/2']) == g.clifford_of_gate('X')\n"
        "one = r.design_experiment(g, [2], 1, 5, interleaved='Y/2')\n"
        "assert g.clifford_of_gates(one.sequences[0].all_gates) == g.identity\n"
        "assert 'OPENQASM 3' in r.to_openqasm3(1, one.sequences[0].all_gates)\n"
        "print(len(d.sequences), d.sequences[-1].length)\n"
    )
    assert out.split() == ["4", "8"]


@pytest.mark.parametrize(
    "call,names",
    [
        ("r.CliffordGroup.load(1, 'data/rb22.dat')", "CliffordGroup.load"),
        ("r.CliffordGroup.load(2, 'data/rb44.dat')", "CliffordGroup.load"),
        ("r.CliffordGroup(object())", "CliffordGroup(object object)"),
        ("r.CliffordGroup('data/rb22.dat')", "CliffordGroup(str object)"),
    ],
)
def test_data_file_paths_need_the_module(call, names):
    out = run_child(
        "import qorvella_rb as r\n"
        "try:\n"
        f"    {call}\n"
        "except ImportError as e:\n"
        "    assert isinstance(e, TypeError) and e.name == 'Qorvella', repr(e)\n"
        "    assert isinstance(e.__cause__, ModuleNotFoundError), repr(e.__cause__)\n"
        "    print(e)\n"
        "else:\n"
        "    raise SystemExit('no error')\n"
    )
    v = sys.version_info
    assert out.startswith(f"{names}: the data-file classes (Qorvella.RB22, Qorvella.RB44) need CPython 3.13")
    assert f"this is CPython {v.major}.{v.minor};" in out


@pytest.mark.parametrize(
    "call,error",
    [
        ("r.CliffordGroup(3)", ValueError),
        ("r.CliffordGroup.load(3, 'x')", ValueError),
        ("r.gate_index(1, 7)", IndexError),
    ],
)
def test_other_errors_stay_without_the_module(call, error):
    out = run_child(f"import qorvella_rb as r\ntry:\n    {call}\nexcept Exception as e:\n    print(type(e).__name__)\n")
    assert out.strip() == error.__name__


def test_same_seed_same_design_on_every_python():
    # Drawn by CPython 3.13; a seeded design must not depend on the interpreter.
    assert rbw.design_indices(1, [3], 2, 7) == [[10, 4, 12], [20, 1, 2]]
    assert rbw.design_indices(2, [2], 1, 2**70 + 5) == [[7648, 6388]]


ROOT = Path(__file__).resolve().parents[2]
LOCK = ROOT / "constraints" / f"py{sys.version_info.major}.{sys.version_info.minor}.txt"


def normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def pins(path):
    return dict(
        (normalized(m[1]), m[2]) for m in re.finditer(r"^([A-Za-z0-9_.\-]+)==(\S+)", path.read_text(), re.MULTILINE)
    )


def requirement_names():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"] if tomllib else None
    specs = [] if project is None else list(project["dependencies"])
    for extra in [] if project is None else project["optional-dependencies"].values():
        specs += extra
    for file in ("requirements-build.txt", "requirements-dev.txt"):
        specs += [ln for ln in (ROOT / file).read_text().splitlines() if ln and not ln.startswith(("#", "-r"))]
    return {normalized(re.match(r"[A-Za-z0-9_.\-]+", s)[0]) for s in specs}


@pytest.mark.skipif(tomllib is None, reason="reading pyproject.toml needs tomllib (3.11+)")
@pytest.mark.parametrize("lock", sorted((ROOT / "constraints").glob("py3.*.txt")), ids=lambda p: p.name)
def test_every_requirement_is_pinned_in_every_lock(lock):
    missing = requirement_names() - set(pins(lock))
    assert not missing, f"{lock.name} does not pin {sorted(missing)}: run `make lock`"


@pytest.mark.skipif(bool(os.environ.get("QORVELLA_UNLOCKED")), reason="make test-latest runs without the locks")
def test_installed_versions_are_the_locked_ones():
    locked = pins(LOCK)
    installed = {normalized(d.metadata["Name"]): d.version for d in importlib.metadata.distributions()}
    differ = {
        name: (version, installed[name]) for name, version in locked.items() if installed.get(name, version) != version
    }
    assert not differ, f"installed versions differ from {LOCK.name} (locked, installed): {differ}"
