# The summary of the draws and its convergence diagnostics: R-hat and the
# effective sample sizes of posterior, the thresholds the intervals need,
# and the warnings that say what falls short.

# Below these the intervals are not to be trusted: rank-normalised split R-hat
# under 1.01, bulk and tail effective sample sizes of at least 400 over all
# chains together (Vehtari, Gelman, Simpson, Carpenter and Buerkner, 2021,
# whose thresholds the R package posterior recommends).
RHAT_MAX <- 1.01
ESS_MIN <- 400

# posterior splits every chain in two halves and needs 3 draws in each for an ESS.
MIN_ESS_LENGTH <- 6

#' One row per parameter over the draws of all chains pooled
#'
#' posterior warns about too few draws or constant chains; both come out as
#' `NA`.
#'
#' @param draws an iterations x chains x parameters array.
#' @return A data frame: `parameter`, `mean`, `sd`, `q2.5`, `q50`, `q97.5`,
#'   `rhat`, `ess_bulk`, `ess_tail`.
#' @keywords internal
#' @noRd
parameter_table <- function(draws) {
  quietly <- function(expr) suppressWarnings(expr)
  do.call(rbind, lapply(dimnames(draws)[[3]], function(p) {
    x <- matrix(draws[, , p], nrow = dim(draws)[1])
    q <- stats::quantile(x, c(0.025, 0.5, 0.975), names = FALSE)
    data.frame(parameter = p, mean = mean(x), sd = if (length(x) > 1) stats::sd(x) else NA_real_,
               q2.5 = q[1], q50 = q[2], q97.5 = q[3],
               rhat = quietly(posterior::rhat(x)), ess_bulk = quietly(posterior::ess_bulk(x)),
               ess_tail = quietly(posterior::ess_tail(x)), stringsAsFactors = FALSE)
  }))
}

#' The parameters held throughout
#'
#' A parameter is held when every draw of every chain has the same value (a
#' width of 0): it has nothing to converge, so its `NA` diagnostics count as
#' fine.
#'
#' @param draws an iterations x chains x parameters array.
#' @return A logical vector named by parameter.
#' @keywords internal
#' @noRd
held_parameters <- function(draws) {
  apply(draws, 3, function(x) diff(range(x)) == 0)
}

#' Diagnostics as shown
#'
#' Rounded toward the side they fall on: an R-hat of 1.00996 shows as 1.0099
#' (it passes 1.01), an ESS of 399.9 as 399 (it fails 400). Beyond 100
#' (chains far apart) the digits no longer matter.
#'
#' @param x R-hats or ESSs.
#' @return Text.
#' @keywords internal
#' @noRd
show_rhat <- function(x) ifelse(is.na(x), "NA", ifelse(x >= 100, sprintf("%.3e", x),
                                                      sprintf("%.4f", floor(x * 1e4 + 1e-9) / 1e4)))

#' @rdname show_rhat
#' @noRd
show_ess <- function(x) ifelse(is.na(x), "NA", sprintf("%.0f", floor(x + 1e-9)))

#' What falls short for each parameter
#'
#' An R-hat at or above `rhat_max`, a bulk or tail ESS below `ess_min`, or one
#' that could not be computed (`NA`) for a parameter that moves.
#'
#' @param table what [parameter_table()] returns.
#' @param held what [held_parameters()] returns.
#' @param rhat_max,ess_min the thresholds.
#' @return One text per parameter, `""` when nothing falls short.
#' @keywords internal
#' @noRd
shortfalls <- function(table, held, rhat_max = RHAT_MAX, ess_min = ESS_MIN) {
  vapply(seq_len(nrow(table)), function(i) {
    if (held[[i]]) return("")
    r <- table$rhat[i]
    b <- table$ess_bulk[i]
    t <- table$ess_tail[i]
    paste(c(if (is.na(r) || r >= rhat_max) paste("R-hat", show_rhat(r)),
            if (is.na(b) || b < ess_min) paste("bulk ESS", show_ess(b)),
            if (is.na(t) || t < ess_min) paste("tail ESS", show_ess(t))), collapse = ", ")
  }, character(1))
}

#' The short parameters in one text
#'
#' @param table what [parameter_table()] returns.
#' @param short what [shortfalls()] returns.
#' @return "BETA (R-hat 1.2500, bulk ESS 11), ALPHA (tail ESS 72)".
#' @keywords internal
#' @noRd
shortfall_text <- function(table, short) {
  i <- which(short != "")
  paste(sprintf("%s (%s)", table$parameter[i], short[i]), collapse = ", ")
}

#' Which chains the plain posterior does not describe
#'
#' @param rules each chain's acceptance rule (see [sampling()]).
#' @param labels the chains' names.
#' @return A list of the sentences to warn with: `long` for the text output,
#'   `short` for a plot's title; none when every chain is exact.
#' @keywords internal
#' @noRd
rule_warnings <- function(rules, labels = seq_along(rules)) {
  chains <- function(i) sprintf("%s %s", if (length(i) == 1) "chain" else "chains",
                                paste(labels[i], collapse = ", "))
  default <- which(!is.na(rules) & rules != "exact")
  unknown <- which(is.na(rules))
  long <- character()
  short <- character()
  if (length(default) > 0) {
    long <- c(long, paste0(
      chains(default), " used the default rule (L^0.434): ", if (length(default) == 1) "its" else "their",
      " draws sample the likelihood flattened to the power 0.434, not the posterior, and the",
      " intervals are wider than the posterior's (about 1.5 times for a near-Gaussian one);",
      " EXACT_METROPOLIS 1 samples the posterior itself",
      if (any(rules == "exact", na.rm = TRUE)) "; the exact chains pooled with them mix two distributions"))
    short <- c(short, "default rule (L^0.434): intervals wider than the posterior's")
  }
  if (length(unknown) > 0) {
    long <- c(long, paste0(chains(unknown), ": no sigmas file beside the trace, so the acceptance",
                           " rule is unknown and the intervals may not be the posterior's"))
    short <- c(short, "acceptance rule unknown (no sigmas file)")
  }
  list(long = long, short = short)
}

#' The convergence warning
#'
#' @inheritParams shortfalls
#' @return A list: `long` for the text output, `short` for a plot's title;
#'   none when every parameter passes.
#' @keywords internal
#' @noRd
convergence_warnings <- function(table, held, rhat_max = RHAT_MAX, ess_min = ESS_MIN) {
  short <- shortfalls(table, held, rhat_max, ess_min)
  if (all(short == "")) return(list(long = character(), short = character()))
  list(long = sprintf(paste0("not converged (every moving parameter needs an R-hat below %s and a bulk ",
                             "and a tail ESS of at least %s): %s; the intervals are not yet ",
                             "trustworthy: run the chains longer"),
                      format(rhat_max), format(ess_min), shortfall_text(table, short)),
       short = sprintf("NOT CONVERGED: intervals not yet trustworthy\n(R-hat >= %s or ESS < %s for %s)",
                       format(rhat_max), format(ess_min),
                       paste(table$parameter[short != ""], collapse = ", ")))
}
