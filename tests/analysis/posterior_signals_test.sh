#!/bin/bash
# scripts/posterior.sh stopped by a signal, on the small example the R
# package bundles (a run takes a third of the example's), its warm-up
# chains each with workers of their own (-j 2): Ctrl-C (SIGINT to the whole
# process group), kill (SIGTERM), a closed terminal (SIGHUP), a closed pipe
# (| head), each once the chains have made an iteration more; and kill -9,
# which no trap sees (the chains end with their parent). Every time, no
# chain or worker runs on; but for kill -9, the exit status is 128 + the
# signal and the message names the command that continues. Then the same
# command finishes the run from where the signals left it. All of it as a
# --quick trial (with its phases given), whose verdict must say so. Skips
# (77) without R.
# Usage: posterior_signals_test.sh MSIRFIT SOURCE_DIR WORK_DIR
set -u
# Job control: each command started in the background below leads a process
# group of its own, and gets SIGINT as a command started from a terminal
# does (without it, it would ignore it).
set -m
msirfit=$1 src=$2 work=$3/posterior_signals
command -v Rscript > /dev/null 2>&1 || { echo "Rscript not found: skipping"; exit 77; }
# Installed is enough here (loading it would cost a second): the scripts load it.
Rscript -e 'quit(status = !nzchar(system.file(package = "posterior")))' || exit 77
rm -rf "$work" && mkdir -p "$work" && cp -r "$src/r/inst/extdata/small" "$work/start" || exit 1
export MSIRFIT=$msirfit
script=$src/scripts/posterior.sh
warmup=16
options=(--sampler random-walk --quick --chains 2 --cores 4 --rhat 100 --ess 1 --max-hours 0.1 --seed 5 --warmup "$warmup" --tuning 6 --block 6 --progress 1)
out=$work/start/posterior-quick
fail() { echo "FAIL: $*"; cat "$work/log" 2> /dev/null; exit 1; }
lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
# Processes working in a start directory: the chains and their workers (an
# ended one whose parent has not reaped it yet has no working directory).
# One find for all of them: a readlink per process takes seconds on a busy
# machine, in which the chains run past the iterations a row waits for.
left_running() { # START_DIR
  find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$1/*" 2> /dev/null | cut -d/ -f3
}
# None within a second: a chain and its workers end as soon as they are told.
none_left() { # WHAT START_DIR
  local waited=0
  while [ -n "$(left_running "$2")" ]; do
    [ "$waited" -lt 10 ] || { ps -o pid,ppid,cmd -p "$(left_running "$2" | paste -sd,)"; fail "$1: processes left running"; }
    sleep 0.1; waited=$((waited + 1))
  done
}
# Waits for the first warm-up chain to have N trace lines (or all of its
# lines: a row that finds the warm-up done stops a chain of the next phase).
until_lines() { # N PID
  local waited=0 n=$1
  [ "$n" -le "$warmup" ] || n=$warmup
  until [ "$(lines "$out/warmup/chain_1/output_files/mcmcprogress")" -ge "$n" ]; do
    kill -0 "$2" 2> /dev/null || fail "the command ended before its warm-up"
    [ "$waited" -lt 1200 ] || { kill -KILL "$2"; fail "no warm-up after 120 s"; }
    sleep 0.1; waited=$((waited + 1))
  done
}
expected_command="  $script ${options[*]} $work/start"

# kill -9, which no trap sees: the chains end with their parent, at once.
# Their climb is long here (another start directory, as the settings
# differ), so that chains that ran on would still be running a second later.
cp -r "$src/r/inst/extdata/small" "$work/long"
"$script" "${options[@]}" --warmup 1000 --max-hours 1 "$work/long" > "$work/log" 2>&1 &
pid=$!
until [ "$(lines "$work/long/posterior-quick/warmup/chain_1/output_files/mcmcprogress")" -ge 1 ]; do
  kill -0 "$pid" 2> /dev/null || fail "the command ended before its warm-up"
  sleep 0.1
done
kill -KILL "$pid"
wait "$pid" 2> /dev/null
none_left "kill -9 of the script" "$work/long"

# Each row: the signal, whom it goes to (the group or the script) and the
# exit status expected.
while read -r signal whom expected; do
  lines_before=$(lines "$out/warmup/chain_1/output_files/mcmcprogress")
  "$script" "${options[@]}" "$work/start" > "$work/log" 2>&1 &
  pid=$!
  until_lines $((lines_before + 1)) "$pid"
  # On a loaded machine the warm-up may end before the signal: then it goes
  # to the chains of the next phase, once they run.
  waited=0
  until [ -n "$(left_running "$work/start")" ]; do
    kill -0 "$pid" 2> /dev/null || fail "$signal: the command ended before a chain was seen running"
    [ "$waited" -lt 1200 ] || { kill -KILL "$pid"; fail "$signal: no chain seen running in 120 s"; }
    sleep 0.1; waited=$((waited + 1))
  done
  if [ "$whom" = group ]; then kill -"$signal" -- -"$pid"; else kill -"$signal" "$pid"; fi
  wait "$pid"; status=$?
  [ "$status" -eq "$expected" ] || fail "SIG$signal to the $whom: exit status $status"
  none_left "SIG$signal to the $whom" "$work/start"
  grep -q "^posterior.sh: stopped by SIG$signal;" "$work/log" && grep -qxF -- "$expected_command" "$work/log" ||
    fail "SIG$signal: the command that continues is not printed"
done <<'CASES'
INT group 130
TERM script 143
HUP script 129
CASES

# A closed pipe: the script's messages go to head, which stops reading.
( "$script" "${options[@]}" "$work/start" 2>&1; echo "$?" > "$work/status" ) | head -n 3 > /dev/null
[ "$(cat "$work/status")" -eq 141 ] || fail "| head: exit status $(cat "$work/status")"
none_left "| head" "$work/start"

# The same command finishes the run: the warm-up chains go on from where
# they were stopped.
"$script" "${options[@]}" "$work/start" > "$work/log" 2>&1; status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "the run after the signals: exit status $status"
grep -q 'resumed at iteration' "$out/warmup/chain_1/msirfit.log" || fail "warm-up chain 1 was not resumed"
[ "$(lines "$out/warmup/chain_1/output_files/mcmcprogress")" -eq "$warmup" ] || fail "warm-up chain 1's length"
# A --quick trial (its phases given here) says so in its verdict.
grep -q '; a --quick trial: its phases are too short for inference, run without --quick for a posterior$' \
  "$out/verdict" || fail "the verdict of a --quick trial does not say it is one: $(cat "$out/verdict")"
[ ! -e "$work/start/posterior" ] || fail "a --quick trial wrote START_DIR/posterior"
echo "stopped by INT, TERM, HUP, KILL and a closed pipe, none left running; then $(cut -d: -f1 "$out/verdict")"
