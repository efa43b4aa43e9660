#!/bin/bash
# Simulation-based calibration of the one command (scripts/posterior.sh):
# do its intervals hold the truth as often as they say?
#
# Usage: scripts/calibrate.sh [OPTIONS] START_DIR
#
# K truths are drawn from the priors of START_DIR/input_files/parameters
# (PRIOR_<PARAMETER>, each truncated to its box). A parameter that moves
# needs a proper prior: a flat one with no upper bound (BETA, ALPHA or
# OVERDISP without its PRIOR_ key) is refused, naming the key to set; a
# parameter held by a width of 0 keeps its start value. For each truth,
# build/tools/make_cases simulates the case files from the model (its seed,
# 1000 S + k, is recorded beside the truth), and posterior.sh fits them with
# the per-fit budget, from the start values of the parameter file, as a
# modeller would, with a seed of its own (1000 S + 500 + k: the data set's
# plus 500, so that the mode search and the chains never draw the stream
# that made the fit's data, nor with up to 500 fits another fit's). The fits
# run K at a time over the cores with GNU parallel, or with --slurm as a
# Slurm job array (examples/slurm/calibrate.sbatch).
# Then analysis/calibration.R ranks each truth among L thinned posterior
# draws and counts how often the central 50 %, 80 % and 95 % intervals hold
# it. Everything goes to START_DIR/calibration/:
#   parameters, settings  the parameter file and the settings the fits are
#                     made with; a rerun with other ones is refused (--fresh)
#   truths.tsv        fit, BETA, ALPHA, OVERDISP, UNDERREP, SEED (the data
#                     set's seed)
#   fit_k/            the start directory of fit k: input_files/ (links to
#                     START_DIR's files, the parameter file copied, the case
#                     files var_inc_* and distr_cases_by_age_* simulated (the
#                     latter only with --fit distribution); other
#                     data, a serology file say, stay START_DIR's),
#                     true_values, simulate.log, fit.log (what posterior.sh
#                     printed), posterior/ (posterior-quick/ with --quick) and
#                     status, the fit's exit status once it has ended (0
#                     converged, 3 the time ran out, 1 an error)
#   ranks.csv, coverage.csv, failures.csv, report, plots/   from
#                     analysis/calibration.R (its header says what each holds)
# Only converged fits are ranked and counted unless --include-unconverged;
# every fit left out is listed in failures.csv and counted in the report.
#
# With --fit distribution the age-distribution fit is calibrated: make_cases
# draws each fit's distr_cases_by_age_* as DISTRIBUTION_LIKELIHOOD models
# them (a year's cases UNDERREP times the model's infections, shared out by
# a Dirichlet-multinomial of concentration the truth's OVERDISP, or a
# multinomial), makes no var_inc_*, and every fit runs posterior.sh --fit
# distribution. START_DIR needs no age distributions of its own: its inputs
# are checked as this fit reads them, with distributions drawn at the start
# values. Refused before anything starts: a parameter file without
# DISTRIBUTION_LIKELIHOOD, and a moving BETA, ALPHA or OVERDISP without its
# PRIOR_ key (the program itself refuses a flat ALPHA in this fit). UNDERREP
# does not enter the shares: hold it with SD_UNDERREP 0. For a first try,
# priors around the start values, with OVERDISPSTART 100:
#   EXACT_METROPOLIS<tab>1
#   PRIOR_BETA<tab>lognormal<tab>-0.0845<tab>0.1       log 0.919
#   PRIOR_ALPHA<tab>lognormal<tab>-5.52<tab>1          log 0.004
#   PRIOR_OVERDISP<tab>lognormal<tab>4.6<tab>0.7       log 100
# On the small example the age distributions decide BETA and OVERDISP
# (median posterior / prior sd ratios 0.43 and 0.37) but teach little about
# ALPHA (0.83): its ranks then test little beyond its prior.
#
# How long it takes, measured on the small example (5 fitted years) with the
# independence sampler, 2 chains on 2 cores per fit (--block 400 --ess 200
# --max-hours 0.15) on a busy shared server: the incidence fit 147 to 324 s
# per fit (20 fits, 5 at a time on 10 cores: 15 minutes, 2.5 processor
# hours, all converged); the age-distribution fit 80 to 383 s per converged
# fit, 9 minutes for one whose budget ran out (14 fits, 2 at a time on 4
# cores: 39 minutes, 2.6 processor hours, 9 converged). The smallest run
# worth trying first, at most about 20 minutes on 4 cores (two rounds of two
# fits, each within its 9-minute budget), shows whether the fits converge
# within their budget before a long run:
#   scripts/calibrate.sh --sampler independence --fits 4 --chains 2 --cores 4 \
#     --cores-per-fit 2 --block 400 --ess 200 --max-hours 0.15 START_DIR
# (its settings keep K: a longer run of the same START_DIR needs --fresh).
#
# Killed at any point, the same command goes on where it stopped: a fit with
# a status is never run again (--retry-failed runs those that ended in an
# error again), one without is resumed by posterior.sh itself. Stopped by a
# signal, it stops its fits first; killed outright (SIGKILL), the fits it had
# started run on to their end. Each fit is locked while it runs, so that two
# runs of the command never run the same fit at once (the second leaves it
# alone, runs the others and says so).
#
# Exit status: 0 every fit has ended and the report is written (with
# --slurm: the jobs are queued), 1 an error, 128 + the signal when stopped by
# one. The program is $MSIRFIT (default: build/msirfit of this checkout);
# MSIRFIT_CALIBRATE_FIT, when set, names a program run in place of
# posterior.sh with the same arguments (a test's stand-in: no input check is
# made then).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
msirfit=${MSIRFIT:-$here/build/msirfit}
make_cases=${MSIRFIT_MAKE_CASES:-$here/build/tools/make_cases}
fitter=${MSIRFIT_CALIBRATE_FIT:-$here/scripts/posterior.sh}
calibration=$here/analysis/calibration.R
invoked=("$0" "$@")

