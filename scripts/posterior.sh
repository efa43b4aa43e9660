#!/bin/bash
# From a start directory to a converged posterior in one command.
#
# Usage: scripts/posterior.sh [--chains C] [--cores N] [--rhat R] [--ess E]
#                             [--max-hours H] [--seed S] START_DIR
#
# START_DIR/input_files/parameters gives the only guess: its start values and
# widths. Everything goes to START_DIR/posterior/:
#   warmup/chain_K/   the warm-up chains: the exact rule, the forgetting and
#                     self-scaling adaptation on the log / logit scale, from
#                     starts spread around the parameter file's; never kept
#   proposal          the frozen proposal of the warm-up chain that ended
#                     highest, shared by every sampling chain
#   chains/chain_K/   the sampling chains: the exact rule with that proposal,
#                     from the warm-up chains' last states, extended in blocks
#                     (-resume 1 with a larger NSIM) until the verdict says
#                     converged or the time is out
#   draws.csv, summary.csv, verdict   from analysis/convergence.R
#   plots/            from analysis/plots.R
# Killed at any point, the same command goes on where it stopped.
#
# Exit status: 0 converged, 3 the time ran out first, 1 an error.
# The program is $MSIRFIT (default: build/msirfit of this checkout).
# MSIRFIT_POSTERIOR_WARMUP and MSIRFIT_POSTERIOR_BLOCK set the warm-up length
# and the first sampling length per chain (defaults 800 and 600).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
msirfit=${MSIRFIT:-$here/build/msirfit}

usage() {
  sed -n '2,/^set -u/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
}

chains=4
cores=$(nproc 2>/dev/null || echo 1)
rhat=1.01
ess=400
max_hours=24
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --chains | --cores | --rhat | --ess | --max-hours | --seed)
      [ $# -ge 2 ] || { echo "posterior.sh: $1 needs a value" >&2; exit 1; }
      case "$1" in
        --chains) chains=$2 ;; --cores) cores=$2 ;; --rhat) rhat=$2 ;;
        --ess) ess=$2 ;; --max-hours) max_hours=$2 ;; --seed) seed=$2 ;;
      esac
      shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "posterior.sh: unknown option $1 (see --help)" >&2; exit 1 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { usage >&2; exit 1; }
start=$(cd "$1" 2>/dev/null && pwd) || { echo "posterior.sh: no directory $1" >&2; exit 1; }
for v in "$chains" "$cores" "$seed"; do
  case "$v" in '' | *[!0-9]*) echo "posterior.sh: --chains, --cores and --seed take whole numbers" >&2; exit 1 ;; esac
done
[ "$chains" -ge 2 ] || { echo "posterior.sh: --chains must be at least 2 (R-hat compares chains)" >&2; exit 1; }
[ "$cores" -ge 1 ] || cores=1
[ -x "$msirfit" ] || { echo "posterior.sh: no program $msirfit (build it, or set MSIRFIT)" >&2; exit 1; }
[ -f "$start/input_files/parameters" ] || { echo "posterior.sh: no $start/input_files/parameters" >&2; exit 1; }
command -v Rscript > /dev/null || { echo "posterior.sh: Rscript is needed (R with the posterior package)" >&2; exit 1; }

warmup=${MSIRFIT_POSTERIOR_WARMUP:-800}
block=${MSIRFIT_POSTERIOR_BLOCK:-600}
# The first iterations of a sampling chain are not kept: it starts where its
# warm-up chain ended, but with the shared proposal.
cut=$((block / 10))
workers=$((cores / chains)); [ "$workers" -ge 1 ] || workers=1
out=$start/posterior
mkdir -p "$out/warmup" "$out/chains"

value() { awk -F'\t' -v k="$1" '$1 == k { v = $2 } END { print v }' "$2"; }
done_of() { # iterations done of the chain in $1, 0 when it has no checkpoint
  local c=$1/output_files/checkpoint
  [ -f "$c" ] && awk '$1 == "iterations_done" { print $2 }' "$c" || echo 0
}

