#!/bin/bash
# scripts/posterior.sh on the small example the R package bundles (the
# calendar 1990..2015, a 50-year burn-in: a run takes a third of the example's).
#
# Before anything runs: bad options are all refused at once; a budget that
# cannot hold the phases that always run (timed from one real model run)
# starts nothing and exits 3, naming a budget that would; the options table
# of docs/options.md is the script's own.
#
# One short run: 2 chains of an 8-iteration climb, a 12-iteration second
# round and a 10-iteration block, thresholds that any moving chains meet, and
# a budget that ends it after the first block when they do not (from stored
# measurements of a model run and of a sampling iteration). The run is killed (the whole process group, with SIGKILL, as a
# crash would) once the second round has begun, and the same command run
# again must finish it: the chains that were done or under way are
# continued, not started again. It must leave the whole result layout and a
# verdict that agrees with its exit status; run once more, it changes no
# chain and, finished, only prints its verdict again (another command line
# has the chains analysed again). An input changed after that is refused,
# naming the file and --fresh; changed when the chains had failed at their
# start (a program that fails), the chains are laid out afresh from it.
# Skips (77) without R.
# Usage: posterior_test.sh MSIRFIT SOURCE_DIR WORK_DIR
set -u
msirfit=$1 src=$2 work=$3/posterior
command -v Rscript > /dev/null 2>&1 || { echo "Rscript not found: skipping"; exit 77; }
command -v setsid > /dev/null 2>&1 || { echo "setsid not found: skipping"; exit 77; }
Rscript -e 'quit(status = !requireNamespace("posterior", quietly = TRUE))' || exit 77
rm -rf "$work" && mkdir -p "$work" && cp -r "$src/r/inst/extdata/small" "$work/start" || exit 1
export MSIRFIT=$msirfit
script=$src/scripts/posterior.sh
options="--sampler random-walk --chains 2 --cores 2 --rhat 100 --ess 1 --max-hours 0.1 --seed 3 --warmup 8 --tuning 12 --block 10 --progress 1"
run() { "$script" $options "$work/start"; }
fail() { echo "FAIL: $*"; cat "$work/log"; exit 1; }
out=$work/start/posterior
lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
: > "$work/log"

# ---- Before anything runs ----
# Each row: options, then what the refusal must say.
while IFS='|' read -r bad says; do
  "$script" $bad "$work/start" > /dev/null 2> "$work/refused"; status=$?
  [ "$status" -eq 1 ] && grep -qF -- "$says" "$work/refused" || { cat "$work/refused"; fail "$bad: status $status"; }
  [ ! -e "$out" ] || fail "$bad: left $out"
done <<'CASES'
--max-hours abc|--max-hours takes a number above 0, not 'abc'
--max-hours 0|--max-hours takes a number above 0, not '0'
--max-hours 1 --cores 2x --ess -4|--cores takes a whole number of at least 1, not '2x'
--max-hours 1 --cores 2x --ess -4|--ess takes a number above 0, not '-4'
--rhat 1|--rhat takes a number above 1, not '1'
--chains 1|--chains takes a whole number of at least 2, not '1'
--warmup 1e3|--warmup takes a whole number of at least 2, not '1e3'
--sampler gibbs|--sampler takes independence or random-walk, not 'gibbs'
--fit ages --pilot 10|--fit takes incidence or distribution, not 'ages'
--fit ages --pilot 10|--pilot takes a whole number of at least 40, not '10'
--fit distribution --max-hours 1|--fit distribution needs DISTRIBUTION_LIKELIHOOD
--bogus 3|unknown option --bogus
--proposal gauss|--proposal takes laplace or mixture, not 'gauss'
--sampler random-walk --proposal mixture|--proposal mixture needs --sampler independence
CASES
# A bad input is -check 1's to report, before anything is laid out.
cp -r "$work/start" "$work/bad"
sed -i 's/^UNDERREPSTART\t.*/UNDERREPSTART\t0,3/' "$work/bad/input_files/parameters"
"$script" --max-hours 1 "$work/bad" 2> "$work/refused"; status=$?
[ "$status" -eq 1 ] && grep -q 'UNDERREPSTART' "$work/refused" && grep -q 'nothing was started' "$work/refused" &&
  [ ! -e "$work/bad/posterior" ] || { cat "$work/refused"; fail "a bad input: status $status"; }
