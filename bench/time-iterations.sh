#!/bin/sh
# Seconds per fit iteration of the program and of its build with the
# straightforward right-hand side, on the bundled example, and their ratio.
#
# Usage: bench/time-iterations.sh [ITERATIONS [REPEATS [BUILD_DIR [CPU]]]]
#   defaults: 3 iterations per run, 3 runs per program, build/, no pinning
# Each run is a whole chain (start-up, ITERATIONS model runs, files); the
# median over the runs is divided by ITERATIONS. The two programs run in
# turn, so that a drift of the machine's speed touches both. With CPU, every
# run is pinned to that processor (taskset).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
iterations=${1:-3}
repeats=${2:-3}
build=${3:-$root/build}
pin=""
[ -n "${4:-}" ] && pin="taskset -c $4"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/start/input_files"
cp "$root"/examples/france/input_files/* "$work/start/input_files/"
sed -i "s/^NSIM\t.*/NSIM\t$iterations/" "$work/start/input_files/parameters"

seconds() {  # program: one whole run
  start=$(date +%s.%N)
  $pin "$1" -s 1 -e "$work/start" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

: > "$work/fast"
: > "$work/reference"
for r in $(seq 1 "$repeats"); do
  seconds "$build/msirfit" >> "$work/fast"
  seconds "$build/msirfit_reference" >> "$work/reference"
done
fast=$(median < "$work/fast")
reference=$(median < "$work/reference")
awk -v f="$fast" -v r="$reference" -v n="$iterations" 'BEGIN {
  printf "seconds per iteration (median of runs of %d iterations, start-up included)\n", n
  printf "  msirfit            %.3f\n", f / n
  printf "  msirfit_reference  %.3f\n", r / n
  printf "  speed-up           %.2fx\n", r / f
}'