# Wall time spent by earlier runs of this command, kept across kills.
spent=0; [ -f "$out/wall_seconds" ] && spent=$(cat "$out/wall_seconds")
began=$(date +%s)
elapsed() { echo $((spent + $(date +%s) - began)); }
budget=$(awk -v h="$max_hours" 'BEGIN { printf "%d", h * 3600 }')
save_time() { elapsed > "$out/wall_seconds"; }
trap 'save_time; kill $(jobs -p) 2> /dev/null; exit 1' INT TERM

# A chain's start directory: the shared inputs linked, its own parameter file.
lay_out() { # DIR PARAMETERS-TEXT
  mkdir -p "$1/input_files"
  for f in "$start"/input_files/*; do
    [ "$(basename "$f")" = parameters ] || ln -sf "$f" "$1/input_files/"
  done
  printf '%s' "$2" > "$1/input_files/parameters"
}

# The parameter file without the keys a chain sets itself.
base=$(grep -v -E '^(NSIM|BETASTART|ALPHASTART|OVERDISPSTART|UNDERREPSTART|EXACT_METROPOLIS|ADAPT_[A-Z_]*|ADAPTATION|PROPOSAL_FILE|PROPOSAL_SCALE|RUN_FILES)	' "$start/input_files/parameters")
p=$start/input_files/parameters
b0=$(value BETASTART "$p"); a0=$(value ALPHASTART "$p"); o0=$(value OVERDISPSTART "$p"); u0=$(value UNDERREPSTART "$p")

# Runs the chains in the directories given to NSIM iterations each (started,
# resumed or extended), one chain per `workers` cores, printing a progress line.
run_chains() { # PHASE NSIM SEED-BASE DIR...
  local phase=$1 nsim=$2 seedbase=$3; shift 3
  local pids=() k=0 d
  for d in "$@"; do
    k=$((k + 1))
    sed -i "s/^NSIM\t.*/NSIM\t$nsim/" "$d/input_files/parameters"
    local resume=0; [ -f "$d/output_files/checkpoint" ] && resume=1
    ( cd "$d" && exec "$msirfit" -resume $resume -s $((seedbase + k)) -e . -j "$workers" \
        >> msirfit.log 2>&1 ) &
    pids+=($!)
  done
  while :; do
    local running=0 pid
    for pid in "${pids[@]}"; do kill -0 "$pid" 2> /dev/null && running=1; done
    local least=$nsim
    for d in "$@"; do n=$(done_of "$d"); [ "$n" -lt "$least" ] && least=$n; done
    local left=$(for d in "$@"; do [ -f "$d/output_files/progress" ] && sed 's/.*left \([0-9:]*\).*/\1/' "$d/output_files/progress"; done | sort | tail -1)
    printf 'posterior: %s, %d/%d iterations per chain, %s, chain time left %s, wall %d s\n' \
      "$phase" "$least" "$nsim" "$(cat "$out/.last" 2> /dev/null || echo 'no verdict yet')" \
      "${left:-?}" "$(elapsed)" >&2
    [ "$running" -eq 1 ] || break
    sleep "${MSIRFIT_POSTERIOR_PROGRESS:-30}" & wait $!
  done
  local status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  save_time
  return $status
}

# ---- Warm-up ----
warm=()
for k in $(seq 1 "$chains"); do
  d=$out/warmup/chain_$k; warm+=("$d")
  [ -f "$d/input_files/parameters" ] && continue
  # Spread: each moving parameter 25% up or down (UNDERREP on the logit
  # scale), a different corner per chain.
  starts=$(awk -v k="$k" -v b="$b0" -v a="$a0" -v o="$o0" -v u="$u0" 'BEGIN {
    s[0] = (int((k - 1) / 1) % 2) ? 1.25 : 0.8; s[1] = (int((k - 1) / 2) % 2) ? 1.25 : 0.8
    s[2] = (int((k - 1) / 4) % 2) ? 0.8 : 1.25; s[3] = (k % 2) ? 1.25 : 0.8
    if (k == 1) { s[0] = s[1] = s[2] = s[3] = 1 }
    lu = log(u / (1 - u)) + log(s[3])
    printf "BETASTART\t%.6g\nALPHASTART\t%.6g\nOVERDISPSTART\t%.6g\nUNDERREPSTART\t%.6g\n",
      b * s[0], a * s[1], o * s[2], (u > 0 && u < 1) ? 1 / (1 + exp(-lu)) : u }')
  lay_out "$d" "$base
