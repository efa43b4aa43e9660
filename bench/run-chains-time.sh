#!/bin/sh
# Wall seconds of scripts/run-chains.sh N START NSIM on a fresh copy of the
# R package's small start directory, REPEATS times, and their median, with
# the load of the machine before each: what starting, running and
# summarising the chains costs end to end.
# Usage: bench/run-chains-time.sh [REPEATS [N [NSIM]]]   (default 3 4 20; build first)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-3} n=${2:-4} nsim=${3:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for i in $(seq 1 "$repeats"); do
  rm -rf "$work/start" && cp -R "$root/r/inst/extdata/small" "$work/start"
  load=$(cut -d' ' -f1 /proc/loadavg)
  start=$(date +%s.%N)
  "$root/scripts/run-chains.sh" --progress 0 "$n" "$work/start" "$nsim" > "$work/out" 2>&1 ||
    { cat "$work/out" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v l="$load" -v i="$i" \
    'BEGIN { printf "run %d: %.2f s wall (load %s before)\n", i, e - s, l }' | tee -a "$work/times"
done
sort -t: -k2 -n "$work/times" | awk -F'[: ]+' '{ t[NR] = $3 } END { printf "median of %d: %.2f s\n", NR, t[int((NR + 1) / 2)] }'
