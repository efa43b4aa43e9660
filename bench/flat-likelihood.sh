#!/bin/sh
# Whether the likelihood of each fit stays flat as a parameter runs off: one
# model run of the bundled example at each of a growing series of values of
# BETA, ALPHA and OVERDISP (the others at the example's start values; BETA
# once more with ALPHA at 50, where the contacts no longer change), for
# the incidence fit and the age-distribution fit (-fitinc 0 with
# DISTRIBUTION_LIKELIHOOD dirichlet-multinomial), printing the natural log
# likelihood of each (from the exact rule's trace) or the run's failure.
#
# Usage: bench/flat-likelihood.sh PROGRAM [CORES]
#   CORES: runs at once (default 4).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cores=${2:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$root/bench/example-start.sh"

BETA_VALUES="0.8 1 1.1947 1.5 2 2.5 3 5 20 100 500 1000 1500 2000 4000"
ALPHA_VALUES="0.005 0.05 0.5 5 50 1e3 1e6 1e100 1e273"
OVERDISP_VALUES="5 50 500 5e3 5e5 5e8 5e12 5e16"

# One start directory per fit, parameter and value, each a run of NSIM 1.
for fit in 1 0; do
  for parameter in BETA ALPHA OVERDISP BETA@ALPHA50; do
    name=${parameter%@*}
    eval "values=\$${name}_VALUES"
    for value in $values; do
      dir=$work/$fit-$parameter-$value
      example_start "$dir" 1
      sed -i "s/^${name}START\t.*/${name}START\t$value/" "$dir/input_files/parameters"
      [ "$name" = "$parameter" ] || sed -i "s/^ALPHASTART\t.*/ALPHASTART\t50/" "$dir/input_files/parameters"
      printf 'EXACT_METROPOLIS\t1\nRUN_FILES\tnone\n' >> "$dir/input_files/parameters"
      [ "$fit" = 1 ] || printf 'DISTRIBUTION_LIKELIHOOD\tdirichlet-multinomial\n' >> "$dir/input_files/parameters"
      echo "$dir $fit"
    done
  done
done > "$work/runs"

# shellcheck disable=SC2016
xargs -P "$cores" -L 1 sh -c '"$0" -s 1 -fitinc "$2" -e "$1" > "$1.out" 2> "$1.err" || true' \
  "$program" < "$work/runs"

printf 'fit\tparameter\tvalue\tlog_likelihood\n'
while read -r dir fit; do
  name=$(basename "$dir")
  parameter=$(echo "$name" | cut -d- -f2)
  value=$(echo "$name" | cut -d- -f3-)
  trace=$dir/output_files/mcmcprogress
  if [ -s "$trace" ]; then
    result=$(awk -F '\t' '{ if ($7 ~ /inf/) print $7; else printf "%.6f", $7 * log(10) }' "$trace")
  else
    result="run failed: $(grep -v '^ *[0-9]*%' "$dir.err" | tail -n 1)"
  fi
  label=incidence
  [ "$fit" = 1 ] || label=distribution
  printf '%s\t%s\t%s\t%s\n' "$label" "$parameter" "$value" "$result"
done < "$work/runs"
