#!/bin/sh
# Wall seconds the R package's build and check (scripts/check-r-package.sh:
# R CMD build, R CMD check --no-manual with its examples and testthat tests
# through the program) add to the test suite, over REPEATS runs, with the
# load of the machine before each.
# Usage: bench/r-package-check.sh [REPEATS]   (default 1; build the program first)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
repeats=${1:-1}
for i in $(seq 1 "$repeats"); do
  load=$(cut -d' ' -f1 /proc/loadavg)
  start=$(date +%s.%N)
  "$root/scripts/check-r-package.sh" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v l="$load" -v c="$(nproc)" \
    'BEGIN { printf "r package check: %.1f s wall (load %s on %d cores before)\n", e - s, l, c }'
done
