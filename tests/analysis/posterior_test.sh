#!/bin/sh
# One run of scripts/posterior.sh on the example, short: 2 chains of a
# 30-iteration warm-up and a 20-iteration block, thresholds that any moving
# chains meet, and a budget that ends it after the first block when they do
# not. It must leave the whole result layout and a verdict that agrees with
# its exit status; run again, it changes no chain. Skips (77) without R.
# Usage: posterior_test.sh MSIRFIT SOURCE_DIR WORK_DIR
set -u
msirfit=$1 src=$2 work=$3/posterior
command -v Rscript > /dev/null 2>&1 || { echo "Rscript not found: skipping"; exit 77; }
Rscript -e 'quit(status = !requireNamespace("posterior", quietly = TRUE))' || exit 77
rm -rf "$work" && mkdir -p "$work" && cp -r "$src/examples/france" "$work/start" || exit 1
run() {
  MSIRFIT=$msirfit MSIRFIT_POSTERIOR_WARMUP=30 MSIRFIT_POSTERIOR_BLOCK=20 \
    MSIRFIT_POSTERIOR_PROGRESS=5 "$src/scripts/posterior.sh" --chains 2 --cores 2 \
    --rhat 100 --ess 1 --max-hours 0.0001 --seed 3 "$work/start"
}
run 2> "$work/log"; status=$?
fail() { echo "FAIL: $*"; cat "$work/log"; exit 1; }
out=$work/start/posterior
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "exit status $status"
for f in verdict draws.csv summary.csv proposal chains/chain_1/output_files/mcmcprogress \
         chains/chain_2/output_files/mcmcprogress warmup/chain_1/output_files/proposal; do
  [ -s "$out/$f" ] || fail "no $f"
done
head -1 "$out/draws.csv" | grep -qx 'chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood' ||
  fail "draws.csv header"
head -2 "$out/proposal" | tail -1 | grep -q 'log(BETA)' || fail "the proposal is not on the log scale"
case "$status:$(cut -c1-13 "$out/verdict")" in
  0:converged*|3:"not converged") ;;
  *) fail "exit status $status with the verdict $(cat "$out/verdict")" ;;
esac
# The sampling chains were cut after the warm-up's share: 20 iterations, 18 kept each.
[ "$(wc -l < "$out/chains/chain_1/output_files/mcmcprogress")" -eq 20 ] || fail "chain length"
# Run again: the warm-up is done and the chains are not started afresh.
before=$(cat "$out"/warmup/chain_*/output_files/mcmcprogress | cksum)
head20=$(head -20 "$out/chains/chain_1/output_files/mcmcprogress" | cksum)
run 2>> "$work/log"
[ "$(cat "$out"/warmup/chain_*/output_files/mcmcprogress | cksum)" = "$before" ] || fail "warm-up rerun"
[ "$(head -20 "$out/chains/chain_1/output_files/mcmcprogress" | cksum)" = "$head20" ] || fail "sampling restarted"
echo "posterior.sh: exit $status, $(cat "$out/verdict")"
