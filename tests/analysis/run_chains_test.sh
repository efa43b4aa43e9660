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

# start_dir NAME NSIM: a start directory with the example's inputs.
start_dir() {
  mkdir -p "$dir/$1"
  cp -r "$src/examples/france/input_files" "$dir/$1/"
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

# The NSIM of the shared parameters: input_files is one link.
a=$(start_dir shared_nsim 2)
MSIRFIT=$bin "$run" 1 "$a" > "$dir/a.out" 2>&1 ||
  fail "1 chain, shared NSIM: exit status $? ($(tail -n 3 "$dir/a.out"))"
expect_chain "$a" 1 2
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
MSIRFIT=$bin "$run" --resume --progress 1 2 "$d" > "$dir/d2.out" 2>&1 ||
  fail "--resume: exit status $? ($(tail -n 3 "$dir/d2.out"))"
expect_chain "$d" 1 4
expect_chain "$d" 2 4
[ "$(grep -c '^seed=1' "$d/chains/chain_1/msirfit.log")" -eq 2 ] ||
  fail "--resume: chain 1's log does not hold both of its runs"
grep -Eq '^run-chains.sh: slowest chain [12]: [0-4]/4 iterations, ' "$dir/d2.out" ||
  fail "--progress 1: no progress line of the slowest chain in $(cat "$dir/d2.out")"
MSIRFIT=$bin "$run" --resume --progress 0 2 "$d" > "$dir/d3.out" 2>&1 ||
  fail "--resume of finished chains: exit status $?"
expect_chain "$d" 1 4
grep -q 'has finished: 4 of 4' "$d/chains/chain_2/msirfit.log" ||
  fail "--resume of a finished chain: its log does not say it has finished"

# A chain that fails: its inputs lack a case file.
c=$(start_dir broken 2)
rm "$c/input_files/var_inc_2015"
MSIRFIT=$bin "$run" 2 "$c" > "$dir/c.out" 2>&1 && fail "failing chains: exit status 0"
grep -q 'chain 1 failed' "$dir/c.out" && grep -q 'chain 2 failed' "$dir/c.out" ||
  fail "failing chains: not named ($(cat "$dir/c.out"))"

# Usage errors, each with its message.
expect_error() {
  local pattern=$1
  shift
  "$@" > "$dir/err.out" 2>&1 && fail "$*: exit status 0"
  grep -q -- "$pattern" "$dir/err.out" || fail "$*: no '$pattern' in $(cat "$dir/err.out")"
}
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

[ "$failed" -eq 0 ] && echo ok
exit "$failed"
