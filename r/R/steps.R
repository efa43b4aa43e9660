# The decisions scripts/posterior.sh takes between its phases: where the
# warm-up chains start, which chains go on from their own state and which
# from the best one's, how long the next sampling block is, whether the
# independence chains accept often enough, and the mode search's best point.

#' Which chain's state each chain goes on from
#'
#' A chain that ended more than `below` log10 units under the best one is
#' left on a plateau or still climbing, where the chains near the peak do
#' not go: it goes on from the best one's state, the others from their own.
#' @param levels the chains' last log10 likelihoods (`-Inf` for one that
#'   never left a state of likelihood 0).
#' @param below the distance in log10 units.
#' @return for each chain, the index of the chain it goes on from.
#' @keywords internal
#' @noRd
restart_sources <- function(levels, below = 10) {
  best <- which.max(replace(levels, is.na(levels), -Inf))
  if (length(best) == 0) best <- 1L
  ifelse(levels < levels[best] - below, best, seq_along(levels))
}

#' The warm-up start of chain k
#'
#' Each parameter that moves (width above 0, a start inside its range) goes
#' up or down by `widths` of its widths, at most by a factor `cap` on the log
#' scale (UNDERREP on the logit scale), a different corner per chain; chain 1
#' starts from the file's values. A spread of 25% in BETA alone leaves the
#' region where the likelihood is above 0 in extended precision, and a chain
#' started there never moves.
#' @param start,sd the 4 start values and widths.
#' @param k the chain.
#' @param widths the widths a start moves by.
#' @param cap the largest move, on the log / logit scale.
#' @keywords internal
#' @noRd
spread_starts <- function(start, sd, k, widths = 3, cap = log(1.25)) {
  corner <- c(if (((k - 1) %/% 1) %% 2) 1 else -1, if (((k - 1) %/% 2) %% 2) 1 else -1,
              if (((k - 1) %/% 4) %% 2) -1 else 1, if (k %% 2) 1 else -1)
  if (k == 1) corner[] <- 0
  inside <- start > 0 & c(TRUE, TRUE, TRUE, start[4] < 1)
  p <- ifelse(inside, start, 0.5)  # a value outside its range is kept as it is
  x <- c(log(p[1:3]), log(p[4] / (1 - p[4])))
  w <- ifelse(inside, sd / (p * c(1, 1, 1, 1 - p[4])), 0)
  y <- x + corner * pmin(widths * w, cap)
  names(start) <- PARAMETERS
  ifelse(inside, c(exp(y[1:3]), 1 / (1 + exp(-y[4]))), start)
}

#' The next sampling length per chain
#'
#' After a block of `nsim` iterations whose smallest bulk or tail ESS is
#' `low`: as long as that ESS says is needed, plus 15% (the ESS grows about
#' in proportion to the draws kept), at least a quarter more and at most
#' twice as long, no more than the `fit` iterations the time left holds;
#' `nsim` itself (stop) when that is less than a tenth more (at least 10).
#' @param nsim,cut the iterations so far and those not kept.
#' @param low the smallest ESS (NA when there is none).
#' @param ess the ESS asked for.
#' @param fit the iterations the time left holds.
#' @keywords internal
#' @noRd
next_length <- function(nsim, cut, low, ess, fit) {
  want <- if (!is.na(low) && low > 0) cut + (nsim - cut) * 1.15 * ess / low else nsim * 1.5
  want <- floor(min(max(want, nsim * 1.25), nsim * 2))
  want <- min(want, nsim + max(floor(fit), 0))
  if (want - nsim < max(nsim %/% 10, 10)) nsim else want
}

#' The smallest bulk or tail ESS of a parameter that moves
#' @param summary a summary.csv of the convergence check, read.
#' @return the ESS; NA when there is none.
#' @keywords internal
#' @noRd
lowest_ess <- function(summary) {
  s <- summary[summary$status != "held", , drop = FALSE]
  ess <- c(s$ess_bulk, s$ess_tail)
  if (any(!is.na(ess))) min(ess, na.rm = TRUE) else NA
}

#' The last log10 likelihood of a chain's trace
#' @param dir the chain's directory.
#' @keywords internal
#' @noRd
last_level <- function(dir) {
  lines <- readLines(file.path(dir, "output_files", "mcmcprogress"), warn = FALSE)
  if (length(lines) == 0) abort_text("msirfit_trace_error", "chain '%s' has an empty trace", dir)
  as.numeric(strsplit(lines[length(lines)], "\t", fixed = TRUE)[[1]][7])
}

#' The independence chains' acceptance rate
#'
#' The share of iterations from `cut` on (iteration 0 proposes nothing)
#' whose candidate was taken, over all the chains (a chain's IDCURRENT
#' changes exactly when it takes one).
#' @param traces the chains' traces, as [read_trace()] gives them.
#' @param cut the first iteration counted.
#' @return the rate; NA without an iteration.
#' @keywords internal
#' @noRd
chains_acceptance <- function(traces, cut) {
  counts <- vapply(traces, function(t) {
    id <- t$idcurrent[t$iteration >= max(cut, 1) - 1]
    c(sum(diff(id) != 0), max(length(id) - 1, 0))
  }, numeric(2))
  if (sum(counts[2, ]) == 0) NA else sum(counts[1, ]) / sum(counts[2, ])
}

#' Whether the independence chains are kept
#'
#' Below `least` an independence chain moves too seldom for its ESS, and the
#' proposal misses the posterior's shape: the random walk does better.
#' @param rate the acceptance rate ([chains_acceptance()]).
#' @param least the smallest rate kept.
#' @keywords internal
#' @noRd
keeps_independence <- function(rate, least = 0.15) !is.na(rate) && rate >= least

#' The mode search's best point
#'
#' @param path the search's table (a header, then one row per start: start,
#'   the four parameters, log_posterior, evaluations, status, mode_id).
#' @param log the search's log, or NULL: its own count of model runs, when
#'   it has one, holds the Hessian's runs too.
#' @return a list of `x` (the point of the highest log posterior) and `runs`
#'   (the model runs of all the starts).
#' @keywords internal
#' @noRd
best_mode <- function(path, log = NULL) {
  t <- utils::read.table(path, sep = "\t", header = TRUE, stringsAsFactors = FALSE)
  if (!all(c(PARAMETERS, "log_posterior", "evaluations") %in% names(t)) || nrow(t) == 0)
    abort_text("msirfit_mode_error", "'%s' is not a table of modes", path)
  lp <- suppressWarnings(as.numeric(t$log_posterior))
  best <- which.max(replace(lp, is.na(lp), -Inf))
  if (length(best) == 0) best <- 1L
  runs <- sum(as.numeric(t$evaluations), na.rm = TRUE)
  said <- if (!is.null(log) && file.exists(log)) regmatches(lines <- readLines(log, warn = FALSE),
                                                             regexpr("[0-9]+(?= model runs)", lines, perl = TRUE))
  if (length(said) > 0) runs <- as.numeric(said[length(said)])
  list(x = unlist(t[best, PARAMETERS]), runs = runs)
}
