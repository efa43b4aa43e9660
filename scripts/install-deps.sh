#!/bin/sh
# Installs, from Debian's packages, whatever the build, the tests and the
# analysis need and the machine lacks. Run as root (or with sudo available).
# Usage: scripts/install-deps.sh [build|test]
set -eu

want="cmake g++ make libgsl-dev libgtest-dev libbenchmark-dev python3"
if [ "${1:-build}" = test ]; then
  # slurm-wlm and munge: the Slurm test starts a one-node cluster of its own.
  want="$want clang libclang-rt-14-dev parallel r-base-core r-cran-posterior r-cran-bayesplot r-cran-ggplot2"
  # The R package of r/ and its tests.
  want="$want r-cran-processx r-cran-cli r-cran-testthat"
  want="$want slurm-wlm munge"
fi

missing=""
for pkg in $want; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
