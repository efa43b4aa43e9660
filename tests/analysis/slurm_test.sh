#!/bin/bash
# examples/slurm/submit.sh on a real Slurm: two chains of two iterations as a
# job array, then the summary job after them; a job array whose chains fail,
# whose summary must never run; and a chain stopped by the batch signal and
# requeued, which must end as the same chain run without a stop.
# As root with Slurm and munge installed, it starts a one-node cluster of its
# own (slurm_cluster.sh) and stops it at the end. With MSIRFIT_SLURM_TEST=1 it
# uses the cluster that the machine's Slurm configuration names instead.
# Otherwise it skips (exit 77), saying why; under CI (CI=true) it fails instead,
# since there the cluster path must really run.
# Usage: slurm_test.sh MSIRFIT SOURCE_DIR WORK
set -u
export MSIRFIT=$1
src=$(cd "$2" && pwd) work=$3
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: the Slurm test cannot run here: $*" >&2
    exit 1
  fi
  echo "skipping the Slurm test: $*" >&2
  exit 77
}
command -v Rscript > /dev/null || skip "Rscript not found (the summary job needs R)"
# shellcheck source=slurm_cluster.sh
. "$here/slurm_cluster.sh"
dir="$work/slurm"
rm -rf "$dir"
mkdir -p "$dir"
if [ "${MSIRFIT_SLURM_TEST:-0}" = 1 ]; then
  for tool in sbatch squeue sinfo scontrol scancel; do
    command -v "$tool" > /dev/null || skip "$tool not found"
  done
  timeout 10 sinfo -h > /dev/null 2>&1 || skip "MSIRFIT_SLURM_TEST=1, but no Slurm controller answers"
else
  why=$(cluster_missing)
  [ -z "$why" ] || skip "$why"
  trap stop_cluster EXIT
  start_cluster "$dir/cluster" || { echo "FAILED: the test's own Slurm cluster did not start" >&2; exit 1; }
  echo "a one-node Slurm cluster of the test's own runs, SLURM_CONF=$SLURM_CONF" >&2
fi
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
# start_dir NAME: a start directory with the inputs of the small directory
# of the R package (a model run in a fifth of the example's time).
start_dir() {
  mkdir -p "$dir/$1"
  cp -r "$src/r/inst/extdata/small/input_files" "$dir/$1/"
  echo "$dir/$1"
}
# Job ids of a submit.sh line "chains: job array A (...); summary: job S, ...".
submit() {
  "$src/examples/slurm/submit.sh" "$@" |
    sed -n 's/^chains: job array \([0-9]*\) .*summary: job \([0-9]*\),.*/\1 \2/p'
}
# Waits (at most 3 minutes) until none of the jobs is queued or running.
wait_jobs() {
  local _
  for _ in $(seq 1 180); do
    [ -z "$(squeue -h -j "$(echo "$*" | tr ' ' ,)" 2>/dev/null)" ] && return 0
    sleep 1
  done
  scancel "$@"
  return 1
}

good=$(start_dir good)
read -r array summary < <(submit 2 "$good" 2 1)
[ -n "${summary:-}" ] || { echo "FAILED: submit.sh did not queue two jobs" >&2; exit 1; }
wait_jobs "$array" "$summary" || fail "the jobs did not end within 3 minutes"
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

# Inputs that break once queued (submit.sh checks them first): a case file
# removed after submission fails the tasks, at their own check or in the run.
bad=$(start_dir bad)
read -r array summary < <(submit 2 "$bad" 2)
rm "$bad/input_files/var_inc_2015"
wait_jobs "$array" "$summary" || fail "the failing jobs did not end within 3 minutes"
[ -e "$bad/chains/summary.csv" ] && fail "the summary ran after failed chains"
grep -q -E "chain 1 failed|have problems \(above\)" "$bad/chains/slurm-${array}_1.out" ||
  fail "task 1's log does not say it failed"

# A chain stopped by the batch signal in its run and requeued: the second
# segment resumes it, and the chain ends as the same seed run without a stop.
# Stopped once it has 2 iterations done, it has 14 more to go (3 s or so),
# so that the stop comes in the middle; "midway" matches 2..15.
nsim=16 midway='\([2-9]\|1[0-5]\)'
stopped=$(start_dir stopped)
straight=$(start_dir straight)
"$src/scripts/run-chains.sh" --progress 0 --chain 1 1 "$straight" "$nsim" > "$dir/straight.out" 2>&1 &
straight_run=$!
read -r array summary < <(submit 1 "$stopped" "$nsim" 1)
[ -n "${summary:-}" ] || { echo "FAILED: submit.sh did not queue the chain to stop" >&2; exit 1; }
task="${array}_1"
chain="$stopped/chains/chain_1"
done_at_least() { [ "$(awk '$1 == "iterations_done" { print $2 }' "$chain/output_files/checkpoint" 2> /dev/null)" -ge "$1" ] 2> /dev/null; }
task_state() { [ "$(squeue -h -j "$task" -o %T 2> /dev/null)" = "$1" ]; }
if wait_for 120 done_at_least 2; then
  scancel --batch --signal=USR1 "$task" || fail "scancel --batch --signal=USR1 $task failed"
  # Requeued, the task waits (Slurm holds a requeued job back for a while):
  # let it start soon. Not within the second of the requeue: the node revokes
  # the old job's credential, and refuses a new one issued in the same second
  # (times in whole seconds), failing the task ("Job credential revoked").
  if wait_for 60 task_state PENDING; then
    sleep 2
    scontrol update JobId="$task" StartTime=now || fail "scontrol update JobId=$task StartTime=now failed"
  else
    fail "task $task was not requeued within 60 s (state $(squeue -h -j "$task" -o %T))"
  fi
