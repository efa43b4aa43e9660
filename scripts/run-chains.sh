#!/usr/bin/env bash
# Runs N independent chains of msirfit at once on the local cores with GNU
# parallel, then summarises them (and, with --plots, plots them).
#
# Usage: scripts/run-chains.sh [OPTIONS] N START_DIR [NSIM]
#
#   N          number of chains; chain k (1..N) uses seed k
#   START_DIR  a start directory with input_files/ (as for msirfit -e)
#   NSIM       iterations per chain; default: the NSIM of START_DIR/input_files/parameters
#
# Options:
#   --jobs J          run at most J chains at a time (default: the cores divided by W)
#   --workers W       each chain runs on W cores, as msirfit -j W (default 1: in turn);
#                     with W above 1, J times W may not exceed the cores this process
#                     may use (nproc)
#   --burnin B        iterations dropped from every chain in the summary and plots (default 0)
#   --plots           also run analysis/plots.R into START_DIR/chains/plots
#   --chain K         run chain K alone, in the foreground, without parallel and
#                     without the summary (one task of a batch system's job array)
#   --summarise-only  run nothing: summarise (and plot) chains 1..N already run
#   --resume          continue every chain that has a checkpoint (msirfit
#                     -resume 1, its log appended) instead of starting it
#                     afresh; chains without one start as usual; with NSIM
#                     given, finished or stopped chains are extended to it
#   --progress S      every S seconds while the chains run, print the progress
#                     line of the slowest chain, the one with the most time
#                     left (default 60; 0: never)
#   --force           replace chains that have finished (without it they are
#                     kept and the run is refused)
#
# Chain k runs in START_DIR/chains/chain_k, whose
# input_files is a symbolic link to ../../input_files; when NSIM is given,
# input_files is instead a directory of links to the shared files except
# parameters, a copy with NSIM set. The chain's output is in
# chain_k/output_files and what it prints in chain_k/msirfit.log.
# A chain that exists is replaced (an unfinished one with a note), but never
# one that another process holds: run-chains.sh holds chain_k/run-chains.lock
# (flock; it names its pid and host) while it runs the chain, msirfit holds
# chain_k/output_files/lock; nor one that has finished, unless --force. Such
# refusals are all reported before anything is touched. A chain that has a
# checkpoint when its turn comes (run by hand in the meantime) is resumed,
# never restarted; one that has finished counts as done however it got there.
# The summary goes to START_DIR/chains/summary.csv and summary_chains.csv.
# Before anything starts, msirfit -check 1 reads every input strictly; a
# problem stops the script. Exits non-zero if any chain fails. The program is build/msirfit of this
# repository unless the environment variable MSIRFIT names another.
# Stopped by a signal (Ctrl-C, a closed terminal or pipe, kill), it stops
# its chains, prints the command that continues them (--resume) and exits
# with 128 + the signal (130 for Ctrl-C); killed outright, its chains end
# with it.
set -euo pipefail

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit "${1:-2}"; }
die() { echo "run-chains.sh: $*" >&2; exit 1; }
whole() { [[ "$1" =~ ^[1-9][0-9]*$ ]]; }

invoked=("$0" "$@")
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${MSIRFIT:-$root/build/msirfit}
cores=$(nproc 2>/dev/null || echo 2)
jobs=""
workers=1
burnin=0
plots=0
only=""
summarise_only=0
resume=0
force=0
progress=60
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    --workers) [ $# -ge 2 ] || usage; workers=$2; shift 2 ;;
    --burnin) [ $# -ge 2 ] || usage; burnin=$2; shift 2 ;;
    --plots) plots=1; shift ;;
    --chain) [ $# -ge 2 ] || usage; only=$2; shift 2 ;;
    --summarise-only) summarise_only=1; shift ;;
    --resume) resume=1; shift ;;
    --force) force=1; shift ;;
    --progress) [ $# -ge 2 ] || usage; progress=$2; shift 2 ;;
    -h|--help) usage 0 2>&1 ;;
    --) shift; break ;;
    -*) echo "run-chains.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
n=$1
start=$2
nsim=${3:-}

