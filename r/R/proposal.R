# What several chains near the peak say about the posterior's shape, pooled
# into one random-walk proposal on the log / logit scale: the covariance of
# the chains' draws, each chain centred on its own mean, times 2.38^2 / d (d
# the parameters that move). Pooling several chains' draws gives a steadier
# estimate than any one chain's window; centring each chain on its own mean
# keeps a chain's offset from the others out of the covariance.

#' Pool chains' draws into a proposal covariance
#'
#' @param dirs the chains' directories, each holding
#'   `output_files/mcmcprogress`.
#' @param from the first iteration used of every chain.
#' @param prior a proposal file on the same scale (a chain's frozen one),
#'   weighed as `prior_weight` draws beside the draws' covariance: it keeps
#'   the result positive definite when the chains made few distinct states,
#'   and is outweighed when they made many. NULL for none.
#' @param prior_weight the draws the prior counts as.
#' @param least the draws in all needed without a prior.
#' @return the 4 x 4 covariance; a parameter that keeps one value in every
#'   draw gets a row and column of zeros. Errors of class
#'   `msirfit_pool_error`.
#' @keywords internal
#' @noRd
pool_proposal <- function(dirs, from = 0L, prior = NULL, prior_weight = 5, least = 10) {
  centred <- lapply(dirs, function(dir) {
    t <- read_trace(file.path(dir, "output_files", "mcmcprogress"))
    t <- t[t$iteration >= from, , drop = FALSE]
    if (nrow(t) < 2)
      abort_text("msirfit_pool_error", "chain '%s' has fewer than 2 iterations from %d on", dir, from)
    y <- to_unconstrained(as.matrix(t[, PARAMETERS]))
    sweep(y, 2, colMeans(y))
  })
  y <- do.call(rbind, centred)
  if (is.null(prior) && nrow(y) < least)
    abort_text("msirfit_pool_error", "%d draws in all: too few for a covariance", nrow(y))
  # Degrees of freedom: the draws less one mean per chain.
  n <- nrow(y) - length(centred)
  v <- crossprod(y) / n
  moving <- apply(y, 2, function(x) any(x != 0))
  if (!any(moving)) abort_text("msirfit_pool_error", "no parameter moves in the chains given")
  v[!moving, ] <- 0
  v[, !moving] <- 0
  v <- v * 2.38^2 / sum(moving)
  if (!is.null(prior)) v <- (n * v + prior_weight * read_proposal_covariance(prior)) / (n + prior_weight)
  v
}

#' The covariance of a random-walk proposal file
#' @param path a proposal file: a first line, the header of the log / logit
#'   coordinates and 4 rows.
#' @keywords internal
#' @noRd
read_proposal_covariance <- function(path) {
  lines <- readLines(path, warn = FALSE)
  if (length(lines) != 6 || !startsWith(lines[2], "parameter\tlog(BETA)"))
    abort_text("msirfit_pool_error", "'%s' is not a proposal file on the log scale", path)
  v <- matrix(as.numeric(unlist(lapply(strsplit(lines[3:6], "\t", fixed = TRUE), `[`, -1))), 4, byrow = TRUE)
  if (anyNA(v)) abort_text("msirfit_pool_error", "'%s' holds a field that is not a number", path)
  v
}

#' Write a random-walk proposal file
#'
#' `frozen_at` (the first iteration pooled), the header, then a row per
#' parameter, 17 significant digits; replaces `path` whole.
#' @param v the covariance.
#' @param from the first iteration pooled.
#' @param path the file.
#' @keywords internal
#' @noRd
write_proposal_covariance <- function(v, from, path) {
  lines <- c(sprintf("frozen_at\t%d", from), paste(c("parameter", UNCONSTRAINED), collapse = "\t"),
             sprintf("%s\t%s", PARAMETERS, apply(v, 1, function(r) paste(sprintf("%.17g", r), collapse = "\t"))))
  replace_file(dirname(path), basename(path), function(tmp) writeLines(lines, tmp))
}
