#!/bin/sh
# Compares the decisions of two builds' exact rule on the bundled example:
# chains of NSIM iterations (default 200) under EXACT_METROPOLIS 1, with and
# without PROPOSAL_SCALE log, for seeds 1..5, all run at once. Prints, per
# chain, the first iteration whose trace line differs (none: the traces are
# identical) and the accepted candidates of each build; exits 1 when any
# trace differs.
#
# Usage: bench/exact-decisions.sh BASELINE_PROGRAM CANDIDATE_PROGRAM [NSIM]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$1
candidate=$2
nsim=${3:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/example-start.sh"

for scale in original log; do
  for seed in 1 2 3 4 5; do
    for build in baseline candidate; do
      dir=$work/$build-$scale-$seed
      example_start "$dir" "$nsim"
      printf 'EXACT_METROPOLIS\t1\nPROPOSAL_SCALE\t%s\n' "$scale" >> "$dir/input_files/parameters"
      if [ "$build" = baseline ]; then program=$baseline; else program=$candidate; fi
      "$program" -e "$dir/" -s "$seed" > "$dir.out" 2> "$dir.err" &
    done
  done
done
wait

status=0
for scale in original log; do
  for seed in 1 2 3 4 5; do
    a=$work/baseline-$scale-$seed
    b=$work/candidate-$scale-$seed
    first=$(paste -d'|' "$a/output_files/mcmcprogress" "$b/output_files/mcmcprogress" |
      awk -F'|' '$1 != $2 { print NR - 1; exit }')
    [ -z "$first" ] || status=1
    printf '%-8s seed %s: %s iterations, first differing iteration %s, accepted %s / %s\n' \
      "$scale" "$seed" "$(wc -l < "$a/output_files/mcmcprogress")" "${first:-none}" \
      "$(grep -c 'accepted!' "$a.out" || true)" "$(grep -c 'accepted!' "$b.out" || true)"
  done
done
exit $status
