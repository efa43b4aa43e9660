#!/bin/sh
# Today's local search against the global one (--global) on simulated data:
# for each set of true values, cases made by tools/make_cases on the R
# package's small directory (a 20-year burn-in, so a model run is cheap),
# and for each far start, one run of each setting. Prints one line a run:
# the truth, the start, the setting, the exit status, the wall time, the
# model runs, the best mode's log posterior less the log posterior at the
# true values, the best mode's parameters, the distinct modes, the load
# average before.
#
# Usage: bench/global-mode-search.sh [--cpus LIST] [--global N] [--starts K]
#                                    [--only global] [THREADS]
#   --cpus LIST    each run tied to these processors (taskset -c LIST)
#   --global N     the design's points (default 128)
#   --starts K     the global search's local searches (default 4; today's: 2)
#   --only global  runs the global setting alone
#   THREADS        -j of every run (default 4)
# Each mode's line of standard error goes to standard error, after the
# truth, the start and the setting.
# FIND_MODE names the tool (default build/find_mode).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${FIND_MODE:-$root/build/find_mode}
cpus="" global=128 global_starts=4 only=""
while [ "$#" -gt 0 ]; do
  case $1 in
    --cpus) cpus=$2 ;;
    --global) global=$2 ;;
    --starts) global_starts=$2 ;;
    --only) only=$2 ;;
    *) break ;;
  esac
  shift 2
done
threads=${1:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tie() { if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi; }

# The pipeline's local search; the global one adds the design.
local_search="--algorithm lbfgs --gradient forward --gradient-step 1e-5 --f-tolerance 1e-3"
settings="today:--starts 2 $local_search
global:--starts $global_starts --global $global $local_search"
[ "$only" != global ] || settings=$(echo "$settings" | grep '^global:')

# name BETA ALPHA OVERDISP UNDERREP SEED
truths="t1 0.95 0.006 20 0.35 4242
t2 0.6 0.004 10 0.5 7
t3 1.2 0.01 5 0.2 99"
# name: factors of BETA ALPHA OVERDISP on the truth, and UNDERREP itself
starts="far1 2 0.5 0.065 0.6
far2 0.5 3 5 0.15"

set_start() {  # DIR BETA ALPHA OVERDISP UNDERREP
  sed -i -e "s/^BETASTART\t.*/BETASTART\t$2/" -e "s/^ALPHASTART\t.*/ALPHASTART\t$3/" \
    -e "s/^OVERDISPSTART\t.*/OVERDISPSTART\t$4/" -e "s/^UNDERREPSTART\t.*/UNDERREPSTART\t$5/" \
    "$1/input_files/parameters"
}

printf 'truth\tstart\tsetting\texit\twall_s\tmodel_runs\tlp_less_truth\tBETA\tALPHA\tOVERDISP\tUNDERREP\tmodes\tload\n'
echo "$truths" | while read -r truth beta alpha overdisp underrep seed; do
  dir=$work/$truth
  cp -r "$root/r/inst/extdata/small" "$dir"
  sed -i 's/^BURNIN_YEARS\t.*/BURNIN_YEARS\t20/' "$dir/input_files/parameters"
  printf 'BETA\t%s\nALPHA\t%s\nOVERDISP\t%s\nUNDERREP\t%s\nSEED\t%s\n' \
    "$beta" "$alpha" "$overdisp" "$underrep" "$seed" > "$dir/true_values"
  "$root/build/tools/make_cases" "$dir" "$dir/true_values" > /dev/null
  # The log posterior at the true values: a search of one evaluation there.
  set_start "$dir" "$beta" "$alpha" "$overdisp" "$underrep"
  "$bin" -e "$dir" --starts 1 --max-evaluations 1 --out "$work/at_truth" > /dev/null 2>&1 || true
  at_truth=$(awk -F '\t' 'NR == 2 { print $6 }' "$work/at_truth/modes.tsv")
  echo "$starts" | while read -r name fb fa fo u; do
    set_start "$dir" "$(echo "$beta * $fb" | bc -l)" "$(echo "$alpha * $fa" | bc -l)" \
      "$(echo "$overdisp * $fo" | bc -l)" "$u"
    echo "$settings" | while IFS=: read -r setting options; do
      load=$(cut -d ' ' -f 1 /proc/loadavg)
      began=$(date +%s.%N)
      # shellcheck disable=SC2086
      status=0
      tie "$bin" -e "$dir" -j "$threads" $options --out "$work/out" > /dev/null 2> "$work/err" ||
        status=$?
      wall=$(echo "$(date +%s.%N) - $began" | bc -l)
      # Each mode's line, on standard error.
      sed -n "s/^find_mode: mode /$truth $name $setting: mode /p" "$work/err" >&2
      runs=$(sed -n 's/^find_mode: \([0-9]*\) model runs.*/\1/p' "$work/err")
      best=$(sed -n 's/^find_mode: mode 1 of \([0-9]*\): log posterior \([-0-9.]*\) at BETA \([^ ]*\) ALPHA \([^ ]*\) OVERDISP \([^ ]*\) UNDERREP \([^ ]*\) .*/\2 \3 \4 \5 \6 \1/p' "$work/err")
      echo "$best" | {
        read -r lp b a o un m
        printf '%s\t%s\t%s\t%s\t%.1f\t%s\t%.3f\t%s\t%s\t%s\t%s\t%s\t%s\n' "$truth" "$name" \
          "$setting" "$status" "$wall" "$runs" "$(echo "$lp - ($at_truth)" | bc -l)" "$b" "$a" \
          "$o" "$un" "$m" "$load"
      }
    done
  done
done