# The default phases cannot be held in 36 s: nothing is started, exit 3.
cp "$work/start/input_files/parameters" "$work/bad/input_files/parameters"
# (timeout: a command that wrongly starts its chains is stopped, and fails.)
timeout 60 "$script" --sampler random-walk --chains 2 --cores 2 --max-hours 0.01 "$work/bad" 2> "$work/refused"; status=$?
[ "$status" -eq 3 ] || { cat "$work/refused"; fail "an impossible budget: status $status"; }
grep -q 'the climb (500), the second round (400) and the first block (2400 iterations per chain) always run in full: 6600 model runs' \
  "$work/refused" && grep -q 'cannot hold them; nothing was started' "$work/refused" &&
  grep -qE "^  .*posterior.sh --sampler random-walk --chains 2 --cores 2 --max-hours [0-9.]+ $work/bad\$" "$work/refused" ||
  { cat "$work/refused"; fail "the refusal of an impossible budget"; }
[ -s "$work/bad/posterior/seconds_per_run" ] || fail "no timed run"
[ -z "$(ls "$work/bad/posterior/warmup")" ] || fail "a chain was laid out under an impossible budget"
# The same for the independence sampler's phases, the mode search's included.
timeout 60 "$script" --sampler independence --chains 2 --cores 2 --max-hours 0.01 "$work/bad" 2> "$work/refused"; status=$?
[ "$status" -eq 3 ] && grep -q 'the mode search (2 starts), the pilot (120 draws) and the first block (1000 iterations per chain) always run in full: 2661 model runs' \
  "$work/refused" && [ ! -e "$work/bad/posterior/mode" ] || { cat "$work/refused"; fail "an impossible budget for the independence sampler: status $status"; }
# The options table of docs/options.md is the script's.
"$script" --options-table > "$work/table"
awk '/^<!-- posterior.sh --options-table -->$/ { on = 1; next } on && !/^\|/ { exit } on' "$src/docs/options.md" |
  diff "$work/table" - > "$work/log" || fail "docs/options.md's table of posterior.sh is not its --options-table"

# ---- One short run, killed and continued ----
# Stored measurements, as an earlier run leaves them: a model run so short
# that the budget holds the phases, a sampling iteration so long that it
# holds no second block.
mkdir -p "$out" && echo 0.001 > "$out/seconds_per_run" && echo 1000 > "$out/seconds_per_iteration"
# The first run, killed once the second round's first chain has 3 lines.
# setsid: the script leads a process group of its own, killed whole below.
setsid "$script" $options "$work/start" 2> "$work/log" &
group=$!
waited=0
until [ "$(lines "$out/tuning/chain_1/output_files/mcmcprogress")" -ge 3 ]; do
  kill -0 "$group" 2> /dev/null || fail "the first run ended before the second round"
  [ "$waited" -lt 300 ] || { kill -KILL -"$group"; fail "no second round after 150 s"; }
  sleep 0.5; waited=$((waited + 1))
done
kill -KILL -"$group"
wait "$group" 2> /dev/null
sleep 1
warm_before=$(cat "$out"/warmup/chain_*/output_files/mcmcprogress | cksum)
tune_head=$(head -3 "$out/tuning/chain_1/output_files/mcmcprogress" | cksum)
[ "$(lines "$out/warmup/chain_1/output_files/mcmcprogress")" -eq 8 ] || fail "the climb was not done when killed"