# The options, the one list that --help and the table of docs/options.md
# (checked by a test) are made from: the option, its value's name, the
# default and what it does.
OPTIONS=(
  "--fits|K|20|fits, each of a data set simulated at a truth drawn from the priors"
  "--max-hours|H|1|each fit's budget: posterior.sh --max-hours H"
  "--quick||off|each fit a posterior.sh --quick trial (posterior-quick/): for trying the command out"
  "--warmup|I|posterior.sh's|posterior.sh --warmup I for every fit"
  "--tuning|I|posterior.sh's|posterior.sh --tuning I for every fit"
  "--block|I|posterior.sh's|posterior.sh --block I for every fit"
  "--chains|C|4|posterior.sh --chains C for every fit"
  "--sampler|S|posterior.sh's|posterior.sh --sampler S for every fit (independence or random-walk)"
  "--rhat|R|posterior.sh's|posterior.sh --rhat R for every fit"
  "--ess|E|posterior.sh's|posterior.sh --ess E for every fit"
  "--cores|N|the cores (\`nproc\`)|cores in all: N / M fits run at once"
  "--cores-per-fit|M|C, at most N|cores of each fit (posterior.sh --cores M)"
  "--seed|S|1|seed of the truths (R's generator), of the data sets (fit k: 1000 S + k) and of the fits (posterior.sh --seed 1000 S + 500 + k)"
  "--draws|L|99|posterior draws the truth is ranked among (thinned evenly); a fit with fewer fails"
  "--include-unconverged||off|rank and count the fits whose time ran out too"
  "--slurm||off|queue the fits as a Slurm job array (examples/slurm/calibrate.sbatch, M CPUs and H hours and 30 minutes each) and the report after them"
  "--fit|F|incidence|what is calibrated: posterior.sh --fit F for every fit; with distribution, make_cases draws the age distributions (distr_cases_by_age_*) as DISTRIBUTION_LIKELIHOOD of the parameter file models them, with the truth's OVERDISP as concentration; a number K is --task K, as earlier versions took it"
  "--task|K||run fit K alone, in the foreground, without the report (one task of a job array)"
  "--report-only||off|run no fit: write the report of the fits that have ended (with --draws and --include-unconverged as given; the other settings are the calibration's)"
  "--retry-failed||off|run again the fits that ended in an error (status 1)"
  "--fresh||off|remove START_DIR/calibration and start over"
)
# shellcheck source=options.sh
. "$here/scripts/options.sh"
usage() { options_usage "$0" 22; }
die() { echo "calibrate.sh: $*" >&2; exit 1; }

