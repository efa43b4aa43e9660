#!/bin/bash
# From a start directory to a converged posterior in one command.
#
# Usage: scripts/posterior.sh [OPTIONS] START_DIR
#
# START_DIR/input_files/parameters gives the only guess: its start values and
# widths. First msirfit -check 1 reads every input strictly (a problem stops
# the command); then one model run is timed and the command says how long
# the phases that always run in full (the climb, the second round and the
# first block) take at least on these cores; when --max-hours cannot hold
# that, it starts nothing, says what budget would, and exits 3.
# Everything goes to START_DIR/posterior/ (START_DIR/posterior-quick/ with
# --quick):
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
#                     the time is out; the first tenth of the first block
#                     (independence chains: its first 10 iterations) is not
#                     kept
#   draws.csv, summary.csv, verdict   from analysis/convergence.R (the verdict's
#                     first line says converged or not; one line per parameter
#                     follows naming its prior, then any warning of a posterior
#                     that may be improper)
#   plots/            from analysis/plots.R
#   inputs, settings  the digests of input_files/* and the phases' settings
#                     the chains were made with
#   finished          written once the verdict and plots of a run that ended
#                     are made: the digest of its command line and sampling
#                     chains, and its exit status
# The first block has about 4,800 draws in all; each later one is as long as
# the smallest ESS says is needed (at least a quarter, at most the chains'
# length again) and no longer than the time left, from the measured wall
# seconds per iteration; with too little time left for a tenth more, the
# command stops, and its verdict ends with the command that continues.
#
# Run again once it has ended (converged, out of time, a --quick trial done),
# the same command with the same chains prints the verdict and exits as it
# did, analysing nothing again; another command line (a larger --max-hours,
# another --rhat) has the chains analysed again, and so does removing the
# verdict or plots/.
# Killed at any point, the same command goes on where it stopped; stopped by
# a signal (Ctrl-C, a closed terminal, a closed pipe, kill), it ends its
# chains first and prints that command. An input file changed since the
# chains began is refused (--fresh starts over); changed before any chain
# kept an iteration, the chains are laid out afresh.
#
# Exit status: 0 converged, 3 the time ran out first (or cannot hold the
# phases that always run), 1 an error, 128 + the signal when stopped by one
# (130 for Ctrl-C). The program is $MSIRFIT (default: build/msirfit of this
# checkout).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
msirfit=${MSIRFIT:-$here/build/msirfit}
find_mode=${FIND_MODE:-$here/build/find_mode}
steps=$here/analysis/posterior_steps.R
# The analyses but the plots use R's base, stats and utils only: started
# without its other default packages (methods, graphics, grDevices,
# datasets), each of their dozens of runs takes about 0.1 s of processor
# time less.
r_step() { Rscript --default-packages=stats,utils "$@"; }
invoked=("$0" "$@")

# The options, the one list that --help and the table of docs/options.md
# (checked by a test) are made from: the option, its value's name, the default
# (a number is the variable's default too) and what it does. The
# MSIRFIT_POSTERIOR_* variables of older versions still set the four phase
# lengths' defaults.
OPTIONS=(
  "--sampler|S|random-walk|how the posterior is sampled: independence (the mode search, a t proposal from the Laplace approximation checked by importance sampling, independence chains from overdispersed starts; it falls back to random-walk from the mode when the Hessian is not positive definite, the proposal's Pareto k-hat is 0.7 or more, or the chains accept less than 15%) or random-walk (the climb, the second round and random-walk chains)"
  "--proposal|P|laplace|the independence sampler's proposal: laplace (the t of the Laplace approximation at the mode, checked and refitted as --sampler says) or mixture (the global mode search, find_mode --global 128, gives a t per mode; rounds of adaptive importance sampling of --pilot draws each refit the mixture to every round's draws, from 2 to 4 rounds, until the Pareto k-hat of a round's own draws is below 0.5; the chains use that round's mixture, and fall back to random-walk from the best mode only when the last round's k-hat is 0.7 or more)"
  "--fit|F|incidence|what is fitted: incidence (the yearly incidences) or distribution (the age distribution of cases, -fitinc 0; needs DISTRIBUTION_LIKELIHOOD in the parameter file)"
  "--chains|C|4|chains in each phase (at least 2)"
  "--cores|N|the cores (\`nproc\`)|cores in all; each chain gets N / C (\`-j\`)"
  "--rhat|R|1.01|R-hat below which a parameter has converged (above 1)"
  "--ess|E|400|bulk and tail ESS it needs at least"
  "--max-hours|H|24|the wall time in all, over every run of the command: no block is started that would pass it; one that cannot hold the phases that always run is refused (exit 3)"
  "--seed|S|1|base of the chains' seeds (warm-up chain k: 1000 S + k; second round: 1000 S + 50 + k; sampling chain k: 1000 S + 100 + k; the mode search, the pilot draws and the independence chains' starts: S)"
  "--warmup|I|500|iterations of the climb per chain (random-walk)"
  "--tuning|I|400|iterations of the second round per chain (random-walk)"
  "--pilot|M|120|draws of the t proposal whose importance weights check it (independence; at least 40)"
  "--block|I|4800 / C (random-walk) or 2000 / C (independence), at least 100|iterations of the first sampling block per chain"
  "--progress|S|30|seconds between progress lines"
  "--quick||off|a trial of the whole command in minutes: climb 60, second round 40, pilot 40, first block 50 per chain unless given and never extended, in START_DIR/posterior-quick; its verdict says it is not for inference"
  "--fresh||off|remove what an earlier run of the command left (START_DIR/posterior, or posterior-quick) and start over"
)
option_field() { # OPTION FIELD(1-4)
  local o
  for o in "${OPTIONS[@]}"; do
    [ "${o%%|*}" = "$1" ] && { echo "$o" | cut -d'|' -f"$2"; return; }
  done
}
# shellcheck source=options.sh
. "$here/scripts/options.sh"
usage() { options_usage "$0" 16; }