# The same command again: it finishes what the killed one began.
run 2>> "$work/log"; status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "exit status $status"
for f in verdict draws.csv summary.csv proposal warmup/proposal chains/chain_1/output_files/mcmcprogress \
         chains/chain_2/output_files/mcmcprogress warmup/chain_1/output_files/proposal \
         tuning/chain_2/output_files/proposal; do
  [ -s "$out/$f" ] || fail "no $f"
done
[ "$(cat "$out"/warmup/chain_*/output_files/mcmcprogress | cksum)" = "$warm_before" ] || fail "the climb was run again"
[ "$(head -3 "$out/tuning/chain_1/output_files/mcmcprogress" | cksum)" = "$tune_head" ] ||
  fail "the second round was started again, not continued"
grep -q 'resumed at iteration' "$out/tuning/chain_1/msirfit.log" || fail "the second round's chain 1 was not resumed"
[ "$(lines "$out/tuning/chain_1/output_files/mcmcprogress")" -eq 12 ] || fail "second round length"
head -1 "$out/draws.csv" | grep -qx 'chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood' ||
  fail "draws.csv header"
head -2 "$out/proposal" | tail -1 | grep -q 'log(BETA)' || fail "the proposal is not on the log scale"
# The verdict agrees with the status; short of convergence it ends with the
# command that continues, a larger budget in place of the one given.
continues=" to continue: $script ${options% --max-hours*} --max-hours [0-9.]+ ${options#*--max-hours 0.1 } $work/start\$"
case "$status:$(head -1 "$out/verdict" | cut -c1-13)" in
  0:converged*) ! grep -q 'to continue' "$out/verdict" || fail "a converged verdict says how to continue" ;;
  3:"not converged") head -1 "$out/verdict" | grep -qE ";$continues" || fail "the verdict does not continue: $(cat "$out/verdict")" ;;
  *) fail "exit status $status with the verdict $(cat "$out/verdict")" ;;
esac
# Then a line per parameter naming its prior (the example sets none), and a
# warning for each of those that move with no upper bound.
printf 'prior of %s: flat on [0, inf)\n' BETA ALPHA OVERDISP > "$work/priors"
echo 'prior of UNDERREP: flat on [0, 1]' >> "$work/priors"
sed -n 2,5p "$out/verdict" | diff "$work/priors" - > /dev/null || fail "the verdict's prior lines: $(sed 1d "$out/verdict")"
[ "$(sed -n '6,$p' "$out/verdict" | grep -c '^warning: .* set PRIOR_\(BETA\|ALPHA\|OVERDISP\) to a proper prior$')" -eq 3 ] ||
  fail "the verdict does not warn of BETA, ALPHA and OVERDISP's flat priors: $(sed 1d "$out/verdict")"
# The sampling chains: 10 iterations, the first one (a tenth) not kept.
[ "$(lines "$out/chains/chain_1/output_files/mcmcprogress")" -eq 10 ] || fail "chain length"
[ "$(grep -c '^1,' "$out/draws.csv")" -eq 9 ] || fail "draws kept of chain 1"
# Run again: nothing is started afresh, and the finished run's verdict is
# printed and its status given without the chains analysed or plotted again
# (their files dated 1970 before, they still are).
before=$(cat "$out"/warmup/chain_*/output_files/mcmcprogress "$out"/tuning/chain_*/output_files/mcmcprogress | cksum)
head12=$(cat "$out"/chains/chain_*/output_files/mcmcprogress | cksum)
touch -d @0 "$out/verdict" "$out/summary.csv" "$out/plots/trace.png"
run 2> "$work/again"; again=$?
cat "$work/again" >> "$work/log"
[ "$(cat "$out"/warmup/chain_*/output_files/mcmcprogress "$out"/tuning/chain_*/output_files/mcmcprogress | cksum)" = "$before" ] ||
  fail "warm-up rerun"
