#!/usr/bin/env bash
# The suite against the newest releases of everything the locks pin, in
# .venv-latest (CPython 3.13, no constraints): first every version that differs
# from constraints/py3.13.txt, then the Python tests, stubtest and mypy.
# To take the upgrade: `make lock`, `make test`, commit the locks.
# Usage: test-latest.sh EXTRAS
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
extras="$1"
venv="$root/.venv-latest"
if [ ! -x "$venv/bin/python" ]; then
  "$(bash "$root/scripts/find-python.sh" 3.13)" -m venv "$venv" || exit 1
fi
"$venv/bin/python" -m pip install --quiet --upgrade -r "$root/requirements-dev.txt" qiskit-experiments || exit 1
"$venv/bin/python" -m pip install --quiet --upgrade --upgrade-strategy eager --no-build-isolation "$root[$extras]" || exit 1
echo "test-latest: versions that differ from constraints/py3.13.txt (locked -> newest):"
"$venv/bin/python" - "$root/constraints/py3.13.txt" <<'PY'
import importlib.metadata as md
import re
import sys

locked = dict(
    re.match(r"([A-Za-z0-9_.\-]+)==(\S+)", line).groups()
    for line in open(sys.argv[1])
    if re.match(r"[A-Za-z0-9_.\-]+==", line)
)
norm = {re.sub(r"[-_.]+", "-", k).lower(): (k, v) for k, v in locked.items()}
changed = 0
for dist in sorted(md.distributions(), key=lambda d: d.metadata["Name"].lower()):
    key = re.sub(r"[-_.]+", "-", dist.metadata["Name"]).lower()
    if key in norm and norm[key][1] != dist.version:
        print(f"  {norm[key][0]}: {norm[key][1]} -> {dist.version}")
        changed += 1
print(f"  ({changed} changed)" if changed else "  (none)")
PY
status=0
export QORVELLA_UNLOCKED=1
data="$root/build/test-data"
QORVELLA_DATA_DIR="$data" "$venv/bin/python" -m pytest -q -n auto --dist loadfile "$root/tests" || status=1
MYPY_CACHE_DIR="$root/build/mypy-cache-latest" "$venv/bin/python" -m mypy.stubtest Qorvella || status=1
MYPY_CACHE_DIR="$root/build/mypy-cache-latest" "$venv/bin/python" -m mypy.stubtest qorvella_rb._compact || status=1
MYPY_CACHE_DIR="$root/build/mypy-cache-latest" "$venv/bin/python" -m mypy --strict -p qorvella_rb || status=1
exit $status