whole "$n" || die "the number of chains must be a positive whole number, not '$n'"
whole "$workers" || die "--workers must be a positive whole number, not '$workers'"
[ "$workers" -le "$cores" ] || die "--workers $workers is more than the $cores cores available"
# Each chain gets its share of the cores: its workers times the chains at once.
[ -n "$jobs" ] || jobs=$((cores / workers))
whole "$jobs" || die "--jobs must be a positive whole number, not '$jobs'"
[ "$workers" -eq 1 ] || [ $((jobs * workers)) -le "$cores" ] ||
  die "--jobs $jobs chains of --workers $workers cores each need $((jobs * workers)) cores; $cores are available"
[[ "$burnin" =~ ^[0-9]+$ ]] || die "--burnin must be a non-negative whole number, not '$burnin'"
[[ "$progress" =~ ^[0-9]+$ ]] || die "--progress must be a non-negative whole number, not '$progress'"
[ -z "$nsim" ] || whole "$nsim" || die "NSIM must be a positive whole number, not '$nsim'"
if [ -n "$only" ]; then
  whole "$only" && [ "$only" -le "$n" ] || die "--chain must be one of 1..$n, not '$only'"
  [ "$summarise_only" -eq 0 ] || die "--chain and --summarise-only exclude each other"
fi
[ -d "$start/input_files" ] || die "$start/input_files is not a directory"
[ -f "$start/input_files/parameters" ] || die "$start/input_files/parameters does not exist"
start=$(cd "$start" && pwd)
chains="$start/chains"

summarise() {
  local traces=() dirs=() k
  for k in $(seq 1 "$n"); do
    traces+=("$chains/chain_$k/output_files/mcmcprogress")
    dirs+=("$chains/chain_$k")
  done
  Rscript "$root/analysis/summarise.R" --burnin "$burnin" --out "$chains/summary.csv" "${traces[@]}"
  if [ "$plots" -eq 1 ]; then
    Rscript "$root/analysis/plots.R" --burnin "$burnin" --outdir "$chains/plots" "${dirs[@]}"
  fi
}

if [ "$summarise_only" -eq 1 ]; then
  summarise
  exit 0
fi

# The processes this script started, and theirs (GNU parallel, its shells,
# the chains and their workers), deepest first.
descendants() { # PID
  local child
  for child in $(ps -o pid= --ppid "$1" 2> /dev/null); do
    descendants "$child"
    echo "$child"
  done
}
# Stopped by a signal: the chains are stopped (their checkpoints are written
# whole after every iteration) and the command that continues them printed.
# On its own error too, the script leaves nothing running.
stop_all() { local p; for p in $(descendants $$); do kill -TERM "$p" 2> /dev/null || true; done; }
stopped() { # SIGNAL STATUS
  trap '' INT TERM HUP PIPE
  stop_all
  local words=("${invoked[@]:1}") resume=--resume w
  for w in "${words[@]}"; do [ "$w" != --resume ] || resume=""; done
  { echo "run-chains.sh: stopped by SIG$1; the chains were stopped, their iterations done are kept. To continue them:"
    printf '  %q' "${invoked[0]}"; [ -z "$resume" ] || printf ' %s' "$resume"; printf ' %q' "${words[@]}"; echo; } >&2 2> /dev/null
  exit "$2"
}
trap 'stopped INT 130' INT
trap 'stopped TERM 143' TERM
trap 'stopped HUP 129' HUP
trap 'stopped PIPE 141' PIPE
trap stop_all EXIT
# A chain whose parent ends (the script or parallel killed outright) ends too.
export MSIRFIT_EXIT_WITH_PARENT=1

[ -x "$bin" ] || die "$bin is not built (or not executable); run scripts/build.sh first"
# Every input read strictly before any chain is touched: a typo in the
# parameter file would otherwise give chains that run for hours and mean nothing.
"$bin" -check 1 -e "$start" >&2 || die "the inputs of $start have problems (above); nothing was started"

# Lays out chain_k; input_files links are relative so that the tree can be moved.
prepare_chain() {
  local dir="$chains/chain_$1"
  clear_chain "$dir"
  lay_out_inputs "$dir"
}