number_default() { # OPTION: its default when that is a number
  local d; d=$(option_field "$1" 3); case "$d" in [0-9]*[!0-9.]* | '') ;; [0-9]*) echo "$d" ;; esac
}
chains=$(number_default --chains)
cores=$(nproc 2>/dev/null || echo 1)
rhat=$(number_default --rhat)
ess=$(number_default --ess)
max_hours=$(number_default --max-hours)
seed=$(number_default --seed)
sampler=$(option_field --sampler 3)
proposal_kind=$(option_field --proposal 3)
fit=$(option_field --fit 3)
pilot=
climb=${MSIRFIT_POSTERIOR_WARMUP:-}
tune=${MSIRFIT_POSTERIOR_TUNE:-}
block=${MSIRFIT_POSTERIOR_BLOCK:-}
progress=${MSIRFIT_POSTERIOR_PROGRESS:-$(number_default --progress)}
quick=0
fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --chains | --cores | --rhat | --ess | --max-hours | --seed | --warmup | --tuning | --block | --progress | \
    --sampler | --fit | --pilot | --proposal)
      [ $# -ge 2 ] || { echo "posterior.sh: $1 needs a value" >&2; exit 1; }
      case "$1" in
        --chains) chains=$2 ;; --cores) cores=$2 ;; --rhat) rhat=$2 ;;
        --ess) ess=$2 ;; --max-hours) max_hours=$2 ;; --seed) seed=$2 ;;
        --warmup) climb=$2 ;; --tuning) tune=$2 ;; --block) block=$2 ;; --progress) progress=$2 ;;
        --sampler) sampler=$2 ;; --fit) fit=$2 ;; --pilot) pilot=$2 ;; --proposal) proposal_kind=$2 ;;
      esac
      shift 2 ;;
    --quick) quick=1; shift ;;
    --fresh) fresh=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --options-table) options_table; exit 0 ;;
    -*) echo "posterior.sh: unknown option $1 (see --help)" >&2; exit 1 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { usage >&2; exit 1; }
if [ "$quick" -eq 1 ]; then
  climb=${climb:-60} tune=${tune:-40} block=${block:-50} pilot=${pilot:-40}
else
  climb=${climb:-$(number_default --warmup)} tune=${tune:-$(number_default --tuning)}
  pilot=${pilot:-$(number_default --pilot)}
fi

# Every number checked, every problem reported at once.
problems=""
whole_at_least() { # NAME VALUE LEAST
  [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge "$3" ] ||
    problems="$problems  $1 takes a whole number of at least $3, not '$2'"$'\n'
}
number_above() { # NAME VALUE BOUND
  [[ "$2" =~ ^([0-9]+([.][0-9]*)?|[.][0-9]+)$ ]] && awk -v x="$2" -v b="$3" 'BEGIN { exit !(x > b) }' ||
    problems="$problems  $1 takes a number above $3, not '$2'"$'\n'
}
whole_at_least --chains "$chains" 2
whole_at_least --cores "$cores" 1
whole_at_least --seed "$seed" 0
whole_at_least --warmup "$climb" 2
whole_at_least --tuning "$tune" 4
[ -z "$block" ] || whole_at_least --block "$block" 2
whole_at_least --progress "$progress" 1
whole_at_least --pilot "$pilot" 40
case "$sampler" in independence | random-walk) ;; *)
  problems="$problems  --sampler takes independence or random-walk, not '$sampler'"$'\n' ;; esac
case "$proposal_kind" in laplace) ;; mixture)
  [ "$sampler" = independence ] || problems="$problems  --proposal mixture needs --sampler independence"$'\n' ;; *)
  problems="$problems  --proposal takes laplace or mixture, not '$proposal_kind'"$'\n' ;; esac
case "$fit" in incidence | distribution) ;; *)
  problems="$problems  --fit takes incidence or distribution, not '$fit'"$'\n' ;; esac
number_above --rhat "$rhat" 1
number_above --ess "$ess" 0
number_above --max-hours "$max_hours" 0
[ -z "$problems" ] || { printf 'posterior.sh: nothing was started:\n%s' "$problems" >&2; exit 1; }
start=$(cd "$1" 2>/dev/null && pwd) || { echo "posterior.sh: no directory $1" >&2; exit 1; }
[ -x "$msirfit" ] || { echo "posterior.sh: no program $msirfit (build it, or set MSIRFIT)" >&2; exit 1; }
[ -f "$start/input_files/parameters" ] || { echo "posterior.sh: no $start/input_files/parameters" >&2; exit 1; }
command -v Rscript > /dev/null || { echo "posterior.sh: Rscript is needed (R with the posterior package)" >&2; exit 1; }
# The age distribution is fitted with the likelihood the parameter file names.
fitinc=()
if [ "$fit" = distribution ]; then
  grep -q '^DISTRIBUTION_LIKELIHOOD	' "$start/input_files/parameters" || {
    echo "posterior.sh: --fit distribution needs DISTRIBUTION_LIKELIHOOD (dirichlet-multinomial or multinomial) in $start/input_files/parameters; nothing was started" >&2
    exit 1; }
  fitinc=(-fitinc 0)
fi
if [ "$sampler" = independence ]; then
  [ -x "$find_mode" ] || { echo "posterior.sh: no program $find_mode (build it, or set FIND_MODE)" >&2; exit 1; }
fi

# Sampling chains: as many as warm-up chains, each on N / C cores. More
# chains on fewer cores each waste fewer runs on the lookahead, but an R-hat
# below 1.01 needs an ESS of about 100 in every chain, so that 10 chains need
# about 1,000 in all where 4 need the 400 asked anyway (measured: 10 chains x
# 529 draws, bulk ESS 321 to 491, still had R-hat 1.01 to 1.03).
sampling_chains=$chains
# The first block: about 4,800 draws in all for random-walk chains, 2,000
# for independence chains (which make about ten times their ESS per draw),
# at least 100 per chain. A fallback to random-walk chains takes theirs.
first_block() { # SAMPLER
  local all=4800 b; [ "$1" = random-walk ] || all=2000
  b=$(( (all + sampling_chains - 1) / sampling_chains )); [ "$b" -ge 100 ] || b=100; echo "$b"
}
block_given=$block
[ -n "$block" ] || block=$(first_block "$sampler")
# The first iterations of a sampling chain are not kept. A random-walk chain
# starts from a tuning chain's state, but with the pooled proposal, and moves
# by small steps: the first tenth of its first block. An independence chain's
# candidates do not depend on its state: it leaves its start at its first
# accepted candidate (within 4 iterations in each of 36 chains measured), so
# 10 iterations (at most half the block).
warmup_cut() { # SAMPLER
  local c=10
  [ "$1" = independence ] || c=$((block / 10))
  [ "$c" -le $((block / 2)) ] || c=$((block / 2))
  echo "$c"
}
cut=$(warmup_cut "$sampler")
workers=$((cores / chains)); [ "$workers" -ge 1 ] || workers=1
sampling_workers=$((cores / sampling_chains)); [ "$sampling_workers" -ge 1 ] || sampling_workers=1
out=$start/posterior; [ "$quick" -eq 0 ] || out=$start/posterior-quick
# The chains tie themselves to their parent: a script killed outright takes
# them along.
export MSIRFIT_EXIT_WITH_PARENT=1

