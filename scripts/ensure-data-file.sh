#!/usr/bin/env bash
# The one rule for "is this data file intact": rb<GROUP>.dat in DIR is kept
# when the self-test accepts it (it reads the file with the loader's checks:
# exact size, ranges and the digest of every section; far cheaper than
# generating it: docs/performance.md), and generated again
# otherwise: missing, truncated or damaged. With OUT, the generation's output
# is written there instead of to standard output.
# Usage: ensure-data-file.sh QORVELLA_TABLES DIR 22|44 [OUT]
set -euo pipefail
tables="$1"
dir="$2"
group="$3"
out="${4:-}"
file="$dir/rb$group.dat"
if [ -e "$file" ]; then
  if failure="$("$tables" self-test "$group" --dir "$dir" 2>&1)"; then
    exit 0
  fi
  echo "rb$group.dat is damaged, generating it again (${failure##*$'\n'})"
fi
mkdir -p "$dir"
if [ -n "$out" ]; then
  "$tables" generate "$group" --dir "$dir" >"$out"
else
  "$tables" generate "$group" --dir "$dir"
fi
