#!/bin/sh
# Parameter recovery of the age-distribution fit (-fitinc 0 with
# DISTRIBUTION_LIKELIHOOD dirichlet-multinomial): band counts that the model
# itself drew at known parameters, then several chains from the example's
# start values (away from the truth), then R-hat, ESS and the 95% interval of
# each parameter against the value that generated the counts.
#
# Usage: tools/recovery_distribution.sh [NSIM [CHAINS [WARMUP [WORKDIR]]]]
#   defaults: 2200 iterations, 4 chains, warm-up 800, WORKDIR recovery-distribution-run
# The proposal, from the environment:
#   ADAPT       the chains' ADAPT_ITERATIONS (default 800): the proposal tunes
#               itself over the first ADAPT iterations and is then frozen, so a
#               warm-up of at least ADAPT keeps only draws of a plain
#               Metropolis chain; 0: the widths alone
#   ADAPTATION  forgetting (default: the climb from the start is forgotten)
#               or haario (every state since the start)
#   SCALE       log (default: PROPOSAL_SCALE log) or original
# MSIRFIT and MAKE_CASES name other builds of the program and of the tool
# (default build/msirfit and build/tools/make_cases).
#
# The data: the demography and contacts of examples/france; for every fitted
# year, UNDERREP times the model's infections over the 12 bands (rounded) as
# the year's total, shared out over the bands by a Dirichlet-multinomial of
# concentration OVERDISP around the model's band shares, at the true values
# below and a fixed seed (make_cases ... dirichlet-multinomial).
# The chains: EXACT_METROPOLIS 1 (the default rule samples L^0.434, not the
# posterior), UNDERREP held at its start value (SD_UNDERREP 0: it plays no
# part in the band shares), a lognormal prior on ALPHA around the start
# (median 0.005; the likelihood is flat for ALPHA above about 5, so a flat
# prior is refused), widths from a look at the likelihood around the truth,
# one seed per chain. They run in parallel, one core each; a model run
# costs about 0.6 s.
#
# Writes WORKDIR/data (the start directory the counts were drawn in),
# WORKDIR/chain_K, WORKDIR/result (convergence.R's draws.csv, summary.csv,
# verdict) and WORKDIR/recovery.txt (what is printed at the end).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
nsim=${1:-2200}
chains=${2:-4}
warmup=${3:-800}
adapt=${ADAPT:-800}
adaptation=${ADAPTATION:-forgetting}
scale=${SCALE:-log}
work=${4:-recovery-distribution-run}
program="${MSIRFIT:-$root/build/msirfit}"
make_cases="${MAKE_CASES:-$root/build/tools/make_cases}"
example="$root/examples/france"

for tool in "$program" "$make_cases"; do
  [ -x "$tool" ] || { echo "recovery_distribution: build the program first ($tool is missing)" >&2; exit 1; }
done

# Links to the example's inputs but its parameters and case files.
link_inputs() {
  mkdir -p "$1/input_files"
  for f in "$example"/input_files/*; do
    case $(basename "$f") in
      parameters | distr_cases_by_age_* | var_inc_*) ;;
      *) ln -sf "$f" "$1/input_files/$(basename "$f")" ;;
    esac
  done
}

mkdir -p "$work"
work=$(cd "$work" && pwd)
printf 'BETA\t0.919\nALPHA\t0.004\nOVERDISP\t100\nUNDERREP\t0.5\nSEED\t20261222\n' > "$work/true_values"

# make_cases reads the calendar and the demography from a parameter file.
data="$work/data"
rm -rf "$data"
link_inputs "$data"
cp "$example/input_files/parameters" "$data/input_files/parameters"
"$make_cases" "$data" "$work/true_values" dirichlet-multinomial 2> "$work/make_cases.log"

start=$(date +%s)
pids=""
for k in $(seq 1 "$chains"); do
  dir="$work/chain_$k"
  rm -rf "$dir"
  link_inputs "$dir"
  for f in "$data"/input_files/distr_cases_by_age_*; do ln -s "$f" "$dir/input_files/"; done
  cat > "$dir/input_files/parameters" <<EOF
GAMMA	1
NSIM	$nsim
BETASTART	1.1947
ALPHASTART	0.005
OVERDISPSTART	5
UNDERREPSTART	0.3
SD_BETA	0.01
SD_ALPHA	0.0008
SD_OVERDISP	6
SD_UNDERREP	0
EXACT_METROPOLIS	1
DISTRIBUTION_LIKELIHOOD	dirichlet-multinomial
PRIOR_ALPHA	lognormal	-5.3	1
RUN_FILES	none
EOF
  # The sampler's keys at their defaults are left out.
  if [ "$adapt" != 0 ]; then
    printf 'ADAPT_ITERATIONS\t%s\n' "$adapt" >> "$dir/input_files/parameters"
    [ "$adaptation" = haario ] || printf 'ADAPTATION\t%s\n' "$adaptation" >> "$dir/input_files/parameters"
  fi
  [ "$scale" = original ] || printf 'PROPOSAL_SCALE\t%s\n' "$scale" >> "$dir/input_files/parameters"
  "$program" -check 1 -fitinc 0 -e "$dir" > "$dir/check.log" 2>&1 ||
    { cat "$dir/check.log" >&2; exit 1; }
  "$program" -s "$k" -fitinc 0 -e "$dir" > "$dir/stdout.log" 2> "$dir/stderr.log" &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "recovery_distribution: a chain failed; see $work/chain_*/stderr.log" >&2; exit 1; }
wall=$(( $(date +%s) - start ))
# A candidate outside the bounds is rejected without a run.
runs=$(cat "$work"/chain_*/stdout.log | grep -c '^evaluating isim=')

set +e
Rscript "$root/analysis/convergence.R" --outdir "$work/result" --burnin "$warmup" \
  --runs "$runs" --wall "$wall" "$work"/chain_* > "$work/convergence.log" 2>&1
verdict_status=$?
set -e
[ "$verdict_status" -le 3 ] && [ "$verdict_status" -ne 1 ] ||
  { cat "$work/convergence.log" >&2; exit 1; }

{
  echo "data: Dirichlet-multinomial band counts at $(tr '\t\n' '= ' < "$work/true_values")"
  echo "chains: $chains x $nsim iterations from BETA 1.1947, ALPHA 0.005, OVERDISP 5 (UNDERREP held at 0.3), ADAPT_ITERATIONS $adapt, ADAPTATION $adaptation, PROPOSAL_SCALE $scale, warm-up $warmup"
  Rscript -e '
    options(scipen = 5)
    args <- commandArgs(trailingOnly = TRUE)
    truth <- read.table(args[1], col.names = c("parameter", "true"))
    s <- merge(read.csv(args[2]), truth, sort = FALSE)
    covered <- ifelse(s$status == "held", "held", ifelse(s$q2.5 <= s$true & s$true <= s$q97.5, "yes", "no"))
    print(data.frame(parameter = s$parameter, true = s$true, mean = signif(s$mean, 4),
                     q2.5 = signif(s$q2.5, 4), q97.5 = signif(s$q97.5, 4), rhat = round(s$rhat, 4),
                     ess_bulk = floor(s$ess_bulk), ess_tail = floor(s$ess_tail), covered = covered),
          row.names = FALSE)' "$work/true_values" "$work/result/summary.csv"
  cat "$work/result/verdict"
} | tee "$work/recovery.txt"
