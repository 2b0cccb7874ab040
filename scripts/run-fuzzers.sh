#!/usr/bin/env bash
# Runs every libFuzzer harness of BUILD_DIR for SECONDS each, starting from the
# seed corpus in fuzz/corpus/<harness>/ (never changed; new inputs go to
# BUILD_DIR/corpus/<harness>/), as many at once as there are cores (each
# harness is single-threaded, so each still gets a core for its SECONDS), and
# prints one summary line per harness. A crash, a sanitizer report or a broken
# property fails the run; the input that caused it is left in BUILD_DIR/artifacts/.
# Usage: run-fuzzers.sh BUILD_DIR SECONDS
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
seconds="$2"
mkdir -p "$build/artifacts" "$build/logs"
cores="$(nproc 2>/dev/null || echo 1)"

run_one() {
  local fuzzer="$1" name
  name="$(basename "$fuzzer" _fuzzer)"
  mkdir -p "$build/corpus/$name"
  nice "$fuzzer" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    >"$build/logs/$name.log" 2>&1
  echo $? >"$build/logs/$name.rc"
}

names=()
for fuzzer in "$build"/*_fuzzer; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n; done
  names+=("$(basename "$fuzzer" _fuzzer)")
  run_one "$fuzzer" &
done
wait

failed=0
for name in "${names[@]}"; do
  log="$build/logs/$name.log"
  rc="$(cat "$build/logs/$name.rc" 2>/dev/null || echo '?')"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  corpus="$(grep -o 'DONE.*corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -1 | sed 's/.*corp: //')"
  if [ "$rc" = 0 ]; then
    printf 'fuzz %-20s ok: %s executions in %ss, corpus %s\n' "$name" "${runs:-?}" "$seconds" "${corpus:-?}"
  else
    printf 'fuzz %-20s FAILED (exit %s) after %s executions; log %s\n' "$name" "$rc" "${runs:-?}" "$log"
    grep -E 'FAULT|ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20
    failed=1
  fi
done
exit "$failed"