# The command that continues this run: the one given, without --fresh, and
# with --max-hours H in place of the budget given when given an H.
continue_command() { # [HOURS]
  local words=() i=1 w hours=${1:-}
  while [ "$i" -lt "${#invoked[@]}" ]; do
    w=${invoked[$i]}
    case "$w" in
      --fresh) ;;
      --max-hours) words+=("$w" "${hours:-${invoked[$((i + 1))]}}"); hours=""; i=$((i + 1)) ;;
      *) words+=("$w") ;;
    esac
    i=$((i + 1))
  done
  [ -z "$hours" ] || words=(--max-hours "$hours" "${words[@]}")
  printf '%q' "${invoked[0]}"; printf ' %q' "${words[@]}"; echo
}

# Chains that run, ended with the script whatever ends it: a signal stops
# them and says how to go on (their checkpoints are written whole after
# every iteration, so the same command continues them), and an error of the
# script itself stops them too.
running=()
stop_chains() {
  local pid
  for pid in ${running[@]+"${running[@]}"}; do kill -TERM "$pid" 2> /dev/null; done
  for pid in ${running[@]+"${running[@]}"}; do wait "$pid" 2> /dev/null; done
  running=()
}
stopped() { # SIGNAL STATUS
  trap '' INT TERM HUP PIPE
  stop_chains
  ! declare -F save_time > /dev/null || [ ! -d "$out" ] || save_time
  { echo "posterior.sh: stopped by SIG$1; the chains were stopped and nothing done is lost. To continue, run the same command:"
    echo "  $(continue_command)"; } >&2 2> /dev/null
  exit "$2"
}
trap 'stopped INT 130' INT
trap 'stopped TERM 143' TERM
trap 'stopped HUP 129' HUP
trap 'stopped PIPE 141' PIPE
trap stop_chains EXIT

# Every input read strictly before anything is laid out: a typo in the
# parameter file would otherwise give chains that fail, or run and mean nothing.
"$msirfit" -check 1 -e "$start" ${fitinc[@]+"${fitinc[@]}"} >&2 || {
  echo "posterior.sh: the inputs of $start have problems (above); nothing was started" >&2; exit 1; }

value() { awk -F'\t' -v k="$1" '$1 == k { v = $2 } END { print v }' "$2"; }
done_of() { # iterations done of the chain in $1, 0 when it has no checkpoint
  local c=$1/output_files/checkpoint
  [ -f "$c" ] && awk '$1 == "iterations_done" { print $2 }' "$c" || echo 0
}
put() { cp "$1" "$2.tmp" && mv "$2.tmp" "$2"; }
write() { printf '%s' "$2" > "$1.tmp" && mv "$1.tmp" "$1"; }

# ---- What the chains are made of: the inputs and the settings ----
# A chain made from other inputs or settings than the ones given now is never
# continued, nor mixed with chains of these: with an iteration kept, the run
# is refused; with none (a first try that failed before its chains ran), it
# is laid out afresh.
digest() { (cd "$start/input_files" && for f in *; do [ -f "$f" ] && md5sum "$f"; done); }
settings="chains $chains
warmup $climb
tuning $tune
block $block
seed $seed
sampler $sampler
fit $fit"
# Written only when given, so that the settings of every other run read as before.
[ "$proposal_kind" = laplace ] || settings="$settings
proposal $proposal_kind"
kept() { # whether a chain of the run has an iteration done
  local c
  for c in "$out"/*/chain_*/output_files/checkpoint; do [ -f "$c" ] && return 0; done
  return 1
}
if [ "$fresh" -eq 1 ] && [ -d "$out" ]; then
  echo "posterior: --fresh: removing $out" >&2
  rm -rf "$out"
