#!/bin/sh
# Holds two builds of the program to the same bytes: runs each on the bundled
# example under a set of command lines and parameter files, and compares
# standard output, standard error (the processor-time lines aside) and every
# file of output_files. Prints one line per case and exits 1 on a difference.
#
# Usage: bench/same-outputs.sh BASELINE_PROGRAM CANDIDATE_PROGRAM [NSIM]
#   NSIM: iterations of each chain (default 3); the resume case kills a chain
#   of 2 * NSIM + 4 iterations after NSIM and resumes it.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$1
candidate=$2
nsim=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

. "$root/bench/example-start.sh"

# A t proposal file near the example's start (SAMPLER independence), wide
# enough that its chains take some candidates and refuse others.
t_proposal='df	5
parameter	log(BETA)	log(ALPHA)	log(OVERDISP)	logit(UNDERREP)
location	0.178	-5.298	1.609	-0.847
log(BETA)	6e-05	0	0	0
log(ALPHA)	0	0.04	0	0
log(OVERDISP)	0	0	0.01	0
logit(UNDERREP)	0	0	0	0.009
'

# start DIR [KEY VALUE]...: the example with NSIM and the given keys, and
# the t proposal file as DIR/t.
start() {
  dir=$1
  shift
  example_start "$dir" "$nsim"
  printf '%b' "$t_proposal" > "$dir/t"
  while [ "$#" -ge 2 ]; do
    printf '%s\t%s\n' "$1" "$2" >> "$dir/input_files/parameters"
    shift 2
  done
}

# run PROGRAM DIR ARGS...: one chain, its streams beside the directory.
run() {
  program=$1
  dir=$2
  shift 2
  "$program" -e "$dir" "$@" > "$dir.out" 2> "$dir.err" || echo "exit $?" >> "$dir.out"
  grep -v '^Time elapsed: ' "$dir.err" > "$dir.err.kept" || true
}

keep() {  # name: the run just made, kept under its name
  mv "$work/run" "$work/$1"
  for stream in out err err.kept; do mv "$work/run.$stream" "$work/$1.$stream"; done
}

same() {  # name: compares the two runs of a case
  a=$work/base-$1
  b=$work/cand-$1
  # The progress line and the checkpoint carry the wall-clock time spent.
  for f in "$a" "$b"; do
    grep -v '^elapsed_seconds' "$f/output_files/checkpoint" > "$f.checkpoint" 2> /dev/null || true
  done
  if cmp -s "$a.out" "$b.out" && cmp -s "$a.err.kept" "$b.err.kept" &&
    cmp -s "$a.checkpoint" "$b.checkpoint" &&
    { [ ! -e "$a/output_files" ] && [ ! -e "$b/output_files" ] ||
      diff -r -x progress -x checkpoint "$a/output_files" "$b/output_files" > /dev/null 2>&1; }; then
    echo "same      $1"
  else
    echo "DIFFERENT $1"
    status=1
  fi
}

# case_ NAME ENV ARGS [KEY VALUE]...: the two programs on the same start
# directory, ENV (a VAR=value, or empty) in their environment.
case_() {
  name=$1
  env=$2
  args=$3
  shift 3
  for side in base cand; do
    # Both run in the same directory: its name is in what they print.
    rm -rf "$work/run"
    start "$work/run" "$@"
    program=$baseline
    [ "$side" = cand ] && program=$candidate
    # shellcheck disable=SC2086
    (if [ -n "$env" ]; then export $env; fi; run "$program" "$work/run" $args)
    keep "$side-$name"
  done
  same "$name"
}

cases() {
  case_ seed0 "" "-s 0"
  case_ seed7 "" "-s 7"
  case_ fitinc0 "" "-s 7 -fitinc 0"
  case_ dirichlet "" "-s 3 -fitinc 0" DISTRIBUTION_LIKELIHOOD dirichlet-multinomial
  case_ ranlux "GSL_RNG_TYPE=ranlux" "-s 7"
  case_ j2 "" "-s 7 -j 2"
  case_ j4 "" "-s 7 -j 4"
  case_ j8 "" "-s 7 -j 8"
  case_ exact_adapt "" "-s 5" EXACT_METROPOLIS 1 ADAPT_ITERATIONS 2
  case_ forgetting_log "" "-s 5" EXACT_METROPOLIS 1 ADAPT_ITERATIONS 2 ADAPTATION forgetting \
    PROPOSAL_SCALE log
  case_ independence "" "-s 5" EXACT_METROPOLIS 1 SAMPLER independence PROPOSAL_FILE t
  case_ independence_j4 "" "-s 5 -j 4" EXACT_METROPOLIS 1 SAMPLER independence PROPOSAL_FILE t
  case_ accepted "" "-s 9" RUN_FILES accepted
  case_ bad_start "" "-s 1" OVERDISPSTART 0
  case_ failed_run "" "-s 1" FIRST_YEAR_POPULATION 1e12
  case_ failed_run_j3 "" "-s 1 -j 3" FIRST_YEAR_POPULATION 1e12
}

cases

# A chain killed part way and resumed ends where the unbroken one does; the
# kill falls at a different iteration in each, so only the files at the end
# are compared.
long=$((2 * nsim + 4))
for side in base cand; do
  program=$baseline
  [ "$side" = cand ] && program=$candidate
  rm -rf "$work/run"
  start "$work/run"
  sed -i "s/^NSIM\t.*/NSIM\t$long/" "$work/run/input_files/parameters"
  "$program" -e "$work/run" -s 4 > /dev/null 2>&1 &
  pid=$!
  trace=$work/run/output_files/mcmcprogress
  until [ -f "$trace" ] && [ "$(wc -l < "$trace")" -ge "$nsim" ]; do sleep 0.2; done
  kill -KILL "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  run "$program" "$work/run" -s 4 -resume 1
  keep "$side-resume"
done
a=$work/base-resume/output_files
b=$work/cand-resume/output_files
if cmp -s "$a/mcmcprogress" "$b/mcmcprogress" && cmp -s "$a/sigmas" "$b/sigmas" &&
  [ "$(wc -l < "$a/mcmcprogress")" -eq "$long" ]; then
  echo "same      resume (trace and sigmas)"
else
  echo "DIFFERENT resume"
  status=1
fi
exit $status
