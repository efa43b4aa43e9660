#!/bin/sh
# Queues N chains of msirfit as a Slurm job array (chains.sbatch) and, once
# every one of them has succeeded, their summary and plots.
#
# Usage: examples/slurm/submit.sh N START_DIR [NSIM [BURNIN]]
#
# Extra sbatch options (partition, account, time) can be given in the
# environment as SBATCH_PARTITION, SBATCH_ACCOUNT, SBATCH_TIMELIMIT, ...
# MSIRFIT_WORKERS=W gives every chain W cores of its node (msirfit -j W).
# The program is the repository's build/msirfit unless MSIRFIT names another.
# The Slurm logs go to START_DIR/chains/slurm-JOB_TASK.out, the chains' own to
# START_DIR/chains/chain_k/msirfit.log, the summary to START_DIR/chains/summary*.csv
# and the plots to START_DIR/chains/plots.
set -eu
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: $0 N START_DIR [NSIM [BURNIN]]" >&2
  exit 2
fi
n=$1 start=$2 nsim=${3:-} burnin=${4:-0}
root=$(cd "$(dirname "$0")/../.." && pwd)
die() { echo "submit.sh: $*" >&2; exit 1; }
whole() { case $1 in ''|0*|*[!0-9]*) return 1 ;; esac; }
# Everything is checked before anything is queued: a job array that cannot
# succeed would only be found out when its summary is cancelled.
whole "$n" || die "the number of chains must be a positive whole number, not '$n'"
[ -z "$nsim" ] || whole "$nsim" || die "NSIM must be a positive whole number, not '$nsim'"
workers=${MSIRFIT_WORKERS:-1}
whole "$workers" || die "MSIRFIT_WORKERS must be a positive whole number, not '$workers'"
case $burnin in ''|*[!0-9]*) die "BURNIN must be a non-negative whole number, not '$burnin'" ;; esac
[ -d "$start/input_files" ] || die "$start/input_files is not a directory"
[ -f "$start/input_files/parameters" ] || die "$start/input_files/parameters does not exist"
if [ -z "$nsim" ]; then
  nsim=$(awk -F '\t' '$1 == "NSIM" { v = $2 } END { print v + 0 }' "$start/input_files/parameters")
  given=""
else
  given=$nsim
fi
[ "$burnin" -lt "$nsim" ] ||
  die "a burn-in of $burnin leaves nothing of chains of $nsim iterations; give a BURNIN below NSIM"
bin=${MSIRFIT:-$root/build/msirfit}
[ -x "$bin" ] || die "$bin is not built (or not executable); run scripts/build.sh first"
command -v sbatch > /dev/null || die "sbatch not found: is this a Slurm cluster's login node?"
start=$(cd "$start" && pwd)
mkdir -p "$start/chains"
export MSIRFIT_ROOT="$root"
# The jobs run in START_DIR: a program named relative to here must be found there.
if [ -n "${MSIRFIT:-}" ]; then
  case $MSIRFIT in /*) ;; *) MSIRFIT=$(pwd)/$MSIRFIT ;; esac
  export MSIRFIT
fi

# shellcheck disable=SC2086
array=$(sbatch --parsable --array="1-$n" --cpus-per-task="$workers" --chdir="$start" \
  --output="$start/chains/slurm-%A_%a.out" "$root/examples/slurm/chains.sbatch" "$start" $given)
array=${array%%;*}
summary=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --job-name=msirfit-summary --chdir="$start" --output="$start/chains/slurm-%j-summary.out" \
  --wrap="'$root/scripts/run-chains.sh' --summarise-only --plots --burnin $burnin $n '$start'")
summary=${summary%%;*}
echo "chains: job array $array (tasks 1-$n); summary: job $summary, after all of them succeed"
