"""Every file the package writes and reads: saved designs, results and
reports (versioned JSON) and exported programs (text).

Writing (`write_file`): the bytes go to a new temporary file made exclusively
(O_EXCL, so a planted symlink or another save's file is never opened) in the
target's directory, are synced to disk, and the file is renamed over the
target, then the directory is synced. A save that fails or is interrupted
leaves the old file as it was, and concurrent saves never share a file.

Reading (`Fields`): at most MAX_FILE_BYTES, JSON nested at most MAX_DEPTH
deep, no NaN or Infinity; then every field's type and range is checked
before anything is built from it. Every refusal is a
`ValueError("saved file '<path>': ...")` naming the problem.

Every JSON file is one object with `format` ("qorvella_rb.design",
"qorvella_rb.results" or "qorvella_rb.report"), `schema` (this package
writes and reads 1) and `package_version`, then the object's fields.
"""

from __future__ import annotations

import errno
import json
import math
import os
import re
import secrets
import stat
from collections.abc import Callable
from importlib import metadata
from typing import Any, Final, TypeVar

import numpy as np

from .integers import INT64_MAX, in_range

SCHEMA: Final = 1
DESIGN_FORMAT: Final = "qorvella_rb.design"
RESULTS_FORMAT: Final = "qorvella_rb.results"
REPORT_FORMAT: Final = "qorvella_rb.report"
MAX_FILE_BYTES: Final = 1 << 28  # 256 MiB: far above any design a device can play
MAX_DEPTH: Final = 32  # the package's files nest 5 deep at most

T = TypeVar("T")


def package_version() -> str:
    try:
        return metadata.version("qorvella")
    except metadata.PackageNotFoundError:
        return "unknown"


def write_json(
    path: str | os.PathLike[str], file_format: str, fields: dict[str, Any], *, indent: int | None = None
) -> None:
    """A versioned JSON file (see the module's doc), written by `write_file`.
    Encoded in full before the file is touched: a value JSON cannot encode
    raises and leaves an existing file as it was."""
    body = {"format": file_format, "schema": SCHEMA, "package_version": package_version(), **fields}
    separators = (",", ":") if indent is None else (",", ": ")
    text = json.dumps(body, indent=indent, separators=separators, allow_nan=False)
    write_file(path, (text + "\n").encode("utf-8"))


def save_text(path: str | os.PathLike[str], text: str) -> None:
    """Writes `text` (UTF-8) to `path` as every saved file is written: through an
    exclusive temporary file beside it, synced and renamed over `path`, so the
    file is either the old one or the whole new one. For exported programs
    (`RBDesign.to_openqasm3` and friends) and any other text to keep."""
    if not isinstance(text, str):
        raise TypeError(f"text must be a str, not {type(text).__name__}")
    write_file(path, text.encode("utf-8"))


def save_figure(path: str | os.PathLike[str], figure: Any) -> None:
    """A matplotlib figure as PNG (120 dpi), written by `write_file`."""
    import io

    image = io.BytesIO()
    figure.savefig(image, dpi=120, format="png")
    write_file(path, image.getvalue())


def write_file(path: str | os.PathLike[str], data: bytes) -> None:
    """Replaces `path` by a file holding `data`, atomically and durably."""
    target = os.fspath(path)
    if isinstance(target, bytes):
        target = os.fsdecode(target)
    # The directory as the OS resolves it: abspath drops "link/.." as text, where
    # the OS goes to the parent of link's target. The temporary file must be
    # made there, or the rename may cross file systems (EXDEV).
    directory = os.path.realpath(os.path.dirname(target) or os.curdir)
    name = os.path.basename(target)
    target = os.path.join(directory, name)
    fd, tmp = _exclusive_temporary(directory, name)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    _sync_directory(directory)


def _exclusive_temporary(directory: str, name: str) -> tuple[int, str]:
    # O_EXCL fails on any existing name, symlinks included, so nothing planted
    # there is followed; the random part keeps concurrent saves apart. The
    # mode 0o666 leaves the permissions to the umask, as open() would.
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
    flags |= getattr(os, "O_BINARY", 0)
    for _ in range(100):
        tmp = os.path.join(directory, f".{name[:40]}.{secrets.token_hex(8)}.tmp")
        try:
            return os.open(tmp, flags, 0o666), tmp
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no unused temporary file name", directory)


