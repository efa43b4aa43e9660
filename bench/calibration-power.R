# What a calibration of K fits can detect: the chance that the report shows
# a fault in one parameter, by simulation, for a well calibrated fit (the
# false alarm) and for posteriors too narrow, too wide or shifted.
#
# Usage: Rscript bench/calibration-power.R [K ...]   (default: 20 100)
#
# Each fit's posterior is the true one, N(0, 1) on the sampler's scale with
# the truth a draw from it, but reported with its sd times `scale` and its
# centre moved by `shift` true sds: the truth's place among the reported
# posterior is u = pnorm((z - shift) / scale), z ~ N(0, 1), and its rank
# among L = 99 draws is binomial(L, u), as scripts/calibrate.sh ranks it. A
# fault shows when the exact binomial 95 % confidence interval of the
# coverage of the central 50 %, 80 % or 95 % interval leaves out its level,
# or the ECDF of the scaled ranks leaves its simultaneous 95 % band (the
# band of the report's ECDF plot, bayesplot's). 4000 calibrations per case,
# seeded, so the figures are within about 0.015 of the truth.
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args) > 0) as.integer(args) else c(20L, 100L)
L <- 99
repeats <- 4000
CASES <- data.frame(case = c("calibrated (false alarm)", "sd x 0.7", "sd x 1.5", "shift 0.5 sd", "sd x 0.5", "shift 1 sd"),
                    scale = c(1, 0.7, 1.5, 1, 0.5, 1), shift = c(0, 0, 0, 0.5, 0, 1))

shows_fault <- function(rank, K, band) {
  place <- (rank + 0.5) / (L + 1)
  coverage <- vapply(c(0.5, 0.8, 0.95), function(level) {
    ci <- stats::binom.test(sum(abs(place - 0.5) < level / 2), K)$conf.int
    level < ci[1] || level > ci[2]
  }, TRUE)
  pit <- (rank + 1) / (L + 1)
  below <- findInterval(seq(0, 1, length.out = L + 2), sort(pit))
  any(coverage) || any(below < band$lower | below > band$upper)
}

detection <- function(K, scale, shift, seed) {
  set.seed(seed)
  gamma <- bayesplot:::adjust_gamma(N = K, K = L + 1, prob = 0.95)
  band <- bayesplot:::ecdf_intervals(gamma, N = K, K = L + 1)
  mean(replicate(repeats, {
    u <- stats::pnorm((stats::rnorm(K) - shift) / scale)
    shows_fault(stats::rbinom(K, L, u), K, band)
  }))
}

rows <- lapply(fits, function(K) {
  p <- mapply(detection, K, CASES$scale, CASES$shift, seed = 1000 * K + seq_len(nrow(CASES)))
  data.frame(K = K, case = CASES$case, detected = sprintf("%.2f", p))
})
table <- do.call(rbind, rows)
print(stats::reshape(table, idvar = "case", timevar = "K", direction = "wide"), row.names = FALSE)
