# Priors as R values, set and written as the program reads them.

test_that("a prior is written as the program's FAMILY<tab>P1<tab>P2, however it is given", {
  x <- msirfit_read_inputs(msirfit_example())
  given <- list(msirfit_prior("beta", 20, 20), c("beta", 20, 20), "beta 20 20", "beta\t20\t20", " beta  20\t 20 ")
  for (v in given) {
    y <- msirfit_set(x, PRIOR_UNDERREP = v)
    expect_identical(unlist(tail(y$parameters, 1)), c(key = "PRIOR_UNDERREP", value = "beta\t20\t20"),
                     label = paste(format(v), collapse = " "))
  }
  y <- msirfit_set(x, PRIOR_BETA = msirfit_prior("lognormal", -0.1, 0.5), PRIOR_ALPHA = msirfit_prior("uniform", 0, 0.02))
  expect_identical(tail(y$parameters$value, 2), c("lognormal\t-0.1\t0.5", "uniform\t0\t0.02"))
  expect_output(print(msirfit_prior("gamma", 2, 0.1)), "gamma(shape = 2, rate = 0.1)", fixed = TRUE)
})

test_that("a prior the program would refuse is refused in R, naming what is wrong", {
  x <- msirfit_read_inputs(msirfit_example())
  bad <- list(
    list(call = quote(msirfit_prior("betta", 1, 1)), says = "must be one of"),
    list(call = quote(msirfit_prior("gamma", 0, 1)), says = "shape must be above 0"),
    list(call = quote(msirfit_prior("normal", 1, -1)), says = "sd must be above 0"),
    list(call = quote(msirfit_prior("normal", NA, 1)), says = "mean must be a finite number"),
    list(call = quote(msirfit_prior("uniform", 2, 1)), says = "min 2 must be below its max 1"),
    list(call = quote(msirfit_set(x, PRIOR_BETA = "beta 20")), says = "PRIOR_BETA takes a prior"),
    list(call = quote(msirfit_set(x, PRIOR_BETA = "beta 20 x")), says = "shape2 must be a finite number"),
    list(call = quote(msirfit_set(x, PRIOR_GAMMA = "beta 1 1")), says = "not of PRIOR_GAMMA"),
    list(call = quote(msirfit_set(x, NSIM = msirfit_prior("beta", 1, 1))), says = "not of NSIM")
  )
  for (b in bad) expect_error(eval(b$call), b$says, class = "msirfit_bad_prior", label = deparse(b$call))
})

test_that("priors set in R are written and pass the program's check", {
  need_program()
  x <- msirfit_set(msirfit_read_inputs(msirfit_example()), EXACT_METROPOLIS = 1,
                   PRIOR_BETA = msirfit_prior("lognormal", 0, 1), PRIOR_ALPHA = msirfit_prior("gamma", 2, 200),
                   PRIOR_OVERDISP = c("gamma", 2, 0.1), PRIOR_UNDERREP = "beta 20 20")
  dir <- file.path(tempfile(), "priors")
  expect_no_warning(msirfit_write_inputs(x, dir))
  written <- read.delim(file.path(dir, "input_files", "parameters"), header = FALSE, col.names = c("key", "f", "p1", "p2"))
  expect_identical(written[startsWith(written$key, "PRIOR_"), "f"], c("lognormal", "gamma", "gamma", "beta"))
  expect_identical(nrow(msirfit_check(dir)), 0L)
})
