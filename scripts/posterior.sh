#!/bin/bash
# From a start directory to a converged posterior in one command.
#
# Usage: scripts/posterior.sh [--chains C] [--cores N] [--rhat R] [--ess E]
#                             [--max-hours H] [--seed S] START_DIR
#
# START_DIR/input_files/parameters gives the only guess: its start values and
# widths. Everything goes to START_DIR/posterior/:
#   warmup/chain_K/   the climb: C chains on N / C cores each, the exact rule,
#                     the forgetting and self-scaling adaptation on the log /
#                     logit scale, from starts spread around the parameter
#                     file's (3 widths, at most 25%); never kept
#   warmup/proposal   the frozen proposal of the climb's chain that ended highest
#   tuning/chain_K/   the second round: the same adaptation again, from that
#                     proposal and the climb's last states (a chain left more
#                     than 10 log10 units below the best takes the best's
#                     state); never kept
#   proposal          the covariance of the second round's draws, each chain
#                     about its own mean, times 2.38^2 / d: shared by every
#                     sampling chain
#   chains/chain_K/   the sampling chains, C of them on N / C cores each: the
#                     exact rule with that proposal, from the
#                     second round's states, extended in blocks (-resume 1
#                     with a larger NSIM) until the verdict says converged or
#                     the time is out; the first tenth of the first block is
#                     not kept
#   draws.csv, summary.csv, verdict   from analysis/convergence.R
#   plots/            from analysis/plots.R
# The first block has about 4,800 draws in all; each later one is as long as
# the smallest ESS says is needed (at least a quarter, at most the chains'
# length again) and no longer than the time left, from the measured wall
# seconds per iteration; with too little time left for a tenth more, the
# command stops. Killed at any point, the same command goes on where it
# stopped.
#
# Exit status: 0 converged, 3 the time ran out first, 1 an error.
# The program is $MSIRFIT (default: build/msirfit of this checkout).
# MSIRFIT_POSTERIOR_WARMUP, MSIRFIT_POSTERIOR_TUNE and MSIRFIT_POSTERIOR_BLOCK
# set the two warm-up rounds' lengths and the first sampling length per chain
# (defaults 500, 400 and 4,800 / the sampling chains, at least 100).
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

climb=${MSIRFIT_POSTERIOR_WARMUP:-500}
tune=${MSIRFIT_POSTERIOR_TUNE:-400}
# Sampling chains: as many as warm-up chains, each on N / C cores. More
# chains on fewer cores each waste fewer runs on the lookahead, but an R-hat
# below 1.01 needs an ESS of about 100 in every chain, so that 10 chains need
# about 1,000 in all where 4 need the 400 asked anyway (measured: 10 chains x
# 529 draws, bulk ESS 321 to 491, still had R-hat 1.01 to 1.03).
sampling_chains=$chains
# The first block: about 4,800 draws in all, at least 100 per chain.
block=${MSIRFIT_POSTERIOR_BLOCK:-$(( (4800 + sampling_chains - 1) / sampling_chains ))}
[ "$block" -ge 100 ] || [ -n "${MSIRFIT_POSTERIOR_BLOCK:-}" ] || block=100
# The first iterations of a sampling chain are not kept: it starts from a
# tuning chain's state, but with the pooled proposal.
cut=$((block / 10))
workers=$((cores / chains)); [ "$workers" -ge 1 ] || workers=1
sampling_workers=$((cores / sampling_chains)); [ "$sampling_workers" -ge 1 ] || sampling_workers=1
out=$start/posterior
mkdir -p "$out/warmup" "$out/tuning" "$out/chains"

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

