# The pooled random-walk proposal: the covariance of chains of known
# covariance about different means, each chain centred on its own.

sigma <- matrix(c(4, 1, 0.5, 0, 1, 3, 0, -0.4, 0.5, 0, 2, 0.3, 0, -0.4, 0.3, 1), 4) * 1e-4
# n states on the log / logit scale whose sample covariance is exactly sigma.
exact_sample <- function(n, mean) {
  z <- scale(matrix(stats::rnorm(n * 4), n), scale = FALSE)
  z <- z %*% solve(chol(stats::cov(z))) %*% chol(sigma)
  sweep(z, 2, mean, "+")
}
pool_chain <- function(dir, y) {
  x <- cbind(exp(y[, 1:3]), stats::plogis(y[, 4]))
  trace_chain(dir, sprintf("%d\t%.17g\t%.17g\t%.17g\t%.17g\t1e-1000\t-1000\t%d", seq_len(nrow(x)) - 1L,
                           x[, 1], x[, 2], x[, 3], x[, 4], seq_len(nrow(x)) - 1L))
}
read_pooled <- function(path) {
  lines <- readLines(path)
  list(header = lines[1:2],
       v = matrix(as.numeric(unlist(lapply(strsplit(lines[3:6], "\t"), `[`, -1))), 4, byrow = TRUE))
}

test_that("two chains about their own means pool to their covariance times 2.38^2 / d", {
  dir <- test_dir("pool")
  set.seed(7)
  # 20 leading iterations far away, left out by --from 20.
  lead <- matrix(c(1, -3, 4, 2), 20, 4, byrow = TRUE)
  one <- pool_chain(file.path(dir, "1"), rbind(lead, exact_sample(150, log(c(0.9, 0.004, 8, 1)))))
  two <- pool_chain(file.path(dir, "2"), rbind(lead, exact_sample(90, c(log(c(1.1, 0.006, 12)), 0.2))))
  out <- file.path(dir, "proposal")
  r <- run_entry(cli_pool_proposal, c("--out", out, "--from", "20", one, two))
  expect_equal(r$status, 0, info = r$stderr)
  pooled <- read_pooled(out)
  expect_identical(pooled$header, c("frozen_at\t20", "parameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)"))
  same(pooled$v, sigma * 2.38^2 / 4, "pooled about their own means")
  # A prior proposal weighs as 5 draws beside the 238 the chains give.
  prior <- file.path(dir, "prior")
  write_proposal_covariance(diag(4), 0, prior)
  same(pool_proposal(c(one, two), 20, prior), (238 * sigma * 2.38^2 / 4 + 5 * diag(4)) / 243,
       "with a prior of 5 draws")
})

test_that("a held parameter gets a row and column of 0, and d counts the 3 that move", {
  dir <- test_dir("held")
  set.seed(8)
  three <- pool_chain(file.path(dir, "3"), cbind(exact_sample(60, rep(0, 4))[, 1:3], stats::qlogis(0.5)))
  expected <- sigma * 2.38^2 / 3
  expected[4, ] <- expected[, 4] <- 0
  same(pool_proposal(three), expected, "UNDERREP held", 1e-6)
})

test_that("too few draws, a chain too short or nothing that moves is refused", {
  dir <- test_dir("refused")
  short <- trace_chain(file.path(dir, "short"), sprintf("%d\t0.9\t0.004\t8\t0.5\t1e-1000\t-1000\t0", 0:5))
  expect_error(pool_proposal(short), "6 draws in all: too few for a covariance", class = "msirfit_pool_error")
  expect_error(pool_proposal(short, from = 5), "fewer than 2 iterations from 5 on", class = "msirfit_pool_error")
  flat <- trace_chain(file.path(dir, "flat"), sprintf("%d\t0.9\t0.004\t8\t0.5\t1e-1000\t-1000\t0", 0:11))
  expect_error(pool_proposal(flat), "no parameter moves", class = "msirfit_pool_error")
  r <- run_entry(cli_pool_proposal, c("--from", "2", flat))
  expect_match(r$stderr, "--out is required", fixed = TRUE)
})
