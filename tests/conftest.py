"""Shared fixtures: data files generated once per test session by the
command-line host installed in the environment.

The Qorvella module is built for CPython 3.13 only. On any other interpreter
the companion package's tests run alone: a test file that imports the module
at its top, and a test that needs the data files or the command-line host
(through the fixtures below), are skipped with the reason NO_MODULE."""

import ast
import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HAS_MODULE = importlib.util.find_spec("Qorvella") is not None
NO_MODULE = (
    "needs the Qorvella module or its data files, built for CPython 3.13 only; "
    f"CPython {sys.version_info.major}.{sys.version_info.minor} runs the companion package's tests"
)


def needs_module():
    if not HAS_MODULE:
        pytest.skip(NO_MODULE)


def imports_module(path):
    """Whether the file imports Qorvella at its top (collecting it would fail without the module)."""
    tree = ast.parse(Path(path).read_bytes(), filename=str(path))
    for node in tree.body:
        if isinstance(node, ast.Import) and any(a.name.split(".")[0] == "Qorvella" for a in node.names):
            return True
        if isinstance(node, ast.ImportFrom) and node.level == 0 and (node.module or "").split(".")[0] == "Qorvella":
            return True
    return False


class ModuleTestFile(pytest.File):
    """A test file of the module's, where there is no module: reported skipped, never imported."""

    def collect(self):
        pytest.skip(NO_MODULE)


def pytest_pycollect_makemodule(module_path, parent):
    if not HAS_MODULE and imports_module(module_path):
        return ModuleTestFile.from_parent(parent, path=module_path)
    return None


def tables_command():
    needs_module()
    exe = Path(sys.executable).with_name("qorvella-tables")
    if exe.exists():
        return str(exe)
    found = shutil.which("qorvella-tables")
    if found is None:
        pytest.fail("qorvella-tables is not installed in this environment")
    return found


def run_tables(*args, cwd=None, check=True, **kwargs):
    done = subprocess.run([tables_command(), *args], cwd=cwd, capture_output=True, text=True, **kwargs)
    if check and done.returncode != 0:
        command = " ".join(args)
        pytest.fail(f"qorvella-tables {command} failed ({done.returncode}):\n{done.stdout[-2000:]}\n{done.stderr}")
    return done


def drop_to(user):
    """In a child before exec (preexec_fn): become `user` (a pwd entry)."""
    os.setgroups([])
    os.setgid(user.pw_gid)
    os.setuid(user.pw_uid)


@pytest.fixture(scope="session")
def host_for_nobody():
    """(a copy of qorvella-tables that any user can run, the pwd entry of 'nobody'),
    for runs that drop to 'nobody' because root ignores directory permissions.
    The copy lives in a world-readable directory: the environment's own may sit
    below a private one (a clone in a `mktemp -d` directory, say)."""
    import pwd
    import tempfile

    if os.geteuid() != 0:
        pytest.skip("dropping to another user needs root")
    try:
        user = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no user 'nobody' to run as")
    d = Path(tempfile.mkdtemp(prefix="qorvella-host-", dir="/tmp"))
    d.chmod(0o755)
    host = d / "qorvella-tables"
    shutil.copy(tables_command(), host)
    host.chmod(0o755)
    yield str(host), user
    shutil.rmtree(d)


@pytest.fixture(scope="session")
def tables():
    """Runs qorvella-tables with the given arguments; returns the CompletedProcess."""
    return run_tables


@pytest.fixture(scope="session")
def data22_dir(tmp_path_factory):
    """A directory holding rb22.dat and readable_group22.txt, generated for this session."""
    d = tmp_path_factory.mktemp("data22")
    done = run_tables("generate", "22", "--dir", str(d))
    (d / "generate.out").write_text(done.stdout)
    return d


RB44_SIZE = 534574088


@pytest.fixture(scope="session")
def data44_dir(tmp_path_factory):
    """A directory holding rb44.dat and readable_group44.txt, generated once per session,
    or the directory QORVELLA_DATA_DIR when the test command has generated them there
    with this build's host already (the sanitizer run shares them that way)."""
    needs_module()
    given = os.environ.get("QORVELLA_DATA_DIR")
    if given:
        d = Path(given)
        if (d / "rb44.dat").stat().st_size != RB44_SIZE or not (d / "readable_group44.txt").is_file():
            pytest.fail(f"QORVELLA_DATA_DIR={given} holds no generated rb44.dat and listing")
        return d
    d = tmp_path_factory.mktemp("data44")
    done = run_tables("generate", "44", "--dir", str(d))
    (d / "generate.out").write_text(done.stdout)
    return d


@pytest.fixture(scope="session")
def rb44(data44_dir):
    """One RB44 object loaded from the session's rb44.dat (a 534 MB load, done once)."""
    import Qorvella

    rb = Qorvella.RB44()
    assert rb.load_from_file(str(data44_dir / "rb44.dat")) is True
    return rb


@pytest.fixture(scope="session")
def group22(data22_dir):
    """The companion package's view of the session's rb22.dat."""
    import qorvella_rb

    return qorvella_rb.CliffordGroup.load(1, str(data22_dir / "rb22.dat"))


@pytest.fixture(scope="session")
def group44(rb44):
    """The companion package's view of the session's one RB44 object."""
    import qorvella_rb

    return qorvella_rb.CliffordGroup(rb44)


@pytest.fixture(params=[1, 2], ids=["1q", "2q"])
def group(request):
    """Each group in turn (the two-qubit one shares the session's RB44 load)."""
    return request.getfixturevalue("group22" if request.param == 1 else "group44")


@pytest.fixture(scope="session")
def cirq_circuit_tags():
    """The reader of an exported Cirq circuit's tag (a fixture: test files of
    other folders have conftest modules of their own)."""
    return _cirq_circuit_tags


def _cirq_circuit_tags(circuit):
    """An exported Cirq circuit's one tag (as a 1-tuple), or None on a Cirq
    without circuit tags (1.5, the oldest CPython's), where the exports leave
    circuits untagged."""
    import inspect

    import cirq

    if "tags" not in inspect.signature(cirq.Circuit.from_moments).parameters:
        assert not getattr(circuit, "tags", ())
        return None
    assert len(circuit.tags) == 1, circuit.tags
    return tuple(circuit.tags)