# A chain's start directory: the shared inputs linked, its own parameter file
# (written beside its name and renamed, so that a kill never leaves half of it).
lay_out() { # DIR PARAMETERS-TEXT
  mkdir -p "$1/input_files"
  for f in "$start"/input_files/*; do
    [ "$(basename "$f")" = parameters ] || ln -sf "$f" "$1/input_files/"
  done
  printf '%s' "$2" > "$1/input_files/parameters.tmp" && mv "$1/input_files/parameters.tmp" "$1/input_files/parameters"
}

# The parameter file without the keys a chain sets itself.
base=$(grep -v -E '^(NSIM|BETASTART|ALPHASTART|OVERDISPSTART|UNDERREPSTART|EXACT_METROPOLIS|ADAPT_[A-Z_]*|ADAPTATION|PROPOSAL_FILE|PROPOSAL_SCALE|RUN_FILES)	' "$start/input_files/parameters")
p=$start/input_files/parameters
b0=$(value BETASTART "$p"); a0=$(value ALPHASTART "$p"); o0=$(value OVERDISPSTART "$p"); u0=$(value UNDERREPSTART "$p")
sb=$(value SD_BETA "$p"); sa=$(value SD_ALPHA "$p"); so=$(value SD_OVERDISP "$p"); su=$(value SD_UNDERREP "$p")

# Runs the chains in the directories given to NSIM iterations each (started,
# resumed or extended), each on WORKERS cores, printing a progress line.
run_chains() { # PHASE NSIM SEED-BASE WORKERS DIR...
  local phase=$1 nsim=$2 seedbase=$3 jobs=$4; shift 4
  local pids=() k=0 d
  for d in "$@"; do
    k=$((k + 1))
    sed -i "s/^NSIM\t.*/NSIM\t$nsim/" "$d/input_files/parameters"
    local resume=0; [ -f "$d/output_files/checkpoint" ] && resume=1
    ( cd "$d" && exec "$msirfit" -resume $resume -s $((seedbase + k)) -e . -j "$jobs" \
        >> msirfit.log 2>&1 ) &
    pids+=($!)
  done
  while :; do
    local running=0 pid
    for pid in "${pids[@]}"; do kill -0 "$pid" 2> /dev/null && running=1; done
    local least=$nsim
    for d in "$@"; do n=$(done_of "$d"); [ "$n" -lt "$least" ] && least=$n; done
    local left=$(for d in "$@"; do [ -f "$d/output_files/progress" ] && sed 's/.*left \([0-9:]*\).*/\1/' "$d/output_files/progress"; done | sort | tail -1)
    printf 'posterior: %s, %d chains, %d/%d iterations per chain, %s, chain time left %s, wall %d s\n' \
      "$phase" $# "$least" "$nsim" "$(cat "$out/.last" 2> /dev/null || echo 'no verdict yet')" \
      "${left:-?}" "$(elapsed)" >&2
    save_time
    [ "$running" -eq 1 ] || break
    # Until the next progress line, or until the chains are all done (a
    # finished chain that is run again stops at once).
    local waited=0
    while [ "$waited" -lt "${MSIRFIT_POSTERIOR_PROGRESS:-30}" ]; do
      sleep 1 & wait $!
      waited=$((waited + 1)) running=0
      for pid in "${pids[@]}"; do kill -0 "$pid" 2> /dev/null && running=1; done
      [ "$running" -eq 1 ] || break
    done
  done
  local status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  save_time
  return $status
}

# The last log10 likelihood of a chain (-inf for a chain that never left a
# state of likelihood 0).
last_level() { tail -1 "$1/output_files/mcmcprogress" | cut -f7; }
# The chain, of those given, that ended highest.
highest() { for d in "$@"; do printf '%s\t%s\n' "$(last_level "$d")" "$d"; done | sort -g -r | head -1 | cut -f2; }
# Whether a chain ended more than 10 log10 units below LEVEL: left on a plateau
# or still climbing, where the chains near the peak do not go.
below() { awk -v l="$(last_level "$1")" -v b="$2" 'BEGIN { exit !(l < b - 10) }'; }
# The start keys of line ITERATION (0 is the first) of a chain's trace.
start_keys() { # CHAIN ITERATION
  awk -F'\t' -v i="$2" '$1 == i { printf "BETASTART\t%.17g\nALPHASTART\t%.17g\nOVERDISPSTART\t%.17g\nUNDERREPSTART\t%.17g\n", $2, $3, $4, $5 }' \
    "$1/output_files/mcmcprogress"
}
# Copies a file to its place whole (a kill leaves either none or all of it).
put() { cp "$1" "$2.tmp" && mv "$2.tmp" "$2"; }

