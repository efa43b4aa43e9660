# Approximate leave-one-out cross-validation of a fit: the program run at
# thinned draws, each run writing its pointwise log likelihood
# (LOG_LIKELIHOOD_TERMS 1), and loo's PSIS-LOO of the draws x terms matrix.

#' Leave-one-out cross-validation of a fit
#'
#' Runs the model through the program once at each of about `ndraws` draws
#' of the posterior, as [msirfit_predict()] does, reads each run's pointwise
#' log likelihood and gives [loo::loo()] of the draws x terms matrix, with
#' the relative efficiencies of [loo::relative_eff()] by chain. Fits with as
#' many terms compare with [loo::loo_compare()]: two fits of the same data
#' (other priors, another calendar of the same fitted years), or, with `by =
#' "year"`, the incidence fit and the age-distribution fit.
#'
#' The terms are those the program sums into its log likelihood: for the
#' incidence fit one per fitted year and band (year-major: the first year's
#' bands, then the next year's), for the age-distribution fit
#' (`DISTRIBUTION_LIKELIHOOD`) one per fitted year. With `by = "year"` the
#' incidence fit's terms of a year are summed into one: a year's counts are
#' left out together. The two fits score different data, the counts, or
#' each year's counts given their total; the incidence fit's `elpd` holds
#' the yearly totals too, so a difference between the two says how much the
#' totals weigh, not which fit predicts the shares better. The draws are thinned
#' evenly over the chains: `ndraws / chains` draws (at least one) of each
#' chain, sampled without replacement and kept in their order, so that the
#' relative efficiencies see each chain's autocorrelation. A run that fails
#' ends the call with an error quoting the run's messages.
#'
#' @param fit a fit, or a start or posterior directory (see [msirfit_fit()]).
#' @param ndraws draws in all to run the model at (all of them when there
#'   are fewer).
#' @param by `"band"`: a term per fitted year and band of the incidence fit;
#'   `"year"`: a term per fitted year. The age-distribution fit has a term
#'   per year either way.
#' @param cores runs of the program at once.
#' @param seed seed of R's generator, for the sample of draws.
#' @param program the program, see [msirfit_program()].
#' @return A `psis_loo` object of \pkg{loo} (see [loo::loo()]); its
#'   attribute `draws` holds the `.draw` of [msirfit_draws()] of each row of
#'   the matrix.
#' @examples
#' # 8 draws are far too few for the Pareto k of each term: loo warns.
#' l <- suppressWarnings(msirfit_loo(msirfit_example("fit"), ndraws = 8))
#' l$estimates
#' dim(l$pointwise)
#' @export
msirfit_loo <- function(fit, ndraws = 200, cores = 1, seed = 1, by = c("band", "year"), program = NULL) {
  by <- one_of(by, "by", msirfit_loo)
  cores <- as.numeric(whole_arg(cores, "cores", 1))
  log_lik <- pointwise_log_likelihood(fit, ndraws, cores, seed, program)
  if (by == "year") log_lik <- year_sums(log_lik)
  # Each column scaled to its largest likelihood: the efficiencies do not
  # change, and a year's likelihood far below the doubles does not vanish.
  r_eff <- loo::relative_eff(exp(sweep(log_lik, 2, apply(log_lik, 2, max))),
                             chain_id = attr(log_lik, "chain"))
  result <- loo::loo(unclass(log_lik)[, , drop = FALSE], r_eff = r_eff)
  attr(result, "draws") <- attr(log_lik, "draws")
  result
}

# The draws x terms matrix of the pointwise log likelihood at the thinned
# draws, its attributes `draws` and `chain` the .draw and .chain of each row.
pointwise_log_likelihood <- function(fit, ndraws, cores, seed, program) {
  ndraws <- as.numeric(whole_arg(ndraws, "ndraws", 1))
  fit <- if (inherits(fit, "msirfit_fit")) fit else msirfit_fit(fit)
  program <- msirfit_program(program)
  draws <- as.data.frame(msirfit_draws(fit))
  rows <- draws[match(thinned_draws(draws, ndraws, seed), draws$.draw), , drop = FALSE]
  work <- tempfile("msirfit-loo-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  dirs <- run_at_draws(fit, msirfit_read_inputs(fit$dir), rows, work, cores, program,
                       c("RUN_FILES\tnone", "LOG_LIKELIHOOD_TERMS\t1"))
  terms <- lapply(dirs, function(d) read_log_likelihood_terms(file.path(d, "output_files")))
  structure(do.call(rbind, lapply(terms, function(m) c(t(m)))), draws = rows$.draw, chain = rows$.chain,
            per_year = ncol(terms[[1]]))
}

# The terms of each year summed into one, in the order of the file's sum.
year_sums <- function(log_lik) {
  per_year <- attr(log_lik, "per_year")
  years <- ncol(log_lik) / per_year
  sums <- vapply(seq_len(years), function(y) rowSums(log_lik[, (y - 1) * per_year + seq_len(per_year), drop = FALSE]),
                 numeric(nrow(log_lik)))
  attributes(sums) <- c(list(dim = c(nrow(log_lik), years)),
                        attributes(log_lik)[c("draws", "chain")], list(per_year = 1))
  sums
}

# The .draw of `ndraws` draws in all, the same number from each chain (at
# least one), each chain's sampled without replacement and in order.
thinned_draws <- function(draws, ndraws, seed) {
  chains <- split(draws$.draw, draws$.chain)
  each <- min(max(1, floor(ndraws / length(chains))), lengths(chains))
  set.seed(seed)
  unlist(lapply(chains, function(d) sort(d[sample.int(length(d), each)])), use.names = FALSE)
}

# A run's pointwise log likelihood: a row per fitted year of that year's
# terms.
read_log_likelihood_terms <- function(dir) {
  path <- file.path(dir, "log_likelihood_terms")
  if (!file.exists(path)) cli::cli_abort("the run left no {.path {path}}")
  lines <- strsplit(readLines(path, warn = FALSE), "\t", fixed = TRUE)
  terms <- suppressWarnings(as.numeric(unlist(lines, use.names = FALSE)))
  if (length(lines) == 0 || length(unique(lengths(lines))) != 1 || anyNA(terms))
    cli::cli_abort("{.path {path}} is not a file of log likelihood terms")
  matrix(terms, nrow = length(lines), byrow = TRUE)
}
