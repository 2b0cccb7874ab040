#!/usr/bin/env bash
# Prints the path of a working CPython 3.13 interpreter, or fails with a hint.
# Order: python3.13 on PATH (if it really runs), a pyenv-installed 3.13,
# /usr/bin/python3.13. A pyenv shim that cannot run is skipped.
set -u
is_313() {
  "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) and sys.implementation.name == "cpython" else 1)' >/dev/null 2>&1
}
candidates=()
if command -v python3.13 >/dev/null 2>&1; then candidates+=("$(command -v python3.13)"); fi
pyenv_root="${PYENV_ROOT:-}"
if [ -z "$pyenv_root" ] && command -v pyenv >/dev/null 2>&1; then pyenv_root="$(pyenv root 2>/dev/null)"; fi
[ -n "$pyenv_root" ] || pyenv_root="$HOME/.pyenv"
for d in $(ls -d "$pyenv_root"/versions/3.13* 2>/dev/null | sort -rV); do
  candidates+=("$d/bin/python3.13")
done
candidates+=(/usr/bin/python3.13 /usr/local/bin/python3.13)
for c in "${candidates[@]}"; do
  if [ -x "$c" ] && is_313 "$c"; then
    # Resolve a working shim to the real interpreter so the venv does not depend on it.
    "$c" -c 'import sys; print(sys.executable)'
    exit 0
  fi
done
echo "error: no working CPython 3.13 found (tried: ${candidates[*]}); install one, e.g. 'pyenv install 3.13'" >&2
exit 1