# ---- Warm-up, first round: the climb ----
warm=()
for k in $(seq 1 "$chains"); do
  d=$out/warmup/chain_$k; warm+=("$d")
  [ -f "$d/input_files/parameters" ] && continue
  # Spread: each moving parameter up or down by 3 of its widths, at most by a
  # factor 1.25 (on the log scale; UNDERREP on the logit scale), a different
  # corner per chain. A spread of 25% in BETA alone leaves the region where
  # the likelihood is above 0 in extended precision, and a chain started
  # there never moves.
  starts=$(awk -v k="$k" -v b="$b0" -v a="$a0" -v o="$o0" -v u="$u0" \
               -v sb="$sb" -v sa="$sa" -v so="$so" -v su="$su" 'BEGIN {
    c[0] = (int((k - 1) / 1) % 2) ? 1 : -1; c[1] = (int((k - 1) / 2) % 2) ? 1 : -1
    c[2] = (int((k - 1) / 4) % 2) ? -1 : 1; c[3] = (k % 2) ? 1 : -1
    if (k == 1) { c[0] = c[1] = c[2] = c[3] = 0 }
    cap = log(1.25)
    x[0] = log(b); w[0] = b > 0 ? sb / b : 0
    x[1] = log(a); w[1] = a > 0 ? sa / a : 0
    x[2] = log(o); w[2] = o > 0 ? so / o : 0
    x[3] = (u > 0 && u < 1) ? log(u / (1 - u)) : 0; w[3] = (u > 0 && u < 1) ? su / (u * (1 - u)) : 0
    for (i = 0; i < 4; i++) { s = 3 * w[i]; if (s > cap) s = cap; y[i] = x[i] + c[i] * s }
    printf "BETASTART\t%.6g\nALPHASTART\t%.6g\nOVERDISPSTART\t%.6g\nUNDERREPSTART\t%.6g\n",
      (b > 0 ? exp(y[0]) : b), (a > 0 ? exp(y[1]) : a), (o > 0 ? exp(y[2]) : o),
      ((u > 0 && u < 1) ? 1 / (1 + exp(-y[3])) : u) }')
  lay_out "$d" "$base
$starts
NSIM	$climb
EXACT_METROPOLIS	1
ADAPTATION	forgetting
ADAPT_ITERATIONS	$climb
PROPOSAL_SCALE	log
RUN_FILES	none
"
done
echo "posterior: warm-up of $chains chains x $climb iterations, $workers cores each" >&2
run_chains warm-up "$climb" $((seed * 1000)) "$workers" "${warm[@]}" ||
  { echo "posterior.sh: a warm-up chain failed (see $out/warmup/chain_K/msirfit.log)" >&2; exit 1; }

# ---- Warm-up, second round: the shape of the peak ----
# From the first round's last states (a chain left below the best one starts
# from the best one's state), the forgetting adaptation again, starting from
# the frozen proposal of the chain that ended highest: this round's states
# are all near the peak, so its covariance is the peak's and not the climb's.
best=$(highest "${warm[@]}")
[ -f "$out/warmup/proposal" ] || put "$best/output_files/proposal" "$out/warmup/proposal"
tuning=()
for k in $(seq 1 "$chains"); do
  d=$out/tuning/chain_$k; tuning+=("$d")
  [ -f "$d/input_files/parameters" ] && continue
  from=$out/warmup/chain_$k
  if below "$from" "$(last_level "$best")"; then
    echo "posterior: warm-up chain $k ended at log10 L $(last_level "$from"), below the best $(last_level "$best"): its second round starts from $(basename "$best")'s state" >&2
    from=$best
  fi
  lay_out "$d" "$base
$(start_keys "$from" $((climb - 1)))
NSIM	$tune
EXACT_METROPOLIS	1
ADAPTATION	forgetting
ADAPT_ITERATIONS	$tune
PROPOSAL_FILE	../../warmup/proposal
PROPOSAL_SCALE	log
RUN_FILES	none
"
done
echo "posterior: second warm-up round of $chains chains x $tune iterations, $workers cores each" >&2
run_chains tuning "$tune" $((seed * 1000 + 50)) "$workers" "${tuning[@]}" ||
  { echo "posterior.sh: a tuning chain failed (see $out/tuning/chain_K/msirfit.log)" >&2; exit 1; }

# ---- The pooled proposal and the sampling chains' starts ----
best=$(highest "${tuning[@]}")
good=()
for d in "${tuning[@]}"; do below "$d" "$(last_level "$best")" || good+=("$d"); done
if [ ! -f "$out/proposal" ]; then
  # The covariance of the good chains' states from the first quarter of the
  # round on, each chain about its own mean, with the best one's frozen
  # proposal worth a few states.
  Rscript "$here/analysis/pool_proposal.R" --out "$out/proposal.new" --from $((tune / 4)) \
    --prior "$best/output_files/proposal" "${good[@]}" \
    2> "$out/pool.log" || { cat "$out/pool.log" >&2; echo "posterior.sh: pooling the proposal failed" >&2; exit 1; }
  mv "$out/proposal.new" "$out/proposal"
