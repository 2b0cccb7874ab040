#!/usr/bin/env bash
# Prints the path of a working CPython X.Y interpreter (default 3.13), or
# fails with a hint.
# Order: pythonX.Y on PATH (if it really runs), a pyenv-installed X.Y,
# /usr/bin/pythonX.Y. A pyenv shim that cannot run is skipped.
# Usage: find-python.sh [X.Y]
set -u
version="${1:-3.13}"
if ! [[ "$version" =~ ^3\.[0-9]+$ ]]; then
  echo "usage: $0 [X.Y], e.g. 3.13" >&2
  exit 2
fi
minor="${version#3.}"
is_wanted() {
  "$1" -c "import sys; sys.exit(0 if sys.version_info[:2] == (3, $minor) and sys.implementation.name == 'cpython' else 1)" >/dev/null 2>&1
}
candidates=()
if command -v "python$version" >/dev/null 2>&1; then candidates+=("$(command -v "python$version")"); fi
pyenv_root="${PYENV_ROOT:-}"
if [ -z "$pyenv_root" ] && command -v pyenv >/dev/null 2>&1; then pyenv_root="$(pyenv root 2>/dev/null)"; fi
[ -n "$pyenv_root" ] || pyenv_root="$HOME/.pyenv"
# 3.1 must not pick up 3.10..3.19: only X.Y itself and its patch releases.
for d in $(ls -d "$pyenv_root/versions/$version" "$pyenv_root/versions/$version".* 2>/dev/null | sort -rV); do
  candidates+=("$d/bin/python$version")
done
candidates+=("/usr/bin/python$version" "/usr/local/bin/python$version")
for c in "${candidates[@]}"; do
  if [ -x "$c" ] && is_wanted "$c"; then
    # Resolve a working shim to the real interpreter so the venv does not depend on it.
    "$c" -c 'import sys; print(sys.executable)'
    exit 0
  fi
done
echo "error: no working CPython $version found (tried: ${candidates[*]}); install one, e.g. 'pyenv install $version'" >&2
exit 1