# Chain directory DIR's input_files: a link to the shared ones, or with NSIM
# given a directory of links but for a copy of parameters with NSIM set.
lay_out_inputs() {
  local dir=$1
  if [ -z "$nsim" ]; then
    ln -s ../../input_files "$dir/input_files"
    return
  fi
  mkdir "$dir/input_files"
  local f
  for f in "$start"/input_files/*; do
    [ "$(basename "$f")" = parameters ] && continue
    ln -s "../../../input_files/$(basename "$f")" "$dir/input_files/$(basename "$f")"
  done
  if grep -q '^NSIM[[:space:]]' "$start/input_files/parameters"; then
    sed "s/^NSIM[[:space:]].*/NSIM\t$nsim/" "$start/input_files/parameters" > "$dir/input_files/parameters"
  else
    { cat "$start/input_files/parameters"; printf 'NSIM\t%s\n' "$nsim"; } > "$dir/input_files/parameters"
  fi
}

# The last lines of chain k's log that say something.
log_end() { grep -v '^[[:space:]]*$' "$chains/chain_$1/msirfit.log" 2>/dev/null | tail -n 5 >&2 || true; }

# A chain is resumed when asked to and it has a checkpoint to resume from.
resumable() { [ "$resume" -eq 1 ] && [ -f "$chains/chain_$1/output_files/checkpoint" ]; }

# A chain laid out afresh has no checkpoint, so a checkpoint found when its
# turn comes was kept for resuming, or written by a run of the chain started by
# hand in the meantime: either way the chain is resumed, never started over
# (a finished one says so and ends at once).
#
# The program's standard output goes to the log line by line (stdbuf -oL):
# written in blocks, a chain stopped by a signal (a time limit, a requeue)
# would lose from its log the lines of iterations its checkpoint counts, which
# its resumed run does not print again.
run_chain() {
  local dir="$MSIRFIT_CHAINS/chain_$1" workers_option=() line_buffered=()
  [ "$MSIRFIT_WORKERS" -eq 1 ] || workers_option=(-j "$MSIRFIT_WORKERS")
  ! command -v stdbuf > /dev/null || line_buffered=(stdbuf -oL)
  # Under parallel the program takes the place of the job's shell, so that it
  # ends with parallel.
  local in_place=(); [ "${MSIRFIT_RUN_IN_PLACE:-0}" = 0 ] || in_place=(exec)
  if [ -f "$dir/output_files/checkpoint" ]; then
    "${in_place[@]}" "${line_buffered[@]}" "$MSIRFIT_BIN" -resume 1 -s "$1" -e "$dir" "${workers_option[@]}" >> "$dir/msirfit.log" 2>&1
  else
    "${in_place[@]}" "${line_buffered[@]}" "$MSIRFIT_BIN" -s "$1" -e "$dir" "${workers_option[@]}" > "$dir/msirfit.log" 2>&1
  fi
}
export -f run_chain
export MSIRFIT_BIN="$bin" MSIRFIT_CHAINS="$chains" MSIRFIT_WORKERS="$workers"

# Lays out chain k afresh unless it is to be resumed. A chain resumed with
# NSIM given is extended (or kept) to that length: its parameters become the
# shared ones with NSIM set, which the program accepts on resume as long as
# nothing but NSIM differs.
prepare_or_resume() {
  if ! resumable "$1"; then
    prepare_chain "$1"
  elif [ -n "$nsim" ]; then
    rm -rf "$chains/chain_$1/input_files"
    lay_out_inputs "$chains/chain_$1"
  fi
}

# "I N" of a chain's checkpoint (iterations done and in all); nothing without one.
checkpoint_count() {
  awk '$1 == "iterations_done" { d = $2 } $1 == "iterations_total" { t = $2 }
       END { if (d != "" && t != "") print d, t }' "$1/output_files/checkpoint" 2> /dev/null || true
}

# A chain has finished when its checkpoint counts all its iterations done.
finished() {
  local count
  count=$(checkpoint_count "$chains/chain_$1")
  [ -n "$count" ] && [ "${count% *}" = "${count#* }" ]
}