def _sync_directory(directory: str) -> None:
    # Makes the rename itself durable; not every platform can open a directory.
    if not hasattr(os, "O_DIRECTORY"):
        return
    try:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def read_json(path: str, error: Callable[[str], ValueError]) -> Any:
    """The JSON value in `path`, bounded in size and nesting; `error(what)`
    makes the ValueError for a file that is not one."""
    info = os.stat(path)
    if not stat.S_ISREG(info.st_mode):
        raise error("not a regular file")
    if info.st_size > MAX_FILE_BYTES:
        raise error(f"{info.st_size} bytes, more than a saved file may hold ({MAX_FILE_BYTES})")
    with open(path, "rb") as f:
        data = f.read(MAX_FILE_BYTES + 1)
    if len(data) > MAX_FILE_BYTES:
        raise error(f"more than {MAX_FILE_BYTES} bytes, more than a saved file may hold")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise error("damaged or not a saved file: not UTF-8 text") from None
    depth = _nesting_depth(text)
    if depth > MAX_DEPTH:
        raise error(f"damaged: JSON nested {depth} deep, more than a saved file ever is ({MAX_DEPTH})")
    try:
        return json.loads(text, parse_constant=_no_constant)
    except json.JSONDecodeError as e:
        raise error(f"damaged: not valid JSON ({e})") from None
    except (ValueError, RecursionError) as e:  # e.g. a number of more digits than Python converts
        raise error(f"damaged: not valid JSON ({e})") from None


# A string, or an unclosed one with all that follows: once a quote opens no
# string, no later quote does either (each is escaped as the scan from the
# first one reads it), so the rest stays as it is, found in one pass instead
# of a failed scan from every quote.
_STRING = re.compile(r'"(?:[^"\\]|\\.)*"|(".*)\Z', re.DOTALL)
_NOT_BRACKET = re.compile(r"[^\[\]{}]+")


def _nesting_depth(text: str) -> int:
    """The deepest nesting of arrays and objects, brackets inside strings not
    counted; without recursion, so any input is measured."""
    brackets = _NOT_BRACKET.sub("", _STRING.sub(r"\1", text)).encode("ascii")
    if not brackets:
        return 0
    b = np.frombuffer(brackets, dtype=np.uint8)
    steps = np.where((b == ord("[")) | (b == ord("{")), 1, -1).astype(np.int32)
    return int(np.cumsum(steps, dtype=np.int32).max())


def _no_constant(name: str) -> Any:
    raise ValueError(f"{name} is not a number a saved file holds")


class DamagedFile(ValueError):
    """A saved file refused, the message naming the file and the problem
    (a ValueError, as every refusal is documented)."""


class Fields:
    """The checked fields of a loaded file; every failure names the file and the field."""

    def __init__(self, path: str | os.PathLike[str], file_format: str) -> None:
        self.path = os.fsdecode(os.fspath(path))
        body = read_json(self.path, self.error)
        if not isinstance(body, dict) or not isinstance(body.get("format"), str):
            raise self.error("not a qorvella_rb file (no 'format' field)")
        if body["format"] != file_format:
            raise self.error(f"holds a {body['format']!r}, not a {file_format!r}")
        schema = body.get("schema")
        if not isinstance(schema, int) or isinstance(schema, bool) or schema < 1:
            raise self.error(f"damaged: schema version {schema!r}")
        if schema > SCHEMA:
            raise self.error(f"schema version {schema} is newer than this package reads ({SCHEMA})")
        self.body: dict[str, Any] = body

    def error(self, what: str) -> ValueError:
        return DamagedFile(f"saved file '{self.path}': {what}")

    def get(self, key: str, check: Callable[[Any], bool], kind: str) -> Any:
        if key not in self.body:
            raise self.error(f"damaged: field '{key}' is missing")
        value = self.body[key]
        if not check(value):
            raise self.error(f"damaged: field '{key}' must be {kind}, not {_short(value)}")
        return value


def is_int(x: Any, minimum: int | None = None, maximum: int | None = INT64_MAX) -> bool:
    """An int (not bool) in minimum..maximum; by default inside int64, where
    every count and length of the package ends up."""
    return in_range(x, minimum, maximum)


def is_int_list(x: Any, minimum: int | None = None, below: int | None = None) -> bool:
    top = INT64_MAX if below is None else below - 1
    return isinstance(x, list) and all(in_range(v, minimum, top) for v in x)


