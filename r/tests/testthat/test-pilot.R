# The independence sampler's proposal: the t's draws and density, the
# importance weights of a pilot and what they decide, the refit, and the
# chains' starts.

steps <- function(...) run_entry(cli_posterior_steps, c(...))
moving3 <- c(TRUE, TRUE, TRUE, FALSE)
proposal <- list(df = 5, location = c(log(0.9), log(0.004), log(8), 0),
                 scale = matrix(c(4, 3.6, 0, 0, 3.6, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), 4) * 1e-2,
                 moving = moving3)
held_y <- c(0, 0, 0, stats::qlogis(0.3))
# Ratios to the expected covariance where it is not 0.
expect_ratio_one <- function(a, b, tolerance) same((a / b)[b != 0], rep(1, sum(b != 0)), "ratios to the expected", tolerance)

test_that("the t's density, draws and the chains' overdispersed starts", {
  # Along one parameter with the others at the location, its differences
  # are those of R's own t (a Gaussian density for t draws fails).
  one <- list(df = 5, location = c(1, 0, 0, 0), scale = diag(c(0.25, 0, 0, 0)), moving = c(TRUE, FALSE, FALSE, FALSE))
  y <- cbind(c(1, 1.3, 2, 4), 0, 0, 0)
  same(log_t_density(y, one) - log_t_density(y[1, , drop = FALSE], one),
       stats::dt((y[, 1] - 1) / 0.5, 5, log = TRUE) - stats::dt(0, 5, log = TRUE), "t log density along one parameter")
  # Draws: covariance df / (df - 2) S, held parameters at their value (1.4%
  # standard error on 40,000 draws); the starts have 4 times that.
  set.seed(11)
  y <- draw_t(40000, proposal, held_y)
  expect_ratio_one(stats::cov(y[, 1:3]), 5 / 3 * proposal$scale[1:3, 1:3], 0.07)
  same(y[, 4], rep(held_y[4], nrow(y)), "a held parameter is not drawn")
  x <- overdispersed_starts(20000, proposal, c(0.9, 0.004, 8, 0.3))
  expect_ratio_one(stats::cov(to_unconstrained(x)[, 1:3]), 4 * 5 / 3 * proposal$scale[1:3, 1:3], 0.1)
  same(x[, 4], rep(0.3, nrow(x)), "starts keep a held value")
})

test_that("the log Jacobian of the log / logit scale, over the moving parameters", {
  yj <- c(log(0.9), log(0.004), log(8), stats::qlogis(0.3))
  h <- 1e-6
  numeric_jacobian <- sum(log(c((exp(yj[1:3] + h) - exp(yj[1:3] - h)) / (2 * h),
                               (stats::plogis(yj[4] + h) - stats::plogis(yj[4] - h)) / (2 * h))))
  same(log_jacobian(matrix(yj, 1), rep(TRUE, 4)), numeric_jacobian, "log Jacobian", 1e-7)
  same(log_jacobian(matrix(yj, 1), moving3), sum(yj[1:3]), "log Jacobian of the moving parameters")
})

