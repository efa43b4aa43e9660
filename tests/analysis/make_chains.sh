#!/bin/sh
# Makes the real traces the analysis tests read: two chains of 4 iterations,
# seeds 1 and 2, on the R package's small start directory (the calendar
# 1990..2015, fitted 2011..2015, 90 ages), each in its own start directory
# WORK/chain_k whose input_files is a link to WORK/shared/input_files.
# Usage: make_chains.sh MSIRFIT SOURCE_DIR WORK
set -eu
bin=$1 src=$2 work=$3
rm -rf "$work/shared" "$work/chain_1" "$work/chain_2"
mkdir -p "$work/shared"
cp -r "$src/r/inst/extdata/small/input_files" "$work/shared/"
sed -i 's/^NSIM[[:space:]].*/NSIM\t4/' "$work/shared/input_files/parameters"
grep -q '^NSIM	4$' "$work/shared/input_files/parameters"
pids=""
for k in 1 2; do
  mkdir "$work/chain_$k"
  ln -s ../shared/input_files "$work/chain_$k/input_files"
  "$bin" -s "$k" -e "$work/chain_$k" > "$work/chain_$k/log" 2>&1 &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
if [ "$status" -ne 0 ]; then
  tail -n 5 "$work"/chain_*/log >&2
  exit 1
fi
for k in 1 2; do
  lines=$(wc -l < "$work/chain_$k/output_files/mcmcprogress")
  [ "$lines" -eq 4 ] || { echo "chain $k has $lines trace lines, expected 4" >&2; exit 1; }
done