fi
inputs_now=$(digest)
if [ -f "$out/inputs" ] && [ -f "$out/settings" ]; then
  changed=$(printf '%s\n' "$inputs_now" | awk 'NR == FNR { was[$2] = $1; next } { if (was[$2] != $1) print "input_files/" $2; delete was[$2] }
    END { for (f in was) print "input_files/" f " (removed)" }' "$out/inputs" - | sort | tr '\n' ' ' | sed 's/ $//')
  settings_changed=$(printf '%s\n' "$settings" | awk 'NR == FNR { was[$1] = $2; next } { seen[$1] = 1 } was[$1] != $2 { printf "%s--%s %s (was %s)", sep, $1, $2, was[$1]; sep = ", " }
    END { for (k in was) if (!(k in seen)) { printf "%s--%s not given (was %s)", sep, k, was[k]; sep = ", " } }' "$out/settings" -)
  what=${changed:+$changed changed}
  [ -z "$settings_changed" ] || what="${what:+$what; }the settings differ: $settings_changed"
  if [ -n "$what" ]; then
    if kept; then
      { echo "posterior.sh: $what since $out was begun, and its chains hold iterations made with the old ones."
        echo "  Nothing was started. To start over from the inputs as they are now (removing $out):"
        echo "    $(continue_command) --fresh"
        echo "  or put back what was changed to continue the old run."; } >&2
      exit 1
    fi
    echo "posterior: $what since the last try, which kept no iteration: laying the chains out afresh" >&2
    rm -rf "$out"
  fi
fi
mkdir -p "$out/chains"
[ "$sampler" = independence ] || mkdir -p "$out/warmup" "$out/tuning"
[ -f "$out/inputs" ] || write "$out/inputs" "$inputs_now
"
[ -f "$out/settings" ] || write "$out/settings" "$settings
"

# Wall time spent by earlier runs of this command, kept across kills.
spent=0; [ -f "$out/wall_seconds" ] && spent=$(cat "$out/wall_seconds")
began=$(date +%s)
elapsed() { echo $((spent + $(date +%s) - began)); }
budget=$(awk -v h="$max_hours" 'BEGIN { printf "%d", h * 3600 }')
save_time() { elapsed > "$out/wall_seconds"; }

# The start directory's input files but its parameter file, linked from each
# run's directory with one ln: a pilot lays out over a hundred of them, and a
# process per file took half a minute.
linked=()
for f in "$start"/input_files/*; do
  [ "${f##*/}" = parameters ] || linked+=("$f")
done
# A chain's start directory: the shared inputs linked, its own parameter file
# (written beside its name and renamed, so that a kill never leaves half of it).
lay_out() { # DIR PARAMETERS-TEXT
  mkdir -p "$1/input_files"
  [ "${#linked[@]}" -eq 0 ] || ln -sf "${linked[@]}" "$1/input_files/"
  write "$1/input_files/parameters" "$2"
}

# The parameter file without the keys a chain sets itself.
base=$(grep -v -E '^(NSIM|BETASTART|ALPHASTART|OVERDISPSTART|UNDERREPSTART|EXACT_METROPOLIS|ADAPT_[A-Z_]*|ADAPTATION|PROPOSAL_FILE|PROPOSAL_SCALE|RUN_FILES|SAMPLER)	' "$start/input_files/parameters")
# A start directory for one model run at the given parameters, under the
# exact rule (which a PRIOR_ key needs) and keeping no result file: the timed
# run, the mode search's inputs, each point of a pilot.
lay_out_one_run() { # DIR BETA ALPHA OVERDISP UNDERREP
  lay_out "$1" "$base
BETASTART	$2
ALPHASTART	$3
OVERDISPSTART	$4
UNDERREPSTART	$5
NSIM	1
EXACT_METROPOLIS	1
RUN_FILES	none
"
}
p=$start/input_files/parameters
b0=$(value BETASTART "$p"); a0=$(value ALPHASTART "$p"); o0=$(value OVERDISPSTART "$p"); u0=$(value UNDERREPSTART "$p")
sb=$(value SD_BETA "$p"); sa=$(value SD_ALPHA "$p"); so=$(value SD_OVERDISP "$p"); su=$(value SD_UNDERREP "$p")

# ---- How long the phases that always run take at least ----
# One model run timed (once per run of the command: kept in
# seconds_per_run; under the exact rule, which a PRIOR_ key needs), then the runs the climb, the second round and the first
# block still have to make, shared out over the cores the chains use.
if [ ! -s "$out/seconds_per_run" ]; then
  t=$out/timing; rm -rf "$t"
  lay_out_one_run "$t" "$b0" "$a0" "$o0" "$u0"
  t0=$(date +%s.%N)
  ( cd "$t" && exec "$msirfit" -s 1 -e . ${fitinc[@]+"${fitinc[@]}"} > msirfit.log 2>&1 ) ||
    { tail -n 5 "$t/msirfit.log" >&2; echo "posterior.sh: the timed model run failed (its log: $t/msirfit.log)" >&2; exit 1; }
  write "$out/seconds_per_run" "$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
"
  rm -rf "$t"
fi
per_run=$(cat "$out/seconds_per_run")
left_of() { # PHASE-DIR NSIM CHAINS: the runs its chains still have to make
  local k n=0 d
  for k in $(seq 1 "$3"); do d=$(done_of "$out/$1/chain_$k"); [ "$d" -ge "$2" ] || n=$((n + $2 - d)); done
  echo "$n"
}
minutes() { awk -v s="$1" 'BEGIN { printf (s < 600 ? "%.1f" : "%.0f"), s / 60 }'; }
# Refuses (exit 3) when the budget left cannot hold RUNS model runs shared
# out over USED cores, but for the mode search's M of them, which take as
# long as W runs one after the other.
hold_or_refuse() { # WHAT RUNS USED [M W]
  [ "$2" -gt 0 ] || return 0
  local least hold
  least=$(awk -v r="$2" -v m="${4:-0}" -v w="${5:-0}" -v t="$per_run" -v c="$3" 'BEGIN { printf "%d", ((r - m) / c + w) * t + 0.5 }')
  # A budget that holds them: a quarter more than the least, for the chains'
  # start-ups, the analyses and a lookahead that gains less than its cores.
  hold=$(awk -v s="$(elapsed)" -v l="$least" 'BEGIN { h = (s + 1.25 * l) / 3600; h = int(h * 10 + 0.999999) / 10; printf "%g", (h < 0.1 ? 0.1 : h) }')
  echo "posterior: $1 always run in full: $2 model runs of $per_run s on $3 cores, at least $(minutes "$least") min; the budget is $max_hours h, of which $(elapsed) s spent" >&2
  if [ $(( $(elapsed) + least)) -gt "$budget" ]; then
    { echo "posterior.sh: --max-hours $max_hours cannot hold them; nothing was started. A budget that would:"
      echo "  $(continue_command "$hold")"
      [ "$quick" -eq 1 ] || echo "  or a trial of a few minutes, not for inference: the same command with --quick"; } >&2
    save_time
    exit 3
  fi
}
used=$((chains * workers)); [ "$used" -le "$cores" ] || used=$cores
random_walk_budget() {
  hold_or_refuse "the climb ($climb), the second round ($tune) and the first block ($block iterations per chain)" \
    $(( $(left_of warmup "$climb" "$chains") + $(left_of tuning "$tune" "$chains") + $(left_of chains "$block" "$sampling_chains") )) \
    "$used"
}
# The mode search: L-BFGS with forward-difference gradients, the starts at
# once, every start's 5 points sharing the cores; about MODE_ROUNDS rounds a
# start (measured: 38 and 44 from the far start of the simulated problem,
# docs/mode-search.md), as many starts as fill one round of the cores, at
# least 2. Then the Hessian's 41 points, shared out. A --quick trial has 2
# Nelder-Mead starts of at most 100 runs each.
mode_starts=$(( cores / 5 > 2 ? cores / 5 : 2 )) MODE_STEPS=100 MODE_ROUNDS=50 mode_cap=() mode_algorithm=lbfgs
mode_options=(--gradient forward --gradient-step 1e-5 --f-tolerance 1e-3)
[ "$quick" -eq 0 ] || { mode_starts=2 mode_cap=(--max-evaluations 100) mode_algorithm=neldermead mode_options=(); }
# The mixture proposal: a global search first, a Sobol design of
# MODE_DESIGN points over the prior's region, so that the local searches
# start from every region that holds a mode (32 in a --quick trial).
MODE_DESIGN=0
if [ "$proposal_kind" = mixture ]; then
  MODE_DESIGN=128; [ "$quick" -eq 0 ] || MODE_DESIGN=32
  mode_options+=(--global "$MODE_DESIGN")
fi
# The proposal file the independence chains read, and the pilots that
# always run before them (the mixture's first two rounds).
chain_proposal=proposal_t first_pilots=(pilot) pilots_said="the pilot ($pilot draws)"
[ "$proposal_kind" = laplace ] ||
  chain_proposal=proposal_mixture first_pilots=(amis/round_1 amis/round_2) pilots_said="two rounds of the mixture ($pilot draws each)"
independence_budget() {
  local mode_runs=0 wall=0 points=0 k
  if [ ! -f "$out/mode/status" ]; then
    if [ "$mode_algorithm" = lbfgs ]; then
      mode_runs=$((MODE_ROUNDS * 5 * mode_starts + 41))
      wall=$(( MODE_ROUNDS * ( (5 * mode_starts + cores - 1) / cores ) + (41 + cores - 1) / cores ))
    else
      mode_runs=$((MODE_STEPS * mode_starts + 41))
      wall=$(( MODE_STEPS * ( (mode_starts + cores - 1) / cores ) + (41 + cores - 1) / cores ))
    fi
    mode_runs=$((mode_runs + MODE_DESIGN)) wall=$((wall + (MODE_DESIGN + cores - 1) / cores))
  fi
  [ -f "$out/$chain_proposal" ] || for d in "${first_pilots[@]}"; do for k in $(seq 1 "$pilot"); do
    [ "$(lines_of "$out/$d/point_$k/output_files/mcmcprogress")" -ge 1 ] || points=$((points + 1))
  done; done
  hold_or_refuse "the mode search ($mode_starts starts), $pilots_said and the first block ($block iterations per chain)" \
    $((mode_runs + points + $(left_of chains "$block" "$sampling_chains") )) "$used" "$mode_runs" "$wall"
}
lines_of() { [ -f "$1" ] && wc -l < "$1" || echo 0; }

# Runs the chains in the directories given to NSIM iterations each (started,
# resumed or extended), each on WORKERS cores, printing a progress line. A
# chain that fails stops the others; the failed ones are named with the end
# of their logs.
run_chains() { # PHASE NSIM SEED-BASE WORKERS DIR...
  local phase=$1 nsim=$2 seedbase=$3 jobs=$4; shift 4
  local k=0 d
  running=()
  for d in "$@"; do
    k=$((k + 1))
    sed -i "s/^NSIM\t.*/NSIM\t$nsim/" "$d/input_files/parameters"
    local resume=0; [ -f "$d/output_files/checkpoint" ] && resume=1
    ( cd "$d" && exec "$msirfit" -resume $resume -s $((seedbase + k)) -e . -j "$jobs" \
        ${fitinc[@]+"${fitinc[@]}"} >> msirfit.log 2>&1 ) &
    running+=($!)
  done
  local failed=() i
  while :; do
    local alive=0
    for i in "${!running[@]}"; do
      [ -n "${running[$i]}" ] || continue
      if kill -0 "${running[$i]}" 2> /dev/null; then alive=1
      else wait "${running[$i]}" || failed+=("${@:$((i + 1)):1}"); running[$i]=""; fi
    done
    [ "${#failed[@]}" -eq 0 ] || break
    local least=$nsim
    for d in "$@"; do n=$(done_of "$d"); [ "$n" -lt "$least" ] && least=$n; done
    local left=$(for d in "$@"; do [ -f "$d/output_files/progress" ] && sed 's/.*left \([0-9:]*\).*/\1/' "$d/output_files/progress"; done | sort | tail -1)
    printf 'posterior: %s, %d chains, %d/%d iterations per chain, %s, chain time left %s, wall %d s\n' \
      "$phase" $# "$least" "$nsim" "$(head -1 "$out/.last" 2> /dev/null || echo 'no verdict yet')" \
      "${left:-?}" "$(elapsed)" >&2
    save_time
    [ "$alive" -eq 1 ] || break
    # Until the next progress line, or until a chain ends.
    local waited=0 ended=0
    while [ "$waited" -lt "$progress" ] && [ "$ended" -eq 0 ]; do
      sleep 1 & wait $!
      waited=$((waited + 1))
      for i in "${!running[@]}"; do
        [ -z "${running[$i]}" ] || kill -0 "${running[$i]}" 2> /dev/null || ended=1
      done
    done
  done
  stop_chains
  save_time
  [ "${#failed[@]}" -eq 0 ] && return 0
  for d in "${failed[@]}"; do
    echo "posterior.sh: the $phase chain $d failed; the end of its log ($d/msirfit.log):" >&2
    grep -v '^[[:space:]]*$' "$d/msirfit.log" | tail -n 5 >&2
  done
  echo "posterior.sh: the other chains were stopped; once the cause is mended, the same command continues: $(continue_command)" >&2
  return 1
}

# The start keys of line ITERATION (0 is the first) of a chain's trace.
start_keys() { # CHAIN ITERATION
  awk -F'\t' -v i="$2" '$1 == i { printf "BETASTART\t%.17g\nALPHASTART\t%.17g\nOVERDISPSTART\t%.17g\nUNDERREPSTART\t%.17g\n", $2, $3, $4, $5 }' \
    "$1/output_files/mcmcprogress"
}
# "K FROM LEVEL" for each of the chains given: the chain each goes on from.
sources() { r_step "$steps" sources "$@" 2> "$out/steps.log" || { cat "$out/steps.log" >&2; exit 1; }; }

# ---- The random-walk path ----
# The climb and the second round, run; the pooled proposal and the sampling
# chains laid out (samp).
random_walk_chains() {
# ---- Warm-up, first round: the climb ----
warm=()
for k in $(seq 1 "$chains"); do
  d=$out/warmup/chain_$k; warm+=("$d")
  [ -f "$d/input_files/parameters" ] && continue
  starts=$(r_step "$steps" starts --chain "$k" --start "$b0 $a0 $o0 $u0" --widths "$sb $sa $so $su") || exit 1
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
run_chains warm-up "$climb" $((seed * 1000)) "$workers" "${warm[@]}" || exit 1

# ---- Warm-up, second round: the shape of the peak ----
# From the first round's last states (a chain left below the best one starts
# from the best one's state), the forgetting adaptation again, starting from
# the frozen proposal of the chain that ended highest: this round's states
# are all near the peak, so its covariance is the peak's and not the climb's.
from=$(sources "${warm[@]}") || exit 1
best=$(printf '%s\n' "$from" | sort -t$'\t' -k3,3gr -k1,1n | head -1 | cut -f1)
[ -f "$out/warmup/proposal" ] || put "$out/warmup/chain_$best/output_files/proposal" "$out/warmup/proposal"
tuning=()
for k in $(seq 1 "$chains"); do
  d=$out/tuning/chain_$k; tuning+=("$d")
  [ -f "$d/input_files/parameters" ] && continue
  src=$(printf '%s\n' "$from" | awk -F'\t' -v k="$k" '$1 == k { print $2 }')
  if [ "$src" != "$k" ]; then
    echo "posterior: warm-up chain $k ended at log10 L $(printf '%s\n' "$from" | awk -F'\t' -v k="$k" '$1 == k { print $3 + 0 }'), more than 10 below the best: its second round starts from chain_$src's state" >&2
  fi
  lay_out "$d" "$base
$(start_keys "$out/warmup/chain_$src" $((climb - 1)))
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
run_chains tuning "$tune" $((seed * 1000 + 50)) "$workers" "${tuning[@]}" || exit 1

# ---- The pooled proposal and the sampling chains' starts ----
from=$(sources "${tuning[@]}") || exit 1
best=$(printf '%s\n' "$from" | sort -t$'\t' -k3,3gr -k1,1n | head -1 | cut -f1)
mapfile -t good < <(printf '%s\n' "$from" | awk -F'\t' -v o="$out/tuning/chain_" '$1 == $2 { print o $1 }')
if [ ! -f "$out/proposal" ]; then
  # The covariance of the good chains' states from the first quarter of the
  # round on, each chain about its own mean, with the best one's frozen
  # proposal worth a few states.
  r_step "$here/analysis/pool_proposal.R" --out "$out/proposal.new" --from $((tune / 4)) \
    --prior "$out/tuning/chain_$best/output_files/proposal" "${good[@]}" \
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

}

# ---- The independence path ----
# The mode search (find_mode, every core): the posterior's mode and a t
# proposal from the Laplace approximation there (mode/proposal_t), or exit 4
# when the Hessian is not positive definite. Its exit status is kept in
# mode/status, written last.
mode_search() {
  local m=$out/mode st
  [ -f "$m/status" ] && return 0
  rm -rf "$m"
  # Its own start directory: the keys it needs as every chain has them.
  lay_out_one_run "$m/start" "$b0" "$a0" "$o0" "$u0"
  echo "posterior: the mode search ($mode_algorithm) from $mode_starts starts on $cores cores" >&2
  "$find_mode" -e "$m/start" ${fitinc[@]+"${fitinc[@]}"} -j "$cores" --starts "$mode_starts" --seed "$seed" \
    --algorithm "$mode_algorithm" ${mode_options[@]+"${mode_options[@]}"} ${mode_cap[@]+"${mode_cap[@]}"} \
    --out "$m" > "$m/find_mode.log" 2>&1 &
  running=($!)
  wait "${running[0]}"; st=$?
  running=()
  grep '^find_mode:' "$m/find_mode.log" >&2
  case "$st" in
    0 | 4) [ -s "$m/modes.tsv" ] || { echo "posterior.sh: find_mode wrote no $m/modes.tsv" >&2; exit 1; }
           write "$m/status" "$st
" ;;
    *) echo "posterior.sh: the mode search failed (exit $st; its log: $m/find_mode.log)" >&2; exit 1 ;;
  esac
}

