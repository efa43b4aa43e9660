# The priors the summary, the verdict, the plots and the calibration share:
# each family's density against R's d* functions cut to the box and
# normalised there (on a table of points, the box's ends among them), its
# labels, and the refusals of a malformed PRIOR_ key.

parameter_file <- function(dir, name, lines) {
  path <- file.path(dir, name)
  writeLines(c("SD_ALPHA\t0", lines), path)
  path
}

test_that("each prior's density is R's, truncated to the box and normalised there", {
  dir <- test_dir("priors")
  priors <- read_priors(parameter_file(dir, "set", c("PRIOR_BETA\tnormal\t0.5\t1", "PRIOR_ALPHA\tlognormal\t-5\t0.5",
                                                     "PRIOR_OVERDISP\tgamma\t2\t0.1", "PRIOR_UNDERREP\tbeta\t2\t5")))
  expect_identical(priors$label, c("normal(0.5, 1)", "lognormal(-5, 0.5)", "gamma(2, 0.1)", "beta(2, 5)"))
  expect_identical(priors$moves, c(TRUE, FALSE, TRUE, TRUE))
  # parameter, R's density, its mass in the box, points (the box's ends,
  # inside, outside).
  cases <- list(
    list(p = "BETA", d = function(x) dnorm(x, 0.5, 1), mass = 1 - pnorm(0, 0.5, 1), x = c(-0.1, 0, 0.3, 2, 10)),
    list(p = "ALPHA", d = function(x) dlnorm(x, -5, 0.5), mass = 1, x = c(-1, 0, 0.001, 0.0067, 0.1)),
    list(p = "OVERDISP", d = function(x) dgamma(x, 2, 0.1), mass = 1, x = c(-2, 0, 1, 20, 300)),
    list(p = "UNDERREP", d = function(x) dbeta(x, 2, 5), mass = 1, x = c(-0.01, 0, 0.2, 1, 1.01)),
    list(p = "UNDERREP", file = "PRIOR_UNDERREP\tuniform\t0.5\t2", d = function(x) dunif(x, 0.5, 2), mass = 1 / 3,
         x = c(0.4, 0.5, 0.7, 1, 1.5)),
    list(p = "UNDERREP", file = "PRIOR_UNDERREP\tnormal\t0.9\t0.2", d = function(x) dnorm(x, 0.9, 0.2),
         mass = pnorm(1, 0.9, 0.2) - pnorm(0, 0.9, 0.2), x = c(0, 0.5, 1, 1.2)))
  for (case in cases) {
    prior <- if (is.null(case$file)) priors[priors$parameter == case$p, ]
             else { r <- read_priors(parameter_file(dir, "one", case$file)); r[r$parameter == case$p, ] }
    what <- paste(case$p, prior$label)
    upper <- PARAMETER_UPPER[[case$p]]
    expected <- ifelse(case$x >= 0 & case$x <= upper, case$d(case$x) / case$mass, 0)
    same(prior_density(prior, case$x), expected, paste(what, "density"))
    total <- integrate(function(x) prior_density(prior, x), 0, upper, rel.tol = 1e-8)$value
    same(total, 1, paste(what, "integrates over the box to"), tolerance = 1e-6)
  }
})

test_that("without PRIOR_ keys the priors are flat, and those on [0, inf) that move are improper", {
  flat <- read_priors(parameter_file(test_dir("priors"), "flat", character()))
  expect_identical(flat$label, c(rep("flat on [0, inf)", 3), "flat on [0, 1]"))
  same(prior_density(flat[4, ], c(-0.1, 0, 0.5, 1, 1.1)), c(0, 1, 1, 1, 0), "flat UNDERREP density")
  expect_true(all(is.na(prior_density(flat[1, ], c(0, 1)))))
  expect_identical(improper_parameters(flat), c("BETA", "OVERDISP"))
  # Without a parameter file nothing is known to move.
  expect_identical(read_priors(NULL)$moves, rep(NA, 4))
})

test_that("a malformed PRIOR_ key is refused, naming the key", {
  dir <- test_dir("priors")
  malformed <- list(c("PRIOR_BETA\tcauchy\t1\t2", "PRIOR_BETA has the family 'cauchy'"),
                    c("PRIOR_OVERDISP\tgamma\t2", "PRIOR_OVERDISP gamma takes two numbers (shape rate), not 1"),
                    c("PRIOR_UNDERREP\tbeta\t2\tx", "PRIOR_UNDERREP beta: 'x' is not a number"))
  for (m in malformed) {
    e <- expect_error(read_priors(parameter_file(dir, "bad", m[1])), class = "msirfit_prior_error")
    expect_match(e$text, m[2], fixed = TRUE)
  }
})
