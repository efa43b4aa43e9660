#!/bin/bash
# One chain of msirfit per task of a Slurm job array: task k runs chain k with
# seed k in START_DIR/chains/chain_k, the layout of scripts/run-chains.sh.
#
# Usage (from the repository's root, or with MSIRFIT_ROOT set to it):
#   sbatch --array=1-N [--cpus-per-task=W] examples/slurm/chains.sbatch START_DIR [NSIM]
# submit.sh beside this file does that and queues the summary after it. Each
# task's chain runs on the cores Slurm gives the task (msirfit -j W).
#
#SBATCH --job-name=msirfit-chain
#SBATCH --array=1-4
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=24:00:00
set -euo pipefail

# Slurm runs a copy of this script, so the repository is found from where
# sbatch was called unless MSIRFIT_ROOT says otherwise.
root=${MSIRFIT_ROOT:-${SLURM_SUBMIT_DIR:-.}}
die() { echo "chains.sbatch: $*" >&2; exit 1; }
[ -x "$root/scripts/run-chains.sh" ] ||
  die "no scripts/run-chains.sh in $root; submit from the repository's root or set MSIRFIT_ROOT"
[ -n "${SLURM_ARRAY_TASK_ID:-}" ] || die "not a task of a job array; submit with --array=1-N"
[ $# -ge 1 ] || die "usage: sbatch --array=1-N chains.sbatch START_DIR [NSIM]"

exec "$root/scripts/run-chains.sh" --workers "${SLURM_CPUS_PER_TASK:-1}" \
  --chain "$SLURM_ARRAY_TASK_ID" "$SLURM_ARRAY_TASK_MAX" "$@"
