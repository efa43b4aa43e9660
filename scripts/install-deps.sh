#!/bin/sh
# Installs, from Debian's packages, whatever the build, the tests and the
# analysis need and the machine lacks. Run as root (or with sudo available).
# Usage: scripts/install-deps.sh [build|test]
set -eu

want="cmake g++ make libgsl-dev libgtest-dev libbenchmark-dev python3"
# NLopt: the local optimisers of find_mode (build and tests alike).
want="$want libnlopt-dev"
if [ "${1:-build}" = test ]; then
  # slurm-wlm and munge: the Slurm test starts a one-node cluster of its own.
  want="$want clang libclang-rt-14-dev parallel r-base-core r-cran-posterior r-cran-bayesplot r-cran-ggplot2"
  # r-cran-loo: the Pareto k-hat of the independence proposal's importance weights.
  want="$want r-cran-loo"
  # The R package of r/ and its tests.
  want="$want r-cran-processx r-cran-cli r-cran-testthat"
  # roxygen2: the help pages are generated from the code, and the check
  # fails when the committed ones are not what the comments give.
  want="$want r-cran-roxygen2"
  want="$want slurm-wlm munge"
  # locales: the test that a comma-decimal locale in the environment changes
  # nothing needs one generated (de_DE.UTF-8, below).
  want="$want locales"
fi

missing=""
for pkg in $want; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $pkg"
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if [ -n "$missing" ]; then
  echo "installing:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The package holds the locales' sources only; one with a decimal comma is
# generated here unless the machine has one.
if [ "${1:-build}" = test ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "generating the locale de_DE.UTF-8" >&2
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