else
  fail "the chain to stop did not reach iteration 2 within 120 s"
fi
wait_jobs "$array" "$summary" || fail "the stopped chain and its summary did not end within 3 minutes"
wait "$straight_run" || fail "the uninterrupted chain failed ($(tail -n 3 "$dir/straight.out"))"
scontrol show job "$task" 2> /dev/null | grep -q 'JobState=COMPLETED ' ||
  fail "task $task did not complete: $(scontrol show job "$task" 2> /dev/null | grep -o 'JobState=[A-Z_]*')"
scontrol show job "$task" 2> /dev/null | grep -q 'Restarts=1 ' || fail "task $task was not restarted once"
log="$stopped/chains/slurm-${task}.out"
for line in "segment 1, .*chain 1, no checkpoint yet" "stopping chain 1 (segment 1)" "requeueing $task" \
  "segment 2, .*chain 1, $midway of $nsim iterations done"; do
  grep -q "chains.sbatch: .*$line" "$log" 2> /dev/null || fail "the Slurm log of $task has no line '$line'"
done
# The trace and every result file, byte for byte (the checkpoint and progress
# carry times; the lock is empty).
ours="$chain/output_files" theirs="$straight/chains/chain_1/output_files"
ls "$ours" | grep -v -x -e checkpoint -e progress -e lock > "$dir/stopped.files"
ls "$theirs" | grep -v -x -e checkpoint -e progress -e lock > "$dir/straight.files"
cmp -s "$dir/stopped.files" "$dir/straight.files" ||
  fail "the stopped chain's files differ from the uninterrupted one's: $(diff "$dir/stopped.files" "$dir/straight.files" | tr '\n' ' ')"
while read -r f; do
  cmp -s "$ours/$f" "$theirs/$f" || fail "$f of the stopped chain differs from the uninterrupted chain's"
done < "$dir/straight.files"
[ "$(wc -l < "$ours/mcmcprogress")" -eq "$nsim" ] || fail "the stopped chain's trace has not $nsim lines"
# Standard output (the lines of the chain's own report; the log also holds
# standard error, with its timing lines): the first segment printed the start
# of the uninterrupted run, the second the option echo and then its end, and
# the two leave nothing out.
report() { grep -E '^(seed=|evaluating |candidate |current )' "$1"; }
report "$straight/chains/chain_1/msirfit.log" > "$dir/straight.report"
report "$chain/msirfit.log" > "$dir/stopped.report"
second=$(grep -n '^seed=' "$dir/stopped.report" | sed -n '2s/:.*//p')
if [ -z "$second" ]; then
  fail "the stopped chain's log does not hold two runs"
else
  total=$(wc -l < "$dir/straight.report")
  before=$((second - 1)) after=$(($(wc -l < "$dir/stopped.report") - second))
  head -n "$before" "$dir/stopped.report" | cmp -s - <(head -n "$before" "$dir/straight.report") ||
    fail "the first segment's output is not the start of the uninterrupted run's"
  sed -n "${second}p" "$dir/stopped.report" | cmp -s - <(head -n 1 "$dir/straight.report") ||
    fail "the second segment does not begin with the option echo"
  tail -n "$after" "$dir/stopped.report" | cmp -s - <(tail -n "$after" "$dir/straight.report") ||
    fail "the second segment's output is not the end of the uninterrupted run's"
  # It resumed: its first iteration is one the checkpoint did not yet count.
  sed -n "$((second + 1))p" "$dir/stopped.report" | grep -q "^evaluating isim=$midway\$" ||
    fail "the second segment does not resume the chain: it starts with $(sed -n "$((second + 1))p" "$dir/stopped.report")"
  [ $((before + after)) -ge "$total" ] ||
    fail "the two segments' output leaves out lines of the uninterrupted run's ($before + $after < $total)"
fi
[ -s "$stopped/chains/summary.csv" ] || fail "the summary job did not run after the requeued chain"

[ "$failed" -eq 0 ] && echo ok
exit "$failed"
