#!/bin/bash
# One chain of msirfit per task of a Slurm job array: task k runs chain k with
# seed k in START_DIR/chains/chain_k, the layout of scripts/run-chains.sh.
#
# Usage (from the repository's root, or with MSIRFIT_ROOT set to it):
#   sbatch --array=1-N [--cpus-per-task=W] examples/slurm/chains.sbatch START_DIR [NSIM]
# submit.sh beside this file does that and queues the summary after it. Each
# task's chain runs on the cores Slurm gives the task (msirfit -j W).
#
# A chain longer than the time limit goes on in the next job: five minutes
# before the limit Slurm sends USR1 (--signal); the chain is stopped (it loses
# at most the iteration in progress: its checkpoint holds the others) and the
# task requeued. A task that starts and finds its chain's checkpoint resumes it.
#
#SBATCH --job-name=msirfit-chain
#SBATCH --array=1-4
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=24:00:00
#SBATCH --signal=B:USR1@300
#SBATCH --requeue
#SBATCH --open-mode=append
set -euo pipefail

# Slurm runs a copy of this script, so the repository is found from where
# sbatch was called unless MSIRFIT_ROOT says otherwise.
root=${MSIRFIT_ROOT:-${SLURM_SUBMIT_DIR:-.}}
die() { echo "chains.sbatch: $*" >&2; exit 1; }
[ -x "$root/scripts/run-chains.sh" ] ||
  die "no scripts/run-chains.sh in $root; submit from the repository's root or set MSIRFIT_ROOT"
[ -n "${SLURM_ARRAY_TASK_ID:-}" ] || die "not a task of a job array; submit with --array=1-N"
[ $# -ge 1 ] || die "usage: sbatch --array=1-N chains.sbatch START_DIR [NSIM]"

task="${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}"
requeue() {
  echo "chains.sbatch: the time limit is near: stopping chain $SLURM_ARRAY_TASK_ID and requeueing $task" >&2
  # The chain runs in a process group of its own: stop all of it, then wait,
  # so that the requeued task does not find it still holding the chain's lock.
  kill -TERM -- "-$chain" 2> /dev/null || true
  wait "$chain" || true
  scontrol requeue "$task"
  exit 0
}
trap requeue USR1

setsid "$root/scripts/run-chains.sh" --resume --workers "${SLURM_CPUS_PER_TASK:-1}" \
  --chain "$SLURM_ARRAY_TASK_ID" "$SLURM_ARRAY_TASK_MAX" "$@" &
chain=$!
# wait returns when the chain ends, or early when USR1 arrives (the trap runs).
status=0
wait "$chain" || status=$?
exit "$status"
