#!/bin/bash
# scripts/calibrate.sh for real, tiny: two fits of posterior.sh, one after the
# other, on the small start directory with the smallest phases and budget,
# and one of the age-distribution fit. It
# checks the files and their columns only: two fits this short show nothing
# statistical. One at a time, a fit shares the two cores of the suite with one
# other test only, so that its timed model run stays well within the budget.
# Usage: calibrate_real_test.sh MSIRFIT MAKE_CASES SOURCE_DIR WORK
set -u
export MSIRFIT=$1 MSIRFIT_MAKE_CASES=$2
src=$(cd "$3" && pwd) work=$4/calibrate_real
command -v Rscript > /dev/null || { echo "Rscript not found: skipping" >&2; exit 77; }
command -v parallel > /dev/null || { echo "GNU parallel not found: skipping" >&2; exit 77; }
"$src/tests/analysis/with_r.sh" -e 'invisible(0)' || exit 77
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
rm -rf "$work"
mkdir -p "$work/start"
cp -R "$src/r/inst/extdata/small/input_files" "$work/start/"
# UNDERREP alone moves: its flat prior on [0, 1] is proper.
sed -i 's/^SD_\(BETA\|ALPHA\|OVERDISP\)\t.*/SD_\1\t0/' "$work/start/input_files/parameters"
out=$work/start/calibration
"$src/scripts/calibrate.sh" --fits 2 --cores 1 --cores-per-fit 1 --chains 2 --warmup 2 --tuning 4 --block 7 \
  --max-hours 0.003 --draws 9 --include-unconverged "$work/start" > "$work/log" 2>&1 ||
  { tail -n 20 "$work/log" >&2; fail "calibrate.sh failed"; }
header() { head -1 "$out/$1"; }
[ "$(header ranks.csv)" = '"sim_id","variable","simulated_value","rank","max_rank","mean","sd","in50","in80","in95","draws","converged","counted","sd_ratio"' ] ||
  fail "ranks.csv header: $(header ranks.csv)"
[ "$(header coverage.csv)" = '"parameter","level","covered","fits","coverage","lower","upper"' ] ||
  fail "coverage.csv header: $(header coverage.csv)"
[ "$(cut -d, -f1,2 "$out/coverage.csv" | tail -n +2 | tr '\n' ' ')" = '"UNDERREP",0.5 "UNDERREP",0.8 "UNDERREP",0.95 ' ] ||
  fail "coverage.csv rows: $(cat "$out/coverage.csv")"
[ "$(header failures.csv)" = '"fit","status","exit_status","counted","reason"' ] ||
  fail "failures.csv header: $(header failures.csv)"
grep -qE '^2 fits: [0-2] converged, [0-2] not converged \(the time ran out\), [0-2] failed, 0 not run$' "$out/report" ||
  fail "report: $(head -1 "$out/report")"
# Every fit ended, on a data set of its own simulated at its truth.
for k in 1 2; do
  [ -f "$out/fit_$k/status" ] || fail "fit $k has no status"
  [ -f "$out/fit_$k/input_files/var_inc_2015" ] && [ ! -L "$out/fit_$k/input_files/var_inc_2015" ] ||
    fail "fit $k has no simulated var_inc_2015"
  ! cmp -s "$out/fit_$k/input_files/var_inc_2011" "$work/start/input_files/var_inc_2011" ||
    fail "fit $k's var_inc_2011 is the start directory's"
  [ "$(awk -F'\t' '$1 == "SEED" { print $2 }' "$out/fit_$k/true_values")" = "100$k" ] || fail "fit $k's seed"
done
# A budget of 10.8 s holds the phases (26 model runs per fit) unless the
# machine is very busy: some fit has draws, and their ranks lie in 0..9.
[ "$(wc -l < "$out/ranks.csv")" -gt 1 ] || fail "no fit was ranked: $(cut -d, -f1-3,5 "$out/failures.csv" | tr '\n' ' ')"
awk -F, 'NR > 1 && ($4 < 0 || $4 > 9 || $5 != 9) { exit 1 }' "$out/ranks.csv" || fail "a rank outside 0..9"

# The age-distribution fit, one real fit: OVERDISP (the concentration) alone
# moves. Its start directory has no age distributions: they are drawn.
mkdir -p "$work/ages"
cp -R "$src/r/inst/extdata/small/input_files" "$work/ages/"
sed -i -e 's/^SD_\(BETA\|ALPHA\|UNDERREP\)\t.*/SD_\1\t0/' -e 's/^OVERDISPSTART\t.*/OVERDISPSTART\t100/' \
  "$work/ages/input_files/parameters"
printf 'DISTRIBUTION_LIKELIHOOD\tdirichlet-multinomial\nEXACT_METROPOLIS\t1\nPRIOR_OVERDISP\tlognormal\t4.6\t0.7\n' \
  >> "$work/ages/input_files/parameters"
ages=$work/ages/calibration
"$src/scripts/calibrate.sh" --fit distribution --fits 1 --cores 1 --cores-per-fit 1 --chains 2 --warmup 2 --tuning 4 \
  --block 7 --max-hours 0.003 --draws 9 --include-unconverged "$work/ages" > "$work/ages.log" 2>&1 ||
  { tail -n 20 "$work/ages.log" >&2; fail "calibrate.sh --fit distribution failed"; }
grep -qx 'fit distribution' "$ages/fit_1/posterior/settings" 2> /dev/null || fail "fit 1 was not a fit of the age distribution"
ls "$ages/fit_1/input_files" | grep -q '^var_inc_' && fail "fit 1 of the age distribution has incidence files"
for y in 2011 2015; do
  [ -f "$ages/fit_1/input_files/distr_cases_by_age_$y" ] && [ ! -L "$ages/fit_1/input_files/distr_cases_by_age_$y" ] ||
    fail "fit 1 has no simulated distr_cases_by_age_$y"
done
[ "$(cut -d, -f2 "$ages/ranks.csv" | tail -n +2 | sort -u)" = '"OVERDISP"' ] ||
  fail "the age distribution's ranks: $(cut -d, -f1-4 "$ages/ranks.csv" | tr '\n' ' ')"
# The inputs are checked as the age-distribution fit reads them: a flat
# ALPHA that moves is refused there, before anything is laid out.
mkdir -p "$work/flat"
cp -R "$work/ages/input_files" "$work/flat/"
sed -i 's/^SD_ALPHA\t.*/SD_ALPHA\t0.001/' "$work/flat/input_files/parameters"
"$src/scripts/calibrate.sh" --fit distribution --fits 1 "$work/flat" > "$work/flat.log" 2>&1 && fail "a flat ALPHA was calibrated"
grep -q 'ALPHA moves with a flat prior on \[0, inf) in the age-distribution fit' "$work/flat.log" ||
  fail "the flat ALPHA's refusal: $(cat "$work/flat.log")"
[ ! -e "$work/flat/calibration" ] || fail "the refused calibration laid out $work/flat/calibration"
[ "$failed" -eq 0 ] && echo "calibrate.sh, 2 real fits: $(head -1 "$out/report"); the age distribution, 1 real fit: $(head -1 "$ages/report")"
exit "$failed"
