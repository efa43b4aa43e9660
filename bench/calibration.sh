#!/bin/bash
# A real calibration of the one command: scripts/calibrate.sh on the small
# start directory of the R package (r/inst/extdata/small: the years
# 2011..2015 of a France-like population of 10 million, the example's start
# values), with priors around the example's region and a reduced per-fit
# budget. Not a test: K = 20 takes about 20 minutes on 8 cores.
#
# Usage: bench/calibration.sh [K [CORES [WORKDIR]]]   (defaults 20, 8, bench-calibration)
#
# The priors (EXACT_METROPOLIS 1, which they need):
#   BETA lognormal(log 0.919, 0.03), ALPHA lognormal(log 0.004, 0.25),
#   OVERDISP gamma(20, 2) (mean 10, sd 2.2), UNDERREP beta(20, 20) (mean 0.5, sd 0.08).
# Each fit: posterior.sh with 2 chains on 2 cores, a climb of 150, a second
# round of 100 and a first block of 300 iterations per chain, an ESS of 200
# asked and a budget of BENCH_HOURS hours (default 0.06, 3.6 minutes). With
# BENCH_SAMPLER=independence, the independence path instead: 2 chains on 2
# cores, a first block of 400 iterations per chain, an ESS of 200 asked and a
# budget of BENCH_HOURS hours (default 0.15, 9 minutes).
#
# BENCH_FIT=distribution calibrates the age-distribution fit instead (best
# with BENCH_SAMPLER=independence): its start directory has
# DISTRIBUTION_LIKELIHOOD dirichlet-multinomial, UNDERREP held (SD_UNDERREP
# 0: the shares do not depend on it), OVERDISPSTART 100 (the concentration
# the example's age distributions point to) and the priors
#   BETA lognormal(log 0.919, 0.1), ALPHA lognormal(log 0.004, 1),
#   OVERDISP lognormal(log 100, 0.7),
# wide enough that the age distributions decide. Prints the
# report (the coverage with and without the fits whose budget ran out) and
# the processor hours: the wall time of the whole calibration times CORES.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
fits=${1:-20}
cores=${2:-8}
work=$(mkdir -p "${3:-bench-calibration}" && cd "${3:-bench-calibration}" && pwd)
sampler=${BENCH_SAMPLER:-random-walk}
fit=${BENCH_FIT:-incidence}
start=$work/start
if [ "$fit" = distribution ]; then
  start=$work/start-distribution
  if [ ! -d "$start" ]; then
    mkdir -p "$start"
    cp -R "$here/r/inst/extdata/small/input_files" "$start/"
    sed -i -e 's/^SD_UNDERREP\t.*/SD_UNDERREP\t0/' -e 's/^OVERDISPSTART\t.*/OVERDISPSTART\t100/' \
      -e 's/^SD_OVERDISP\t.*/SD_OVERDISP\t10/' "$start/input_files/parameters"
    printf 'DISTRIBUTION_LIKELIHOOD\tdirichlet-multinomial\nEXACT_METROPOLIS\t1\nPRIOR_BETA\tlognormal\t-0.0845\t0.1\nPRIOR_ALPHA\tlognormal\t-5.52\t1\nPRIOR_OVERDISP\tlognormal\t4.6\t0.7\n' \
      >> "$start/input_files/parameters"
  fi
elif [ ! -d "$start" ]; then
  mkdir -p "$start"
  cp -R "$here/r/inst/extdata/small/input_files" "$start/"
  printf 'EXACT_METROPOLIS\t1\nPRIOR_BETA\tlognormal\t-0.0845\t0.03\nPRIOR_ALPHA\tlognormal\t-5.52\t0.25\nPRIOR_OVERDISP\tgamma\t20\t2\nPRIOR_UNDERREP\tbeta\t20\t20\n' \
    >> "$start/input_files/parameters"
fi
options=(--fits "$fits" --cores "$cores" --cores-per-fit 2 --chains 2 --ess 200)
[ "$fit" = incidence ] || options+=(--fit "$fit")
if [ "$sampler" = independence ]; then
  options+=(--sampler independence --block 400 --max-hours "${BENCH_HOURS:-0.15}")
else
  options+=(--warmup 150 --tuning 100 --block 300 --max-hours "${BENCH_HOURS:-0.06}")
fi
t0=$(date +%s)
"$here/scripts/calibrate.sh" "${options[@]}" "$start"
wall=$(( $(date +%s) - t0 ))
echo
echo "--include-unconverged:"
"$here/scripts/calibrate.sh" --report-only --include-unconverged "$start" | sed -n '2p;5,/^$/p'
"$here/scripts/calibrate.sh" --report-only "$start" > /dev/null
awk -v w="$wall" -v c="$cores" 'BEGIN { printf "\nwall time %d s on %d cores: %.2f processor hours\n", w, c, w * c / 3600 }'
