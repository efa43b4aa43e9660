#!/bin/bash
# examples/slurm/submit.sh on a running Slurm: two chains of two iterations as
# a job array, then the summary job after them; and a job array whose chains
# fail, whose summary must never run. It queues real jobs, so it runs only
# when asked (MSIRFIT_SLURM_TEST=1) and skips (exit 77) otherwise or when no
# Slurm controller answers.
# Usage: slurm_test.sh MSIRFIT SOURCE_DIR WORK
set -u
export MSIRFIT=$1
src=$(cd "$2" && pwd) work=$3
if [ "${MSIRFIT_SLURM_TEST:-0}" != 1 ]; then
  echo "MSIRFIT_SLURM_TEST is not 1: skipping" >&2
  exit 77
fi
for tool in sbatch squeue sinfo scontrol Rscript; do
  command -v "$tool" > /dev/null || { echo "$tool not found: skipping" >&2; exit 77; }
done
timeout 10 sinfo -h > /dev/null 2>&1 || { echo "no Slurm controller answers: skipping" >&2; exit 77; }

dir="$work/slurm"
rm -rf "$dir"
mkdir -p "$dir"
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
start_dir() {
  mkdir -p "$dir/$1"
  cp -r "$src/examples/france/input_files" "$dir/$1/"
  echo "$dir/$1"
}
# Job ids of a submit.sh line "chains: job array A (...); summary: job S, ...".
submit() {
  "$src/examples/slurm/submit.sh" "$@" |
    sed -n 's/^chains: job array \([0-9]*\) .*summary: job \([0-9]*\),.*/\1 \2/p'
}
# Waits (at most 4 minutes) until none of the jobs is queued or running.
wait_jobs() {
  local _
  for _ in $(seq 1 240); do
    [ -z "$(squeue -h -j "$(echo "$*" | tr ' ' ,)" 2>/dev/null)" ] && return 0
    sleep 1
  done
  scancel "$@"
  return 1
}

good=$(start_dir good)
read -r array summary < <(submit 2 "$good" 2 1)
[ -n "${summary:-}" ] || { echo "FAILED: submit.sh did not queue two jobs" >&2; exit 1; }
wait_jobs "$array" "$summary" || fail "the jobs did not end within 4 minutes"
local=$(start_dir local)
for k in 1 2; do
  trace="$good/chains/chain_$k/output_files/mcmcprogress"
  [ -f "$trace" ] && [ "$(wc -l < "$trace")" -eq 2 ] || fail "$trace missing or not of 2 lines"
  # Task k is seeded k: the same chain as run-chains.sh --chain k makes here.
  "$src/scripts/run-chains.sh" --chain "$k" 2 "$local" 2 > /dev/null 2>&1 ||
    fail "run-chains.sh --chain $k failed"
  cmp -s "$trace" "$local/chains/chain_$k/output_files/mcmcprogress" ||
    fail "task $k's chain differs from chain $k run locally"
  [ -s "$good/chains/slurm-${array}_$k.out" ] || fail "no Slurm log of task $k"
done
for f in summary.csv summary_chains.csv plots/trace.png plots/fit.png; do
  [ -s "$good/chains/$f" ] || fail "the summary job wrote no $f"
done

bad=$(start_dir bad)
rm "$bad/input_files/var_inc_2015"
read -r array summary < <(submit 2 "$bad" 2)
wait_jobs "$array" "$summary" || fail "the failing jobs did not end within 4 minutes"
[ -e "$bad/chains/summary.csv" ] && fail "the summary ran after failed chains"
grep -q "chain 1 failed" "$bad/chains/slurm-${array}_1.out" || fail "task 1's log does not say it failed"

[ "$failed" -eq 0 ] && echo ok
exit "$failed"
