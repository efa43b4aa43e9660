#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the R
# package's check and tests; the unit, process and analysis tests; the unit
# tests and a short fit built with AddressSanitizer and
# UndefinedBehaviorSanitizer; and a short fuzzing run of every input reader.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh"
# The R package, through the program just built.
"$root/scripts/check-r-package.sh"
# install-deps.sh has generated a comma-decimal locale: its test must run.
(cd "$root/build" && MSIRFIT_REQUIRE_COMMA_LOCALE=1 ctest --output-on-failure -j "$jobs")
"$root/scripts/run-sanitized.sh"
# All five fuzz targets at once, 15 seconds each: a smoke run (scripts/run-fuzz.sh
# with a longer time is the real search).
MSIRFIT_FUZZ_JOBS=5 "$root/scripts/run-fuzz.sh" 15
echo "all tests passed"