# A pilot: M draws of a t proposal, each one model run (a start directory
# of its own, NSIM 1, all cores at once), and what their importance weights
# say of the proposal (DIR/weights). Prints the decision.
run_pilot() { # DIR PROPOSAL SEED [WEIGH-ARGUMENTS...]
  pilot_runs "$1" "$2" "$3"
  local dir=$1 proposal=$2; shift 3
  r_step "$steps" weigh --proposal "$proposal" --pilot "$dir" --parameters "$p" "$@" 2> "$out/steps.log" ||
    { cat "$out/steps.log" >&2; exit 1; }
}
# The pilot's draws (DIR/points.tsv) and their model runs, those not yet made.
pilot_runs() { # DIR PROPOSAL SEED [WHAT]
  local dir=$1 proposal=$2 pseed=$3 what=${4:-$(basename "$2")}
  mkdir -p "$dir"
  [ -f "$dir/points.tsv" ] || r_step "$steps" pilot-points --proposal "$proposal" --start "$b0 $a0 $o0 $u0" \
    --n "$pilot" --seed "$pseed" --out "$dir/points.tsv" 2> "$out/steps.log" || { cat "$out/steps.log" >&2; exit 1; }
  local k=0 b a o u todo=()
  while IFS=$'\t' read -r b a o u; do
    k=$((k + 1))
    [ "$(lines_of "$dir/point_$k/output_files/mcmcprogress")" -ge 1 ] && continue
    [ -f "$dir/point_$k/input_files/parameters" ] || lay_out_one_run "$dir/point_$k" "$b" "$a" "$o" "$u"
    todo+=("$dir/point_$k")
  done < "$dir/points.tsv"
  if [ "${#todo[@]}" -gt 0 ]; then
    echo "posterior: the importance check of $what: ${#todo[@]} draws, one model run each, on $cores cores" >&2
    printf '%s\n' "${todo[@]}" | xargs -d '\n' -P "$cores" -I{} sh -c \
      'cd "$1" && shift && rm -rf output_files && exec "$0" -s 1 -e . "$@" > msirfit.log 2>&1' "$msirfit" {} \
      ${fitinc[@]+"${fitinc[@]}"} &
    running=($!)
    wait "${running[0]}" || { running=(); echo "posterior.sh: a model run of the pilot failed (the logs: $dir/point_*/msirfit.log); the same command continues: $(continue_command)" >&2; exit 1; }
    running=()
    save_time
  fi
}
weight_of() { value "$1" "$2/weights"; } # KEY PILOT-DIR

