#!/bin/sh
# Quick start: installs what is missing, builds, and fits the bundled example
# (examples/france, synthetic France-like data) with a short chain of 20
# iterations, about a minute on two cores.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
"$root/scripts/build.sh" msirfit

example="$root/examples/france"
echo "fitting $example (20 iterations; the log goes to $example/fit.log) ..."
"$root/build/msirfit" -s 1 -e "$example" > "$example/fit.log" 2>&1
out="$example/output_files"
cat <<MSG

Done. The results are in $out:
  mcmcprogress   the chain, one line per iteration: iteration, BETA, ALPHA,
                 OVERDISP, UNDERREP, likelihood, log10 likelihood, and the
                 iteration whose candidate is the current state
  sigmas         the proposal widths of the chain
  CumInfByAge_N  new infections per age (rows 0..89) and year (columns 1850..2015)
                 of the run of iteration N; populationByAge_0 the population
The last lines of the chain:
MSG
tail -n 5 "$out/mcmcprogress"
echo "See README.md, \"Reading the results\", for summaries and plots."
