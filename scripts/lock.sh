#!/usr/bin/env bash
# Writes constraints/py3.X.txt for every supported CPython: the exact versions
# of the package's dependencies, every optional extra, the build and test tools
# and the benchmarks' comparison, as uv resolves them today for Linux x86_64.
# `make test`, `make check`, `make run` and the companion runs install through
# these files, so a release of any of them changes nothing until the locks are
# written again (`make lock`) and committed.
# Usage: lock.sh [OUT_DIR]   (default: constraints/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/constraints}"
tools="$root/build/lock-tools"
if [ ! -x "$tools/bin/uv" ]; then
  python3 -m venv "$tools"
  "$tools/bin/python" -m pip install --quiet "uv==0.14.0"
fi
mkdir -p "$out"
cd "$root"
for version in 3.10 3.11 3.12 3.13; do
  "$tools/bin/uv" pip compile --quiet --no-header --python-version "$version" \
    --python-platform x86_64-manylinux_2_28 pyproject.toml --all-extras constraints/inputs.txt \
    -o "$out/py$version.txt"
  sed -i "1i # Written by scripts/lock.sh (make lock) for CPython $version; edit inputs.txt or pyproject.toml, not this." \
    "$out/py$version.txt"
done
