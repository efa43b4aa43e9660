#!/bin/bash
# Where the wall time of one scripts/posterior.sh run goes outside the model
# runs: R start-ups and steps, the checks, laying runs out, waiting between
# phases. Not a test.
#
# Usage: bench/posterior-overhead.sh [--repeats N] [--cpus LIST] [--cores M] WORKDIR CASE...
#   CASE is START:SAMPLER[:OPTIONS], START small (r/inst/extdata/small) or
#   example (examples/france), SAMPLER independence or random-walk, OPTIONS
#   more posterior.sh options with commas for spaces (e.g. --quick,--seed,3).
#   Each case runs N times (default 3) from a fresh copy of START, as
#   posterior.sh --sampler SAMPLER --cores M (default 2) OPTIONS, tied to
#   the processors LIST (default 0 to M - 1) with taskset.
#
# The programs the command starts are timed by shims: MSIRFIT and FIND_MODE
# name a wrapper of build/msirfit and build/find_mode, and PATH starts with
# a directory whose Rscript wraps the real one; each wrapper appends its
# kind, start and end (bash's EPOCHREALTIME) to a log. A kind's time is the
# union of its intervals (chains run at once), so
#   model    the model runs: the chains, the pilots, the mode search, the
#            timed run (msirfit's -check 1 reading of the inputs is "check")
#   R        every Rscript, its start-up and its work (count: how many)
#   R start  the R start-ups alone: count x an empty Rscript's wall time
#   other    the total less the union of all three: bash, laying the runs'
#            directories out, the copies and links, the sleeps between
#            progress checks
# Every repeat's figures go to WORKDIR/runs.tsv, the medians per case to
# WORKDIR/table.md. A wrapper costs a bash start (a few ms) per program,
# counted in "other".
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
repeats=3 cpus="" cores=2
while [ $# -gt 0 ]; do
  case "$1" in
    --repeats) repeats=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    -*) echo "posterior-overhead.sh: unknown option $1" >&2; exit 1 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { sed -n '5,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1; }
work=$(mkdir -p "$1" && cd "$1" && pwd); shift
cpus=${cpus:-0-$((cores - 1))}

# The wrappers.
shim=$work/shim; mkdir -p "$shim/path"
wrap() { # FILE REAL-PROGRAM KIND
  cat > "$1" <<EOF
#!/bin/bash
t0=\$EPOCHREALTIME; kind=$3
[ "$3" != model ] || [ "\$1 \$2" != "-check 1" ] || kind=check
"$2" "\$@"; s=\$?
echo "\$kind \$t0 \$EPOCHREALTIME" >> "\$OVERHEAD_LOG"
exit \$s
EOF
  chmod +x "$1"
}
wrap "$shim/msirfit" "${MSIRFIT:-$here/build/msirfit}" model
wrap "$shim/find_mode" "${FIND_MODE:-$here/build/find_mode}" model
wrap "$shim/path/Rscript" "$(command -v Rscript)" R

# An empty R start-up, the median of five.
r_start=$(for i in 1 2 3 4 5; do
  t0=$EPOCHREALTIME; taskset -c "$cpus" Rscript --default-packages=stats,utils -e 'invisible(0)'; echo "$t0 $EPOCHREALTIME"
done | awk '{ print $2 - $1 }' | sort -g | sed -n 3p)

# The union of the intervals of the kinds named, in seconds.
union() { # LOG KIND...
  local log=$1; shift
  awk -v kinds=" $* " 'index(kinds, " " $1 " ") { print $2, $3 }' "$log" | sort -g |
    awk '{ if (NR == 1 || $1 > e) { t += e - s; s = $1; e = $2 } else if ($2 > e) e = $2 } END { printf "%.2f", t + e - s }'
}

[ -f "$work/runs.tsv" ] || printf 'case\trepeat\ttotal\tmodel\tcheck\tR\tR count\tR start\tother\texit\n' > "$work/runs.tsv"
for c in "$@"; do
  IFS=: read -r start sampler options <<< "$c"
  case "$start" in
    small) from=$here/r/inst/extdata/small ;; example) from=$here/examples/france ;;
    *) echo "posterior-overhead.sh: START is small or example, not $start" >&2; exit 1 ;;
  esac
  for r in $(seq 1 "$repeats"); do
    d=$work/$start-$sampler-$r log=$work/$start-$sampler-$r.times
    rm -rf "$d" "$log" && mkdir -p "$d" && cp -r "$from/input_files" "$d/"
    status=0 t0=$EPOCHREALTIME
    # shellcheck disable=SC2086
    OVERHEAD_LOG=$log MSIRFIT=$shim/msirfit FIND_MODE=$shim/find_mode PATH=$shim/path:$PATH \
      taskset -c "$cpus" "$here/scripts/posterior.sh" --sampler "$sampler" --cores "$cores" ${options//,/ } "$d" \
      2> "$d.log" || status=$?
    total=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    model=$(union "$log" model) check=$(union "$log" check) rtime=$(union "$log" R)
    count=$(grep -c '^R ' "$log" || true)
    other=$(awk -v t="$total" -v u="$(union "$log" model check R)" 'BEGIN { printf "%.1f", t - u }')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%.2f\t%s\t%s\n' "$c" "$r" "$total" "$model" "$check" "$rtime" "$count" \
      "$(awk -v n="$count" -v s="$r_start" 'BEGIN { print n * s }')" "$other" "$status" | tee -a "$work/runs.tsv"
  done
done

Rscript --default-packages=stats,utils -e '
  runs <- read.delim(commandArgs(TRUE)[1], check.names = FALSE)
  cat("| case | runs | total s | model runs s | outside model runs s | R s (count) | R start-ups s | input check s | other s |\n")
  cat("|---|---|---|---|---|---|---|---|---|\n")
  for (k in unique(runs$case)) {
    r <- runs[runs$case == k, ]; m <- function(x) median(x)
    cat(sprintf("| %s | %d | %.1f | %.1f | %.1f (%.0f%%) | %.1f (%g) | %.1f | %.2f | %.1f |\n", sub("^([^:]*:[^:]*).*", "\\1", k), nrow(r), m(r$total),
                m(r$model), m(r$total - r$model), 100 * m((r$total - r$model) / r$total), m(r$R), m(r[["R count"]]),
                m(r[["R start"]]), m(r$check), m(r$other)))
  }' "$work/runs.tsv" | tee "$work/table.md"
echo "an empty Rscript start: $r_start s" | tee -a "$work/table.md"