def is_number(x: Any, minimum: float | None = None, maximum: float | None = None) -> bool:
    """A JSON number (int or float, not bool) that is a finite float, in
    minimum..maximum: an int of 400 digits is refused here, not by an
    OverflowError when it is made a float."""
    if isinstance(x, bool) or not isinstance(x, int | float):
        return False
    if isinstance(x, int) and abs(x) >= 2**1023:
        return False
    return math.isfinite(x) and (minimum is None or x >= minimum) and (maximum is None or x <= maximum)


def _short(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def plain(x: Any) -> Any:
    """`x` as JSON can hold it: tuples as lists, numpy floats as floats, and a
    non-finite number as None (null), never as NaN or Infinity."""
    if isinstance(x, dict):
        return {k: plain(v) for k, v in x.items()}
    if isinstance(x, tuple | list):
        return [plain(v) for v in x]
    if isinstance(x, float | np.floating):
        return float(x) if math.isfinite(x) else None
    return x


def load_fields(path: str | os.PathLike[str], file_format: str, build: Callable[[Fields], T]) -> T:
    """What `build` makes of the checked file `path` of `file_format`: the one
    way a saved report is read back. Whatever `build` finds wrong (a missing
    key, a value of the wrong type or range) becomes the file's ValueError."""
    f = Fields(path, file_format)
    try:
        return build(f)
    except DamagedFile:
        raise  # already names the file and the problem
    except (KeyError, IndexError, TypeError, ValueError, OverflowError) as e:
        raise f.error(f"damaged: {type(e).__name__}: {e}") from None


def from_plain(cls: type[T], data: Any) -> T:
    """The frozen dataclass `cls` from what `plain` made of its fields: None
    read back as the field's non-finite default (inf) or NaN, lists as
    tuples, dicts as dicts; nested types through their own `from_dict`.
    TypeError, KeyError or ValueError for a value that does not fit."""
    import dataclasses
    import typing

    if not isinstance(data, dict):
        raise TypeError(f"{cls.__name__} must be saved as an object, not {_short(data)}")
    hints = typing.get_type_hints(cls)
    values: dict[str, Any] = {}
    for field in dataclasses.fields(cls):  # type: ignore[arg-type]
        if field.name not in data and field.default is not dataclasses.MISSING:
            continue  # written before the field existed: its default
        values[field.name] = read_plain(hints[field.name], data[field.name], field, f"{cls.__name__}.{field.name}")
    return cls(**values)


def read_plain(hint: Any, value: Any, field: Any = None, where: str = "a value") -> Any:
    """`value` as `hint` (float, int, bool, str, X | None, tuple[...],
    Mapping, a type with from_dict) reads it back; see `from_plain`."""
    import dataclasses
    import types
    import typing

    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if origin in (typing.Union, types.UnionType):
        if value is None and type(None) in args:
            return None
        rest = [a for a in args if a is not type(None)]
        return read_plain(rest[0], value, field, where)
    if hint is float:
        if value is None:
            default = field.default if field is not None else dataclasses.MISSING
            return default if isinstance(default, float) and not math.isfinite(default) else math.nan
        if not is_number(value):
            raise TypeError(f"{where} must be a number, not {_short(value)}")
        return float(value)
    if hint is bool:
        if not isinstance(value, bool):
            raise TypeError(f"{where} must be true or false, not {_short(value)}")
        return value
    if hint is int:
        if not is_int(value, None, None):
            raise TypeError(f"{where} must be an integer, not {_short(value)}")
        return int(value)
    if hint is str:
        if not isinstance(value, str):
            raise TypeError(f"{where} must be a string, not {_short(value)}")
        return value
    if origin is tuple:
        if not isinstance(value, list):
            raise TypeError(f"{where} must be a list, not {_short(value)}")
        if len(args) == 2 and args[1] is Ellipsis:
            return tuple(read_plain(args[0], v, None, where) for v in value)
        if len(args) != len(value):
            raise ValueError(f"{where} must hold {len(args)} values, not {len(value)}")
        return tuple(read_plain(a, v, None, where) for a, v in zip(args, value))
    if origin is not None and isinstance(value, dict) and len(args) == 2:  # Mapping[str, X]
        return {read_plain(args[0], k, None, where): read_plain(args[1], v, None, where) for k, v in value.items()}
    if hasattr(hint, "from_dict"):
        return hint.from_dict(value)
    raise TypeError(f"{where} of type {hint!r} is not read from a saved file")
