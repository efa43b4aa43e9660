#!/bin/bash
# scripts/posterior.sh with the random-walk sampler against the independence
# sampler, on data simulated from known parameters (the example's inputs,
# cases made by tools/make_cases) from a start far from them, in one run on
# one machine. Not a test: the random-walk runs take a quarter of an hour on
# 12 cores and about an hour and a half on 2.
#
# Usage: bench/posterior.sh [WORKDIR [RUN ...]]
#        (defaults bench-posterior, independence:12 random-walk:12 independence:2)
#
# A RUN is SAMPLER:CORES[:CPUS]: scripts/posterior.sh --sampler SAMPLER
# --cores CORES --seed 5 --max-hours 2, tied with taskset to the processors
# CPUS (default 0 to CORES - 1), each in a copy of the simulated start
# directory of its own (WORKDIR/PROBLEM-SAMPLER-CORES). For each it prints a row:
# exit status, model runs, wall time, processor hours (wall x CORES), the
# min of the min bulk and tail ESS, that ESS per model run and per processor
# hour, converged or not, how many of the 4 true values lie inside the 95%
# intervals, and the load average (uptime) before and after. The rows also
# go to WORKDIR/table.md; every run's log is WORKDIR/PROBLEM-SAMPLER-CORES.log.
# With BENCH_PROBLEM=example, the bundled example from its own parameter
# file (its true values in examples/france/true_values) instead.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mkdir -p "${1:-bench-posterior}" && cd "${1:-bench-posterior}" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
runs=${*:-independence:12 random-walk:12 independence:2}

# The simulated problem: true values a modeller would not guess, and a
# start far from them.
problem=$work/${BENCH_PROBLEM:-simulated}
if [ "${BENCH_PROBLEM:-simulated}" = example ]; then
  [ -d "$problem" ] || cp -r "$here/examples/france" "$problem"
else
  root=$here
  . "$here/bench/example-start.sh"
  simulated_problem "$problem"
fi

load() { uptime | sed 's/.*load average: //'; }
header="| data | sampler | cores | exit | model runs | wall s | processor h | min ESS | ESS / run | ESS / processor h | converged | truth in 95% | load before | load after |"
[ -f "$work/table.md" ] || printf '%s\n|%s\n' "$header" "$(echo "$header" | sed 's/[^|]*|/---|/g; s/^---|//')" > "$work/table.md"
echo "$header"
for run in $runs; do
  IFS=: read -r sampler cores cpus <<< "$run"
  cpus=${cpus:-0-$((cores - 1))}
  d=$work/$(basename "$problem")-$sampler-$cores
  rm -rf "$d" && cp -r "$problem" "$d"
  before=$(load)
  t0=$(date +%s.%N)
  status=0
  taskset -c "$cpus" "$here/scripts/posterior.sh" --sampler "$sampler" --cores "$cores" --seed 5 --max-hours 2 "$d" \
    2> "$d.log" || status=$?
  wall=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  after=$(load)
  # The figures from the verdict and the summary (its 95% intervals).
  row=$(Rscript -e '
    a <- commandArgs(TRUE); verdict <- readLines(a[1])[1]  # the first line: the lines after it name the priors
    grab <- function(pattern) as.numeric(sub(pattern, "\\1", regmatches(verdict, regexpr(pattern, verdict))))
    runs <- grab("([0-9]+) model runs"); ess <- min(grab("min bulk ESS ([0-9]+)"), grab("min tail ESS ([0-9]+)"))
    s <- read.csv(a[2]); truth <- read.table(a[3], row.names = 1)[s$parameter, 1]
    inside <- sum(truth >= s$q2.5 & truth <= s$q97.5)
    wall <- as.numeric(a[4]); hours <- wall * as.numeric(a[5]) / 3600
    cat(sprintf("%d | %s | %.2f | %d | %.3f | %.0f | %s | %d of 4", runs, a[4], hours, ess, ess / runs, ess / hours,
                if (startsWith(verdict, "converged")) "yes" else "no", inside))' \
    "$d/posterior/verdict" "$d/posterior/summary.csv" "$d/true_values" "$wall" "$cores")
  line="| $(basename "$problem") | $sampler | $cores | $status | $row | $before | $after |"
  echo "$line" | tee -a "$work/table.md"
  echo "  verdict: $(cat "$d/posterior/verdict")"
done
