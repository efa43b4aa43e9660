#!/bin/bash
# A bank of simulated data sets, each fitted by scripts/posterior.sh from a
# far start, and a table of how the fits went. Not a test: it takes from
# tens of minutes (the small calendar) to hours (the full example).
#
# Usage: bench/posterior-bank.sh [OPTIONS] WORKDIR [-- POSTERIOR-OPTIONS...]
#   --fits F        incidence, distribution or both (default both), or a
#                   list of FIT:N, e.g. incidence:6,distribution:4
#   --sets N        truths in the design, and data sets of a fit without
#                   its own N (default 12)
#   --cores-per-fit M   posterior.sh --cores M (default 2)
#   --at-once K     fits run at once (default 1), each tied with taskset to
#                   M processors of its own from --cpus
#   --cpus LIST     the processors (default 0 to K x M - 1), e.g. 11-14
#   --max-hours H   each fit's budget, posterior.sh --max-hours H (default 1)
#   --calendar C    small (r/inst/extdata/small: five fitted years) or
#                   example (examples/france) (default small)
#   --seed S        the design's seed; data set k's cases SEED 1000 S + k,
#                   posterior.sh --seed S (default 1)
# POSTERIOR-OPTIONS go to every posterior.sh, e.g. --sampler independence.
#
# The truths and starts (bench/posterior-bank.R design): a Latin hypercube
# over log BETA [0.7, 1.4], log ALPHA [0.001, 0.02], log OVERDISP [2, 200]
# and logit UNDERREP [0.1, 0.8], with the two ends of the BETA-ALPHA ridge
# and the small-OVERDISP corner among them; each start a quarter of the box
# or more from its truth in every coordinate. Data set k is the same for
# both fits: tools/make_cases draws its incidences (var_inc_*), or its age
# distributions from a Dirichlet-multinomial (distr_cases_by_age_*). The
# distribution fit holds UNDERREP (SD_UNDERREP 0: the shares do not depend
# on it). Both fits have proper priors on BETA, ALPHA and OVERDISP (flat
# ones leave the posterior improper): lognormal(0, 0.35), lognormal(-5.4, 1)
# and lognormal(3, 1.5), each wide over the box; UNDERREP's flat one on [0, 1].
#
# WORKDIR/FIT-K is fit K's start directory, WORKDIR/FIT-K.log its log and
# WORKDIR/FIT-K.row its row once it has ended (a fit stopped by a signal has
# none); run again, the command fits only the sets without a row, and
# posterior.sh goes on where a killed fit stopped. WORKDIR/FIT-K.walls keeps
# the wall time of each run of the fit's command that ended, the row their
# sum. Remove a row to have its fit run again. WORKDIR/table.md: the rows,
# their medians and counts, and the load average before and after.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
fits="incidence distribution" sets=12 per=2 at_once=1 cpus="" hours=1 calendar=small seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --fits) [ "$2" = both ] && fits="incidence distribution" || fits=${2//,/ }; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    --cores-per-fit) per=$2; shift 2 ;;
    --at-once) at_once=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --max-hours) hours=$2; shift 2 ;;
    --calendar) calendar=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --) break ;;
    -*) echo "posterior-bank.sh: unknown option $1" >&2; exit 1 ;;
    *) [ -z "${work:-}" ] || { echo "posterior-bank.sh: one WORKDIR only" >&2; exit 1; }
       work=$1; shift ;;
  esac
done
[ "${1:-}" != -- ] || shift
passed=("$@")
posterior=posterior; [[ " $* " != *" --quick "* ]] || posterior=posterior-quick
[ -n "${work:-}" ] || { echo "usage: bench/posterior-bank.sh [OPTIONS] WORKDIR [-- POSTERIOR-OPTIONS...]" >&2; exit 1; }
case "$calendar" in
  small) calendar_dir=$here/r/inst/extdata/small ;;
  example) calendar_dir=$here/examples/france ;;
  *) echo "posterior-bank.sh: --calendar takes small or example" >&2; exit 1 ;;
esac
mkdir -p "$work" && work=$(cd "$work" && pwd)
bank_r() { Rscript --default-packages=stats,utils "$here/bench/posterior-bank.R" "$@"; }
load() { uptime | sed 's/.*load average: //'; }

