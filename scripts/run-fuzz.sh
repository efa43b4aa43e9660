#!/bin/sh
# Builds the libFuzzer targets in build-fuzz (clang) and runs each one for
# SECONDS seconds (default 30) on a scratch copy of its seed corpus, so that
# fuzz/corpus does not grow. Prints one line per target; fails when any target
# finds a crash, a timeout or an out-of-memory input, whose path it prints
# (kept under build-fuzz/findings/<target>/).
# Usage: scripts/run-fuzz.sh [SECONDS]
set -eu

seconds=${1:-30}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
targets="fuzz_get_line fuzz_read_param fuzz_read_demo_data fuzz_read_epi_data fuzz_parser"

# The targets write their input files on every run: a memory file system
# makes them several times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
tmp=$(mktemp -d "$base/msirfit-fuzz.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

jobs=$(nproc 2>/dev/null || echo 2)
if ! { cmake -S "$root" -B "$build" -DMSIRFIT_FUZZ=ON -DMSIRFIT_BUILD_TESTS=OFF \
         -DMSIRFIT_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang &&
       cmake --build "$build" --target fuzz_targets -j "$jobs"; } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  echo "run-fuzz: build failed" >&2
  exit 1
fi

failed=0
for target in $targets; do
  corpus="$tmp/corpus/$target"
  scratch="$tmp/scratch/$target"  # the target's own files, outside the corpus
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$scratch"
  rm -rf "$findings" && mkdir -p "$findings"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  log="$tmp/$target.log"
  status=0
  TMPDIR="$scratch" "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
  summary=$(sed -n 's/^#\([0-9]*\).*DONE *cov: \([0-9]*\).*corp: \([0-9]*\).*/\1 runs, coverage \2, corpus \3/p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$target: ok, ${summary:-no summary} in ${seconds} s"
    rm -rf "$findings"
  else
    failed=1
    cp "$log" "$findings/log"
    echo "$target: FAILED (exit status $status); log $findings/log"
    for input in "$findings"/crash-* "$findings"/timeout-* "$findings"/oom-* "$findings"/leak-*; do
      [ -e "$input" ] && echo "  input: $input"
    done
    grep -E '^(SUMMARY|==[0-9]+==ERROR)|runtime error' "$log" | head -n 5 | sed 's/^/  /'
  fi
done
exit "$failed"
