#!/bin/bash
# The one command against the default 4-chain run at the same compute, on
# the example from its parameter file and on simulated data of our own from
# a far start. Not a test: it takes up to about an hour on 10 cores.
#
# Usage: bench/posterior.sh [CORES [WORKDIR [PROBLEM ...]]]
#        (defaults 10, bench-posterior, simulated example)
#
# For each problem it prints the verdict of scripts/posterior.sh (max R-hat,
# min bulk and tail ESS, draws, model runs, wall time), its CPU-hours (wall
# time x CORES) and min ESS per CPU-hour; then runs the default rule (4
# chains, run-chains.sh, each on CORES / 4 cores) for as many model runs and
# prints the same figures from analysis/convergence.R, with the first half of
# every chain dropped as burn-in. With BENCH_DEFAULT=0 the default run is left
# out. The summaries (summary.csv, with the 95% intervals) are in
# WORKDIR/PROBLEM/posterior and WORKDIR/PROBLEM-default/verdict.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cores=${1:-10}
work=$(mkdir -p "${2:-bench-posterior}" && cd "${2:-bench-posterior}" && pwd)
msirfit=$here/build/msirfit

problem() { # NAME: lays out the start directory
  case "$1" in
    example) cp -r "$here/examples/france" "$work/example" ;;
    simulated)
      cp -r "$here/examples/france" "$work/simulated"
      printf 'BETA\t0.95\nALPHA\t0.006\nOVERDISP\t20\nUNDERREP\t0.35\nSEED\t4242\n' \
        > "$work/simulated/true_values"
      "$here/build/tools/make_cases" "$work/simulated" "$work/simulated/true_values"
      # A start a modeller might guess, far from the truth.
      sed -i -e 's/^BETASTART\t.*/BETASTART\t1.3/' -e 's/^ALPHASTART\t.*/ALPHASTART\t0.002/' \
        -e 's/^OVERDISPSTART\t.*/OVERDISPSTART\t3/' -e 's/^UNDERREPSTART\t.*/UNDERREPSTART\t0.6/' \
        "$work/simulated/input_files/parameters" ;;
  esac
}

# Min ESS per CPU-hour: the smaller of the min bulk and tail ESS of a
# verdict, over WALL seconds x CORES.
per_cpu_hour() { # VERDICT WALL CORES
  echo "$1" | awk -v w="$2" -v c="$3" '{
    b = $0; sub(/.*min bulk ESS /, "", b); sub(/,.*/, "", b)
    t = $0; sub(/.*min tail ESS /, "", t); sub(/,.*/, "", t)
    m = (b + 0 < t + 0) ? b : t
    printf "%.1f CPU-hours, min ESS %s, %.0f per CPU-hour", w * c / 3600, m, m / (w * c / 3600) }'
}

shift $(( $# > 2 ? 2 : $# ))
problems=${*:-simulated example}
for name in $problems; do
  [ -d "$work/$name" ] || problem "$name"
  t0=$(date +%s)
  status=0
  MSIRFIT=$msirfit "$here/scripts/posterior.sh" --cores "$cores" --max-hours 1 "$work/$name" \
    2> "$work/$name.log" || status=$?
  wall=$(( $(date +%s) - t0 ))
  verdict=$(cat "$work/$name/posterior/verdict")
  runs=$(echo "$verdict" | sed -n 's/.* \([0-9]*\) model runs.*/\1/p')
  echo "$name: posterior.sh exit $status, this run ${wall} s on $cores cores, $(per_cpu_hour "$verdict" "$wall" "$cores"): $verdict"
  [ "${BENCH_DEFAULT:-1}" = 0 ] && continue
  # The default rule at the same compute: 4 chains of runs / 4 iterations.
  d=$work/$name-default
  [ -d "$d" ] || { cp -r "$work/$name" "$d"; rm -rf "$d/posterior"; }
  len=$(( runs / 4 ))
  workers=$(( cores / 4 > 0 ? cores / 4 : 1 ))
  t0=$(date +%s)
  "$here/scripts/run-chains.sh" --jobs 4 --workers "$workers" \
    --progress 0 --burnin $(( len / 2 )) 4 "$d" "$len" > "$work/$name-default.log" 2>&1 || true
  wall=$(( $(date +%s) - t0 ))
  verdict=$(Rscript "$here/analysis/convergence.R" --outdir "$d/verdict" --warmup $(( len / 2 )) \
    --runs "$(( len * 4 ))" --wall "$wall" "$d"/chains/chain_* || true)
  echo "$name, default rule: 4 chains x $len, ${wall} s on $((workers * 4)) cores, $(per_cpu_hour "$verdict" "$wall" $((workers * 4))): $verdict"
done
