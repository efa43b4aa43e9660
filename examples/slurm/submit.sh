#!/bin/sh
# Queues N chains of msirfit as a Slurm job array (chains.sbatch) and, once
# every one of them has succeeded, their summary and plots.
#
# Usage: examples/slurm/submit.sh [--time LIMIT] [--lead SECONDS] N START_DIR [NSIM [BURNIN]]
#
#   --time LIMIT    each job's time limit, in sbatch's forms (MINUTES, H:MM:SS,
#                   D-HH:MM, ...); default SBATCH_TIMELIMIT, else the #SBATCH
#                   line of chains.sbatch
#   --lead SECONDS  how long before the limit a chain is stopped and requeued;
#                   default the lead of SBATCH_SIGNAL, else the #SBATCH line
#                   (300). The limit must be at least twice the lead and
#                   leave at least 10 minutes after it.
#
# Extra sbatch options (partition, account, time) can be given in the
# environment as SBATCH_PARTITION, SBATCH_ACCOUNT, SBATCH_TIMELIMIT, ...
# MSIRFIT_WORKERS=W gives every chain W cores of its node (msirfit -j W);
# where sinfo tells the CPUs of the partition's nodes, W may not exceed them.
# The program is the repository's build/msirfit unless MSIRFIT names another.
# The Slurm logs go to START_DIR/chains/slurm-JOB_TASK.out, the chains' own to
# START_DIR/chains/chain_k/msirfit.log, the summary to START_DIR/chains/summary*.csv
# and the plots to START_DIR/chains/plots.
set -eu
usage() {
  echo "usage: $0 [--time LIMIT] [--lead SECONDS] N START_DIR [NSIM [BURNIN]]" >&2
  exit 2
}
time_limit="" lead=""
while [ $# -gt 0 ]; do
  case $1 in
    --time) [ $# -ge 2 ] || usage; time_limit=$2; shift 2 ;;
    --lead) [ $# -ge 2 ] || usage; lead=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ] || [ $# -gt 4 ]; then usage; fi
n=$1 start=$2 nsim=${3:-} burnin=${4:-0}
root=$(cd "$(dirname "$0")/../.." && pwd)
sbatch_script="$root/examples/slurm/chains.sbatch"
die() { echo "submit.sh: $*" >&2; exit 1; }
# Seconds of a time limit in sbatch's forms; "unlimited" for none (0,
# UNLIMITED, INFINITE); nothing for a form that is not one of them.
seconds() {
  echo "$1" | awk '
    toupper($0) ~ /^(0|UNLIMITED|INFINITE)$/ { print "unlimited"; exit }
    /^[0-9]+-[0-9]+(:[0-9]+(:[0-9]+)?)?$/ {
      split($0, a, "-"); n = split(a[2], b, ":")
      print a[1] * 86400 + b[1] * 3600 + (n > 1 ? b[2] * 60 : 0) + (n > 2 ? b[3] : 0); exit }
    /^[0-9]+(:[0-9]+(:[0-9]+)?)?$/ {
      n = split($0, b, ":")
      if (n == 1) print b[1] * 60; else if (n == 2) print b[1] * 60 + b[2]
      else print b[1] * 3600 + b[2] * 60 + b[3]; exit }'
}
# The value of chains.sbatch's own "#SBATCH --OPTION=VALUE" line.
script_default() { sed -n "s/^#SBATCH --$1=//p" "$sbatch_script" | head -n 1; }
whole() { case $1 in ''|0*|*[!0-9]*) return 1 ;; esac; }
# Everything is checked before anything is queued: a job array that cannot
# succeed would only be found out when its summary is cancelled.
whole "$n" || die "the number of chains must be a positive whole number, not '$n'"
[ -z "$nsim" ] || whole "$nsim" || die "NSIM must be a positive whole number, not '$nsim'"
workers=${MSIRFIT_WORKERS:-1}
whole "$workers" || die "MSIRFIT_WORKERS must be a positive whole number, not '$workers'"
case $burnin in ''|*[!0-9]*) die "BURNIN must be a non-negative whole number, not '$burnin'" ;; esac
[ -d "$start/input_files" ] || die "$start/input_files is not a directory"
[ -f "$start/input_files/parameters" ] || die "$start/input_files/parameters does not exist"
if [ -z "$nsim" ]; then
  nsim=$(awk -F '\t' '$1 == "NSIM" { v = $2 } END { print v + 0 }' "$start/input_files/parameters")
  given=""
else
  given=$nsim
fi
[ "$burnin" -lt "$nsim" ] ||
  die "a burn-in of $burnin leaves nothing of chains of $nsim iterations; give a BURNIN below NSIM"

# The lead: the job script stops its chain on USR1 sent to the batch shell (B:).
signal_option=""
if [ -n "$lead" ]; then
  whole "$lead" || die "--lead must be a positive whole number of seconds, not '$lead'"
  signal_option="--signal=B:USR1@$lead"
  lead_from="--lead $lead"