# The pids that hold an flock on FILE, from /proc/locks (this machine only).
lock_pids() {
  local dev ino
  dev=$(stat -c %d "$1") ino=$(stat -c %i "$1") || return 0
  awk -v id="$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$ino")" \
    '$2 == "FLOCK" && $6 == id { print $5 }' /proc/locks 2> /dev/null | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# Says on standard output why chain k may not be touched (another process
# holds it), or nothing. Its own run-chains.lock, when this process holds it,
# does not count.
held_by_other() {
  local dir="$chains/chain_$1" lock pids
  lock="$dir/output_files/lock"
  if [ -f "$lock" ] && ! flock -n "$lock" true 2> /dev/null; then
    pids=$(lock_pids "$lock")
    [ -n "$pids" ] && pids="process $pids" || pids="a process this machine cannot see (on another node?)"
    echo "chain $1 is being run by $pids (it holds $lock)"
    return
  fi
  lock="$dir/run-chains.lock"
  if [ -z "${lock_fd[$1]:-}" ] && [ -f "$lock" ] && ! flock -n "$lock" true 2> /dev/null; then
    local pid host
    read -r pid host < "$lock" 2> /dev/null || true
    echo "chain $1 is in use by run-chains.sh, process ${pid:-?} on ${host:-?} (it holds $lock)"
  fi
}

# Takes chain k's run-chains.lock for as long as this script runs (its
# children inherit it) and writes this process's pid and host into it; fails
# when another process holds it.
declare -A lock_fd=()
take_chain() {
  local dir="$chains/chain_$1" fd
  mkdir -p "$dir"
  exec {fd}<> "$dir/run-chains.lock"
  if ! flock -n "$fd"; then
    exec {fd}>&-
    return 1
  fi
  lock_fd[$1]=$fd
  printf '%s %s\n' "$$" "$(hostname)" > "$dir/run-chains.lock"
}

# Removes everything of a chain but its run-chains.lock (held by this process),
# holding msirfit's lock meanwhile so that no msirfit starts in what is removed.
clear_chain() {
  local dir=$1 fd f
  mkdir -p "$dir"
  if [ -f "$dir/output_files/lock" ]; then
    exec {fd}< "$dir/output_files/lock"
    flock -n "$fd" || { exec {fd}<&-; die "${dir##*/} was taken by another process meanwhile; it is left as it is"; }
  fi
  for f in "$dir"/* "$dir"/.[!.]* "$dir"/..?*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    [ "$f" = "$dir/run-chains.lock" ] || rm -rf "$f"
  done
  [ -z "${fd:-}" ] || exec {fd}<&-
}

# Takes the chains K... for this run, or refuses, before anything is changed,
# naming every chain that another process holds or that has finished (and
# would be replaced without --force). Notes the unfinished chains it replaces.
claim_chains() {
  local k why problems="" count
  for k in "$@"; do
    why=$(held_by_other "$k")
    if [ -z "$why" ] && [ -d "$chains/chain_$k" ] && ! take_chain "$k"; then
      why=$(held_by_other "$k")
      [ -n "$why" ] || why="chain $k is in use by another run-chains.sh (it holds $chains/chain_$k/run-chains.lock)"
    fi
    if [ -z "$why" ] && ! resumable "$k" && finished "$k" && [ "$force" -eq 0 ]; then
      count=$(checkpoint_count "$chains/chain_$k")
      why="chain $k has finished (${count% *} of ${count#* } iterations); --force replaces it, --resume keeps it"
    fi
    [ -z "$why" ] || problems="$problems  $why"$'\n'
  done
  [ -z "$problems" ] || { printf 'run-chains.sh: nothing was run or changed:\n%s' "$problems" >&2; exit 1; }
  for k in "$@"; do
    [ -n "${lock_fd[$k]:-}" ] || take_chain "$k" ||
      die "chain $k was taken by another process meanwhile; nothing of it was changed"
    count=$(checkpoint_count "$chains/chain_$k")
    if [ -n "$count" ] && ! resumable "$k" && ! finished "$k"; then
      echo "run-chains.sh: replacing chain $k, unfinished (${count% *} of ${count#* } iterations done); --resume would continue it" >&2
    fi
  done
}

# Whether chain k, whose run here ended with STATUS, failed: it counts as
# done when it has finished meanwhile (resumed by hand) and nothing runs it.
really_failed() {
  local why
  why=$(held_by_other "$1")
  if [ -z "$why" ] && finished "$1"; then
    echo "run-chains.sh: chain $1's run here ended with status $2, but the chain has finished (resumed by another run): counted as done" >&2
    return 1
  fi
  [ -z "$why" ] || echo "run-chains.sh: $why; summarise when it is done with --summarise-only" >&2
  return 0
}

# "left H:MM:SS" of a progress line in seconds; a chain that has not timed an
# iteration yet ("left -") counts as the slowest.
seconds_left() {
  sed -n 's/.*, left \([0-9]*\):\([0-9]*\):\([0-9]*\),.*/\1 \2 \3/p' <<< "$1" |
    awk '{ print $1 * 3600 + $2 * 60 + $3; found = 1 } END { if (!found) print 999999999 }'
}

