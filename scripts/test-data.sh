#!/usr/bin/env bash
# Generates rb22.dat and rb44.dat into DIR with the given qorvella-tables,
# again only when that host has changed or rb44.dat lacks its full size.
# The routines' output goes to DIR/generate22.out and DIR/generate.out.
# Usage: test-data.sh QORVELLA_TABLES DIR RB44_BYTES
set -euo pipefail
tables="$1"
dir="$2"
rb44_bytes="$3"
mkdir -p "$dir"
stamp="$(sha256sum "$tables" | cut -d' ' -f1)"
if [ "$(cat "$dir/host.sha256" 2>/dev/null)" != "$stamp" ] ||
  [ "$(stat -c %s "$dir/rb44.dat" 2>/dev/null)" != "$rb44_bytes" ]; then
  rm -f "$dir/host.sha256"
  "$tables" generate 22 --dir "$dir" >"$dir/generate22.out"
  "$tables" generate 44 --dir "$dir" >"$dir/generate.out"
  echo "$stamp" >"$dir/host.sha256"
fi
