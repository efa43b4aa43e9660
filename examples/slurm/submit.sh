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
workers=${MSIRFIT_WORKERS:-1}
case $workers in
  '' | *[!0-9]* | 0*) echo "$0: MSIRFIT_WORKERS must be a positive whole number, not '$workers'" >&2; exit 1 ;;
esac
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -d "$start/input_files" ] || { echo "$0: $start/input_files is not a directory" >&2; exit 1; }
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
  --output="$start/chains/slurm-%A_%a.out" "$root/examples/slurm/chains.sbatch" "$start" $nsim)
array=${array%%;*}
summary=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --job-name=msirfit-summary --chdir="$start" --output="$start/chains/slurm-%j-summary.out" \
  --wrap="'$root/scripts/run-chains.sh' --summarise-only --plots --burnin $burnin $n '$start'")
summary=${summary%%;*}
echo "chains: job array $array (tasks 1-$n); summary: job $summary, after all of them succeed"