$starts
NSIM	$warmup
EXACT_METROPOLIS	1
ADAPTATION	forgetting
ADAPT_ITERATIONS	$warmup
PROPOSAL_SCALE	log
RUN_FILES	none
"
done
echo "posterior: warm-up of $chains chains x $warmup iterations, $workers cores each" >&2
run_chains warm-up "$warmup" $((seed * 1000)) "${warm[@]}" || { echo "posterior.sh: a warm-up chain failed (see $out/warmup/chain_K/msirfit.log)" >&2; exit 1; }

# ---- The shared proposal and the sampling chains' starts ----
best=$(for d in "${warm[@]}"; do printf '%s\t%s\n' "$(tail -1 "$d/output_files/mcmcprogress" | cut -f7)" "$d"; done | sort -g -r | head -1 | cut -f2)
[ -f "$out/proposal" ] || cp "$best/output_files/proposal" "$out/proposal"
best_l=$(tail -1 "$best/output_files/mcmcprogress" | cut -f7)
samp=()
for k in $(seq 1 "$chains"); do
  d=$out/chains/chain_$k; samp+=("$d")
  [ -f "$d/input_files/parameters" ] && continue
  from=$out/warmup/chain_$k
  # A chain left far below the best (a plateau of the likelihood) starts from the best one's state.
  l=$(tail -1 "$from/output_files/mcmcprogress" | cut -f7)
  if awk -v l="$l" -v b="$best_l" 'BEGIN { exit !(l < b - 10) }'; then
    echo "posterior: warm-up chain $k ended at log10 L $l, below the best $best_l: its sampling chain starts from $(basename "$best")'s state" >&2
    from=$best
  fi
  last=$(tail -1 "$from/output_files/mcmcprogress")
  lay_out "$d" "$base
$(echo "$last" | awk -F'\t' '{ printf "BETASTART\t%.17g\nALPHASTART\t%.17g\nOVERDISPSTART\t%.17g\nUNDERREPSTART\t%.17g\n", $2, $3, $4, $5 }')
NSIM	$block
EXACT_METROPOLIS	1
PROPOSAL_FILE	../../proposal
PROPOSAL_SCALE	log
RUN_FILES	accepted
"
done

# ---- Sampling in blocks ----
nsim=$(value NSIM "${samp[0]}/input_files/parameters")
while :; do
  run_chains sampling "$nsim" $((seed * 1000 + 100)) "${samp[@]}" || { echo "posterior.sh: a sampling chain failed (see $out/chains/chain_K/msirfit.log)" >&2; exit 1; }
  runs=0
  for d in "${warm[@]}" "${samp[@]}"; do runs=$((runs + $(done_of "$d"))); done
  Rscript "$here/analysis/convergence.R" --outdir "$out" --warmup "$cut" --rhat "$rhat" \
    --ess "$ess" --runs "$runs" --wall "$(elapsed)" "${samp[@]}" > "$out/.verdict_out" 2> "$out/convergence.log"
  status=$?
  [ "$status" -eq 1 ] && { cat "$out/convergence.log" >&2; echo "posterior.sh: convergence.R failed" >&2; exit 1; }
  sed 's/;.*//' "$out/verdict" > "$out/.last"
  cat "$out/verdict" >&2
  # The next block: half as long again, so that the checks cost little.
  next=$((nsim + nsim / 2))
  # Time per iteration of this run, to tell whether the next block fits.
  per=$(awk -v e="$(elapsed)" -v n="$nsim" 'BEGIN { printf "%d", e / n + 1 }')
  if [ "$status" -eq 0 ] || [ $(( $(elapsed) + per * (next - nsim) )) -gt "$budget" ]; then
    Rscript "$here/analysis/plots.R" --burnin "$cut" --outdir "$out/plots" "${samp[@]}" \
      > "$out/plots.log" 2>&1 || echo "posterior.sh: the plots failed (see $out/plots.log)" >&2
    save_time
    exit "$status"
  fi
  nsim=$next
done
