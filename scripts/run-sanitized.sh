#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan (at -O1, as the sanitizers advise, with assertions on; it also
# compiles faster than -O2, and the bit-for-bit tests hold at either; with
# line tables only, -g1, which is what a report's stack needs), runs
# the unit tests there and beside them one short fit of the French example
# (a single sampler iteration). Fails on any test failure, a non-zero
# exit, any sanitizer report or an empty trace, and on any compiler warning
# (its build log is shown only when it fails).
# Usage: scripts/run-sanitized.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
jobs=$(nproc 2>/dev/null || echo 2)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/msirfit-asan.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

if ! { cmake -S "$root" -B "$build" -DMSIRFIT_SANITIZE=ON -DMSIRFIT_BUILD_TESTS=ON -DMSIRFIT_BUILD_BENCH=OFF \
         -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON &&
       cmake --build "$build" -j "$jobs" --target msirfit input_tests model_tests; } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  echo "run-sanitized: build failed" >&2
  exit 1
fi

# The fit runs on one core: it goes beside the unit tests, whose last ones
# leave a core idle.
echo "run-sanitized: unit tests, and beside them a one-iteration fit of examples/france"
run="$tmp/france"
mkdir -p "$run"
cp -R "$root/examples/france/input_files" "$run/"
sed -i 's/^NSIM.*/NSIM\t1/' "$run/input_files/parameters"
"$build/msirfit" -s 1 -e "$run" >"$tmp/fit.out" 2>"$tmp/fit.err" &
fit=$!
trap 'kill "$fit" 2>/dev/null; exit 130' INT TERM

# The lockstep runs of the example and with a large BETA check the stepper's
# bits against GSL's over the whole calendar: under the sanitizers they run
# the same code as the fit beside them, only for longer (47 s of the example
# alone), and are left to the plain build. The short lockstep runs (inputs
# that are not numbers) stay.
tests=0
ctest --test-dir "$build" -j 2 --output-on-failure -L "^(input|model)$" \
  -E "LockstepRun.*/(LargeBeta|Example) " ||
  tests=1
status=0
wait "$fit" || status=$?
failed=0
if [ "$status" -ne 0 ]; then
  echo "run-sanitized: the fit exited with status $status" >&2
  failed=1
fi
if grep -qE 'runtime error|ERROR: (AddressSanitizer|LeakSanitizer)' "$tmp/fit.err"; then
  echo "run-sanitized: sanitizer report from the fit" >&2
  failed=1
fi
if [ ! -s "$run/output_files/mcmcprogress" ]; then
  echo "run-sanitized: the fit left no trace in output_files/mcmcprogress" >&2
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  tail -n 40 "$tmp/fit.err" >&2
fi
if [ "$tests" -ne 0 ]; then
  echo "run-sanitized: unit tests failed" >&2
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "run-sanitized: ok"
