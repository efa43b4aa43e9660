#!/bin/sh
# Builds the libFuzzer targets in build-fuzz (clang) and runs each one for
# SECONDS seconds (default 30) on a scratch copy of its seed corpus, so that
# fuzz/corpus does not grow. As many targets run at once as there are cores
# (MSIRFIT_FUZZ_JOBS to choose). Prints one line per target; fails when any
# target finds a crash, a timeout or an out-of-memory input, whose path it
# prints (kept under build-fuzz/findings/<target>/), and on any compiler
# warning in its build.
# Usage: scripts/run-fuzz.sh [SECONDS]
set -eu

seconds=${1:-30}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
targets="fuzz_get_line fuzz_read_param fuzz_read_demo_data fuzz_read_epi_data fuzz_parser"
jobs=${MSIRFIT_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The targets write their input files on every run: a memory file system
# makes them several times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
tmp=$(mktemp -d "$base/msirfit-fuzz.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

if ! { cmake -S "$root" -B "$build" -DMSIRFIT_FUZZ=ON -DMSIRFIT_BUILD_TESTS=OFF \
         -DMSIRFIT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_COMPILE_WARNING_AS_ERROR=ON &&
       cmake --build "$build" --target fuzz_targets -j "$jobs"; } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  echo "run-fuzz: build failed" >&2
  exit 1
fi

# Runs one target; its report goes to $tmp/<target>.report, and the file
# $tmp/<target>.failed exists when it found something.
fuzz_one() {
  target=$1
  corpus="$tmp/corpus/$target"
  scratch="$tmp/scratch/$target"  # the target's own files, outside the corpus
  findings="$build/findings/$target"
  log="$tmp/$target.log"
  report="$tmp/$target.report"
  mkdir -p "$corpus" "$scratch"
  rm -rf "$findings" && mkdir -p "$findings"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  status=0
  TMPDIR="$scratch" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
  summary=$(sed -n 's/^#\([0-9]*\).*DONE *cov: \([0-9]*\).*corp: \([0-9]*\).*/\1 runs, coverage \2, corpus \3/p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ok, ${summary:-no summary} in $seconds s" >"$report"
    rm -rf "$findings"
    return
  fi
  : >"$tmp/$target.failed"
  cp "$log" "$findings/log"
  {
    echo "$target: FAILED (exit status $status); log $findings/log"
    for input in "$findings"/crash-* "$findings"/timeout-* "$findings"/oom-* "$findings"/leak-*; do
      if [ -e "$input" ]; then echo "  input: $input"; fi
    done
    grep -E '^(SUMMARY|==[0-9]+==ERROR)|runtime error' "$log" | head -n 5 | sed 's/^/  /'
  } >"$report"
}

running=0
for target in $targets; do
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

failed=0
for target in $targets; do
  if [ -e "$tmp/$target.report" ]; then
    cat "$tmp/$target.report"
  else
    echo "$target: FAILED (did not run)"
    failed=1
  fi
  if [ -e "$tmp/$target.failed" ]; then failed=1; fi
done
exit "$failed"
