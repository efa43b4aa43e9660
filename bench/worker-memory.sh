#!/bin/sh
# Peak memory of one chain on the bundled example with -j N, for the chain
# run in turn and for N = 2, 4 and 8: the largest proportional set size (PSS,
# shared pages split among the processes that share them) of the program and
# every process it started, summed, sampled every 0.1 s; and the extra memory
# per worker over the chain run in turn.
#
# Usage: bench/worker-memory.sh [PROGRAM [ITERATIONS]]
#   PROGRAM     default build/msirfit
#   ITERATIONS  per chain, default 6
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/msirfit}
iterations=${2:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/example-start.sh"
example_start "$work/start" "$iterations"

# pss_of_tree PID: kB of PSS of PID and its descendants.
pss_of_tree() {
  pids="$1 $(ps -o pid= --ppid "$1" 2> /dev/null | tr '\n' ' ')"
  total=0
  for p in $pids; do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2> /dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

peak() {  # JOBS: the peak kB of a chain with -j JOBS
  "$program" -e "$work/start" -s 3 -j "$1" > /dev/null 2>&1 &
  pid=$!
  most=0
  while kill -0 "$pid" 2> /dev/null; do
    now=$(pss_of_tree "$pid")
    [ "$now" -gt "$most" ] && most=$now
    sleep 0.1
  done
  wait "$pid" || true
  echo "$most"
}

alone=$(peak 1)
printf '%-6s %12s %16s\n' "-j" "peak PSS MB" "MB per worker"
awk -v kb="$alone" 'BEGIN { printf "%-6s %12.1f %16s\n", 1, kb / 1024, "-" }'
for j in 2 4 8; do
  awk -v j="$j" -v kb="$(peak "$j")" -v alone="$alone" \
    'BEGIN { printf "%-6s %12.1f %16.1f\n", j, kb / 1024, (kb - alone) / 1024 / j }'
done