# Decides the independence chains' proposal (out/proposal_t) from the
# mode's, refitted to the pilot's weights where that weighs more evenly;
# falls back (out/fallback) when there is none fit for it.
independence_proposal() {
  [ -f "$out/proposal_t" ] && return 0
  if [ "$(cat "$out/mode/status")" = 4 ]; then
    fall_back "find_mode found the Hessian at the mode not positive definite"; return
  fi
  local decision
  local first=$out/pilot
  decision=$(run_pilot "$out/pilot" "$out/mode/proposal_t" "$seed" --refit "$out/pilot/refit_t") || exit 1
  echo "posterior: the Laplace proposal's importance weights: Pareto k-hat $(weight_of khat "$out/pilot"), Kish ESS $(weight_of kish "$out/pilot") per draw: $decision" >&2
  # k-hat from the tail of one pilot's draws is noisy (from 120 even weights,
  # Kish ESS 0.78, it said 0.77 once): before falling back, as many draws
  # again, and the decision from all of them.
  if [ "$decision" = fallback ]; then
    first=$out/pilot-more
    decision=$(run_pilot "$first" "$out/mode/proposal_t" $((seed + 2)) --also "$out/pilot" --refit "$out/pilot/refit_t") || exit 1
    echo "posterior: with $pilot draws more, the Laplace proposal's importance weights: Pareto k-hat $(weight_of khat "$first"), Kish ESS $(weight_of kish "$first") per draw: $decision" >&2
  fi
  case "$decision" in
    fallback) fall_back "the Laplace proposal's Pareto k-hat $(weight_of khat "$first") is not below 0.7"; return ;;
    keep) put "$out/mode/proposal_t" "$out/proposal_t" ;;
    refit)
      rm -f "$out/pilot-refit/refit_t"
      decision=$(run_pilot "$out/pilot-refit" "$out/pilot/refit_t" $((seed + 1)) --against "$first/weights" \
                   --refit "$out/pilot-refit/refit_t") || exit 1
      echo "posterior: the refitted proposal's importance weights: Pareto k-hat $(weight_of khat "$out/pilot-refit"), Kish ESS $(weight_of kish "$out/pilot-refit") per draw: the $decision is used$( [ ! -f "$out/pilot-refit/refit_t" ] || echo ', refitted once more to these draws')" >&2
      if [ "$decision" != second ]; then put "$out/mode/proposal_t" "$out/proposal_t"
      elif [ -f "$out/pilot-refit/refit_t" ]; then put "$out/pilot-refit/refit_t" "$out/proposal_t"
      else put "$out/pilot/refit_t" "$out/proposal_t"; fi ;;
  esac
}
# Decides the independence chains' mixture (out/proposal_mixture): rounds of
# adaptive importance sampling from the global search's mixture, each a
# pilot of its mixture (amis/round_R: mixture, the draws and their runs,
# weights); falls back (out/fallback) when the last round's k-hat is 0.7 or
# more, or when the search found no mode to put a component on.
mixture_proposal() {
  [ -f "$out/proposal_mixture" ] && return 0
  if [ ! -s "$out/mode/proposal_mixture" ]; then
    fall_back "find_mode found no mode with a positive definite Hessian"; return
  fi
  local r=1 d decision
  mkdir -p "$out/amis/round_1"
  [ -f "$out/amis/round_1/mixture" ] || put "$out/mode/proposal_mixture" "$out/amis/round_1/mixture"
  while :; do
    d=$out/amis/round_$r
    if [ -f "$d/weights" ]; then decision=$(weight_of decision "$d")
    else
      pilot_runs "$d" "$d/mixture" $((seed + 10 + r)) "round $r's mixture"
      decision=$(r_step "$steps" amis --dir "$out/amis" --parameters "$p" 2> "$out/steps.log") ||
        { cat "$out/steps.log" >&2; exit 1; }
      echo "posterior: adaptive importance sampling, round $r: a mixture of $(mixture_components "$d/mixture"), Pareto k-hat of its draws $(weight_of khat "$d"), Kish ESS $(weight_of kish "$d") per draw: $decision" >&2
    fi
    case "$decision" in
      next) r=$((r + 1)) ;;
      done) put "$d/mixture" "$out/proposal_mixture"; return ;;
      *) fall_back "after $r rounds of adaptive importance sampling, the mixture's Pareto k-hat $(weight_of khat "$d") is not below 0.7"; return ;;
    esac
  done
}
mixture_components() { awk -F'\t' '$1 == "components" { print $2 ($2 == 1 ? " t" : " t'"'"'s") }' "$1"; }
# The last round, the one whose mixture the chains use.
last_round() { local r=1; while [ -d "$out/amis/round_$((r + 1))" ]; do r=$((r + 1)); done; echo "$out/amis/round_$r"; }
# What the verdict says of the independence chains' proposal.
proposal_clause() {
  local chosen
  if [ "$proposal_kind" = mixture ]; then
    chosen=$(last_round)
    echo "the proposal a mixture of $(mixture_components "$out/proposal_mixture") after ${chosen##*_} rounds of adaptive importance sampling, Pareto k-hat $(weight_of khat "$chosen")"
  else
    chosen=$(chosen_pilot)
    echo "the proposal's Pareto k-hat $(weight_of khat "$chosen")$( [ "$chosen" != "$out/pilot-refit" ] || echo ', refitted to the pilot')"
  fi
}
# The pilot whose proposal the chains use.
chosen_pilot() {
  if ! cmp -s "$out/proposal_t" "$out/mode/proposal_t"; then echo "$out/pilot-refit"
  elif [ -f "$out/pilot-more/weights" ]; then echo "$out/pilot-more"
  else echo "$out/pilot"; fi
}

