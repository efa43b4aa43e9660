#!/bin/sh
# Builds the R package of r/ and checks it (R CMD check, its examples and its
# testthat tests) against the program of build/ and the scripts of this
# checkout, in build/r-check/. Fails on an error or a warning of the check.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/r-check
[ -x "$root/build/msirfit" ] || { echo "check-r-package.sh: build the program first (scripts/build.sh)" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
cd "$work"
# The help pages and NAMESPACE are generated from the roxygen comments beside
# the code: generated again from a copy, they must be what is committed.
cp -R "$root/r" "$work/roxygen"
Rscript -e 'roxygen2::roxygenise("roxygen")' > roxygen.log 2>&1 || { cat roxygen.log >&2; exit 1; }
if ! diff -r "$root/r/man" roxygen/man > roxygen.diff || ! diff "$root/r/NAMESPACE" roxygen/NAMESPACE >> roxygen.diff; then
  cat roxygen.diff >&2
  echo "check-r-package.sh: r/man or r/NAMESPACE is not what the roxygen comments give; run Rscript -e 'roxygen2::roxygenise()' in r/" >&2
  exit 1
fi
rm -rf roxygen
R CMD build --no-build-vignettes "$root/r" > build.log 2>&1 || { cat build.log >&2; exit 1; }
# The tests must find the program: without it they fail instead of skipping.
status=0
MSIRFIT=$root/build/msirfit MSIRFIT_ROOT=$root MSIRFIT_TESTS_NEED_PROGRAM=1 \
  R CMD check --no-manual msirfit_*.tar.gz > check.log 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -q '^Status: .*\(ERROR\|WARNING\)' check.log; then
  cat check.log >&2
  tail -n 40 msirfit.Rcheck/tests/testthat.Rout.fail 2> /dev/null >&2 || true
  echo "check-r-package.sh: R CMD check of the package failed (see $work)" >&2
  exit 1
fi
grep '^Status:' check.log
