# lp__ of the draws and msirfit_loo, on the bundled fit (2 chains of 36
# draws, 5 fitted years of 12 bands).

# A copy of the bundled fit, its parameter file with `lines` added.
fit_copy <- function(lines = character()) {
  dir <- file.path(tempfile("msirfit-loo-test-"), "fit")
  dir.create(dir, recursive = TRUE)
  file.copy(file.path(msirfit_example("fit"), c("input_files", "posterior")), dir, recursive = TRUE)
  cat(lines, file = file.path(dir, "input_files", "parameters"), sep = "", append = TRUE)
  dir
}

test_that("lp__ is the log likelihood, the log priors and the log Jacobian of the parameters that move", {
  # Written out here as each family's density and each transform's dx/dy.
  cases <- list(
    list(name = "flat priors, all move", lines = character(),
         extra = function(d) log(d$BETA) + log(d$ALPHA) + log(d$OVERDISP) + log(d$UNDERREP) + log(1 - d$UNDERREP)),
    list(name = "priors", lines = c("PRIOR_OVERDISP\tgamma\t2\t0.1\n", "PRIOR_UNDERREP\tbeta\t20\t20\n",
                                    "PRIOR_BETA\tnormal\t1\t0.5\n"),
         extra = function(d) log(d$BETA) + log(d$ALPHA) + log(d$OVERDISP) + log(d$UNDERREP) + log(1 - d$UNDERREP) +
           log(0.1^2 * d$OVERDISP * exp(-0.1 * d$OVERDISP)) +
           log(d$UNDERREP^19 * (1 - d$UNDERREP)^19 / beta(20, 20)) +
           log(exp(-2 * (d$BETA - 1)^2) / (0.5 * sqrt(2 * pi)) / pnorm(2))),
    list(name = "ALPHA held", lines = "SD_ALPHA\t0\n",
         extra = function(d) log(d$BETA) + log(d$OVERDISP) + log(d$UNDERREP) + log(1 - d$UNDERREP)))
  for (case in cases) {
    d <- as.data.frame(msirfit_draws(fit_copy(case$lines)))
    expect_equal(d$lp__[c(1, 40, 72)], (d$log10_likelihood * log(10) + case$extra(d))[c(1, 40, 72)],
                 tolerance = 1e-12, label = case$name)
  }
})

test_that("msirfit_loo scores each thinned draw's run term by term, for either fit", {
  need_program()
  fit <- msirfit_example("fit")
  ll <- pointwise_log_likelihood(fit, 8, 2, 3, NULL)
  # 4 draws of each chain, in their order, a term per fitted year and band.
  expect_equal(dim(ll), c(8, 60))
  expect_identical(attr(ll, "chain"), rep(1:2, each = 4))
  expect_false(is.unsorted(attr(ll, "draws")))
  # Each row is the run at its own draw: its terms sum to the log likelihood
  # the chain traced there (to the traces' 7 digits of the draw).
  d <- as.data.frame(msirfit_draws(fit))
  traced <- d$log10_likelihood[match(attr(ll, "draws"), d$.draw)] * log(10)
  expect_lt(max(abs(rowSums(ll) - traced)), 0.005)

  # Year-major, as the run's file has them: its first draw run by hand.
  start <- small_start()
  x <- d[d$.draw == attr(ll, "draws")[1], ]
  cat(sprintf("%sSTART\t%.17g\n", c("BETA", "ALPHA", "OVERDISP", "UNDERREP"),
              c(x$BETA, x$ALPHA, x$OVERDISP, x$UNDERREP)), "NSIM\t1\nLOG_LIKELIHOOD_TERMS\t1\n",
      file = file.path(start, "input_files", "parameters"), sep = "", append = TRUE)
  processx::run(need_program(), c("-s", "1", "-e", start))
  by_hand <- as.matrix(utils::read.delim(file.path(start, "output_files", "log_likelihood_terms"), header = FALSE))
  expect_equal(dim(by_hand), c(5, 12))
  expect_identical(ll[1, ], unname(c(t(by_hand))))

  l <- suppressWarnings(msirfit_loo(fit, ndraws = 8, cores = 2, seed = 3))
  expect_s3_class(l, "psis_loo")
  expect_equal(dim(l$pointwise), c(60, 5))
  expect_identical(attr(l, "draws"), attr(ll, "draws"))
  expect_equal(sum(l$pointwise[, "elpd_loo"]), l$estimates["elpd_loo", "Estimate"])
  expect_identical(suppressWarnings(msirfit_loo(fit, ndraws = 8, seed = 3)), l)

  # By year, a year's bands are one term, their sum.
  ly <- suppressWarnings(msirfit_loo(fit, ndraws = 8, cores = 2, seed = 3, by = "year"))
  expect_equal(dim(ly$pointwise), c(5, 5))
  by_year <- year_sums(ll)
  expect_equal(by_year[, 2], rowSums(ll[, 13:24]))
  expect_equal(attr(by_year, "draws"), attr(ll, "draws"))
  # The age-distribution fit of the same draws: a term per year, which
  # compares with the incidence fit's by year.
  ages <- as_distribution_fit(fit_copy())
  la <- suppressWarnings(msirfit_loo(ages, ndraws = 8, cores = 2, seed = 3))
  expect_equal(dim(la$pointwise), c(5, 5))
  compared <- loo::loo_compare(list(incidence = ly, distribution = la))
  expect_setequal(rownames(compared), c("incidence", "distribution"))
  expect_equal(unname(compared[, "elpd_diff"])[1], 0)
})

test_that("msirfit_loo refuses what it cannot use", {
  expect_error(msirfit_loo(msirfit_example("fit"), ndraws = 0), "ndraws")
  expect_error(msirfit_loo(msirfit_example("fit"), cores = 1.5), "cores")
  expect_error(msirfit_loo(msirfit_example("fit"), by = "age"), "by")
})
