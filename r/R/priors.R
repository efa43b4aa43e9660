# The priors a parameter file sets (PRIOR_<PARAMETER>), each truncated to its
# parameter's box, and the widths (SD_<PARAMETER>) that say which parameters
# move.

# Each parameter lives on a box: at least 0, UNDERREP at most 1 too.
PARAMETER_UPPER <- c(BETA = Inf, ALPHA = Inf, OVERDISP = Inf, UNDERREP = 1)
# The widths the program takes when a parameter file leaves SD_<PARAMETER>
# out: a parameter with a width above 0 moves.
DEFAULT_WIDTHS <- c(BETA = 0.00919, ALPHA = 0.001, OVERDISP = 0.5, UNDERREP = 0.02)
# The families of PRIOR_<PARAMETER> the program reads, their parameters in
# the order of R's density functions, and which of those must be above 0.
PRIOR_FAMILIES <- list(
  normal = list(parameters = c("mean", "sd"), positive = c(FALSE, TRUE)),
  lognormal = list(parameters = c("meanlog", "sdlog"), positive = c(FALSE, TRUE)),
  gamma = list(parameters = c("shape", "rate"), positive = c(TRUE, TRUE)),
  beta = list(parameters = c("shape1", "shape2"), positive = c(TRUE, TRUE)),
  uniform = list(parameters = c("min", "max"), positive = c(FALSE, FALSE))
)


#' The keys of a parameter file
#'
#' @param path the parameter file.
#' @return A list: for each key, its tab-separated fields after the key; of a
#'   key given twice the later line counts (as a run reads it).
#' @keywords internal
#' @noRd
read_parameter_keys <- function(path) {
  keys <- list()
  for (line in readLines(path, warn = FALSE)) {
    f <- strsplit(line, "\t", fixed = TRUE)[[1]]
    if (length(f) >= 2 && nzchar(f[1])) keys[[f[1]]] <- f[-1]
  }
  keys
}

#' The box of a parameter as text
#'
#' @param p the parameter's name.
#' @return `"[0, inf)"` or `"[0, 1]"`.
#' @keywords internal
#' @noRd
box_text <- function(p) if (is.finite(PARAMETER_UPPER[[p]])) "[0, 1]" else "[0, inf)"