test_that("the proposal's decision from k-hat and the Kish ESS", {
  cases <- utils::read.table(text = "
khat  kish n   d decision
0.69  0.90 120 4 refit
0.70  0.90 120 4 fallback
Inf   0.00 120 4 fallback
NaN   0.50 120 4 fallback
0.30  0.40 120 4 refit
0.30  0.90 120 4 refit
0.30  0.15 120 4 keep
0.30  0.17 120 4 refit
-Inf  1.00 120 4 refit
-Inf  1.00  10 4 keep
", header = TRUE, stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) with(cases[i, ],
    expect_identical(proposal_decision(khat, kish, n, d), decision, info = paste("row", i)))
  # After a refit, the refitted proposal unless its own tail is too heavy.
  cases <- utils::read.table(text = "
second_khat use
0.20        second
0.69        second
0.75        first
Inf         first
NaN         first
", header = TRUE, stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) expect_identical(better_proposal(cases$second_khat[i]), cases$use[i])
})

test_that("the weights of N(0, 1) draws against four posteriors", {
  cases <- list(
    list(mean = 0, sd = 1, n = 120, decision = "refit"),     # q is the posterior: even weights, refitted all the same
    list(mean = 0, sd = 3, n = 4000, decision = "fallback"), # q far too narrow: k-hat about 0.9
    list(mean = 0.8, sd = 1, n = 400, decision = "refit"),   # shifted: even tails, uneven weights
    list(mean = 0, sd = 1, n = 0, decision = "fallback"))    # no draw with a likelihood
  set.seed(5)
  for (case in cases) {
    z <- stats::rnorm(max(case$n, 120))
    log_w <- if (case$n == 0) rep(-Inf, 120) else
      stats::dnorm(z, case$mean, case$sd, log = TRUE) - stats::dnorm(z, log = TRUE)
    w <- importance(log_w)
    expect_identical(proposal_decision(w$khat, w$kish, length(log_w), 1), case$decision,
                     info = sprintf("N(%s, %s^2): k-hat %.2f", case$mean, case$sd, w$khat))
  }
  same(importance(rep(0, 50))$weights, rep(1 / 50, 50), "equal weights")
})

test_that("the refit is the weighted mean and the unbiased weighted covariance times 1.2", {
  # Equal weights give R's sample covariance (n - 1), unequal ones the
  # reliability-weighted one: for weights 1/2, 1/4, 1/4 at 0, 1, 2, the
  # mean 3/4 and sum w (y - mean)^2 / (1 - sum w^2) = 0.6875 / 0.625.
  one <- list(df = 7, location = c(9, 0, 0, 0), scale = diag(c(1, 0, 0, 0)), moving = c(TRUE, FALSE, FALSE, FALSE))
  set.seed(2)
  y <- cbind(stats::rnorm(5), 0, 0, 0)
  same(refit_proposal(one, y, rep(0.2, 5))$scale[1, 1], 1.2 * stats::var(y[, 1]), "equal weights: the sample variance", 1e-12)
  r <- refit_proposal(one, cbind(c(0, 1, 2), 0, 0, 0), c(0.5, 0.25, 0.25))
  same(c(r$location[1], r$scale[1, 1]), c(0.75, 1.2 * 1.1), "weights 1/2, 1/4, 1/4", 1e-12)
  # Draws of a wide t weighted towards a Gaussian of known mean and
  # covariance give that mean and 1.2 times that covariance.
  wide <- proposal
  wide$scale <- diag(c(4, 4, 1, 0)) * 1e-2
  target_mean <- proposal$location[1:3] + c(0.05, -0.05, 0.1)
  target_cov <- proposal$scale[1:3, 1:3] / 2
  set.seed(3)
  y <- draw_t(40000, wide, held_y)
  u <- sweep(y[, 1:3], 2, target_mean)
  log_p <- -0.5 * rowSums((u %*% solve(target_cov)) * u)
  w <- exp(log_p - log_t_density(y, wide) - max(log_p - log_t_density(y, wide)))
  refit <- refit_proposal(wide, y, w / sum(w))
  same(refit$location[1:3], target_mean, "refitted location", 8e-3)  # 4 SE: Kish ESS 4,300
  expect_ratio_one(refit$scale[1:3, 1:3], 1.2 * target_cov, 0.1)
  same(refit$scale[4, ], rep(0, 4), "a held parameter stays held")
  expect_equal(refit$df, 5)
})

# A pilot of a t proposal against a Gaussian posterior on the log / logit
# scale, whose points' traces hold log10 L = log10 (N(y) / J(y)) under a
# flat prior: the weights the command finds are the t's against the
# Gaussian (near 0.8 of a draw each), which a missing Jacobian spoils.
post_mean <- c(log(0.9), log(0.004), log(8), stats::qlogis(0.3))
post_cov <- diag(c(0.3, 0.3, 0.3, 0.3))
gaussian_pilot <- function(dir) {
  t_file <- file.path(dir, "proposal_t")
  write_proposal_t(list(df = 5, location = post_mean, scale = 1.2 * post_cov, moving = rep(TRUE, 4)), t_file)
  pilot <- file.path(dir, "pilot")
  dir.create(pilot)
  r <- steps("pilot-points", "--proposal", t_file, "--start", "0.9 0.004 8 0.3", "--n", "300", "--seed", "4",
             "--out", file.path(pilot, "points.tsv"))
  expect_equal(r$status, 0, info = r$stderr)
  points <- as.matrix(utils::read.table(file.path(pilot, "points.tsv")))
  y <- to_unconstrained(points)
  u <- sweep(y, 2, post_mean)
  log10_l <- (-0.5 * rowSums((u %*% solve(post_cov)) * u) - log_jacobian(y, rep(TRUE, 4))) / log(10)
  for (k in seq_len(nrow(points)))
    trace_chain(file.path(pilot, sprintf("point_%d", k)),
                sprintf("0\t%.6e\t%.6e\t%.6e\t%.6e\t0\t%.10e\t0", points[k, 1], points[k, 2], points[k, 3],
                        points[k, 4], log10_l[k]))
  parameters <- file.path(dir, "parameters")
  writeLines(c("BETASTART\t0.9", "NSIM\t1"), parameters)
  list(t = t_file, pilot = pilot, parameters = parameters)
}
read_weights <- function(pilot) {
  w <- utils::read.table(file.path(pilot, "weights"), sep = "\t", row.names = 1, stringsAsFactors = FALSE)
  stats::setNames(w[, 1], rownames(w))
}

test_that("a pilot's proposal file is read back as written", {
  dir <- test_dir("file")
  p <- gaussian_pilot(dir)
  same(unlist(read_proposal_t(p$t)[c("df", "location")]), c(5, post_mean), "proposal file read back")
  writeLines(c("df\t5", "parameter\tlog(BETA)"), p$t)
  expect_error(read_proposal_t(p$t), "is not a t proposal file", class = "msirfit_proposal_error")
  expect_error(read_proposal_t(file.path(dir, "none")), "no proposal file", class = "msirfit_proposal_error")
})

test_that("weigh: the weights of a pilot, the refit, --also and --against", {
  dir <- test_dir("weigh")
  p <- gaussian_pilot(dir)
  weigh <- function(...) steps("weigh", "--proposal", p$t, "--pilot", p$pilot, "--parameters", p$parameters, ...)
  r <- weigh("--refit", file.path(dir, "refit_t"))
  w <- read_weights(p$pilot)
  expect_identical(r$stdout, "refit")
  expect_identical(w[["decision"]], "refit")
  expect_true(file.exists(file.path(dir, "refit_t")))
  kish <- as.numeric(w[["kish"]])
  expect_gt(kish, 0.65)
  expect_lt(kish, 0.95)
  expect_lt(as.numeric(w[["khat"]]), 0.5)
  # With --also, the draws of an earlier pilot of the same proposal count
  # too (here the same pilot again: twice the draws, the same Kish ESS).
  r <- weigh("--also", p$pilot, "--refit", file.path(dir, "refit_t"))
  both <- read_weights(p$pilot)
  expect_identical(both[["draws"]], "600")
  expect_lt(abs(as.numeric(both[["kish"]]) - kish), 0.01)
  # Weighed as the pilot of a refit: its even weights say use it.
  first <- file.path(dir, "first_weights")
  writeLines(c("khat\t0.2", "kish\t0.99", "draws\t300", "decision\trefit"), first)
  expect_identical(weigh("--against", first)$stdout, "second")
  # With --refit as well, the t is refitted once more to these draws: their
  # weighted mean (4 SE: about 240 effective draws) and covariance.
  second <- file.path(dir, "second_refit_t")
  expect_identical(weigh("--against", first, "--refit", second)$stdout, "second")
  again <- read_proposal_t(second)
  same(again$location - post_mean, rep(0, 4), "the second refit's location less the posterior mean", 4 * sqrt(0.3 / 240))
  expect_ratio_one(diag(again$scale), 1.2 * diag(post_cov), 0.4)
  # A refit with nowhere to go is refused.
  expect_match(weigh()$stderr, "weigh needs --refit", fixed = TRUE)
  # The same posterior with a narrow normal prior on BETA: the command adds it.
  writeLines(c("BETASTART\t0.9", "PRIOR_BETA\tnormal\t0.9\t0.01"), p$parameters)
  r <- weigh("--refit", file.path(dir, "refit_t"))
  expect_equal(r$status, 0, info = r$stderr)
  expect_lt(as.numeric(read_weights(p$pilot)[["kish"]]), 0.3)
})

test_that("chain-starts: each chain its own draw at 4 times the scale, the same for the same seed", {
  p <- gaussian_pilot(test_dir("starts"))
  starts <- function(k, seed = "6") {
    r <- steps("chain-starts", "--proposal", p$t, "--start", "0.9 0.004 8 0.3", "--chains", "4", "--chain", k,
               "--seed", seed)
    expect_equal(r$status, 0, info = r$stderr)
    r$stdout
  }
  expect_match(starts("1"), "^BETASTART\t[0-9.e-]+\nALPHASTART\t[0-9.e-]+\nOVERDISPSTART\t[0-9.e-]+\nUNDERREPSTART\t[0-9.e-]+$")
  expect_false(starts("1") == starts("2"))
  expect_identical(starts("2"), starts("2"))
  set.seed(6)
  expected <- overdispersed_starts(4, read_proposal_t(p$t), c(0.9, 0.004, 8, 0.3))[3, ]
  same(as.numeric(sub(".*\t", "", strsplit(starts("3"), "\n")[[1]])), expected, "chain 3's start")
  expect_match(steps("chain-starts", "--proposal", p$t, "--start", "0.9 0.004 8 0.3", "--chains", "4",
                     "--chain", "5", "--seed", "6")$stderr, "--chain 5 of 4", fixed = TRUE)
})
