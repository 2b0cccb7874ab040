#!/usr/bin/env bash
# The main job of `make run`, once the data files are in DATA_DIR: each step
# under a heading, then what was written where and how long it all took.
# Usage: run-main-job.sh PYTHON TABLES DATA_DIR STARTED (seconds since the epoch)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
py="$1"
tables="$2"
data="$3"
started="$4"
step() {
  echo
  echo "== $1"
  shift
  "$@"
}
step "the checkers (examples/checker_demo.py)" "$py" "$root/examples/checker_demo.py"
step "self-tests of the data files" bash -c "printf 'rb22.dat: ' && '$tables' self-test 22 --dir '$data' &&
  printf 'rb44.dat: ' && '$tables' self-test 44 --dir '$data'"
step "an RB session on the data files (examples/rb_session.py)" "$py" "$root/examples/rb_session.py" "$data"
step "a simulated RB experiment (examples/rb_experiment.py)" "$py" "$root/examples/rb_experiment.py" "$data"
step "exports to the lab (examples/rb_export.py)" "$py" "$root/examples/rb_export.py" "$data"
step "layer fidelity of a chain (examples/layer_fidelity.py)" "$py" "$root/examples/layer_fidelity.py" "$data"
echo
echo "== done in $(($(date +%s) - started)) s; outputs in $data:"
for f in rb22.dat rb44.dat generate22.log generate44.log rb_decay_1q.png rb_decay_2q.png rb_report_1q.json \
  rb_report_2q.json rb_cz_qasm3/ rb_cz_design.json layer_fidelity.json layer_fidelity.png; do
  [ -e "$data/$f" ] && echo "  $data/$f"
done
true