#' The priors of a parameter file
#'
#' @param path the parameter file; without one (`NULL` or a missing file)
#'   every prior is flat and `moves` is `NA`.
#' @return One row per parameter: `family` ("flat" when the file sets none),
#'   `p1` and `p2` (the family's two parameters), `label` (the prior as the
#'   file writes it: "beta(2, 5)", "flat on [0, inf)") and `moves` (its width
#'   above 0). Errors have class `msirfit_prior_error`.
#' @keywords internal
#' @noRd
read_priors <- function(path) {
  keys <- if (!is.null(path) && file.exists(path)) read_parameter_keys(path) else NULL
  bad <- function(...) abort_text("msirfit_prior_error", ...)
  rows <- lapply(PARAMETERS, function(p) {
    key <- paste0("PRIOR_", p)
    f <- keys[[key]]
    family <- "flat"
    text <- c(NA_character_, NA_character_)
    if (!is.null(f)) {
      family <- f[1]
      if (!family %in% names(PRIOR_FAMILIES))
        bad("%s: %s has the family '%s'; the families are %s", path, key, family,
            paste(names(PRIOR_FAMILIES), collapse = ", "))
      if (length(f) != 3)
        bad("%s: %s %s takes two numbers (%s), not %d", path, key, family,
            paste(PRIOR_FAMILIES[[family]]$parameters, collapse = " "), length(f) - 1)
      text <- f[2:3]
    }
    values <- suppressWarnings(as.numeric(text))
    if (family != "flat" && !all(is.finite(values)))
      bad("%s: %s %s: '%s' is not a number", path, key, family, text[!is.finite(values)][1])
    width <- if (is.null(keys)) NA_real_ else if (is.null(keys[[paste0("SD_", p)]])) DEFAULT_WIDTHS[[p]]
             else suppressWarnings(as.numeric(keys[[paste0("SD_", p)]][1]))
    data.frame(parameter = p, family = family, p1 = values[1], p2 = values[2],
               label = if (family == "flat") paste("flat on", box_text(p))
                       else sprintf("%s(%s, %s)", family, text[1], text[2]),
               moves = if (is.na(width)) NA else width > 0, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

#' The priors of a run's chains
#'
#' Every chain of a run shares them: they are read from the first one's
#' `input_files/parameters`.
#'
#' @param dirs the chains' start directories.
#' @return What [read_priors()] returns.
#' @keywords internal
#' @noRd
chain_priors <- function(dirs) read_priors(file.path(dirs[1], "input_files", "parameters"))

#' A prior's distribution and quantile functions
#'
#' @param prior one row of [read_priors()], not flat.
#' @return R's own function of the family, on the whole real line.
#' @keywords internal
#' @noRd
prior_cdf <- function(prior) {
  a <- prior$p1; b <- prior$p2
  switch(prior$family, normal = function(x) stats::pnorm(x, a, b), lognormal = function(x) stats::plnorm(x, a, b),
         gamma = function(x) stats::pgamma(x, a, b), beta = function(x) stats::pbeta(x, a, b),
         uniform = function(x) stats::punif(x, a, b))
}

#' @rdname prior_cdf
#' @noRd
prior_quantile <- function(prior) {
  a <- prior$p1; b <- prior$p2
  switch(prior$family, normal = function(u) stats::qnorm(u, a, b), lognormal = function(u) stats::qlnorm(u, a, b),
         gamma = function(u) stats::qgamma(u, a, b), beta = function(u) stats::qbeta(u, a, b),
         uniform = function(u) stats::qunif(u, a, b))
}

#' The prior's mass inside its parameter's box
#'
#' @param prior one row of [read_priors()].
#' @return The mass, `NA` for a flat prior.
#' @keywords internal
#' @noRd
prior_mass <- function(prior) {
  if (prior$family == "flat") return(NA_real_)
  cdf <- prior_cdf(prior)
  cdf(PARAMETER_UPPER[[prior$parameter]]) - cdf(0)
}

#' The density of a prior truncated to its box
#'
#' @param prior one row of [read_priors()].
#' @param x values of the parameter.
#' @return The density at `x`, normalised on the box; a flat prior has one
#'   only on a bounded box (UNDERREP's: 1), `NA` otherwise.
#' @keywords internal
#' @noRd
prior_density <- function(prior, x) {
  upper <- PARAMETER_UPPER[[prior$parameter]]
  inside <- x >= 0 & x <= upper
  if (prior$family == "flat") return(if (is.finite(upper)) ifelse(inside, 1 / upper, 0) else rep(NA_real_, length(x)))
  a <- prior$p1; b <- prior$p2
  d <- switch(prior$family, normal = stats::dnorm(x, a, b), lognormal = stats::dlnorm(x, a, b),
              gamma = stats::dgamma(x, a, b), beta = stats::dbeta(x, a, b), uniform = stats::dunif(x, a, b))
  ifelse(inside, d / prior_mass(prior), 0)
}

#' Draws from a prior truncated to its box
#'
#' By the quantile function between the distribution function's values at
#' the ends of the box (a flat prior only on a bounded box). R's generator
#' must be seeded by the caller.
#'
#' @param prior one row of [read_priors()].
#' @param n how many.
#' @return `n` draws.
#' @keywords internal
#' @noRd
prior_draws <- function(prior, n) truncated_quantile(prior)(stats::runif(n))

#' The quantile function of a prior truncated to its box
#'
#' The prior's quantile function between its distribution function's values
#' at the ends of the box; a flat prior's only on a bounded box.
#'
#' @param prior one row of [read_priors()].
#' @return A function of u in [0, 1].
#' @keywords internal
#' @noRd
truncated_quantile <- function(prior) {
  upper <- PARAMETER_UPPER[[prior$parameter]]
  if (prior$family == "flat") return(function(u) u * upper)
  cdf <- prior_cdf(prior)
  lo <- cdf(0); hi <- cdf(upper)
  quantile <- prior_quantile(prior)
  function(u) quantile(lo + u * (hi - lo))
}

#' The parameters whose posterior may be improper
#'
#' They move and have a flat prior on a box with no finite upper end, where
#' the likelihood need not fall to 0 (as OVERDISP grows the negative binomial
#' tends to a Poisson).
#'
#' @param priors what [read_priors()] returns.
#' @return Their names; [improper_warnings()] the sentences that say so.
#' @keywords internal
#' @noRd
improper_parameters <- function(priors) {
  priors$parameter[!is.na(priors$moves) & priors$moves & priors$family == "flat" &
                   !is.finite(PARAMETER_UPPER[priors$parameter])]
}

#' @rdname improper_parameters
#' @noRd
improper_warnings <- function(priors) {
  vapply(improper_parameters(priors), function(p) sprintf(paste0(
    "%s moves with a flat prior on %s and no finite upper bound: the posterior may be improper ",
    "(the likelihood need not fall to 0 as %s grows); set PRIOR_%s to a proper prior"),
    p, box_text(p), p, p), character(1), USE.NAMES = FALSE)
}

#' The verdict's lines that name each parameter's prior
#'
#' @param priors what [read_priors()] returns.
#' @return One line per parameter.
#' @keywords internal
#' @noRd
prior_lines <- function(priors) {
  sprintf("prior of %s: %s%s", priors$parameter, priors$label,
          ifelse(!is.na(priors$moves) & !priors$moves, " (held at its start value)", ""))
}