[ "$(cat "$out"/chains/chain_*/output_files/mcmcprogress | cksum)" = "$head12" ] || fail "sampling restarted"
[ "$again" -eq "$status" ] && [ "$(stat -c %Y "$out/verdict" "$out/summary.csv" "$out/plots/trace.png" | sort -u)" = 0 ] &&
  tail -n "$(wc -l < "$out/verdict")" "$work/again" | cmp -s - "$out/verdict" ||
  fail "a finished run asked again: exit $again (was $status), verdict, summary and plots dated $(stat -c %Y "$out/verdict" "$out/summary.csv" "$out/plots/trace.png" | tr '\n' ' ')"
echo "posterior.sh: exit $status, $(cat "$out/verdict")"

# ---- Changed inputs ----
# With iterations kept: refused, naming the file and --fresh; nothing changes.
everything=$(find "$out" -type f ! -name wall_seconds | sort | xargs cat | cksum)
sed -i 's/^SD_BETA\t.*/SD_BETA\t0.02/' "$work/start/input_files/parameters"
"$script" $options --warmup 20 "$work/start" 2> "$work/refused"; status=$?
[ "$status" -eq 1 ] || { cat "$work/refused"; fail "a changed input with chains kept: status $status"; }
grep -q "input_files/parameters changed; the settings differ: --warmup 20 (was 8) since $out was begun" "$work/refused" &&
  grep -q -- "--fresh\$" "$work/refused" || { cat "$work/refused"; fail "the refusal of a changed input"; }
[ "$(find "$out" -type f ! -name wall_seconds | sort | xargs cat | cksum)" = "$everything" ] ||
  fail "a refused run changed the run's files"
# A program that fails at its start: the chains are named, and nothing is
# kept; the input mended, the chains are laid out afresh from it.
stub=$work/failing-msirfit
# (it passes the check and ends the timed run at once; a chain fails).
printf '#!/bin/sh\ncase " $* " in *" -resume "*) echo "read_param: no good" >&2; exit 1 ;; esac\n' > "$stub"
chmod +x "$stub"
rm -rf "$work/afresh" && cp -r "$src/r/inst/extdata/small" "$work/afresh"
MSIRFIT=$stub "$script" $options "$work/afresh" 2> "$work/refused"; status=$?
first=$work/afresh/posterior/warmup/chain_1
[ "$status" -eq 1 ] && grep -q "the warm-up chain $first failed" "$work/refused" &&
  grep -q "read_param: no good" "$work/refused" && ! grep -q chain_K "$work/refused" ||
  { cat "$work/refused"; fail "a chain that fails at its start: status $status"; }
sed -i 's/^BETASTART\t.*/BETASTART\t1.05/' "$work/afresh/input_files/parameters"
MSIRFIT=$stub "$script" $options "$work/afresh" 2> "$work/refused"
grep -q "input_files/parameters changed since the last try, which kept no iteration: laying the chains out afresh" \
  "$work/refused" || { cat "$work/refused"; fail "no fresh layout after a changed input"; }
grep -qx 'BETASTART	1.05' "$first/input_files/parameters" || fail "chain 1 kept the old parameter file"
echo "changed inputs: refused with chains kept, laid out afresh without"

# ---- The independence sampler ----
# From near the small example's mode, a --quick trial (2 starts of the mode
# search cut to 10 model runs each, a pilot of 50 draws, 12 iterations a
# chain, half of them kept): the mode's files, the pilot's weights, two
# independence chains
# each from its own start, and a verdict that names the sampler, its
# acceptance and the proposal's k-hat.
near_mode() { # DIR
  cp -r "$src/r/inst/extdata/small" "$1"
  sed -i -e 's/^BETASTART\t.*/BETASTART\t0.87/' -e 's/^ALPHASTART\t.*/ALPHASTART\t0.0116/' \
    -e 's/^OVERDISPSTART\t.*/OVERDISPSTART\t4.94/' -e 's/^UNDERREPSTART\t.*/UNDERREPSTART\t0.42/' "$1/input_files/parameters"
}
independence="--sampler independence --chains 2 --cores 2 --rhat 100 --ess 1 --max-hours 0.2 --seed 3 --pilot 50 --block 12 --progress 1"
near_mode "$work/independence"
# The real find_mode, its searches shorter (its last --max-evaluations holds).
printf '#!/bin/sh\nexec %s "$@" --max-evaluations 10\n' "$(dirname "$msirfit")/find_mode" > "$work/short-find-mode"
chmod +x "$work/short-find-mode"
FIND_MODE=$work/short-find-mode "$script" $independence --quick "$work/independence" 2> "$work/log"; status=$?
q=$work/independence/posterior-quick
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "the independence sampler: exit status $status"
for f in mode/modes.tsv mode/proposal_t pilot/weights proposal_t verdict draws.csv summary.csv plots \
         chains/chain_1/output_files/mcmcprogress chains/chain_2/output_files/mcmcprogress; do
  [ -s "$q/$f" ] || fail "the independence sampler left no $f"
