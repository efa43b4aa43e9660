#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the unit,
# process and analysis tests; the unit tests and a short fit built with
# AddressSanitizer and UndefinedBehaviorSanitizer; and a short fuzzing run of
# every input reader.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
"$root/scripts/run-sanitized.sh"
"$root/scripts/run-fuzz.sh" 25
echo "all tests passed"
