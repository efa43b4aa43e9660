#!/bin/sh
# How often the printed trace of an exact-rule chain differs between two
# builds of the program on the bundled example: runs the same chain (seed,
# settings) with each, and prints for each seed how many trace lines differ
# in the log10 likelihood (column 7), in the likelihood (column 6), in the
# state (columns 2-5 and 8), and the first iteration whose state differs.
#
# Usage: bench/exact-log-digits.sh BASELINE_PROGRAM CANDIDATE_PROGRAM [NSIM] [SEEDS]
#   NSIM: iterations of each chain (default 300); SEEDS: "1 2 3" by default.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$1
candidate=$2
nsim=${3:-300}
seeds=${4:-1 2 3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$root/bench/example-start.sh"

for seed in $seeds; do
  for side in base cand; do
    dir=$work/$side-$seed
    example_start "$dir" "$nsim"
    printf 'EXACT_METROPOLIS\t1\nRUN_FILES\tnone\n' >> "$dir/input_files/parameters"
    program=$baseline
    [ "$side" = cand ] && program=$candidate
    "$program" -s "$seed" -e "$dir" > /dev/null 2> "$dir.err" &
  done
done
wait

printf 'seed\tlines\tcolumn7\tcolumn6\tstate\tfirst_state_difference\n'
for seed in $seeds; do
  paste "$work/base-$seed/output_files/mcmcprogress" "$work/cand-$seed/output_files/mcmcprogress" |
    awk -F '\t' -v seed="$seed" '
      { lines++
        if ($7 != $15) c7++
        if ($6 != $14) c6++
        if ($2 != $10 || $3 != $11 || $4 != $12 || $5 != $13 || $8 != $16) {
          state++
          if (first == "") first = $1
        } }
      END { printf "%s\t%d\t%d\t%d\t%d\t%s\n", seed, lines, c7, c6, state, first == "" ? "none" : first }'
done
