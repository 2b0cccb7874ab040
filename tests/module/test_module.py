import glob
import json
import os
import pickle
import subprocess
import sys

import pytest
import Qorvella

MEMBERS = [
    "Generator_I22",
    "Generator_X",
    "Generator_Y",
    "Generator_SX",
    "Generator_SY",
    "Generator_SXdag",
    "Generator_SYdag",
]


def test_docstring():
    assert Qorvella.__doc__ == "[Module Qorvella]"


def test_enum_members_values_and_exports():
    assert list(Qorvella.Generator22Enum.__members__) == MEMBERS
    for value, name in enumerate(MEMBERS):
        member = getattr(Qorvella.Generator22Enum, name)
        assert getattr(Qorvella, name) is member
        assert member.value == value and member.name == name
        assert member == value and int(member) == value
        assert Qorvella.Generator22Enum(value) == member
        assert [10, 11, 12, 13, 14, 15, 16][member] == 10 + value
    assert Qorvella.Generator_SXdag is Qorvella.Generator22Enum.Generator_SXdag
    assert Qorvella.Generator_SXdag.value == 5 and Qorvella.Generator_SXdag == 5
    assert hash(Qorvella.Generator_X) == hash(Qorvella.Generator_X)
    with pytest.raises(TypeError):
        Qorvella.Generator_X < Qorvella.Generator_Y
    with pytest.raises(TypeError):
        Qorvella.Generator_X | Qorvella.Generator_Y


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_enum_pickles_under_every_protocol(protocol):
    # Run in a child: a broken pickle path aborts the interpreter, not just the test.
    code = (
        "import pickle, Qorvella\n"
        "for m in Qorvella.Generator22Enum.__members__.values():\n"
        f"    back = pickle.loads(pickle.dumps(m, protocol={protocol}))\n"
        "    assert back == m and type(back) is type(m), (m, back)\n"
        "print('ok')\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


def other_interpreters():
    found = []
    roots = [os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))]
    for root in roots:
        for exe in sorted(glob.glob(os.path.join(root, "versions", "3.*", "bin", "python3"))):
            if "3.13" not in exe:
                found.append(exe)
    for exe in ("/usr/bin/python3.11", "/usr/bin/python3.12"):
        if os.path.exists(exe):
            found.append(exe)
    return found


def test_version_check_refuses_another_interpreter():
    others = [
        exe
        for exe in other_interpreters()
        if subprocess.run([exe, "-c", "import importlib.machinery"], capture_output=True).returncode == 0
    ]
    if not others:
        pytest.skip("no CPython other than 3.13 on this machine")
    code = (
        "import importlib.machinery, importlib.util, json, os, sys\n"
        # Lazy binding: symbols that only 3.13 has are not resolved before the
        # entry point runs its version check.
        "sys.setdlopenflags(os.RTLD_LAZY)\n"
        "loader = importlib.machinery.ExtensionFileLoader('Qorvella', sys.argv[1])\n"
        "spec = importlib.util.spec_from_file_location('Qorvella', sys.argv[1], loader=loader)\n"
        "try:\n"
        "    importlib.util.module_from_spec(spec)\n"
        "    error = None\n"
        "except ImportError as e:\n"
        "    error = str(e)\n"
        "print(json.dumps([error, sys.version]))\n"
    )
    for exe in others:
        done = subprocess.run([exe, "-c", code, Qorvella.__file__], capture_output=True, text=True)
        assert done.returncode == 0, (exe, done.stderr)
        error, version = json.loads(done.stdout)
        assert error == (
            "Python version mismatch: module was compiled for Python 3.13, but the "
            f"interpreter version is incompatible: {version}."
        ), exe
