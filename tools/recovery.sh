#!/bin/sh
# Parameter recovery on the bundled example: several long chains from the
# start values of examples/france (away from the truth), then the posterior
# mean and 95% interval of each parameter against the value that generated
# the data (examples/france/true_values).
#
# Usage: tools/recovery.sh [NSIM [CHAINS [BURNIN [WORKDIR]]]]
#   defaults: 1500 iterations, 4 chains, burn-in 500, WORKDIR recovery-run
# MSIRFIT names another build of the program (default build/msirfit).
# The chains run in parallel, one per core; each iteration costs a few seconds.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
nsim=${1:-1500}
chains=${2:-4}
burnin=${3:-500}
work=${4:-recovery-run}
program="${MSIRFIT:-$root/build/msirfit}"
example="$root/examples/france"

[ -x "$program" ] || { echo "recovery: build the program first ($program is missing)" >&2; exit 1; }

mkdir -p "$work"
pids=""
for k in $(seq 1 "$chains"); do
  dir="$work/chain_$k"
  mkdir -p "$dir/input_files"
  for f in "$example"/input_files/*; do
    ln -sf "$f" "$dir/input_files/$(basename "$f")"
  done
  rm -f "$dir/input_files/parameters"
  sed "s/^NSIM\t.*/NSIM\t$nsim/" "$example/input_files/parameters" > "$dir/input_files/parameters"
  "$program" -s "$k" -e "$dir" > "$dir/stdout.log" 2> "$dir/stderr.log" &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "recovery: a chain failed; see $work/chain_*/stderr.log" >&2; exit 1; }

python3 "$root/tools/recovery_report.py" "$example/true_values" "$burnin" "$work"/chain_*/output_files/mcmcprogress |
  tee "$work/recovery.txt"
