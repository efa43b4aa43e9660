#!/bin/sh
# Wall time per iteration of one chain on the bundled example with -j N
# worker processes against the chain run in turn (-j 1), and how many of the
# runs made ahead the chain used.
#
# Usage: bench/lookahead.sh [ITERATIONS [REPEATS [START [BUILD_DIR]]]]
#   ITERATIONS  iterations per chain (default 24)
#   REPEATS     chains per setting; the median wall time counts (default 3)
#   START       example: the example's own start values, far from the truth
#               (the burn-in); truth: its true values (a chain at its
#               stationary acceptance rate); independence: from the true
#               values, SAMPLER independence with a t proposal about them
#               (its candidates do not depend on the decisions: one path).
#               Default: example.
#   BUILD_DIR   default build/
# N runs over 2, 4 and 8 and stops at the cores this process may use (run it
# under taskset to choose them); the table says which were left out. Every
# chain's trace is compared with that of -j 1.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
iterations=${1:-24}
repeats=${2:-3}
start=${3:-example}
build=${4:-$root/build}
bin=$build/msirfit
[ -x "$bin" ] || { echo "lookahead.sh: $bin is not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/start/input_files"
cp "$root"/examples/france/input_files/* "$work/start/input_files/"
params="$work/start/input_files/parameters"
sed -i "s/^NSIM\t.*/NSIM\t$iterations/" "$params"
case $start in
  example) ;;
  truth)
    sed -i -e "s/^BETASTART\t.*/BETASTART\t0.919/" -e "s/^ALPHASTART\t.*/ALPHASTART\t0.004/" \
      -e "s/^OVERDISPSTART\t.*/OVERDISPSTART\t10/" -e "s/^UNDERREPSTART\t.*/UNDERREPSTART\t0.5/" \
      "$params" ;;
  independence)
    sed -i -e "s/^BETASTART\t.*/BETASTART\t0.919/" -e "s/^ALPHASTART\t.*/ALPHASTART\t0.004/" \
      -e "s/^OVERDISPSTART\t.*/OVERDISPSTART\t10/" -e "s/^UNDERREPSTART\t.*/UNDERREPSTART\t0.5/" \
      "$params"
    printf 'EXACT_METROPOLIS\t1\nSAMPLER\tindependence\nPROPOSAL_FILE\tproposal_t\n' >> "$params"
    printf '%s\n' 'df	5' 'parameter	log(BETA)	log(ALPHA)	log(OVERDISP)	logit(UNDERREP)' \
      'location	-0.0845	-5.52	2.3	0' 'log(BETA)	1e-4	0	0	0' 'log(ALPHA)	0	0.01	0	0' \
      'log(OVERDISP)	0	0	0.01	0' 'logit(UNDERREP)	0	0	0	0.001' > "$work/start/proposal_t" ;;
  *) echo "lookahead.sh: START is example, truth or independence, not '$start'" >&2; exit 2 ;;
esac
cores=$(nproc)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One chain with -j $1; prints its wall seconds and leaves its trace and counts.
chain() {
  rm -rf "$work/start/output_files"
  t0=$(date +%s.%N)
  MSIRFIT_LOOKAHEAD_COUNTS="$work/counts" "$bin" -s 1 -e "$work/start" -j "$1" > /dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v s="$t0" -v e="$t1" 'BEGIN { print e - s }'
}

count() { awk -v k="$1" '$1 == k { print $2 }' "$work/counts"; }

for r in $(seq 1 "$repeats"); do chain 1; done | median > "$work/t1"
cp "$work/start/output_files/mcmcprogress" "$work/trace1"
accepted=$(awk 'NR > 1 && $8 != prev { n++ } { prev = $8 } END { print n + 0 }' "$work/trace1")

printf 'one chain of %d iterations from the %s start, %d accepted; median of %d chains; %d cores\n' \
  "$iterations" "$start" "$accepted" "$repeats" "$cores"
printf '%4s  %10s  %8s  %9s  %15s  %s\n' "-j" "s/iter" "speed-up" "runs/iter" "ahead used" "trace"
awk -v t="$(cat "$work/t1")" -v n="$iterations" \
  'BEGIN { printf "%4d  %10.3f  %7.2fx  %9s  %15s  %s\n", 1, t / n, 1, "1.00", "-", "reference" }'
for j in 2 4 8; do
  if [ "$j" -gt "$cores" ]; then
    printf '%4d  left out: only %d cores available\n' "$j" "$cores"
    continue
  fi
  for r in $(seq 1 "$repeats"); do
    chain "$j"
    cmp -s "$work/trace1" "$work/start/output_files/mcmcprogress" || echo "DIFFERS" >> "$work/differs$j"
    cat "$work/counts" >> "$work/counts$j"
  done | median > "$work/t$j"
  same=identical
  [ ! -f "$work/differs$j" ] || same=DIFFERENT
  # Counts summed over the repeats.
  awk -v t1="$(cat "$work/t1")" -v t="$(cat "$work/t$j")" -v n="$iterations" -v j="$j" \
    -v r="$repeats" -v same="$same" '
    { c[$1] += $2 }
    END {
      printf "%4d  %10.3f  %7.2fx  %9.2f  %5d/%-5d %3.0f%%  %s\n", j, t / n, t1 / t,
        c["started"] / (n * r), c["ahead_used"], c["ahead"],
        100 * c["ahead_used"] / c["ahead"], same
    }' "$work/counts$j"
done