done
[ ! -e "$q/warmup" ] && [ ! -e "$q/fallback" ] || fail "the independence sampler fell back: $(cat "$q/fallback" 2> /dev/null)"
grep -q '^SAMPLER	independence' "$q/chains/chain_1/input_files/parameters" || fail "chain 1 is not an independence chain"
[ "$(grep START "$q/chains/chain_1/input_files/parameters")" != "$(grep START "$q/chains/chain_2/input_files/parameters")" ] ||
  fail "the independence chains start from the same point"
grep -qE "; sampler independence \(acceptance 0\.[0-9]{4}, the proposal's Pareto k-hat -?[0-9]+\.[0-9]{4}(, refitted to the pilot)?\); a --quick trial" \
  "$q/verdict" || fail "the verdict does not name the sampler: $(cat "$q/verdict")"
grep -q "; sampler independence" "$work/log" || fail "the verdict is not on standard error"
# An independence chain's burn-in: 10 iterations, at most half the block.
[ "$(grep -c '^1,' "$q/draws.csv")" -eq 6 ] || fail "draws kept of independence chain 1: $(grep -c '^1,' "$q/draws.csv")"
# Run again asking for an ESS the trial cannot reach: the mode search, the
# pilot and the chains are not made again (a --quick trial is never
# extended), but the chains are analysed and plotted again.
made=$(cat "$q"/mode/modes.tsv "$q"/pilot/point_*/output_files/mcmcprogress "$q"/chains/chain_*/output_files/mcmcprogress | cksum)
touch -d @0 "$q/verdict" "$q/plots/trace.png"
FIND_MODE=$work/short-find-mode "$script" ${independence/--ess 1/--ess 100000} --quick "$work/independence" 2> "$work/log"
[ $? -eq 3 ] || fail "a --quick trial short of its ESS did not end with status 3"
[ "$(cat "$q"/mode/modes.tsv "$q"/pilot/point_*/output_files/mcmcprogress "$q"/chains/chain_*/output_files/mcmcprogress | cksum)" = "$made" ] ||
  fail "the independence path was run again"
[ "$(stat -c %Y "$q/verdict")" -gt 0 ] && [ "$(stat -c %Y "$q/plots/trace.png")" -gt 0 ] ||
  fail "another --ess: the finished run was not analysed and plotted again"
echo "independence: exit $status, $(cat "$q/verdict")"

# The mixture proposal, as short: the global search's mixture, at least two
# rounds of adaptive importance sampling of 40 draws, the chains from the
# last round's mixture, and a verdict that names it.
near_mode "$work/mixture"
FIND_MODE=$work/short-find-mode "$script" $independence --proposal mixture --pilot 40 --quick "$work/mixture" 2> "$work/log"; status=$?
q=$work/mixture/posterior-quick
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "the mixture proposal: exit status $status"
for f in mode/proposal_mixture amis/round_1/mixture amis/round_1/weights amis/round_2/mixture amis/round_2/weights \
         proposal_mixture verdict chains/chain_2/output_files/mcmcprogress; do
  [ -s "$q/$f" ] || fail "the mixture proposal left no $f"