fits=20 max_hours=1 quick=0 warmup="" tuning="" block="" rhat="" ess="" sampler="" chains=4 cores=$(nproc 2> /dev/null || echo 1)
per_fit="" seed=1 draws=99 fit=incidence include=0 slurm=0 only="" report_only=0 retry=0 fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --fits | --max-hours | --warmup | --tuning | --block | --rhat | --ess | --sampler | --chains | --cores | --cores-per-fit | \
    --seed | --draws | --fit | --task)
      [ $# -ge 2 ] || die "$1 needs a value"
      case "$1" in
        --fits) fits=$2 ;; --max-hours) max_hours=$2 ;; --warmup) warmup=$2 ;; --tuning) tuning=$2 ;;
        --block) block=$2 ;; --rhat) rhat=$2 ;; --ess) ess=$2 ;; --sampler) sampler=$2 ;; --chains) chains=$2 ;; --cores) cores=$2 ;; --cores-per-fit) per_fit=$2 ;;
        --seed) seed=$2 ;; --draws) draws=$2 ;; --task) only=$2 ;;
        # --fit K, a fit's number, is what --task K was called before.
        --fit) case $2 in '' | *[!0-9]*) fit=$2 ;; *) only=$2 ;; esac ;;
      esac
      shift 2 ;;
    --quick) quick=1; shift ;;
    --include-unconverged) include=1; shift ;;
    --slurm) slurm=1; shift ;;
    --report-only) report_only=1; shift ;;
    --retry-failed) retry=1; shift ;;
    --fresh) fresh=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --options-table) options_table; exit 0 ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { usage >&2; exit 1; }
if [ -z "$per_fit" ]; then
  per_fit=$chains
  [[ ! "$cores" =~ ^[0-9]+$ ]] || [ "$cores" -ge "$per_fit" ] || per_fit=$cores
fi

# Every number checked, every problem reported at once.
problems=""
whole_at_least() { # NAME VALUE LEAST
  [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge "$3" ] ||
    problems="$problems  $1 takes a whole number of at least $3, not '$2'"$'\n'
}
whole_at_least --fits "$fits" 1
[ -z "$warmup" ] || whole_at_least --warmup "$warmup" 2
[ -z "$tuning" ] || whole_at_least --tuning "$tuning" 4
[ -z "$block" ] || whole_at_least --block "$block" 2
whole_at_least --chains "$chains" 2
number_above() { # NAME VALUE BOUND
  [[ "$2" =~ ^([0-9]+([.][0-9]*)?|[.][0-9]+)$ ]] && awk -v x="$2" -v b="$3" 'BEGIN { exit !(x > b) }' ||
    problems="$problems  $1 takes a number above $3, not '$2'"$'\n'
}
[ -z "$rhat" ] || number_above --rhat "$rhat" 1
[ -z "$ess" ] || number_above --ess "$ess" 0
case "$sampler" in "" | independence | random-walk) ;;
  *) problems="$problems  --sampler takes independence or random-walk, not '$sampler'"$'\n' ;; esac
