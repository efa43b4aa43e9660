#!/bin/sh
# Seconds per fit iteration of the program and of its build with the
# straightforward right-hand side, on the bundled example, and their ratio.
#
# Usage: bench/time-iterations.sh [ITERATIONS [REPEATS [BUILD_DIR]]]
#   defaults: 3 iterations per run, 3 runs per program, build/
# Each run is a whole chain (start-up, ITERATIONS model runs, files); the
# median over the runs is divided by ITERATIONS.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
iterations=${1:-3}
repeats=${2:-3}
build=${3:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/start/input_files"
cp "$root"/examples/france/input_files/* "$work/start/input_files/"
sed -i "s/^NSIM\t.*/NSIM\t$iterations/" "$work/start/input_files/parameters"

median_seconds() {  # program
  for r in $(seq 1 "$repeats"); do
    start=$(date +%s.%N)
    "$1" -s 1 -e "$work/start" > /dev/null 2>&1
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { print e - s }'
  done | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

fast=$(median_seconds "$build/msirfit")
reference=$(median_seconds "$build/msirfit_reference")
awk -v f="$fast" -v r="$reference" -v n="$iterations" 'BEGIN {
  printf "seconds per iteration (median of runs of %d iterations)\n", n
  printf "  msirfit            %.3f\n", f / n
  printf "  msirfit_reference  %.3f\n", r / n
  printf "  speed-up           %.2fx\n", r / f
}'
