#!/bin/sh
# Wall time and model runs of find_mode on the bundled example, from its own
# start and from a far one (its BETA and OVERDISP start values times 2, ALPHA
# and UNDERREP times 0.5), with -j over THREADS; each line also gives the best
# log posterior, how many distinct modes the starts ended at and the exit
# status. The files of every -j are compared with those of the first.
#
# Usage: bench/mode-search.sh [--from example|far] [--starts K] [--algorithm A] [THREADS...]
#   --from S       only from that start (default both)
#   --starts K     local searches per run (default: find_mode's own, 8)
#   --algorithm A  find_mode's --algorithm (default: its own, neldermead)
#   THREADS     values of -j (default 12 4 1)
# FIND_MODE names the tool (default build/find_mode).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/example-start.sh"
bin=${FIND_MODE:-$root/build/find_mode}
[ -x "$bin" ] || { echo "mode-search.sh: $bin is not built" >&2; exit 1; }
from="example far"
if [ "${1:-}" = --from ]; then
  from=$2
  shift 2
fi
starts=""
if [ "${1:-}" = --starts ]; then
  starts="--starts $2"
  shift 2
fi
if [ "${1:-}" = --algorithm ]; then
  starts="$starts --algorithm $2"
  shift 2
fi
[ "$#" -gt 0 ] || set -- 12 4 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

example_start "$work/example" 1
example_start "$work/far" 1
sed -i -e "s/^BETASTART\t.*/BETASTART\t2.3894/" -e "s/^ALPHASTART\t.*/ALPHASTART\t0.0025/" \
  -e "s/^OVERDISPSTART\t.*/OVERDISPSTART\t10/" -e "s/^UNDERREPSTART\t.*/UNDERREPSTART\t0.15/" \
  "$work/far/input_files/parameters"

printf 'find_mode %s on the example; %s cores, load %s\n' "${starts:-(default starts)}" \
  "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'start\t-j\twall_s\tmodel_runs\tsearch_runs\tbest_log_posterior\tmodes\texit\tsame_files\n'
for start in $from; do
  first=""
  for j in "$@"; do
    out="$work/$start-$j"
    t0=$(date +%s.%N)
    status=0
    # shellcheck disable=SC2086
    "$bin" -e "$work/$start" -j "$j" $starts --out "$out" 2> "$work/err" || status=$?
    t1=$(date +%s.%N)
    runs=$(sed -n 's/^find_mode: \([0-9]*\) model runs (search \([0-9]*\),.*/\1\t\2/p' "$work/err")
    best=$(awk -F'\t' 'NR > 1 && $9 == 1 && (b == "" || $6 > b) { b = $6 } END { print b }' \
      "$out/modes.tsv")
    modes=$(awk -F'\t' 'NR > 1 && $9 > m { m = $9 } END { print m }' "$out/modes.tsv")
    same=first
    if [ -n "$first" ]; then
      same=yes
      cmp -s "$first/modes.tsv" "$out/modes.tsv" || same=no
      [ ! -f "$first/proposal_t" ] || cmp -s "$first/proposal_t" "$out/proposal_t" || same=no
    else
      first=$out
    fi
    printf '%s\t%s\t%.1f\t%s\t%s\t%s\t%s\t%s\n' "$start" "$j" "$(awk -v s="$t0" -v e="$t1" 'BEGIN { print e - s }')" \
      "${runs:-?	?}" "$best" "$modes" "$status" "$same"
  done
  grep '^find_mode: mode ' "$work/err" >&2 || true
done