number_above --max-hours "$max_hours" 0
whole_at_least --cores "$cores" 1
whole_at_least --cores-per-fit "$per_fit" 1
whole_at_least --seed "$seed" 0
whole_at_least --draws "$draws" 1
case "$fit" in incidence | distribution) ;;
  *) problems="$problems  --fit takes incidence or distribution, not '$fit'"$'\n' ;; esac
if [ -n "$only" ]; then
  whole_at_least --task "$only" 1
  [[ ! "$only" =~ ^[0-9]+$ ]] || [ "$only" -le "$fits" ] ||
    problems="$problems  --task $only is not one of the fits 1..$fits"$'\n'
fi
modes=$(( (${#only} > 0) + report_only + slurm ))
[ "$modes" -le 1 ] || problems="$problems  --task, --report-only and --slurm exclude each other"$'\n'
[[ ! "$per_fit" =~ ^[0-9]+$ ]] || [[ ! "$cores" =~ ^[0-9]+$ ]] || [ "$slurm" -eq 1 ] || [ "$per_fit" -le "$cores" ] ||
  problems="$problems  --cores-per-fit $per_fit is more than the $cores cores (--cores)"$'\n'
[ -z "$problems" ] || { printf 'calibrate.sh: nothing was started:\n%s' "$problems" >&2; exit 1; }

start=$(cd "$1" 2> /dev/null && pwd) || die "no directory $1"
params=$start/input_files/parameters
[ -f "$params" ] || die "no $params"
# The age-distribution fit's data sets are drawn as its likelihood models them.
draw=()
if [ "$fit" = distribution ]; then
  likelihood=$(awk -F'\t' '$1 == "DISTRIBUTION_LIKELIHOOD" { print $2 }' "$params")
  case "$likelihood" in
    dirichlet-multinomial | multinomial) draw=("$likelihood") ;;
    *) die "--fit distribution needs DISTRIBUTION_LIKELIHOOD (dirichlet-multinomial or multinomial) in $params${likelihood:+, not '$likelihood'}; nothing was started" ;;
  esac
fi
command -v Rscript > /dev/null || die "Rscript is needed (R with the posterior, bayesplot and ggplot2 packages)"
out=$start/calibration
posterior=posterior; [ "$quick" -eq 0 ] || posterior=posterior-quick

# The options of posterior.sh given, which every fit is run with (and every
# run of this command for one fit or the report is given again), and the
# settings that make a fit what it is.
given=()
[ "$quick" -eq 0 ] || given+=(--quick)
[ -z "$warmup" ] || given+=(--warmup "$warmup")
[ -z "$tuning" ] || given+=(--tuning "$tuning")
[ -z "$block" ] || given+=(--block "$block")
[ -z "$rhat" ] || given+=(--rhat "$rhat")
[ -z "$ess" ] || given+=(--ess "$ess")
[ -z "$sampler" ] || given+=(--sampler "$sampler")
[ "$fit" = incidence ] || given+=(--fit "$fit")
fit_options=(--max-hours "$max_hours" --chains "$chains" --cores "$per_fit" ${given[@]+"${given[@]}"})
settings="fits $fits
seed $seed
max-hours $max_hours
quick $quick
warmup ${warmup:-default}
tuning ${tuning:-default}
block ${block:-default}
rhat ${rhat:-default}
ess ${ess:-default}
chains $chains
parameters $(md5sum < "$params" | cut -d' ' -f1)
fit-seeds 1000S+500+k"
# (a line of its own only when given: calibrations made before the option keep their settings)
[ -z "$sampler" ] || settings="$settings
sampler $sampler"
[ "$fit" = incidence ] || settings="$settings
fit $fit"

# The age distributions are simulated, so START_DIR need not have them: its
# inputs are checked as the age-distribution fit reads them, with the
# distributions drawn at the start values.
check_distribution_inputs() {
  local c f status=0
  c=$(mktemp -d) || die "cannot create a directory to check the inputs in"
  mkdir "$c/input_files"
  for f in "$start"/input_files/*; do
    case "$(basename "$f")" in parameters | distr_cases_by_age_*) ;; *) ln -s "$f" "$c/input_files/" ;; esac
  done
  cp "$params" "$c/input_files/parameters"
  awk -F'\t' '$1 ~ /^(BETA|ALPHA|OVERDISP|UNDERREP)START$/ { print substr($1, 1, length($1) - 5) "\t" $2 }
    END { print "SEED\t0" }' "$params" > "$c/start_values"
  if ! "$make_cases" "$c" "$c/start_values" "${draw[@]}" > "$c/simulate.log" 2>&1; then
    cat "$c/simulate.log" >&2; status=1
  else
    "$msirfit" -check 1 -e "$c" -fitinc 0 > "$c/check.log" 2>&1 || status=1
    sed "s|$c/*|$start/|g" "$c/check.log" >&2
  fi
  rm -rf "$c"
  [ "$status" -eq 0 ] || die "the inputs of $start have problems for the age-distribution fit (above); nothing was started"
}

report() {
  local extra=()
  [ "$include" -eq 0 ] || extra+=(--include-unconverged)
  Rscript "$calibration" report --dir "$out" --draws "$draws" --seed "$seed" --posterior "$posterior" \
    ${extra[@]+"${extra[@]}"} || die "the report failed"
}

# ---- One fit: simulate its data set (once), then fit it ----
# Its start directory is laid out beside its name and renamed, so that a
# kill never leaves half of one.
run_fit() { # K
  local k=$1 d=$out/fit_$1
  exec 9> "$out/fit_$k.lock"
  flock -n 9 || die "fit $k is being run by another process (it holds $out/fit_$k.lock)"
  [ -f "$d/status" ] && return 0
  if [ ! -d "$d" ]; then
    local t=$out/fit_$k.new f
    rm -rf "$t"
    mkdir -p "$t/input_files" "$t/simulate/input_files"
    for f in "$start"/input_files/*; do
      case "$(basename "$f")" in
        parameters | var_inc_* | distr_cases_by_age_*) ;;
        *) ln -s "$f" "$t/input_files/"; ln -s "$f" "$t/simulate/input_files/" ;;
      esac
    done
    cp "$params" "$t/input_files/parameters"
    # The model needs no prior to simulate.
    grep -v '^PRIOR_' "$params" > "$t/simulate/input_files/parameters"
    awk -F'\t' -v k="$k" 'NR == 1 { for (i = 1; i <= NF; i++) name[i] = $i; next }
      $1 == k { for (i = 2; i <= NF; i++) print name[i] "\t" $i }' "$out/truths.tsv" > "$t/true_values"
    [ "$(wc -l < "$t/true_values")" -eq 5 ] || die "truths.tsv has no line for fit $k"
    "$make_cases" "$t/simulate" "$t/true_values" ${draw[@]+"${draw[@]}"} > "$t/simulate.log" 2>&1 ||
      { cat "$t/simulate.log" >&2; die "simulating the data set of fit $k failed (its log: $t/simulate.log)"; }
    local simulated=("$t"/simulate/input_files/distr_cases_by_age_*)
    [ "$fit" = distribution ] || simulated+=("$t"/simulate/input_files/var_inc_*)
    mv "${simulated[@]}" "$t/input_files/" ||
      die "make_cases wrote no case files for fit $k"
    rm -rf "$t/simulate"
    mv "$t" "$d" || die "cannot lay out $d"
  fi
  # A signal to this fit's run stops the fit too (posterior.sh stops its
  # chains and keeps what they did).
  local status=0 pid
  "$fitter" "${fit_options[@]}" --seed $((1000 * seed + 500 + k)) "$d" >> "$d/fit.log" 2>&1 &
  pid=$!
  trap 'kill -TERM $pid 2> /dev/null; wait $pid; exit 143' TERM
  trap 'kill -INT $pid 2> /dev/null; wait $pid; exit 130' INT
  trap 'kill -HUP $pid 2> /dev/null; wait $pid; exit 129' HUP
  wait "$pid" || status=$?
  trap - TERM INT HUP
  # A fit stopped by a signal has not ended: the next run resumes it.
  case "$status" in 0 | 1 | 3) echo "$status" > "$d/status.tmp" && mv "$d/status.tmp" "$d/status" ;; esac
  echo "calibrate: fit $k: exit status $status, $(head -1 "$d/$posterior/verdict" 2> /dev/null | sed 's/;.*//')" >&2
  case "$status" in 0 | 1 | 3) return 0 ;; *) return "$status" ;; esac
}

