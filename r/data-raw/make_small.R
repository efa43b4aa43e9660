# Makes inst/extdata/small, the package's example start directory, from the
# checkout's examples/france: the calendar cut to 1990..2015, fitted years
# 2011..2015, a 50-year burn-in at the rates of 1990 and 10 million persons
# in 1990 (at the example's 35.7 million the burn-in at the rates of 1990
# ends below the population), start values at the example's true values.
# Run from r/ with the package installed: Rscript data-raw/make_small.R
library(msirfit)
x <- msirfit_read_inputs("../examples/france")
keep <- as.character(1990:2015)
x$mortality <- x$mortality[, keep]
x$births <- x$births[x$births$year %in% 1990:2015, ]
rownames(x$births) <- NULL
x$cases <- x$cases[x$cases$year >= 2011, ]
x$distribution <- NULL
x <- msirfit_set(x, FIRST_YEAR = 1990, FIT_FIRST_YEAR = 2011, SEROLOGY_YEAR = 2011,
                 BURNIN_YEARS = 50, FIRST_YEAR_POPULATION = 1e7, BETASTART = 0.919,
                 ALPHASTART = 0.004, OVERDISPSTART = 10, UNDERREPSTART = 0.5, NSIM = 10)
unlink("inst/extdata/small", recursive = TRUE)
msirfit_write_inputs(x, "inst/extdata/small")

# inst/extdata/small-fit: a short posterior of it, for the help pages'
# examples: the posterior's files without the chains' run records.
fit_dir <- file.path(tempfile(), "small-fit")
msirfit_write_inputs(x, fit_dir)
msirfit_posterior(fit_dir, cores = 2, chains = 2, seed = 1, max_hours = 1, rhat = 100, ess = 1,
                  warmup = 40, tuning = 30, block = 40, quiet = TRUE)
unlink("inst/extdata/small-fit", recursive = TRUE)
dir.create("inst/extdata/small-fit/posterior/chains", recursive = TRUE)
file.copy(file.path(fit_dir, "input_files"), "inst/extdata/small-fit", recursive = TRUE)
file.copy(file.path(fit_dir, "posterior", c("draws.csv", "summary.csv", "verdict")),
          "inst/extdata/small-fit/posterior")
for (k in 1:2) {
  to <- file.path("inst/extdata/small-fit/posterior/chains", paste0("chain_", k), "output_files")
  dir.create(to, recursive = TRUE)
  file.copy(file.path(fit_dir, "posterior", "chains", paste0("chain_", k), "output_files",
                      c("mcmcprogress", "sigmas")), to)
}