# The independence chains laid out (samp): each from its own draw of the
# proposal with 4 times its scale matrix.
independence_chains() {
  samp=()
  local k d
  for k in $(seq 1 "$sampling_chains"); do
    d=$out/chains/chain_$k; samp+=("$d")
    [ -f "$d/input_files/parameters" ] && continue
    starts=$(r_step "$steps" chain-starts --proposal "$out/$chain_proposal" --start "$b0 $a0 $o0 $u0" \
      --chains "$sampling_chains" --chain "$k" --seed "$seed" 2> "$out/steps.log") || { cat "$out/steps.log" >&2; exit 1; }
    lay_out "$d" "$base
$starts
NSIM	$block
EXACT_METROPOLIS	1
SAMPLER	independence
PROPOSAL_FILE	../../$chain_proposal
RUN_FILES	accepted
"
  done
}

fall_back() { # REASON
  write "$out/fallback" "$1
"
}

# The model runs made outside the sampling chains and the climb: the mode
# search's, the pilots' and those of independence chains fallen back from.
other_runs() {
  local n=0 d
  [ -s "$out/mode/modes.tsv" ] && n=$(r_step "$steps" mode --modes "$out/mode/modes.tsv" --log "$out/mode/find_mode.log" | cut -f5)
  for d in "$out"/pilot*/point_* "$out"/amis/round_*/point_*; do [ -d "$d" ] && n=$((n + $(lines_of "$d/output_files/mcmcprogress"))); done
  for d in "$out"/chains-independence/chain_*; do [ -d "$d" ] && n=$((n + $(done_of "$d"))); done
  echo "$n"
}

# Text added to the end of the verdict's first line (the lines after it name
# the priors).
add_to_verdict() {
  TEXT=$1 awk 'NR == 1 { $0 = $0 ENVIRON["TEXT"] } { print }' "$out/verdict" > "$out/verdict.tmp" &&
    mv "$out/verdict.tmp" "$out/verdict"
}

