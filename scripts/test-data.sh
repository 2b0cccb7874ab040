#!/usr/bin/env bash
# The test runs' rb22.dat and rb44.dat in DIR, made by this build's
# qorvella-tables: generated afresh when the host has changed, and otherwise
# kept when intact by the one rule of ensure-data-file.sh. The routines'
# output goes to DIR/generate22.out and DIR/generate.out.
# Usage: test-data.sh QORVELLA_TABLES DIR
set -euo pipefail
tables="$1"
dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$dir"
stamp="$(sha256sum "$tables" | cut -d' ' -f1)"
if [ "$(cat "$dir/host.sha256" 2>/dev/null)" != "$stamp" ]; then
  rm -f "$dir/host.sha256" "$dir/rb22.dat" "$dir/rb44.dat"
fi
bash "$here/ensure-data-file.sh" "$tables" "$dir" 22 "$dir/generate22.out"
bash "$here/ensure-data-file.sh" "$tables" "$dir" 44 "$dir/generate.out"
echo "$stamp" >"$dir/host.sha256"
