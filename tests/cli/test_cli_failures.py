"""The command-line host's exit status and messages when it cannot do its
work: 2 for arguments it cannot use, 1 with the cause named when the routine
cannot run or fails; directories are created only by the writing commands."""

import os
import resource

import pytest


@pytest.mark.parametrize(
    "extra,bad",
    [
        (["abc"], "abc"),
        (["1000", "1e3"], "1e3"),
        (["12abc"], "12abc"),
        ([""], ""),
        (["99999999999"], "99999999999"),
        (["1", "-"], "-"),
    ],
    ids=["word", "exponent", "trailing", "empty", "too-big", "dash"],
)
@pytest.mark.parametrize("size", ["22", "44"])
def test_count_or_depth_that_is_no_integer_is_a_usage_error(tables, tmp_path, size, extra, bad):
    done = tables("benchmark", size, *extra, check=False, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"qorvella-tables: not a 32-bit integer: '{bad}'\n"
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("command", [["self-test"], ["rebuild-inverse"], ["benchmark", "1", "1"]])
@pytest.mark.parametrize("size", ["22", "44"])
def test_reading_commands_do_not_create_the_directory(tables, tmp_path, command, size):
    missing = tmp_path / "missing" / "deeper"
    done = tables("--dir", str(missing), command[0], size, *command[1:], check=False)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"qorvella-tables: --dir {missing}: No such file or directory\n"
    assert os.listdir(tmp_path) == []


def test_writing_commands_create_the_directory(tables, tmp_path):
    target = tmp_path / "new" / "dir"
    tables("--dir", str(target), "generate", "22")
    assert sorted(os.listdir(target)) == ["rb22.dat", "readable_group22.txt"]


def test_a_directory_that_takes_no_files_names_the_cause(tables):
    """The routine's own lines stay as they are; the reason goes to stderr."""
    done = tables("--dir", "/proc", "generate", "22", check=False)
    assert done.returncode == 1
    assert done.stdout.endswith("File not found.\nGenerate Failed.\n")
    assert done.stderr.startswith("rb22.dat.partial-XXXXXX: cannot create: "), done.stderr
    assert os.strerror(2) in done.stderr or os.strerror(13) in done.stderr, done.stderr


def test_out_of_memory_is_named(tables, tmp_path):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (300 * 2**20, 300 * 2**20))

    done = tables("--dir", str(tmp_path), "generate", "44", check=False, preexec_fn=limit)
    assert done.returncode == 1
    assert done.stderr == "qorvella-tables: out of memory\n"
    assert os.listdir(tmp_path) == []