# ---- Sampling in blocks ----
# Every block's verdict; each later block is as long as the ESS says it needs
# (the ESS grows about in proportion to the draws), and no longer than the
# time left allows, from the measured wall seconds per iteration. Returns 2
# when independence chains accept too seldom (out/fallback says why).
sample_blocks() { # SAMPLER
  local nsim before t0 ran runs d status next per fit want hours rate clause chosen
  nsim=$(value NSIM "${samp[0]}/input_files/parameters")
  while :; do
    before=$(done_of "${samp[0]}"); t0=$(elapsed)
    echo "posterior: sampling with $sampling_chains $1 chains, $sampling_workers core(s) each, to $nsim iterations" >&2
    run_chains sampling "$nsim" $((seed * 1000 + 100)) "$sampling_workers" "${samp[@]}" || exit 1
    ran=$(( $(done_of "${samp[0]}") - before ))
    [ "$ran" -ge 20 ] && awk -v s=$(( $(elapsed) - t0 )) -v n="$ran" 'BEGIN { printf "%.3f\n", s / n }' > "$out/seconds_per_iteration"
    if [ "$1" = independence ]; then
      rate=$(r_step "$steps" acceptance --cut "$cut" "${samp[@]}" 2> "$out/steps.log") || { cat "$out/steps.log" >&2; exit 1; }
      # A mixture whose own draws weigh evenly is kept whatever the chains
      # accept: they are exact all the same, and the random walk would have
      # to find every mode again.
      if [ "${rate#*$'\t'}" = fallback ] && [ "$proposal_kind" = laplace ]; then
        fall_back "the independence chains accepted $(awk -v r="${rate%%$'\t'*}" 'BEGIN { printf "%.1f", 100 * r }')% of their candidates, less than 15%"
        return 2
      fi
      clause="sampler independence (acceptance ${rate%%$'\t'*}, $(proposal_clause))"
    elif [ -f "$out/fallback" ]; then
      clause="sampler random-walk from the mode, fallen back from independence: $(cat "$out/fallback")"
    else
      clause="sampler random-walk"
    fi
    runs=$(other_runs)
    for d in ${warm[@]+"${warm[@]}"} ${tuning[@]+"${tuning[@]}"} "${samp[@]}"; do runs=$((runs + $(done_of "$d"))); done
    r_step "$here/analysis/convergence.R" --outdir "$out" --burnin "$cut" --rhat "$rhat" \
      --ess "$ess" --runs "$runs" --wall "$(elapsed)" "${samp[@]}" > "$out/.verdict_out" 2> "$out/convergence.log"
    status=$?
    [ "$status" -eq 1 ] && { cat "$out/convergence.log" >&2; echo "posterior.sh: convergence.R failed" >&2; exit 1; }
    sed -n '1s/;.*//p' "$out/verdict" > "$out/.last"
    add_to_verdict "; $clause"
    next=$nsim
    # Seconds per iteration of a sampling chain: measured on a block, or from
    # the timed run before one is.
    per=$(cat "$out/seconds_per_iteration" 2> /dev/null ||
          awk -v t="$per_run" -v w="$sampling_workers" -v c="$sampling_chains" -v n="$cores" 'BEGIN { u = c * w > n ? c * w / n : 1; printf "%.3f", t * u / w }')
    # A --quick trial is its first block: extended, it would fill the budget
    # (24 hours by default) instead of ending in minutes.
    if [ "$status" -ne 0 ] && [ "$quick" -eq 0 ]; then
      fit=$(awk -v b="$budget" -v e="$(elapsed)" -v p="$per" 'BEGIN { f = (b - e) / p; printf "%d", (f > 0 ? f : 0) }')
      next=$(r_step "$steps" next --summary "$out/summary.csv" --nsim "$nsim" --cut "$cut" --ess "$ess" \
               --fit "$fit" 2> "$out/steps.log") || { cat "$out/steps.log" >&2; exit 1; }
    fi
    if [ "$next" -eq "$nsim" ]; then
      if [ "$quick" -eq 1 ]; then
        add_to_verdict "; a --quick trial: its phases are too short for inference, run without --quick for a posterior"
      elif [ "$status" -ne 0 ]; then
        # How to go on: the block the ESS asks for, in a budget that holds it.
        want=$(r_step "$steps" next --summary "$out/summary.csv" --nsim "$nsim" --cut "$cut" --ess "$ess" \
                 2> "$out/steps.log") || { cat "$out/steps.log" >&2; exit 1; }
        hours=$(awk -v e="$(elapsed)" -v n="$((want - nsim))" -v p="$per" 'BEGIN { h = (e + 1.25 * n * p) / 3600; printf "%g", int(h * 10 + 0.999999) / 10 }')
        add_to_verdict "; to continue: $(continue_command "$hours")"
      fi
      cat "$out/verdict" >&2
      if Rscript "$here/analysis/plots.R" --burnin "$cut" --outdir "$out/plots" "${samp[@]}" > "$out/plots.log" 2>&1
      then write "$out/finished" "$(finished_key)
$status
"
      else echo "posterior.sh: the plots failed (see $out/plots.log)" >&2; fi
      save_time
      exit "$status"
    fi
    cat "$out/verdict" >&2
    nsim=$next
  done
}

# ---- A finished run, asked again ----
# A run that ended (converged, out of time, or a --quick trial done) with its
# verdict and plots made keeps in `finished` what it was made by: the command
# line and the sampling chains' traces. The same command again, with those
# chains unchanged, would only analyse the same draws again and reach the same
# end: it prints the verdict and exits as that run did. Another command line
# (a larger --max-hours, another --rhat or --ess), chains that changed, or a
# verdict or plots/ removed, and the chains are analysed again.
finished_key() {
  { printf '%s\n' "${invoked[@]:1}" | grep -vx -- --fresh
    cat "$out"/chains/chain_*/output_files/mcmcprogress 2> /dev/null; } | cksum
}
if [ -s "$out/finished" ] && [ -s "$out/verdict" ] && [ -d "$out/plots" ] &&
   [ "$(head -1 "$out/finished")" = "$(finished_key)" ]; then
  echo "posterior: $out was finished by this command from these chains; its verdict (remove $out/verdict to have it and the plots made again):" >&2
  cat "$out/verdict" >&2
  save_time
  exit "$(sed -n 2p "$out/finished")"
fi

# ---- The path taken ----
warm=() tuning=() samp=()
if [ "$sampler" = independence ] && [ ! -f "$out/fallback" ]; then
  independence_budget
  mode_search
  if [ "$proposal_kind" = mixture ]; then mixture_proposal; else independence_proposal; fi
  if [ ! -f "$out/fallback" ]; then
    independence_chains
    sample_blocks independence
  fi
fi
if [ "$sampler" = random-walk ]; then
  random_walk_budget
else
  # Fallen back: the random-walk path from the mode, its own first block;
  # independence chains made so far are kept aside, counted in the runs.
  echo "posterior: falling back to random-walk chains from the mode: $(cat "$out/fallback")" >&2
  if grep -qs '^SAMPLER	independence' "$out/chains/chain_1/input_files/parameters"; then
    rm -rf "$out/chains-independence" && mv "$out/chains" "$out/chains-independence" && rm -f "$out/seconds_per_iteration"
  fi
  mkdir -p "$out/warmup" "$out/tuning" "$out/chains"
  read -r b0 a0 o0 u0 _ < <(r_step "$steps" mode --modes "$out/mode/modes.tsv") ||
    { echo "posterior.sh: cannot read the mode from $out/mode/modes.tsv" >&2; exit 1; }
  block=${block_given:-$(first_block random-walk)}
  cut=$(warmup_cut random-walk)
  random_walk_budget
fi
random_walk_chains
sample_blocks random-walk
