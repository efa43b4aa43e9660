# The t-mixture proposal and its adaptive importance sampling rounds, on
# targets whose answer is known: mixtures of t's on two or three moving
# coordinates, standing in for posteriors with two modes or heavy tails.

t_of <- function(df, location, s) {
  d <- length(location)
  scale <- matrix(0, 4, 4)
  scale[seq_len(d), seq_len(d)] <- s
  list(df = df, location = c(location, rep(0, 4 - d)), scale = scale, moving = seq_len(4) <= d)
}
held0 <- c(0, 0, 0, 0)
s1 <- matrix(c(0.04, 0.03, 0.03, 0.09), 2)
s2 <- matrix(c(0.09, -0.02, -0.02, 0.04), 2)
# Two modes weighing 0.3 and 0.7, each with t3 tails.
two_modes <- list(weights = c(0.3, 0.7), components = list(t_of(3, c(-1, 0), s1), t_of(3, c(1, 1), s2)))
# What the mode search gives for it: at each mode a t5 from the curvature
# there, too narrow for the mass about it, the modes weighed alike.
laplace_two <- list(weights = c(0.5, 0.5), components = list(t_of(5, c(-1, 0), 0.2 * s1), t_of(5, c(1, 1), 0.2 * s2)))
log_two <- function(y) log_mixture_density(y, two_modes)
khat_of <- function(y, log_target, log_q) importance(log_target(y) - log_q(y))$khat

test_that("the mixture's density, draws and file", {
  # Along one coordinate: the sum of R's t densities, finite far from both.
  mix <- list(weights = c(0.25, 0.75), components = list(t_of(4, -2, matrix(0.09)), t_of(7, 1, matrix(0.25))))
  y <- cbind(c(-2, -1, 0, 1, 3, 200), 0, 0, 0)
  by_hand <- log(0.25 * stats::dt((y[, 1] + 2) / 0.3, 4) / 0.3 + 0.75 * stats::dt((y[, 1] - 1) / 0.5, 7) / 0.5)
  same(log_mixture_density(y, mix), by_hand, "mixture log density", 1e-12)
  expect_true(is.finite(log_mixture_density(cbind(1e8, 0, 0, 0), mix)))
  # Each component drawn as often as its weight (0.3% standard error).
  set.seed(3)
  x <- draw_mixture(20000, mix, held0)
  same(mean(x[, 1] < -0.5), 0.25, "share of the first component", 0.05)
  same(x[, 2:4], matrix(0, 20000, 3), "held coordinates")
  # A mixture of one draws what its t draws, variate for variate.
  set.seed(4)
  a <- draw_mixture(50, list(weights = 1, components = list(laplace_two$components[[1]])), held0)
  set.seed(4)
  expect_identical(a, draw_t(50, laplace_two$components[[1]], held0))
  # Written and read back bit for bit; a t file reads as a mixture of one.
  path <- tempfile()
  write_proposal_mixture(two_modes, path)
  expect_identical(read_proposal_mixture(path), two_modes)
  write_proposal_t(laplace_two$components[[2]], path)
  expect_identical(read_proposal_mixture(path), list(weights = 1, components = list(laplace_two$components[[2]])))
  writeLines(c("components\t2", readLines(path)), path)
  expect_error(read_proposal_mixture(path), class = "msirfit_proposal_error")
})

test_that("the refit weighs each mode by the mass about it", {
  set.seed(8)
  y <- draw_mixture(4000, laplace_two, held0)
  w <- importance(log_two(y) - log_mixture_density(y, laplace_two))$weights
  refit <- refit_mixture(laplace_two, y, w)
  same(refit$weights, two_modes$weights, "refitted weights", 0.1)
  same(refit$components[[1]]$location[1:2], c(-1, 0), "first mode's location", 0.1)
  # Wider than the target's covariance (3 S for a t3), with its t3 tails.
  expect_true(all(eigen(refit$components[[2]]$scale[1:2, 1:2] - 0.6 * 3 * s2)$values > 0))
  expect_identical(refit$components[[2]]$df, 3)
})