else
  signal=${SBATCH_SIGNAL:-$(script_default signal)}
  lead_from="SBATCH_SIGNAL=$signal"
  [ -n "${SBATCH_SIGNAL:-}" ] || lead_from="the lead of chains.sbatch"
  case $signal in
    B:USR1@*|B:SIGUSR1@*|B:10@*) lead=${signal#*@} ;;
    B:USR1|B:SIGUSR1|B:10) lead=60 ;;
    *) die "SBATCH_SIGNAL=$signal: chains.sbatch needs USR1 sent to its batch shell, B:USR1@SECONDS" ;;
  esac
  whole "$lead" || die "$lead_from: the lead must be a positive whole number of seconds"
fi
limit=${time_limit:-${SBATCH_TIMELIMIT:-$(script_default time)}}
limit_from="--time $limit"
[ -n "$time_limit" ] || limit_from="SBATCH_TIMELIMIT=$limit"
[ -n "$time_limit" ] || [ -n "${SBATCH_TIMELIMIT:-}" ] || limit_from="the limit of chains.sbatch ($limit)"
limit_seconds=$(seconds "$limit")
[ -n "$limit_seconds" ] || die "$limit_from is not a time limit sbatch reads (MINUTES, H:MM:SS, D-HH:MM, ...)"
# A segment runs from its start to the signal, which may come some 30 s early;
# each requeue then waits at least two minutes. A limit close to the lead
# would requeue forever with next to no work done in each job.
if [ "$limit_seconds" != unlimited ]; then
  least=$((lead + (lead > 600 ? lead : 600)))
  [ "$limit_seconds" -ge "$least" ] ||
    die "$limit_from is not comfortably longer than the lead of $lead s ($lead_from): each job would stop its chain $lead s before the limit and do little else; give a limit of at least $least s (twice the lead, and 10 minutes after it)"
fi
time_option=""
[ -z "$time_limit" ] || time_option="--time=$time_limit"
bin=${MSIRFIT:-$root/build/msirfit}
[ -x "$bin" ] || die "$bin is not built (or not executable); run scripts/build.sh first"
"$bin" -check 1 -e "$start" >&2 || die "the inputs of $start have problems (above); nothing was queued"
command -v sbatch > /dev/null || die "sbatch not found: is this a Slurm cluster's login node?"
# A task asking for more CPUs than any node of its partition has never starts.
# sinfo tells the CPUs per node (-N: one line per node); the default partition
# is the one marked with *. Where it tells nothing, nothing is checked.
partition=${SBATCH_PARTITION:-}
if [ "$workers" -gt 1 ] && command -v sinfo > /dev/null; then
  if [ -n "$partition" ]; then
    cpus=$(sinfo -h -N -p "$partition" -o '%c' 2> /dev/null | tr -cd '0-9\n' | sort -n | tail -n 1) || cpus=""
  else
    cpus=$(sinfo -h -N -o '%P %c' 2> /dev/null | awk '$1 ~ /\*$/ { print $2 + 0 }' | sort -n | tail -n 1) || cpus=""
    partition="the default partition"
  fi
  if [ -n "$cpus" ] && [ "$cpus" -gt 0 ] && [ "$workers" -gt "$cpus" ]; then
    die "MSIRFIT_WORKERS=$workers asks for $workers CPUs per chain, but the nodes of $partition have at most $cpus; the tasks would never start"
  fi
fi
start=$(cd "$start" && pwd)
mkdir -p "$start/chains"
export MSIRFIT_ROOT="$root"
# The jobs run in START_DIR: a program named relative to here must be found there.
if [ -n "${MSIRFIT:-}" ]; then
  case $MSIRFIT in /*) ;; *) MSIRFIT=$(pwd)/$MSIRFIT ;; esac
  export MSIRFIT
fi

# The options of every task, for the rerun command too.
task_options="--cpus-per-task=$workers $time_option $signal_option"
# shellcheck disable=SC2086
array=$(sbatch --parsable --array="1-$n" $task_options --chdir="$start" \
  --output="$start/chains/slurm-%A_%a.out" "$sbatch_script" "$start" $given)
array=${array%%;*}
# shellcheck disable=SC2086
summary=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes $time_option \
  --job-name=msirfit-summary --chdir="$start" --output="$start/chains/slurm-%j-summary.out" \
  --wrap="'$root/scripts/run-chains.sh' --summarise-only --plots --burnin $burnin $n '$start'")
summary=${summary%%;*}
echo "chains: job array $array (tasks 1-$n); summary: job $summary, after all of them succeed"
echo "rerun a failed chain K (it resumes from its checkpoint) with:"
echo "  MSIRFIT_ROOT='$root'${MSIRFIT:+ MSIRFIT='$MSIRFIT'} sbatch --array=K $(echo $task_options) --chdir='$start' --output='$start/chains/slurm-%A_%a.out' '$sbatch_script' '$start'${given:+ $given}"