# ---- The calibration's directory: laid out once, its settings kept ----
if [ -z "$only" ] && [ "$fresh" -eq 1 ] && [ -d "$out" ]; then
  echo "calibrate: --fresh: removing $out" >&2
  rm -rf "$out"
fi
if [ -f "$out/settings" ] && [ "$report_only" -eq 1 ]; then
  # The report needs no fit settings but the calibration's own: its seed
  # (the ties) and whether its fits were --quick trials.
  seed=$(awk '$1 == "seed" { print $2 }' "$out/settings")
  [ "$(awk '$1 == "quick" { print $2 }' "$out/settings")" = 1 ] && posterior=posterior-quick || posterior=posterior
elif [ -f "$out/settings" ]; then
  changed=$(printf '%s\nfit %s\n' "$settings" "$fit" | awk 'NR == FNR { was[$1] = $2; next }
    FNR == 1 && !("fit" in was) { was["fit"] = "incidence" }
    was[$1] != $2 { if ($1 == "parameters") printf "%sthe parameter file changed (was %s)", sep, was[$1]
      else if ($1 == "fit-seeds") printf "%sthe fits'"'"' seeds are now %s (its fits were seeded with their data sets'"'"' seeds)", sep, $2
      else printf "%s--%s %s (was %s)", sep, $1, $2, was[$1]
      sep = ", " }' "$out/settings" -)
  [ -z "$changed" ] ||
    die "$out was made with other settings: $changed; nothing was started. Give the same ones, or add --fresh to start over (removing $out)"
elif [ "$report_only" -eq 1 ] || [ -n "$only" ]; then
  die "no calibration in $out yet: run the command without --report-only or --task first"
else
  [ -x "$make_cases" ] || die "no $make_cases (build it with scripts/build.sh)"
  if [ -z "${MSIRFIT_CALIBRATE_FIT:-}" ]; then
    [ -x "$msirfit" ] || die "no program $msirfit (build it, or set MSIRFIT)"
    if [ "$fit" = incidence ]; then
      "$msirfit" -check 1 -e "$start" >&2 || die "the inputs of $start have problems (above); nothing was started"
    else
      check_distribution_inputs
    fi
  fi
  mkdir -p "$out" || die "cannot create $out"
  cp "$params" "$out/parameters.tmp" && mv "$out/parameters.tmp" "$out/parameters"
  Rscript "$calibration" truths --parameters "$params" --fits "$fits" --seed "$seed" --out "$out/truths.tsv" ||
    { rm -rf "$out"; exit 1; }
  printf '%s\n' "$settings" > "$out/settings.tmp" && mv "$out/settings.tmp" "$out/settings"
fi

if [ -n "$only" ]; then
  run_fit "$only"
  exit $?
fi
if [ "$report_only" -eq 1 ]; then
  report
  exit 0
fi
if [ "$retry" -eq 1 ]; then
  for k in $(seq 1 "$fits"); do
    [ "$(cat "$out/fit_$k/status" 2> /dev/null)" != 1 ] || { rm -f "$out/fit_$k/status"; echo "calibrate: fit $k is run again" >&2; }
  done
fi
pending=()
for k in $(seq 1 "$fits"); do [ -f "$out/fit_$k/status" ] || pending+=("$k"); done
echo "calibrate: $fits fits, $((fits - ${#pending[@]})) ended before, ${#pending[@]} to run" >&2

# The options a fit's own run of this command is given.
task_options=(--fits "$fits" --seed "$seed" --max-hours "$max_hours" --chains "$chains" --cores-per-fit "$per_fit"
              ${given[@]+"${given[@]}"})

# ---- On a Slurm cluster: the fits as a job array, the report after them ----
if [ "$slurm" -eq 1 ]; then
  command -v sbatch > /dev/null || die "sbatch not found: is this a Slurm cluster's login node?"
  report_options=(--fits "$fits" --seed "$seed" --max-hours "$max_hours" --chains "$chains" --draws "$draws"
                  ${given[@]+"${given[@]}"})
  [ "$include" -eq 0 ] || report_options+=(--include-unconverged)
  export MSIRFIT_ROOT=$here
  minutes=$(awk -v h="$max_hours" 'BEGIN { printf "%d", h * 60 + 30.999 }')
  dependency=() array=""
  if [ "${#pending[@]}" -gt 0 ]; then
    array=$(sbatch --parsable --array="$(IFS=,; echo "${pending[*]}")" --cpus-per-task="$per_fit" \
      --time="$minutes" --chdir="$out" --output="$out/slurm-%A_%a.out" \
      "$here/examples/slurm/calibrate.sbatch" "${task_options[@]}" "$start") || die "sbatch failed"
    array=${array%%;*}
    dependency=(--dependency="afterany:$array")
    echo "calibrate: fits ${pending[*]}: job array $array" >&2
  fi
  # Every fit's outcome goes into the report, a failed one too: afterany.
  job=$(sbatch --parsable ${dependency[@]+"${dependency[@]}"} --job-name=msirfit-calibration-report \
    --chdir="$out" --output="$out/slurm-%j-report.out" \
    --wrap="$(printf '%q ' "$here/scripts/calibrate.sh" --report-only "${report_options[@]}" "$start")") ||
    die "sbatch failed"
  echo "calibrate: report: job ${job%%;*}${array:+, after the job array $array}; the same command again queues the fits that have not ended" >&2
  exit 0
fi

# ---- On this machine: the fits over the cores ----
parallel_pid=""
stopped() { # SIGNAL STATUS
  trap '' INT TERM HUP PIPE
  if [ -n "$parallel_pid" ]; then
    # GNU parallel passes a second TERM on to the fits it runs.
    kill -TERM "$parallel_pid" 2> /dev/null; sleep 0.5; kill -TERM "$parallel_pid" 2> /dev/null
    wait "$parallel_pid" 2> /dev/null
  fi
  { echo "calibrate.sh: stopped by SIG$1; the fits that ended are kept. To continue, run the same command:"
    printf '  %q' "${invoked[0]}"; printf ' %q' "${invoked[@]:1}"; echo; } >&2 2> /dev/null
  exit "$2"
}
trap 'stopped INT 130' INT
trap 'stopped TERM 143' TERM
trap 'stopped HUP 129' HUP
if [ "${#pending[@]}" -gt 0 ]; then
  command -v parallel > /dev/null || die "GNU parallel is needed (Debian's parallel)"
  at_once=$((cores / per_fit)); [ "$at_once" -ge 1 ] || at_once=1
  echo "calibrate: ${#pending[@]} fits, $at_once at a time on $per_fit cores each, each with --max-hours $max_hours" >&2
  parallel --will-cite --line-buffer -j "$at_once" --termseq TERM,5000,KILL,25 \
    "$0" "${task_options[@]}" --task {} "$start" ::: "${pending[@]}" &
  parallel_pid=$!
  wait "$parallel_pid"; failed=$?
  parallel_pid=""
  [ "$failed" -eq 0 ] || die "$failed fit(s) could not be run (above); the same command runs them again"
fi
report
