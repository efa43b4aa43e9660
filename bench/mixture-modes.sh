#!/bin/sh
# Independence chains on a posterior of two modes (weighted 0.3 : 0.7, 3, 5
# and 8 standard deviations apart), from one t and from a t mixture with a
# component on each mode (see bench/mixture_modes.cpp): for each seed,
# separation and proposal, the split R-hat and the bulk ESS of log BETA over
# the chains (posterior::rhat, posterior::ess_bulk), the share of iterations
# whose state moved (the acceptance rate), and the share of states in the upper mode with its Monte
# Carlo standard error (posterior::mcse_mean) beside its true value,
# 0.3 (1 - Phi(s / 2)) + 0.7 Phi(s / 2) for a separation of s.
#
# Usage: bench/mixture-modes.sh [ITERATIONS [CHAINS [SEEDS [BUILD_DIR]]]]
#   ITERATIONS  per chain (default 20000); CHAINS (default 4); SEEDS, a
#   quoted list (default "1 2 3"); BUILD_DIR default build/
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
iterations=${1:-20000}
chains=${2:-4}
seeds=${3:-1 2 3}
build=${4:-$root/build}
bin=$build/bench/mixture_modes
[ -x "$bin" ] || { echo "mixture-modes.sh: $bin is not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for seed in $seeds; do
  "$bin" "$iterations" "$chains" "$seed" > "$work/draws-$seed.tsv"
done

Rscript - "$work" $seeds <<'R'
suppressPackageStartupMessages(library(posterior))
args <- commandArgs(trailingOnly = TRUE)
work <- args[1]
rows <- list()
for (seed in args[-1]) {
  d <- read.delim(file.path(work, paste0("draws-", seed, ".tsv")))
  for (key in unique(paste(d$separation, d$proposal))) {
    s <- d[paste(d$separation, d$proposal) == key, ]
    beta <- matrix(s$log_beta[order(s$chain, s$iteration)], ncol = length(unique(s$chain)))
    upper <- matrix(s$upper[order(s$chain, s$iteration)], ncol = ncol(beta))
    moved <- mean(diff(beta) != 0)
    rows[[length(rows) + 1]] <- data.frame(
      seed = seed, separation = s$separation[1], proposal = s$proposal[1],
      rhat = round(rhat(beta), 3), ess_bulk = round(ess_bulk(beta)),
      accepted = round(moved, 3), upper_share = round(mean(upper), 3),
      mcse = round(mcse_mean(upper), 4),
      true_share = round(0.3 * (1 - pnorm(s$separation[1] / 2)) +
                         0.7 * pnorm(s$separation[1] / 2), 4))
  }
}
out <- do.call(rbind, rows)
out <- out[order(out$separation, out$proposal, out$seed), ]
print(out, row.names = FALSE)
R