test_that("every round's draws weigh against the average of the rounds' proposals", {
  # Round 2 gave the first mode almost no weight: nearly all the draws
  # there are round 1's, and they must still count, with bounded weights,
  # in the refit that follows.
  astray <- list(weights = c(0.02, 0.98), components = list(t_of(5, c(-1, 0), 0.2 * s1), t_of(3, c(1, 1), 2 * s2)))
  set.seed(2)
  rounds <- lapply(list(laplace_two, astray), function(m) {
    y <- draw_mixture(2000, m, held0)
    list(mixture = m, y = y, log_p = log_two(y))
  })
  y <- rbind(rounds[[1]]$y, rounds[[2]]$y)
  q_bar <- log((exp(log_mixture_density(y, laplace_two)) + exp(log_mixture_density(y, astray))) / 2)
  same(amis_log_weights(rounds), log_two(y) - q_bar, "deterministic-mixture log weights", 1e-9)
  step <- amis_round(rounds, max_rounds = 4, khat_stop = -Inf)
  expect_identical(step$decision, "next")
  # One responsibility step leaves some of the first mode's tail with the
  # wide second component (0.20 to 0.22 over four seeds); weighed against
  # round 2 alone, the first mode's draws come out at 0.7.
  expect_gt(step$mixture$weights[1], 0.15)
  expect_lt(step$mixture$weights[1], 0.45)
  same(step$mixture$components[[1]]$location[1:2], c(-1, 0), "the first mode's location", 0.15)
  # Refitted from the draws there: wider than round 2's narrow t.
  expect_gt(det(step$mixture$components[[1]]$scale[1:2, 1:2]), 4 * det(0.2 * s1))
})

test_that("two modes: one t fails the gate, the rounds from the modes' mixture pass", {
  # Closer modes, so that the best mode's t reaches the other one now and
  # then: those draws weigh heavily. Its k-hat from 400 draws is noisy
  # (0.51 to 0.83 over these seeds): most of them, not all, fail.
  near <- list(weights = c(0.3, 0.7), components = list(t_of(3, c(-0.5, 0), s1), t_of(3, c(0.5, 0.5), s2)))
  modes <- list(weights = c(0.5, 0.5), components = list(t_of(5, c(-0.5, 0), 0.5 * s1), t_of(5, c(0.5, 0.5), 0.5 * s2)))
  log_near <- function(y) log_mixture_density(y, near)
  one <- modes$components[[2]]
  failed <- 0
  for (seed in 1:6) {
    set.seed(seed)
    failed <- failed + (khat_of(draw_t(400, one, held0), log_near, function(y) log_t_density(y, one)) >= 0.7)
    result <- amis_run(log_near, modes, held0, n = 120)
    expect_identical(result$decision, "done")
    expect_lt(result$khat, 0.5)
    same(result$mixture$weights, near$weights, "the modes' weights", 0.35)
  }
  expect_gte(failed, 4)
})

test_that("a target whose Laplace t is too light: the rounds give it bounded weights", {
  s <- matrix(c(1, 0.5, 0.2, 0.5, 1, 0.3, 0.2, 0.3, 1), 3) * 0.1
  target <- t_of(3, c(0.5, -0.5, 1), s)
  laplace <- t_of(5, target$location[1:3], 3 / 6 * s)
  log_target <- function(y) log_t_normalised(y, target)
  # The log weight along rays out of the mode, 3 to 10^4 of its scales.
  far <- function(log_q) {
    ray <- function(r, u) matrix(c(target$location[1:3] + r * u, 0), 1)
    sapply(list(c(1, 0, 0), c(0, -1, 1) / sqrt(2), c(1, 1, 1) / sqrt(3)), function(u)
      sapply(c(3, 1e2, 1e4), function(r) log_target(ray(r, u)) - log_q(ray(r, u))))
  }
  expect_true(all(diff(far(function(y) log_t_normalised(y, laplace))) > 1))
  for (seed in 1:3) {
    set.seed(seed)
    result <- amis_run(log_target, list(weights = 1, components = list(laplace)), held0, n = 120)
    expect_identical(result$decision, "done")
    expect_lt(result$khat, 0.5)
    w <- far(function(y) log_mixture_density(y, result$mixture))
    expect_true(all(sweep(w[2:3, ], 2, w[1, ] + 1, "<")), info = paste("seed", seed))
  }
})

test_that("the rounds stop at the first even weights after the second, and fall back after the last", {
  cases <- list(
    list(start = two_modes, min = 1, max = 4, decision = "done", rounds = 1),
    list(start = two_modes, min = 2, max = 4, decision = "done", rounds = 2),
    list(start = laplace_two, min = 2, max = 1, decision = "fallback", rounds = 1),
    list(start = laplace_two, min = 2, max = 4, decision = "done", rounds = 2))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    set.seed(6)
    result <- amis_run(log_two, case$start, held0, n = 400, min_rounds = case$min, max_rounds = case$max)
    expect_identical(result$decision, case$decision, info = paste("case", i))
    expect_equal(result$rounds, case$rounds, info = paste("case", i))
  }
})
