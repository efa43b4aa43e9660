#!/bin/sh
# Quick start: installs what is missing, builds, and fits a copy of the
# bundled example (examples/france, synthetic France-like data, copied to
# runs/example) with a short chain of 20 iterations. It installs only what the build and this fit need; at its end it
# says whether the later steps of README.md (several chains, a posterior,
# summaries and plots) will find GNU parallel and R with posterior, bayesplot
# and ggplot2, and how to install what is missing.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
"$root/scripts/build.sh" msirfit

# The fit runs in a copy, so that examples/france stays as shipped for
# whoever copies it later.
example="$root/runs/example"
rm -rf "$example" && mkdir -p "$example"
cp -R "$root/examples/france/input_files" "$root/examples/france/true_values" "$example/"
echo "fitting a copy of examples/france in $example (20 iterations; the log goes to $example/fit.log) ..."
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
echo "Next: README.md, \"Getting a posterior\" and \"Reading the results\"."

# The later steps need more than this fit: GNU parallel (scripts/run-chains.sh,
# scripts/posterior.sh) and R with three packages (analysis/). Installing R is
# slow and large, so the quick start only says what is missing.
missing=""
command -v parallel > /dev/null 2>&1 || missing="$missing parallel"
if command -v Rscript > /dev/null 2>&1; then
  for pkg in posterior bayesplot ggplot2; do
    Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" > /dev/null 2>&1 ||
      missing="$missing r-cran-$pkg"
  done
else
  missing="$missing r-base-core r-cran-posterior r-cran-bayesplot r-cran-ggplot2"
fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo "
echo
if [ -z "$missing" ]; then
  echo "The later steps of README.md need GNU parallel and R with posterior, bayesplot and"
  echo "ggplot2: all are installed."
else
  cat <<MSG
The later steps of README.md (several chains, a posterior, summaries and plots) need GNU
parallel and R with posterior, bayesplot and ggplot2. Missing here:$missing
Install them with
  ${sudo}apt-get install --no-install-recommends$missing
or with scripts/install-deps.sh test, which also installs what the test suite needs.
MSG
fi
