#!/usr/bin/env bash
# The companion package on another CPython (one without the Qorvella module):
# a venv .venv-X.Y with the build tools and pytest, the package built for it
# with EXTRAS (incremental, build/<wheel tag>), the install check, then the
# package's and the docs' tests (tests/module and tests/cli need the module),
# of which conftest.py skips those needing the module or the data files.
# Prints the wall time of the whole run.
# Usage: companion-python.sh X.Y EXTRAS [PYTEST_ARGUMENTS...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
version="$1"
extras="$2"
shift 2
venv="$root/.venv-$version"
started=$SECONDS

if [ ! -x "$venv/bin/python" ] ||
  ! "$venv/bin/python" -c "import sys; sys.exit(0 if sys.version_info[:2] == (3, ${version#3.}) else 1)" 2>/dev/null; then
  py="$("$root/scripts/find-python.sh" "$version")"
  echo "companion on CPython $version: creating .venv-$version with $py"
  rm -rf "$venv"
  "$py" -m venv "$venv"
fi
# Every version is the one this CPython's lock pins.
lock="$root/constraints/py$version.txt"
stamp="$venv/.installed-tools"
tools="$(cat "$root/requirements-build.txt" "$lock"; echo pytest pytest-xdist)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$tools" ]; then
  "$venv/bin/python" -m pip install --quiet -r "$root/requirements-build.txt" pytest pytest-xdist -c "$lock"
  printf '%s' "$tools" >"$stamp"
fi

"$venv/bin/python" -m pip install --quiet --no-build-isolation -c "$lock" "$root[$extras]"
"$venv/bin/python" -c "import qorvella_rb as r; r.design_experiment(r.CliffordGroup(2), [1, 8], 2, 1)"
echo "companion on CPython $version: installed; the install check of docs/development.md ran"
cd "$root"
"$venv/bin/python" -m pytest -q -p no:cacheprovider -n auto --dist loadfile "$@" "$root/tests/package" "$root/tests/docs"
echo "companion on CPython $version: passed in $((SECONDS - started)) s"
