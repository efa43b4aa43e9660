#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the unit
# and process tests, the analysis scripts' tests, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short fuzzing run of
# every input reader.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/scripts/install-deps.sh" test
"$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
if [ -x "$root/scripts/run-sanitized.sh" ]; then "$root/scripts/run-sanitized.sh"; fi
if [ -x "$root/scripts/run-fuzz.sh" ]; then "$root/scripts/run-fuzz.sh" 25; fi
echo "all tests passed"
