#!/bin/bash
# One fit of a calibration per task of a Slurm job array: task k runs
# scripts/calibrate.sh --task k, which simulates fit k's data set (once) and
# fits it with posterior.sh on the CPUs Slurm gives the task.
#
# scripts/calibrate.sh --slurm queues this array, with the options of the
# calibration after the script's name, and the report after it:
#   sbatch --array=K1,K2,... --cpus-per-task=M --time=MINUTES examples/slurm/calibrate.sbatch \
#     [CALIBRATE OPTIONS] START_DIR
# The time limit is the fit's budget (--max-hours) and 30 minutes: the fit
# stops itself within its budget. A task stopped before its fit ended (the
# limit, scancel) leaves no status, and the same calibrate.sh --slurm command
# queues it again; its fit resumes where it stopped.
#SBATCH --job-name=msirfit-calibration
#SBATCH --ntasks=1
#SBATCH --mem=2G
#SBATCH --open-mode=append
set -euo pipefail

# Slurm runs a copy of this script, so the repository is found from where
# sbatch was called unless MSIRFIT_ROOT says otherwise.
root=${MSIRFIT_ROOT:-${SLURM_SUBMIT_DIR:-.}}
die() { echo "calibrate.sbatch: $*" >&2; exit 1; }
[ -x "$root/scripts/calibrate.sh" ] ||
  die "no scripts/calibrate.sh in $root; submit from the repository's root or set MSIRFIT_ROOT"
[ -n "${SLURM_ARRAY_TASK_ID:-}" ] || die "not a task of a job array; submit with --array=K,..."
echo "calibrate.sbatch: task ${SLURM_ARRAY_JOB_ID:-?}_$SLURM_ARRAY_TASK_ID on $(hostname): fit $SLURM_ARRAY_TASK_ID" >&2
exec "$root/scripts/calibrate.sh" --task "$SLURM_ARRAY_TASK_ID" --cores "${SLURM_CPUS_PER_TASK:-1}" \
  --cores-per-fit "${SLURM_CPUS_PER_TASK:-1}" "$@"