# The processors, one list of M for each fit at once.
mapfile -t processors < <(echo "${cpus:-0-$((at_once * per - 1))}" | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
[ "${#processors[@]}" -ge $((at_once * per)) ] ||
  { echo "posterior-bank.sh: --cpus names ${#processors[@]} processors, $at_once fits of $per need $((at_once * per))" >&2; exit 1; }

# FIT:N pairs. The design holds --sets truths (more when a fit takes more),
# a fit with fewer the first N of them: the same truths for every run of the
# bank with the same --sets and --seed.
fits=$(for f in $fits; do [[ "$f" == *:* ]] && echo "$f" || echo "$f:$sets"; done)
most=$(printf '%s\n' "$fits" "x:$sets" | cut -d: -f2 | sort -n | tail -1)
[ -f "$work/design.tsv" ] || bank_r design --sets "$most" --seed "$seed" --out "$work/design.tsv"
[ "$(($(wc -l < "$work/design.tsv") - 1))" -ge "$most" ] ||
  { echo "posterior-bank.sh: $work/design.tsv holds fewer than $most sets (made with a smaller --sets)" >&2; exit 1; }
column() { awk -F'\t' -v k="$1" -v c="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == c) n = i } NR == k + 1 { print $n }' "$work/design.tsv"; }

# Fit K's start directory: the calendar's inputs, the cases made at truth K,
# the start far from it.
lay_out() { # FIT K DIR
  local p
  [ ! -d "$3" ] || return 0
  rm -rf "$3.new" && mkdir -p "$3.new"
  cp -r "$calendar_dir/input_files" "$3.new/"
  rm -f "$3.new"/input_files/var_inc_* "$3.new"/input_files/distr_cases_by_age_*
  for p in BETA ALPHA OVERDISP UNDERREP SEED; do printf '%s\t%s\n' "$p" "$(column "$2" "$p")"; done > "$3.new/true_values"
  p=$3.new/input_files/parameters
  for k in BETA ALPHA OVERDISP UNDERREP; do sed -i "s/^${k}START\t.*/${k}START\t$(column "$2" "${k}START")/" "$p"; done
  if [ "$1" = distribution ]; then
    sed -i -e '/^DISTRIBUTION_LIKELIHOOD\t/d' -e 's/^SD_UNDERREP\t.*/SD_UNDERREP\t0/' "$p"
    printf 'DISTRIBUTION_LIKELIHOOD\tdirichlet-multinomial\n' >> "$p"
    "$here/build/tools/make_cases" "$3.new" "$3.new/true_values" dirichlet-multinomial > "$3.new/make_cases.log" 2>&1
  else
    "$here/build/tools/make_cases" "$3.new" "$3.new/true_values" > "$3.new/make_cases.log" 2>&1
    rm -f "$3.new"/input_files/distr_cases_by_age_*
  fi
  # A prior enters the exact rule only.
  sed -i -e '/^PRIOR_/d' -e '/^EXACT_METROPOLIS\t/d' "$p"
  printf 'EXACT_METROPOLIS\t1\nPRIOR_BETA\tlognormal\t0\t0.35\nPRIOR_ALPHA\tlognormal\t-5.4\t1\nPRIOR_OVERDISP\tlognormal\t3\t1.5\n' >> "$p"
  mv "$3.new" "$3"
}

# One fit, its row written once it has ended.
fit_one() { # FIT K CPUS
  local d=$work/$1-$2 t0 status=0 before
  [ ! -f "$d.row" ] || return 0
  lay_out "$1" "$2" "$d"
  before=$(load); t0=$(date +%s.%N)
  taskset -c "$3" "$here/scripts/posterior.sh" --fit "$1" --cores "$per" --seed "$seed" --max-hours "$hours" \
    ${passed[@]+"${passed[@]}"} "$d" 2> "$d.log" || status=$?
  # Every run of the fit's command counted; stopped by a signal, it has no
  # row, and the next run of the bank goes on with it.
  awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { print b - a }' >> "$d.walls"
  [ "$status" -lt 128 ] || return 0
  local wall; wall=$(awk '{ s += $1 } END { printf "%.0f", s }' "$d.walls")
  local truth; truth=$(head -4 "$d/true_values" | tr '\t\n' '= ' | sed 's/ $//')
  local figures="| | | | | |"
  if [ -s "$d/$posterior/verdict" ]; then figures=$(bank_r row "$d/$posterior" "$d/true_values" "$wall"); fi
  echo "| $2 | $1 | $truth | $status | $figures | $before | $(load) |" > "$d.row"
  cat "$d.row"
}

# Fit slot j runs the fits j, j + K, j + 2K ... of the list on its processors.
jobs=()
for f in $fits; do for k in $(seq 1 "${f#*:}"); do jobs+=("${f%:*} $k"); done; done
load_before=$(load)
for j in $(seq 0 $((at_once - 1))); do
  mine=$(IFS=,; echo "${processors[*]:$((j * per)):$per}")
  ( for i in $(seq "$j" "$at_once" $((${#jobs[@]} - 1))); do fit_one ${jobs[$i]} "$mine"; done ) &
done
wait

header="| set | fit | truth | exit | fell back | model runs | wall s | min bulk ESS / run | min tail ESS / run | converged | truth in 95% | load before | load after |"
{ echo "$header"; echo "$header" | sed 's/[^|]*|/---|/g; s/^---|/|/'
  for f in $fits; do for k in $(seq 1 "${f#*:}"); do [ ! -f "$work/${f%:*}-$k.row" ] || cat "$work/${f%:*}-$k.row"; done; done
  echo
  cat "$work"/*.row > "$work/rows" 2> /dev/null || true
  bank_r summary "$work/rows"
  echo "- the load average (1, 5, 15 min) before the command: $load_before; after: $(load)"
} > "$work/table.md"
cat "$work/table.md"
