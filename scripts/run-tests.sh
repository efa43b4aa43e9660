#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the unit,
# process and analysis tests; the R package's check and tests; the unit
# tests and a short fit built with AddressSanitizer and
# UndefinedBehaviorSanitizer; and a short fuzzing run of every input reader.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# Each stage's wall time, so that the suite's time can be read off its log.
t0=$(date +%s)
stage() { t=$(date +%s); echo "run-tests: $1 took $((t - t0)) s"; t0=$t; }
"$root/scripts/install-deps.sh" test
stage "install-deps.sh test"
"$root/scripts/build.sh"
stage "the build"
# install-deps.sh has generated a comma-decimal locale: its test must run.
(cd "$root/build" && MSIRFIT_REQUIRE_COMMA_LOCALE=1 ctest --output-on-failure -j "$jobs")
stage "ctest"
# The R package, through the program just built, beside the sanitized build
# and tests: its check keeps about one core busy, and they leave about one
# idle. It runs in a session of its own, so that an interrupt ends all of it.
rlog=$(mktemp "${TMPDIR:-/tmp}/msirfit-rcheck.XXXXXX")
setsid -w "$root/scripts/check-r-package.sh" > "$rlog" 2>&1 &
rcheck=$!
trap '[ -z "$rcheck" ] || kill -TERM -"$rcheck" 2> /dev/null || :; rm -f "$rlog"' EXIT
trap 'exit 130' INT TERM
sanitized=0
"$root/scripts/run-sanitized.sh" || sanitized=$?
stage "the sanitized stage (the R check beside it)"
r_package=0
wait "$rcheck" || r_package=$?
rcheck=
cat "$rlog"
stage "the R check after it"
[ "$sanitized" -eq 0 ] && [ "$r_package" -eq 0 ] || exit 1
# All five fuzz targets at once, 15 seconds each: a smoke run (scripts/run-fuzz.sh
# with a longer time is the real search).
MSIRFIT_FUZZ_JOBS=5 "$root/scripts/run-fuzz.sh" 15
stage "the fuzz run"
echo "all tests passed"