done
[ ! -e "$q/fallback" ] && [ ! -e "$q/pilot" ] || fail "the mixture proposal fell back or ran the Laplace pilot"
last=$(ls -d "$q"/amis/round_* | wc -l)
cmp -s "$q/proposal_mixture" "$q/amis/round_$last/mixture" || fail "the chains' mixture is not the last round's"
grep -q '^PROPOSAL_FILE	../../proposal_mixture' "$q/chains/chain_1/input_files/parameters" || fail "the chains do not read the mixture"
grep -qE "; sampler independence \(acceptance 0\.[0-9]{4}, the proposal a mixture of [0-9]+ t('s)? after $last rounds of adaptive importance sampling, Pareto k-hat -?[0-9]+\.[0-9]{4}\); a --quick trial" \
  "$q/verdict" || fail "the verdict does not name the mixture: $(cat "$q/verdict")"
grep -qx 'proposal mixture' "$q/settings" || fail "the settings do not name the mixture"
echo "mixture: exit $status, $(cat "$q/verdict")"

# The fallback to random-walk chains from the mode. A stand-in for
# find_mode writes its table at a mode of its own, then exits 4 (the Hessian
# not positive definite) or plants a proposal far from the posterior (a
# Pareto k-hat of 0.7 or more: at BETA 0.05, where every model run is quick
# and has likelihood 0). Each row: what it does, what the fallback says.
stub=$work/find-mode-stub
cat > "$stub" <<'STUB'
#!/bin/sh
while [ $# -gt 0 ]; do case $1 in --out) out=$2; shift ;; esac; shift; done
mkdir -p "$out"
printf 'start\tBETA\tALPHA\tOVERDISP\tUNDERREP\tlog_posterior\tevaluations\tstatus\tmode_id\n1\t0.875\t0.0115\t4.95\t0.425\t-461\t7\tok\t1\n' > "$out/modes.tsv"
[ "$MODE_STUB" = exit4 ] && { echo "find_mode: the Hessian at the mode is not positive definite" >&2; exit 4; }
cp "$MODE_STUB" "$out/proposal_t"
STUB
chmod +x "$stub"
printf 'df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\nlocation\t-3\t-4.45\t1.6\t-0.33\n' > "$work/far_t"
printf 'log(BETA)\t1e-4\t0\t0\t0\nlog(ALPHA)\t0\t1e-4\t0\t0\nlog(OVERDISP)\t0\t0\t1e-4\t0\nlogit(UNDERREP)\t0\t0\t0\t1e-4\n' >> "$work/far_t"
while IFS='|' read -r plant says; do
  rm -rf "$work/fallback" && near_mode "$work/fallback"
  f=$work/fallback/posterior
  mkdir -p "$f" && echo 0.001 > "$f/seconds_per_run" && echo 1000 > "$f/seconds_per_iteration"
  FIND_MODE=$stub MODE_STUB=$plant "$script" $independence --pilot 40 --warmup 2 --tuning 4 --block 6 "$work/fallback" 2> "$work/log"; status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "fallback ($plant): exit status $status"
  grep -q "falling back to random-walk chains from the mode: $says" "$work/log" &&
    grep -q "; sampler random-walk from the mode, fallen back from independence: $says" "$f/verdict" ||
    fail "fallback ($plant): $(cat "$f/verdict")"
  grep -qx 'BETASTART	0.875' "$f/warmup/chain_1/input_files/parameters" || fail "fallback ($plant): the climb does not start from the mode"
  [ "$(lines "$f/chains/chain_1/output_files/mcmcprogress")" -eq 6 ] && ! grep -q '^SAMPLER' "$f/chains/chain_1/input_files/parameters" ||
    fail "fallback ($plant): no random-walk sampling chains"
done <<CASES
exit4|find_mode found the Hessian at the mode not positive definite
$work/far_t|the Laplace proposal's Pareto k-hat [0-9.Inf]* is not below 0.7
CASES
# Independence chains that accept less than 15% fall back too. The run is
# laid out as one stopped after its pilot leaves it, the proposal it chose
# at the mode but with a scale of 1 in every direction, 2 to 25 times the
# posterior's sds: the chains take about 1 candidate in 12 (seed 3).
rm -rf "$work/fallback" && near_mode "$work/fallback"
f=$work/fallback/posterior
mkdir -p "$f/mode" && echo 0.001 > "$f/seconds_per_run" && echo 1000 > "$f/seconds_per_iteration"
printf 'start\tBETA\tALPHA\tOVERDISP\tUNDERREP\tlog_posterior\tevaluations\tstatus\tmode_id\n1\t0.875\t0.0115\t4.95\t0.425\t-461\t7\tok\t1\n' > "$f/mode/modes.tsv"
echo 0 > "$f/mode/status"
{ printf 'df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\nlocation\t-0.134\t-4.46\t1.6\t-0.3\n'
  printf 'log(BETA)\t1\t0\t0\t0\nlog(ALPHA)\t0\t1\t0\t0\nlog(OVERDISP)\t0\t0\t1\t0\nlogit(UNDERREP)\t0\t0\t0\t1\n'; } > "$f/proposal_t"
cp "$f/proposal_t" "$f/mode/proposal_t"
"$script" $independence --pilot 40 --warmup 2 --tuning 4 --block 12 "$work/fallback" 2> "$work/log"; status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "fallback (acceptance): exit status $status"
says="the independence chains accepted [0-9.]*% of their candidates, less than 15%"
grep -q "falling back to random-walk chains from the mode: $says" "$work/log" &&
  grep -q "; sampler random-walk from the mode, fallen back from independence: $says" "$f/verdict" &&
  grep -qs '^SAMPLER	independence' "$f/chains-independence/chain_1/input_files/parameters" ||
  fail "fallback (acceptance): $(cat "$f/verdict")"
echo "fallbacks: from exit 4, from a proposal far from the posterior and from chains that accept too seldom"

# --fit distribution: every program the command starts gets -fitinc 0 (the
# check, the timed run, the mode search, the pilot's runs, the chains). The
# stand-ins write down their arguments; the chains' one fails, which ends
# the command.
record=$work/arguments
recorder=$work/recording-msirfit
printf '#!/bin/sh\necho "msirfit $*" >> %s\ncase " $* " in *" -resume "*) exit 1 ;; esac\nmkdir -p output_files\nprintf "0\\t0.87\\t0.0116\\t4.94\\t0.42\\t1e-200\\t-200\\t0\\n" > output_files/mcmcprogress\n' "$record" > "$recorder"
printf '#!/bin/sh\necho "find_mode $*" >> %s\nexec %s "$@"\n' "$record" "$stub" > "$work/recording-find-mode"
chmod +x "$recorder" "$work/recording-find-mode"
for sampler in random-walk independence; do
  rm -rf "$work/ages" "$record" && near_mode "$work/ages"
  printf 'DISTRIBUTION_LIKELIHOOD\tmultinomial\n' >> "$work/ages/input_files/parameters"
  MSIRFIT=$recorder FIND_MODE=$work/recording-find-mode MODE_STUB=$work/far_t \
    "$script" $independence --sampler "$sampler" --fit distribution "$work/ages" 2> "$work/log"; status=$?
  [ "$status" -eq 1 ] || fail "--fit distribution ($sampler) with a failing chain: status $status"
  grep -q ' -resume ' "$record" || fail "--fit distribution ($sampler): no chain was started"
  [ "$sampler" = random-walk ] || grep -q '^find_mode ' "$record" || fail "--fit distribution: no mode search"
  ! grep -v -- ' -fitinc 0' "$record" || fail "--fit distribution ($sampler): a program ran without -fitinc 0"
done
echo "--fit distribution: -fitinc 0 for every program"
