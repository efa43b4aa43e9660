#!/bin/bash
# scripts/run-chains.sh: the layout of the chains, their seeds, the summary,
# and its failures. Reads the chains of make_chains.sh (seeds 1 and 2, NSIM 4)
# to check that chain k runs with seed k.
# Usage: run_chains_test.sh MSIRFIT SOURCE_DIR WORK
set -u
bin=$1 src=$2 work=$3
for tool in Rscript parallel; do
  command -v "$tool" > /dev/null || { echo "$tool not found: skipping" >&2; exit 77; }
done
run="$src/scripts/run-chains.sh"
dir="$work/run_chains"
rm -rf "$dir"
mkdir -p "$dir"
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

# start_dir NAME NSIM: a start directory with the inputs of the fixture's
# chains (the R package's small start directory).
start_dir() {
  mkdir -p "$dir/$1"
  cp -r "$src/r/inst/extdata/small/input_files" "$dir/$1/"
  sed -i "s/^NSIM[[:space:]].*/NSIM\t$2/" "$dir/$1/input_files/parameters"
  echo "$dir/$1"
}

# expect_chain START K LINES: chain K's trace has LINES lines, the first ones
# of the seed-K chain of the fixture.
expect_chain() {
  local trace="$1/chains/chain_$2/output_files/mcmcprogress"
  [ -f "$trace" ] || { fail "$trace missing"; return; }
  [ "$(wc -l < "$trace")" -eq "$3" ] || fail "$trace has $(wc -l < "$trace") lines, expected $3"
  head -n "$3" "$work/chain_$2/output_files/mcmcprogress" | cmp -s - "$trace" ||
    fail "$trace is not the start of the seed-$2 chain"
  [ -s "$1/chains/chain_$2/msirfit.log" ] || fail "chain $2 has no log"
}

# lists_chains CSV N LENGTH: a summary_chains.csv of N chains of LENGTH iterations.
lists_chains() {
  # shellcheck disable=SC2016
  Rscript -e 'a <- commandArgs(TRUE); d <- read.csv(a[1])
              quit(status = !(nrow(d) == a[2] && all(d$length == a[3])))' "$@"
}

# The summary: analysis/summarise.R where its content is checked
# (--summarise-only, NSIM given); in the other runs (PATH=$stub:...) a
# stand-in, as an R start-up with the posterior package costs a second and a
# half a call. The stand-in notes its arguments in $dir/summarised, fails as
# summarise.R does on a trace that is missing or that the burn-in leaves
# nothing of, and writes the two files.
stub=$dir/stub_r
mkdir -p "$stub"
cat > "$stub/Rscript" << STUB
#!/bin/bash
[ "\${1##*/}" = summarise.R ] || exec "$(command -v Rscript)" "\$@"
shift
burnin=0 out=""
while [ \$# -gt 0 ]; do
  case \$1 in --burnin) burnin=\$2; shift 2 ;; --out) out=\$2; shift 2 ;; *) break ;; esac
done
echo "\$burnin \$*" > "$dir/summarised"
for t; do
  [ -f "\$t" ] && [ "\$(wc -l < "\$t")" -gt "\$burnin" ] || { echo "summarise.R: no draws in \$t" >&2; exit 1; }
done
[ -z "\$out" ] || { echo stand-in > "\$out" && echo stand-in > "\${out%.csv}_chains.csv"; }
STUB
chmod +x "$stub/Rscript"
# summarised START N BURNIN: the last summary was of chains 1..N of START,
# in that order, after a burn-in of BURNIN (the stand-in's note is cleared).
summarised() {
  local k want=$3
  for k in $(seq 1 "$2"); do want="$want $1/chains/chain_$k/output_files/mcmcprogress"; done
  [ "$(cat "$dir/summarised" 2> /dev/null)" = "$want" ] ||
    fail "summary of $1: summarise.R was given '$(cat "$dir/summarised" 2> /dev/null)', not '$want'"
  rm -f "$dir/summarised"
}

