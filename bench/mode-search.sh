#!/bin/sh
# Wall time and model runs of find_mode, with -j over THREADS and for each
# setting given with --try; each line also gives the best log posterior, how
# many distinct modes the starts ended at, the exit status, how far the
# proposal's location and sds lie from those of the first setting, and the
# load average before and after. The files of every -j are compared with
# those of the first -j of the same setting.
#
# Usage: bench/mode-search.sh [--from S] [--starts K] [--algorithm A] [--seed N]
#                             [--cpus LIST] [--try OPTIONS]... [THREADS...]
#   --from S       example (the bundled example from its own start), far (the
#                  example from its BETA and OVERDISP start values times 2,
#                  ALPHA and UNDERREP times 0.5), or simulated (data made by
#                  tools/make_cases from known values, from a start far from
#                  them, as bench/posterior.sh has it; --seed 5 there). Default
#                  example and far
#   --starts K     local searches per run (default: find_mode's own, 8)
#   --algorithm A  find_mode's --algorithm (default: its own, neldermead)
#   --seed N       find_mode's --seed (default: its own, 1)
#   --cpus LIST    each run tied to these processors (taskset -c LIST)
#   --try OPTIONS  a setting: more find_mode options, e.g. "--gradient forward";
#                  a first word FIND_MODE=PATH runs that build of the tool
#                  (another checkout's). Give it again for each setting to
#                  compare (default one setting, no more options)
#   THREADS        values of -j (default 12 4 1)
# FIND_MODE names the tool (default build/find_mode).
#
#   bench/mode-search.sh --from simulated --starts 2 --seed 5 --cpus 0-11 \
#     --try "--algorithm lbfgs" --try "--algorithm lbfgs --gradient forward" 12
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/example-start.sh"
bin=${FIND_MODE:-$root/build/find_mode}
from="example far" common="" cpus="" tries=""
# The settings, one a line (a setting may be empty).
nl='
'
while [ "$#" -gt 0 ]; do
  case $1 in
    --from) from=$2 ;;
    --starts) common="$common --starts $2" ;;
    --algorithm) common="$common --algorithm $2" ;;
    --seed) common="$common --seed $2" ;;
    --cpus) cpus=$2 ;;
    --try) tries="$tries$2$nl" ;;
    *) break ;;
  esac
  shift 2
done
[ -n "$tries" ] || tries=$nl
[ "$#" -gt 0 ] || set -- 12 4 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for start in $from; do
  case $start in
    example | far) example_start "$work/$start" 1 ;;
    simulated)
      simulated_problem "$work/simulated"
      # As scripts/posterior.sh lays out the mode search's start directory.
      sed -i -e "s/^NSIM\t.*/NSIM\t1/" "$work/simulated/input_files/parameters"
      printf 'EXACT_METROPOLIS\t1\nRUN_FILES\tnone\n' >> "$work/simulated/input_files/parameters"
      ;;
    *) echo "mode-search.sh: --from takes example, far or simulated, not '$start'" >&2; exit 1 ;;
  esac
done
if [ -d "$work/far" ]; then
  sed -i -e "s/^BETASTART\t.*/BETASTART\t2.3894/" -e "s/^ALPHASTART\t.*/ALPHASTART\t0.0025/" \
    -e "s/^OVERDISPSTART\t.*/OVERDISPSTART\t10/" -e "s/^UNDERREPSTART\t.*/UNDERREPSTART\t0.15/" \
    "$work/far/input_files/parameters"
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }
# The largest distance of the proposal's location from the reference's, in
# the reference's sds (sqrt of its scale matrix's diagonal), and the largest
# |sd / reference sd - 1|, over the moving parameters.
against() { # PROPOSAL REFERENCE
  [ -f "$1" ] && [ -f "$2" ] || { printf '\t'; return; }
  awk -F'\t' 'FNR == 3 { for (k = 2; k <= 5; k++) loc[FILENAME, k] = $k }
    FNR >= 4 && FNR <= 7 { s[FILENAME, FNR - 2] = $(FNR - 2) }
    END { a = ARGV[1]; r = ARGV[2]; dl = 0; ds = 0
      for (k = 2; k <= 5; k++) if (s[r, k] > 0) {
        d = (loc[a, k] - loc[r, k]) / sqrt(s[r, k]); if (d < 0) d = -d; if (d > dl) dl = d
        d = sqrt(s[a, k] / s[r, k]) - 1; if (d < 0) d = -d; if (d > ds) ds = d }
      printf "%.4f\t%.4f", dl, ds }' "$1" "$2"
}

printf 'find_mode%s; %s cores%s, load %s\n' "${common:- (its own starts and algorithm)}" \
  "$(nproc)" "${cpus:+, tied to $cpus}" "$(load)"
printf 'start\tsetting\t-j\twall_s\tmodel_runs\tsearch_runs\tbest_log_posterior\tmodes\texit\tsame_files\tlocation_sd\tsd_ratio\tload_before\tload_after\n'
for start in $from; do
  reference="" t=0
  while IFS= read -r try; do
    t=$((t + 1))
    tool=$bin options=$try
    case $try in FIND_MODE=*)
      tool=${try%% *} tool=${tool#FIND_MODE=}
      options=""
      [ "${try#* }" = "$try" ] || options=${try#* } ;;
    esac
    [ -x "$tool" ] || { echo "mode-search.sh: $tool is not built" >&2; exit 1; }
    first=""
    for j in "$@"; do
      out="$work/$start-$t-$j"
      before=$(load)
      t0=$(date +%s.%N)
      status=0
      # shellcheck disable=SC2086
      ${cpus:+taskset -c "$cpus"} "$tool" -e "$work/$start" -j "$j" $common $options --out "$out" \
        < /dev/null 2> "$work/err" || status=$?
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
      [ -n "$reference" ] || reference=$out
      printf '%s\t%s\t%s\t%.1f\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$start" "${try:-(none)}" "$j" \
        "$(awk -v s="$t0" -v e="$t1" 'BEGIN { print e - s }')" "${runs:-?	?}" "$best" "$modes" \
        "$status" "$same" "$(against "$out/proposal_t" "$reference/proposal_t")" "$before" "$(load)"
      grep '^find_mode: mode ' "$work/err" >&2 || true
    done
  done <<EOF
$(printf '%s' "$tries")
EOF
done
