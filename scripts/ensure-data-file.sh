#!/usr/bin/env bash
# Generates rb<GROUP>.dat into DIR unless the one there is intact: of its
# exact size and accepted by the self-test, which reads it with the loader's
# checks (a fraction of a second for rb44.dat, against about 10 s to
# generate it). A damaged file of the right size is generated again too.
# Usage: ensure-data-file.sh QORVELLA_TABLES DIR 22|44 BYTES
set -euo pipefail
tables="$1"
dir="$2"
group="$3"
bytes="$4"
file="$dir/rb$group.dat"
if [ "$(stat -c %s "$file" 2>/dev/null)" = "$bytes" ]; then
  if failure="$("$tables" self-test "$group" --dir "$dir" 2>&1)"; then
    exit 0
  fi
  echo "rb$group.dat is damaged, generating it again (${failure##*$'\n'})"
fi
mkdir -p "$dir"
"$tables" generate "$group" --dir "$dir"