# The NSIM of the shared parameters: input_files is one link.
a=$(start_dir shared_nsim 2)
MSIRFIT=$bin PATH=$stub:$PATH "$run" 1 "$a" > "$dir/a.out" 2>&1 ||
  fail "1 chain, shared NSIM: exit status $? ($(tail -n 3 "$dir/a.out"))"
expect_chain "$a" 1 2
summarised "$a" 1 0
[ "$(readlink "$a/chains/chain_1/input_files")" = ../../input_files ] ||
  fail "chain_1/input_files is not a link to ../../input_files"

# One chain alone (a task of a job array), then the summary of both: chain 1
# is left as it was.
cp "$a/chains/chain_1/output_files/mcmcprogress" "$dir/chain_1_before"
rm "$a/chains/summary.csv"
MSIRFIT=$bin "$run" --chain 2 2 "$a" > "$dir/a2.out" 2>&1 || fail "--chain 2: exit status $?"
expect_chain "$a" 2 2
cmp -s "$dir/chain_1_before" "$a/chains/chain_1/output_files/mcmcprogress" ||
  fail "--chain 2 touched chain 1"
[ -e "$a/chains/summary.csv" ] && fail "--chain 2 summarised"
"$run" --summarise-only 2 "$a" > "$dir/a3.out" 2>&1 || fail "--summarise-only: exit status $?"
lists_chains "$a/chains/summary_chains.csv" 2 2 ||
  fail "--summarise-only: summary_chains.csv does not list 2 chains of length 2"

# NSIM given: a directory of links but for a copy of parameters.
b=$(start_dir own_nsim 20)
MSIRFIT=$bin "$run" --jobs 2 --burnin 1 2 "$b" 3 > "$dir/b.out" 2>&1 ||
  fail "2 chains, NSIM 3: exit status $? ($(tail -n 3 "$dir/b.out"))"
