#!/usr/bin/env bash
# Installs whatever the build and tests need and is missing: a CPython 3.13
# virtual environment in .venv/ with the Python build and test tools, and
# GoogleTest from Debian. Safe to run again; it only adds what is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
venv="$root/.venv"

if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' 2>/dev/null; then
  py="$("$root/scripts/find-python.sh")"
  echo "bootstrap: creating .venv with $py"
  rm -rf "$venv"
  "$py" -m venv "$venv"
fi

stamp="$venv/.requirements-installed"
if [ ! -f "$stamp" ] || ! cmp -s "$root/requirements-dev.txt" "$stamp"; then
  echo "bootstrap: installing Python tools into .venv"
  "$venv/bin/python" -m pip install --quiet --upgrade pip 2>/dev/null || true
  "$venv/bin/python" -m pip install --quiet -r "$root/requirements-dev.txt"
  cp "$root/requirements-dev.txt" "$stamp"
fi

have_gtest() {
  [ -f /usr/include/gtest/gtest.h ] && compgen -G '/usr/lib/*/libgtest.a' >/dev/null
}
if ! have_gtest; then
  echo "bootstrap: installing GoogleTest (libgtest-dev)"
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq libgtest-dev >/dev/null
  else
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev >/dev/null
  fi
fi
