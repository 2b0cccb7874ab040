#!/usr/bin/env bash
# Runs the module's own pytest files against the module of the sanitizer
# build in ASAN_BUILD, and the built-in group tests against its
# qorvella_rb._compact (in a copy of the package made here). CPython is not instrumented: the ASan runtime is
# preloaded (with libstdc++, whose __cxa_throw ASan must find first), and leak
# detection is off because the interpreter keeps memory until exit by design.
# Reports go to files, since pytest captures the output of a test that takes
# the process down; any report fails the run. The generation tests run the
# uninstrumented host and are left out.
# Usage: sanitized-pytest.sh ASAN_BUILD TEST_DATA
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
data="$2"
tests=(module/test_module.py module/test_checkers.py module/test_runtime.py module/test_hostile_arguments.py
  module/test_compiled_surface.py package/cliffords/test_builtin_groups.py)
reports="$build/reports"
site="$build/site"
rm -rf "$reports" "$site" && mkdir -p "$reports" "$site"
cp -r "$root/src/qorvella_rb" "$site/" && cp "$build"/_compact.*.so "$site/qorvella_rb/" || exit 1
cd "$root/tests" || exit 1
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
export PYTHONPATH="$build:$site" QORVELLA_DATA_DIR="$data"
python="$root/.venv/bin/python"
"$python" -c 'import sys, Qorvella, qorvella_rb._compact as c
assert all(m.__file__.startswith(sys.argv[1]) for m in (Qorvella, c)), (Qorvella.__file__, c.__file__)' "$build" ||
  exit 1
"$python" -m pytest -q -p no:cacheprovider -n auto --dist loadfile "${tests[@]}"
status=$?
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/*
  echo "sanitizer reports in $reports"
  exit 1
fi
exit "$status"