for k in 1 2; do
  expect_chain "$b" "$k" 3
  inputs="$b/chains/chain_$k/input_files"
  [ -d "$inputs" ] && [ ! -L "$inputs" ] || fail "$inputs is not a directory of its own"
  [ ! -L "$inputs/parameters" ] && grep -q '^NSIM	3$' "$inputs/parameters" ||
    fail "$inputs/parameters is not a copy with NSIM 3"
  cmp -s <(grep -v '^NSIM' "$inputs/parameters") <(grep -v '^NSIM' "$b/input_files/parameters") ||
    fail "$inputs/parameters differs from the shared one beyond NSIM"
  for f in "$b"/input_files/*; do
    name=$(basename "$f")
    [ "$name" = parameters ] && continue
    [ -L "$inputs/$name" ] && [ "$inputs/$name" -ef "$f" ] || fail "$inputs/$name is not a link to $f"
  done
done
grep -q '^NSIM	20$' "$b/input_files/parameters" || fail "the shared parameters were changed"
chains_csv="$b/chains/summary_chains.csv"
[ -s "$b/chains/summary.csv" ] || fail "no summary.csv"
if [ -s "$chains_csv" ]; then
  # After a burn-in of 1, 2 of the 3 iterations of each chain are summarised.
  lists_chains "$chains_csv" 2 2 || fail "$chains_csv does not list 2 chains of length 2"
else
  fail "no summary_chains.csv"
fi

# A chain on two workers is the chain run in turn.
if [ "$(nproc)" -ge 2 ]; then
  w=$(start_dir workers 2)
  MSIRFIT=$bin "$run" --workers 2 --chain 1 1 "$w" > "$dir/w.out" 2>&1 ||
    fail "--workers 2: exit status $? ($(tail -n 3 "$dir/w.out"))"
  expect_chain "$w" 1 2
fi

# A chain killed in its second iteration, resumed with --resume: its trace is
# the seed-1 chain's, the log holds both runs; the slowest chain's progress
# line is printed while the chains run.
d=$(start_dir resumed 4)
mkdir -p "$d/chains"
setsid env MSIRFIT="$bin" "$run" --chain 1 1 "$d" > "$dir/d.out" 2>&1 &
group=$!
checkpoint="$d/chains/chain_1/output_files/checkpoint"
for _ in $(seq 1 1200); do
  grep -q '^iterations_done 1$' "$checkpoint" 2> /dev/null && break
  sleep 0.05
done
kill -KILL -- "-$group"
wait "$group" 2> /dev/null
grep -q '^iterations_done 1$' "$checkpoint" || fail "the chain to resume was not killed in iteration 1"
# Chain 2 starts once the first progress line is out (or after 30 s): chains
# this short would otherwise end before the first report.
waiting="$dir/waiting_msirfit"
cat > "$waiting" << EOF
#!/bin/bash
case "\$*" in
  *-check*) ;;
  *chains/chain_2*) for _ in \$(seq 1 600); do grep -q 'slowest chain' "$dir/d2.out" && break; sleep 0.05; done ;;
esac
exec "$bin" "\$@"
EOF
chmod +x "$waiting"
MSIRFIT=$waiting PATH=$stub:$PATH "$run" --resume --progress 1 2 "$d" > "$dir/d2.out" 2>&1 ||
  fail "--resume: exit status $? ($(tail -n 3 "$dir/d2.out"))"
summarised "$d" 2 0
expect_chain "$d" 1 4
expect_chain "$d" 2 4
[ "$(grep -c '^seed=1' "$d/chains/chain_1/msirfit.log")" -eq 2 ] ||
  fail "--resume: chain 1's log does not hold both of its runs"
grep -Eq '^run-chains.sh: slowest chain [12]: [0-4]/4 iterations, ' "$dir/d2.out" ||
  fail "--progress 1: no progress line of the slowest chain in $(cat "$dir/d2.out")"
MSIRFIT=$bin PATH=$stub:$PATH "$run" --resume --progress 0 2 "$d" > "$dir/d3.out" 2>&1 ||
  fail "--resume of finished chains: exit status $?"
summarised "$d" 2 0
expect_chain "$d" 1 4
grep -q 'has finished: 4 of 4' "$d/chains/chain_2/msirfit.log" ||
  fail "--resume of a finished chain: its log does not say it has finished"
# Stopped by a signal, 3 chains one at a time on 2 workers each: Ctrl-C
# (SIGINT to the process group), kill, a closed terminal (SIGHUP), and kill
# -9, which no trap sees (parallel and the chains end with the script, and no
# chain waiting its turn is started). Nothing runs on; but for kill -9 the
# exit status is 128 + the signal and the message gives the command that
# continues (with --resume), which the next row runs: chain 1 goes on.
s=$(start_dir signals 400)
# Processes of these chains: their command lines name their directories.
# One pgrep for all of them: reading every process's command line in turn
# takes seconds on a busy machine.
ours() {
  pgrep -f -- "$s/chains/"
}
trace=$s/chains/chain_1/output_files/mcmcprogress
while read -r signal whom expected; do
  before=$( [ -f "$trace" ] && wc -l < "$trace" || echo 0)
  # Job control: the command leads a process group, and gets SIGINT as one
  # started from a terminal.
  status=$(set -m
    MSIRFIT=$bin "$run" --resume --jobs 1 --workers 2 --progress 0 3 "$s" > "$dir/s.out" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do
      [ "$( [ -f "$trace" ] && wc -l < "$trace" || echo 0)" -gt "$before" ] && break
      sleep 0.05
    done
    if [ "$whom" = group ]; then kill -"$signal" -- -"$pid"; else kill -"$signal" "$pid"; fi
    wait "$pid" 2> /dev/null
    echo $?)
  [ "$status" -eq "$expected" ] || fail "SIG$signal: exit status $status, expected $expected"
  for _ in $(seq 1 10); do [ -z "$(ours)" ] && break; sleep 0.1; done
  [ -z "$(ours)" ] || { fail "SIG$signal: processes left running: $(ours | tr '\n' ' ')"; kill $(ours); }
  [ ! -e "$s/chains/chain_2/output_files" ] || fail "SIG$signal: chain 2 was started"
  [ "$signal" = KILL ] || grep -qxF "  $run --resume --jobs 1 --workers 2 --progress 0 3 $s" "$dir/s.out" ||
    fail "SIG$signal: no command that continues in $(cat "$dir/s.out")"
done <<'CASES'
INT group 130
TERM script 143
HUP script 129
KILL script 137
CASES
grep -q 'resumed at iteration' "$s/chains/chain_1/msirfit.log" || fail "chain 1 was not resumed after a signal"

# Finished chains resumed with a larger NSIM are extended, to the traces of
# chains run straight to that length.
MSIRFIT=$bin PATH=$stub:$PATH "$run" --resume --progress 0 2 "$d" 6 > "$dir/d4.out" 2>&1 ||
  fail "--resume with NSIM 6: exit status $? ($(tail -n 3 "$dir/d4.out"))"
summarised "$d" 2 0
s=$(start_dir straight 6)
MSIRFIT=$bin PATH=$stub:$PATH "$run" --progress 0 2 "$s" > "$dir/s.out" 2>&1 || fail "straight chains: exit status $?"
summarised "$s" 2 0
for k in 1 2; do
  cmp -s "$d/chains/chain_$k/output_files/mcmcprogress" "$s/chains/chain_$k/output_files/mcmcprogress" ||
    fail "chain $k extended to NSIM 6 is not the chain run straight to 6"
done

# Inputs with a problem (a case file missing, a typo in a key) are refused
# by the program's check before any chain is laid out.
c=$(start_dir broken 2)
rm "$c/input_files/var_inc_2015"
sed -i 's/^SD_BETA/SD_BTEA/' "$c/input_files/parameters"
MSIRFIT=$bin "$run" 2 "$c" > "$dir/c.out" 2>&1 && fail "broken inputs: exit status 0"
grep -q 'var_inc_2015' "$dir/c.out" && grep -q 'SD_BTEA' "$dir/c.out" &&
  grep -q 'have problems (above); nothing was started' "$dir/c.out" ||
  fail "broken inputs: the problems are not named ($(cat "$dir/c.out"))"
[ -e "$c/chains" ] && fail "broken inputs: chains were laid out"

# Chains that fail: a program that passes the check and then ends with status 1.
failing="$dir/failing_msirfit"
printf '#!/bin/sh\n[ "$1" = -check ] && exec "%s" "$@"\nexit 1\n' "$bin" > "$failing"
chmod +x "$failing"
c=$(start_dir failing 2)
MSIRFIT=$failing "$run" 2 "$c" > "$dir/c.out" 2>&1 && fail "failing chains: exit status 0"
grep -q 'chain 1 failed' "$dir/c.out" && grep -q 'chain 2 failed' "$dir/c.out" ||
  fail "failing chains: not named ($(cat "$dir/c.out"))"

# Usage errors, each with its message.
expect_error() {
  local pattern=$1
  shift
  "$@" > "$dir/err.out" 2>&1 && fail "$*: exit status 0"
  grep -q -- "$pattern" "$dir/err.out" || fail "$*: no '$pattern' in $(cat "$dir/err.out")"
}

# Chains that other processes hold or that have finished. A wrapper of the
# program holds chain K back until the file gate_K exists and notes its pid
# in pid_K, so that each case meets the chains in a known state.
gated="$dir/gated_msirfit"
cat > "$gated" << EOF
#!/bin/bash
[ "\$1" = -check ] && exec "$bin" "\$@"
args="\$*"; k=\${args##*chain_}; k=\${k%% *}
echo \$\$ > "$dir/pid_\$k"
while [ ! -e "$dir/gate_\$k" ]; do sleep 0.05; done
exec "$bin" "\$@"
EOF
chmod +x "$gated"
done_at_least() { grep -q "^iterations_done [$2-9]" "$1/output_files/checkpoint" 2> /dev/null; }
wait_until() {
  local _
  for _ in $(seq 1 600); do "$@" && return 0; sleep 0.05; done
  return 1
}
rm -f "$dir"/gate_* "$dir"/pid_*

# held: a second run-chains.sh is refused, naming the first's pid while the
# chain waits its turn and the program's pid once it runs; the first run's
# chain ends intact. (Its progress watcher sleeps 5 s at a time: it must not
# hold the chain after the run has ended.)
h=$(start_dir held 3)
MSIRFIT=$gated PATH=$stub:$PATH "$run" --progress 5 1 "$h" > "$dir/h.out" 2>&1 &
first=$!
wait_until test -e "$dir/pid_1" || fail "held: the first run did not start its chain"
expect_error "chain 1 is in use by run-chains.sh, process $first on " env MSIRFIT="$bin" "$run" --force 1 "$h"
touch "$dir/gate_1"
wait_until done_at_least "$h/chains/chain_1" 1 || fail "held: the chain did not reach iteration 1"
# Stopped while the second run is refused, so that it cannot finish first.
kill -STOP "$(cat "$dir/pid_1")"
expect_error "chain 1 is being run by process $(cat "$dir/pid_1") (it holds" \
  env MSIRFIT="$bin" "$run" --force --chain 1 1 "$h"
kill -CONT "$(cat "$dir/pid_1")"
wait "$first" || fail "held: the first run failed ($(tail -n 3 "$dir/h.out"))"
expect_chain "$h" 1 3
[ "$(grep -c '^seed=1' "$h/chains/chain_1/msirfit.log")" -eq 1 ] || fail "held: the chain's log holds another run"
summarised "$h" 1 0

# finished: kept without --force (a stale file left in it shows it was not
# cleared), replaced with it.
touch "$h/chains/chain_1/output_files/CumInfByAge_99"
expect_error "chain 1 has finished (3 of 3 iterations); --force replaces it" env MSIRFIT="$bin" "$run" 1 "$h"
[ -e "$h/chains/chain_1/output_files/CumInfByAge_99" ] || fail "finished: the chain was touched without --force"
expect_chain "$h" 1 3
MSIRFIT=$bin PATH=$stub:$PATH "$run" --force --progress 0 1 "$h" > "$dir/h2.out" 2>&1 || fail "finished, --force: exit status $?"
summarised "$h" 1 0
[ -e "$h/chains/chain_1/output_files/CumInfByAge_99" ] && fail "finished, --force: the old chain was not cleared"
expect_chain "$h" 1 3

# by hand: chain 1 is killed in its run and resumed by hand, chain 2 is run by
# hand while it waits its turn; both count as done, chain 2 is not run again,
# and the summary runs.
rm -f "$dir"/gate_* "$dir"/pid_*
e=$(start_dir by_hand 3)
MSIRFIT=$gated PATH=$stub:$PATH "$run" --jobs 1 --progress 0 2 "$e" > "$dir/e.out" 2>&1 &
first=$!
wait_until test -e "$dir/pid_1" || fail "by hand: the run did not start chain 1"
"$bin" -s 2 -e "$e/chains/chain_2" >> "$e/chains/chain_2/msirfit.log" 2>&1 || fail "by hand: chain 2 failed"
touch "$dir/gate_1"
wait_until done_at_least "$e/chains/chain_1" 1 || fail "by hand: chain 1 did not reach iteration 1"
kill -KILL "$(cat "$dir/pid_1")"
"$bin" -resume 1 -s 1 -e "$e/chains/chain_1" >> "$e/chains/chain_1/msirfit.log" 2>&1 ||
  fail "by hand: the resume of chain 1 failed"
touch "$dir/gate_2"
wait "$first" || fail "by hand: exit status $? ($(tail -n 3 "$dir/e.out"))"
grep -q "chain 1's run here ended with status .*, but the chain has finished" "$dir/e.out" ||
  fail "by hand: chain 1 is not said to be done ($(cat "$dir/e.out"))"
grep -q 'has finished: 3 of 3' "$e/chains/chain_2/msirfit.log" || fail "by hand: chain 2 was run again"
expect_chain "$e" 1 3
expect_chain "$e" 2 3
summarised "$e" 2 0
expect_error "not built" env MSIRFIT="$dir/nothing" "$run" 1 "$a"
expect_error "positive whole number" env MSIRFIT="$bin" "$run" 0 "$a"
expect_error "NSIM must be" env MSIRFIT="$bin" "$run" 1 "$a" 2x
expect_error "input_files is not a directory" env MSIRFIT="$bin" "$run" 1 "$dir/nowhere"
expect_error "Usage" env MSIRFIT="$bin" "$run" 1
expect_error "one of 1..2" env MSIRFIT="$bin" "$run" --chain 3 2 "$a"
cores=$(nproc)
expect_error "--workers must be" env MSIRFIT="$bin" "$run" --workers 0 1 "$a"
expect_error "more than the $cores cores" env MSIRFIT="$bin" "$run" --workers $((cores + 1)) 1 "$a"
if [ "$cores" -ge 2 ]; then
  expect_error "need $((2 * cores)) cores; $cores are available" \
    env MSIRFIT="$bin" "$run" --jobs 2 --workers "$cores" 2 "$a"
fi

expect_error "--progress must be" env MSIRFIT="$bin" "$run" --progress soon 1 "$a"
# examples/slurm/submit.sh refuses before it needs Slurm.
submit="$src/examples/slurm/submit.sh"
expect_error "number of chains must be" env MSIRFIT="$bin" "$submit" 2x "$a"
expect_error "NSIM must be" env MSIRFIT="$bin" "$submit" 2 "$a" 0
expect_error "burn-in of 3 leaves nothing of chains of 3" env MSIRFIT="$bin" "$submit" 2 "$a" 3 3
expect_error "burn-in of 2 leaves nothing of chains of 2" env MSIRFIT="$bin" "$submit" 2 "$a" "" 2
expect_error "not built" env MSIRFIT="$dir/nothing" "$submit" 2 "$a" 3 1
# The time limit and the lead, and the workers against the partition's CPUs,
# on a fake Slurm: its sinfo tells 4 CPUs per node of the default partition,
# its sbatch must not be reached.
fake="$dir/fake_slurm"
mkdir -p "$fake"
printf '#!/bin/sh\nprintf "debug* 4\\ndebug* 2\\n"\n' > "$fake/sinfo"
printf '#!/bin/sh\necho "sbatch was called" >&2; exit 1\n' > "$fake/sbatch"
chmod +x "$fake/sinfo" "$fake/sbatch"
slurm() { env PATH="$fake:$PATH" MSIRFIT="$bin" "$@"; }
for limit in 5 5:00 14:59 0-0:14; do
  expect_error "not comfortably longer than the lead of 300 s" slurm "$submit" --time "$limit" 2 "$a"
done
expect_error "--time 23:19 is not comfortably longer than the lead of 700 s" \
  slurm "$submit" --lead 700 --time 23:19 2 "$a"
expect_error "SBATCH_TIMELIMIT=10 is not comfortably longer than the lead of 400 s" \
  slurm env SBATCH_TIMELIMIT=10 SBATCH_SIGNAL=B:USR1@400 "$submit" 2 "$a"
expect_error "sbatch was called" slurm "$submit" --time 15 2 "$a"
expect_error "MSIRFIT_WORKERS=5 asks for 5 CPUs per chain, but the nodes of the default partition have at most 4" \
  slurm env MSIRFIT_WORKERS=5 "$submit" 2 "$a"
expect_error "sbatch was called" slurm env MSIRFIT_WORKERS=4 "$submit" 2 "$a"
# Inputs with a problem are refused before anything is queued.
c=$(start_dir broken_queue 2)
sed -i 's/^SD_BETA/SD_BTEA/' "$c/input_files/parameters"
expect_error "have problems (above); nothing was queued" slurm "$submit" --time 15 2 "$c"

[ "$failed" -eq 0 ] && echo ok
exit "$failed"
