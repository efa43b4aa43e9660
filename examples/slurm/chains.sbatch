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
# before the limit Slurm sends USR1 (--signal; submit.sh --lead sets another
# lead); the chain is stopped (it loses at most the iteration in progress: its
# checkpoint holds the others) and the task requeued. A task that starts and
# finds its chain's checkpoint resumes it. Each job of a task is one segment
# of its chain, numbered from 1 (Slurm's restart count plus 1) in the log. A
# segment that finished no iteration is not requeued (the limit leaves no time
# for one): the task fails and can be resumed by a rerun with a longer limit.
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
k=$SLURM_ARRAY_TASK_ID
segment=$((${SLURM_RESTART_COUNT:-0} + 1))
start_dir=$1
[ "${start_dir#/}" != "$start_dir" ] || start_dir="$(pwd)/$start_dir"
checkpoint="$start_dir/chains/chain_$k/output_files/checkpoint"
# Iterations done by the chain's checkpoint (0 without one).
done_count() { awk '$1 == "iterations_done" { print $2; f = 1 } END { if (!f) print 0 }' "$checkpoint" 2> /dev/null || echo 0; }
at_start=$(done_count)
if [ -f "$checkpoint" ]; then
  where="$at_start of $(awk '$1 == "iterations_total" { print $2 }' "$checkpoint") iterations done"
else
  where="no checkpoint yet"
fi
echo "chains.sbatch: task $task, segment $segment, on $(hostname): chain $k, $where" >&2

requeue() {
  echo "chains.sbatch: the time limit is near: stopping chain $k (segment $segment)" >&2
  # The chain runs in a process group of its own: stop all of it, then wait,
  # so that the requeued task does not find it still holding the chain's lock.
  kill -TERM -- "-$chain" 2> /dev/null || true
  wait "$chain" || true
  local now
  now=$(done_count)
  # Requeueing a segment that got nowhere would go on for ever.
  [ "$now" -gt "$at_start" ] ||
    die "segment $segment finished no iteration of chain $k (still $now done): not requeued; rerun the task with a longer time limit to resume the chain"
  echo "chains.sbatch: chain $k has $now iterations done; requeueing $task" >&2
  scontrol requeue "$task" ||
    die "scontrol requeue $task failed (this cluster or partition may not allow requeueing): the task fails; rerun it (the command submit.sh printed) to resume the chain from its checkpoint"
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