fi
samp=()
for k in $(seq 1 "$sampling_chains"); do
  d=$out/chains/chain_$k; samp+=("$d")
  [ -f "$d/input_files/parameters" ] && continue
  # Chain k starts from a good tuning chain's state; the chains that share a
  # tuning chain take its states 41 iterations apart, from its last one back.
  g=$(( (k - 1) % ${#good[@]} )); back=$(( (k - 1) / ${#good[@]} * 41 ))
  [ "$back" -le $((tune * 3 / 4)) ] || back=$(( back % (tune * 3 / 4 + 1) ))
  lay_out "$d" "$base
$(start_keys "${good[$g]}" $((tune - 1 - back)))
NSIM	$block
EXACT_METROPOLIS	1
PROPOSAL_FILE	../../proposal
PROPOSAL_SCALE	log
RUN_FILES	accepted
"
done

# ---- Sampling in blocks ----
# Every block's verdict; each later block is as long as the ESS says it needs
# (the ESS grows about in proportion to the draws), and no longer than the
# time left allows, from the measured wall seconds per iteration.
nsim=$(value NSIM "${samp[0]}/input_files/parameters")
while :; do
  before=$(done_of "${samp[0]}"); t0=$(elapsed)
  echo "posterior: sampling with $sampling_chains chains, $sampling_workers core(s) each, to $nsim iterations" >&2
  run_chains sampling "$nsim" $((seed * 1000 + 100)) "$sampling_workers" "${samp[@]}" ||
    { echo "posterior.sh: a sampling chain failed (see $out/chains/chain_K/msirfit.log)" >&2; exit 1; }
  ran=$(( $(done_of "${samp[0]}") - before ))
  [ "$ran" -ge 20 ] && awk -v s=$(( $(elapsed) - t0 )) -v n="$ran" 'BEGIN { printf "%.3f\n", s / n }' > "$out/seconds_per_iteration"
  runs=0
  for d in "${warm[@]}" "${tuning[@]}" "${samp[@]}"; do runs=$((runs + $(done_of "$d"))); done
  Rscript "$here/analysis/convergence.R" --outdir "$out" --warmup "$cut" --rhat "$rhat" \
    --ess "$ess" --runs "$runs" --wall "$(elapsed)" "${samp[@]}" > "$out/.verdict_out" 2> "$out/convergence.log"
  status=$?
  [ "$status" -eq 1 ] && { cat "$out/convergence.log" >&2; echo "posterior.sh: convergence.R failed" >&2; exit 1; }
  sed 's/;.*//' "$out/verdict" > "$out/.last"
  cat "$out/verdict" >&2
  next=$nsim
  if [ "$status" -ne 0 ]; then
    # The smallest bulk or tail ESS of a moving parameter.
    low=$(awk -F, 'NR > 1 && $10 != "\"held\"" { for (i = 8; i <= 9; i++) if ($i != "NA" && (m == "" || $i + 0 < m)) m = $i + 0 } END { print m }' "$out/summary.csv")
    next=$(awk -v n="$nsim" -v c="$cut" -v low="$low" -v e="$ess" 'BEGIN {
      want = (low > 0) ? c + (n - c) * 1.15 * e / low : n * 1.5
      if (want < n * 1.25) want = n * 1.25
      if (want > n * 2) want = n * 2
      printf "%d", want }')
    per=$(cat "$out/seconds_per_iteration" 2> /dev/null || echo 1)
    fit=$(awk -v b="$budget" -v e="$(elapsed)" -v p="$per" 'BEGIN { f = (b - e) / p; printf "%d", (f > 0 ? f : 0) }')
    [ $((next - nsim)) -le "$fit" ] || next=$((nsim + fit))
    # Too little time left for a block worth its check: stop.
    [ $((next - nsim)) -ge $(( nsim / 10 > 10 ? nsim / 10 : 10 )) ] || next=$nsim
  fi
  if [ "$next" -eq "$nsim" ]; then
    Rscript "$here/analysis/plots.R" --burnin "$cut" --outdir "$out/plots" "${samp[@]}" \
      > "$out/plots.log" 2>&1 || echo "posterior.sh: the plots failed (see $out/plots.log)" >&2
    save_time
    exit "$status"
  fi
  nsim=$next
done
