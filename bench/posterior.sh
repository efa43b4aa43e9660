#!/bin/bash
# The one command against the default 4-chain run at the same compute, on
# the example from its parameter file and on simulated data of our own from
# a far start. Not a test: it takes up to about an hour on 10 cores.
#
# Usage: bench/posterior.sh [CORES [WORKDIR]]     (defaults 10, bench-posterior)
#
# For each problem it prints the verdict of scripts/posterior.sh (max R-hat,
# min bulk and tail ESS, draws, model runs, wall time) and its min bulk ESS
# per CPU-hour (model runs x the measured seconds per run), then runs the
# default rule (4 chains, run-chains.sh) for as many model runs and prints
# the same figures from analysis/convergence.R with half the chains dropped
# as burn-in.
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

for name in simulated example; do
  [ -d "$work/$name" ] || problem "$name"
  t0=$(date +%s)
  status=0
  MSIRFIT=$msirfit "$here/scripts/posterior.sh" --cores "$cores" --max-hours 1 "$work/$name" \
    2> "$work/$name.log" || status=$?
  wall=$(( $(date +%s) - t0 ))
  verdict=$(cat "$work/$name/posterior/verdict")
  runs=$(echo "$verdict" | sed -n 's/.* \([0-9]*\) model runs.*/\1/p')
  echo "$name: posterior.sh exit $status, this run ${wall} s: $verdict"
  # The default rule at the same compute: 4 chains of runs / 4 iterations.
  d=$work/$name-default
  [ -d "$d" ] || { cp -r "$work/$name" "$d"; rm -rf "$d/posterior"; }
  len=$(( runs / 4 ))
  "$here/scripts/run-chains.sh" --jobs 4 --workers $(( cores / 4 > 0 ? cores / 4 : 1 )) \
    --progress 0 --burnin $(( len / 2 )) 4 "$d" "$len" > "$work/$name-default.log" 2>&1 || true
  Rscript "$here/analysis/convergence.R" --outdir "$d/verdict" --warmup $(( len / 2 )) \
    --runs "$(( len * 4 ))" "$d"/chains/chain_* || true
done
