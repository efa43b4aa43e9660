#!/bin/sh
# One run of scripts/posterior.sh on the example, short: 2 chains of a
# 16-iteration climb, a 12-iteration second round and a 12-iteration block,
# thresholds that any moving chains meet, and a budget that ends it after the
# first block when they do not. The run is killed (the whole process group,
# with SIGKILL, as a crash would) once the second round has begun, and the
# same command run again must finish it: the chains that were done or under
# way are continued, not started again. It must leave the whole result layout
# and a verdict that agrees with its exit status; run once more, it changes no
# chain. Skips (77) without R.
# Usage: posterior_test.sh MSIRFIT SOURCE_DIR WORK_DIR
set -u
msirfit=$1 src=$2 work=$3/posterior
command -v Rscript > /dev/null 2>&1 || { echo "Rscript not found: skipping"; exit 77; }
command -v setsid > /dev/null 2>&1 || { echo "setsid not found: skipping"; exit 77; }
Rscript -e 'quit(status = !requireNamespace("posterior", quietly = TRUE))' || exit 77
rm -rf "$work" && mkdir -p "$work" && cp -r "$src/examples/france" "$work/start" || exit 1
export MSIRFIT=$msirfit MSIRFIT_POSTERIOR_WARMUP=16 MSIRFIT_POSTERIOR_TUNE=12 \
  MSIRFIT_POSTERIOR_BLOCK=12 MSIRFIT_POSTERIOR_PROGRESS=1
options="--chains 2 --cores 2 --rhat 100 --ess 1 --max-hours 0.0001 --seed 3"
run() { "$src/scripts/posterior.sh" $options "$work/start"; }
fail() { echo "FAIL: $*"; cat "$work/log"; exit 1; }
out=$work/start/posterior
lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }

# The first run, killed once the second round's first chain has 3 lines.
# setsid: the script leads a process group of its own, killed whole below.
setsid "$src/scripts/posterior.sh" $options "$work/start" 2> "$work/log" &
group=$!
waited=0
until [ "$(lines "$out/tuning/chain_1/output_files/mcmcprogress")" -ge 3 ]; do
  kill -0 "$group" 2> /dev/null || fail "the first run ended before the second round"
  [ "$waited" -lt 300 ] || { kill -KILL -"$group"; fail "no second round after 150 s"; }
  sleep 0.5; waited=$((waited + 1))
done
kill -KILL -"$group"
wait "$group" 2> /dev/null
sleep 1
warm_before=$(cat "$out"/warmup/chain_*/output_files/mcmcprogress | cksum)
tune_head=$(head -3 "$out/tuning/chain_1/output_files/mcmcprogress" | cksum)
[ "$(lines "$out/warmup/chain_1/output_files/mcmcprogress")" -eq 16 ] || fail "the climb was not done when killed"

# The same command again: it finishes what the killed one began.
run 2>> "$work/log"; status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "exit status $status"
for f in verdict draws.csv summary.csv proposal warmup/proposal chains/chain_1/output_files/mcmcprogress \
         chains/chain_2/output_files/mcmcprogress warmup/chain_1/output_files/proposal \
         tuning/chain_2/output_files/proposal; do
  [ -s "$out/$f" ] || fail "no $f"
done
[ "$(cat "$out"/warmup/chain_*/output_files/mcmcprogress | cksum)" = "$warm_before" ] || fail "the climb was run again"
[ "$(head -3 "$out/tuning/chain_1/output_files/mcmcprogress" | cksum)" = "$tune_head" ] ||
  fail "the second round was started again, not continued"
grep -q 'resumed at iteration' "$out/tuning/chain_1/msirfit.log" || fail "the second round's chain 1 was not resumed"
[ "$(lines "$out/tuning/chain_1/output_files/mcmcprogress")" -eq 12 ] || fail "second round length"
head -1 "$out/draws.csv" | grep -qx 'chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood' ||
  fail "draws.csv header"
head -2 "$out/proposal" | tail -1 | grep -q 'log(BETA)' || fail "the proposal is not on the log scale"
case "$status:$(cut -c1-13 "$out/verdict")" in
  0:converged*|3:"not converged") ;;
  *) fail "exit status $status with the verdict $(cat "$out/verdict")" ;;
esac
# The sampling chains: 12 iterations, the first one (a tenth) not kept.
[ "$(lines "$out/chains/chain_1/output_files/mcmcprogress")" -eq 12 ] || fail "chain length"
[ "$(grep -c '^1,' "$out/draws.csv")" -eq 11 ] || fail "draws kept of chain 1"
# Run again: nothing is started afresh.
before=$(cat "$out"/warmup/chain_*/output_files/mcmcprogress "$out"/tuning/chain_*/output_files/mcmcprogress | cksum)
head12=$(cat "$out"/chains/chain_*/output_files/mcmcprogress | cksum)
run 2>> "$work/log"
[ "$(cat "$out"/warmup/chain_*/output_files/mcmcprogress "$out"/tuning/chain_*/output_files/mcmcprogress | cksum)" = "$before" ] ||
  fail "warm-up rerun"
[ "$(cat "$out"/chains/chain_*/output_files/mcmcprogress | cksum)" = "$head12" ] || fail "sampling restarted"
echo "posterior.sh: exit $status, $(cat "$out/verdict")"