# The progress line of the chain with the most time left.
print_slowest() {
  local k line left best="" most=-1
  for k in $(seq 1 "$n"); do
    line=$(cat "$chains/chain_$k/output_files/progress" 2> /dev/null) || continue
    left=$(seconds_left "$line")
    if [ "$left" -gt "$most" ]; then most=$left; best="chain $k: $line"; fi
  done
  [ -z "$best" ] || echo "run-chains.sh: slowest $best" >&2
}

# Runs in the background: it lets go of the chains' locks, which its sleep
# would otherwise hold for up to S seconds after the script has ended.
watch_progress() {
  local fd
  for fd in "${lock_fd[@]}"; do exec {fd}<&-; done
  [ "$progress" -gt 0 ] || return 0
  while sleep "$progress"; do print_slowest; done
}

if [ -n "$only" ]; then
  mkdir -p "$chains"
  claim_chains "$only"
  prepare_or_resume "$only"
  echo "running chain $only in $chains/chain_$only ..." >&2
  status=0
  # In the background and waited for, as parallel below.
  ( MSIRFIT_RUN_IN_PLACE=1; run_chain "$only" ) &
  wait $! || status=$?
  if [ "$status" -ne 0 ] && really_failed "$only" "$status"; then
    log_end "$only"
    die "chain $only failed (exit status $status); its log is $chains/chain_$only/msirfit.log"
  fi
  exit 0
fi

command -v parallel > /dev/null || die "GNU parallel is not installed (Debian package 'parallel')"
mkdir -p "$chains"
# shellcheck disable=SC2046
claim_chains $(seq 1 "$n")
for k in $(seq 1 "$n"); do prepare_or_resume "$k"; done

echo "running $n chain(s) in $chains, $jobs at a time, each on $workers core(s) ..." >&2
watch_progress &
watcher=$!
status=0
# parallel ends at once when this script is killed outright (its chains, run
# in place of its job shells, end with it); it would otherwise go on
# starting the chains that wait their turn.
tied=(); ! command -v setpriv > /dev/null || tied=(setpriv --pdeathsig KILL)
# In the background and waited for: a signal's trap runs at once, where it
# would wait for a command in the foreground to end.
MSIRFIT_RUN_IN_PLACE=1 PARALLEL_SHELL=bash "${tied[@]}" parallel --will-cite --jobs "$jobs" --joblog "$chains/joblog" \
  run_chain ::: $(seq 1 "$n") &
wait $! || status=$?
kill "$watcher" 2> /dev/null || true
wait "$watcher" 2> /dev/null || true

failed=""
for k in $(seq 1 "$n"); do
  # joblog columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
  rc=$(awk -v k="$k" 'NR > 1 && $NF == k { print ($7 != 0 || $8 != 0) ? $7 "/" $8 : 0 }' "$chains/joblog")
  if [ "${rc:-missing}" != 0 ] && really_failed "$k" "${rc:-missing}"; then
    failed="$failed $k"
    echo "run-chains.sh: chain $k failed (exit status/signal ${rc:-missing}); the end of its log:" >&2
    log_end "$k"
  fi
done
[ -z "$failed" ] || die "chain(s)$failed failed; logs in $chains/chain_*/msirfit.log"

summarise
