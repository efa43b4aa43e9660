# The independence sampler's proposal: a multivariate t on the log / logit
# scale, as the mode search writes it (df, location, scale matrix S; a
# parameter whose row and column of S are all 0 is held at its start), its
# draws and its density, and the coordinates it lives in.

UNCONSTRAINED <- c("log(BETA)", "log(ALPHA)", "log(OVERDISP)", "logit(UNDERREP)")

#' Read a t proposal file
#'
#' @param path the file: a line `df`, the header `parameter` and the four
#'   coordinates, a line `location` and the 4 rows of the scale matrix.
#' @return a list of `df`, `location` (4 values), `scale` (4 x 4) and
#'   `moving` (which parameters move). Errors of class
#'   `msirfit_proposal_error`.
#' @keywords internal
#' @noRd
read_proposal_t <- function(path) {
  if (!file.exists(path)) abort_text("msirfit_proposal_error", "no proposal file '%s'", path)
  fields <- strsplit(readLines(path, warn = FALSE), "\t", fixed = TRUE)
  if (length(fields) != 7) not_a_t_file(path)
  parse_proposal_t(fields, path)
}

not_a_t_file <- function(path)
  abort_text("msirfit_proposal_error",
             "'%s' is not a t proposal file (df, parameter, location and 4 rows of the scale matrix)", path)

#' The t of seven tab-split lines of a proposal file
#' @param fields the lines, split at tabs.
#' @param path the file, for the messages.
#' @keywords internal
#' @noRd
parse_proposal_t <- function(fields, path) {
  if (length(fields) != 7 || fields[[1]][1] != "df" || !identical(fields[[2]], c("parameter", UNCONSTRAINED)) ||
      fields[[3]][1] != "location" || any(lengths(fields[3:7]) != 5) ||
      !identical(vapply(fields[4:7], `[`, "", 1), UNCONSTRAINED))
    not_a_t_file(path)
  numbers <- suppressWarnings(as.numeric(c(fields[[1]][2], unlist(lapply(fields[3:7], `[`, -1)))))
  if (anyNA(numbers) || any(!is.finite(numbers)))
    abort_text("msirfit_proposal_error", "'%s' holds a field that is not a finite number", path)
  scale <- matrix(numbers[6:21], 4, byrow = TRUE)
  moving <- apply(scale != 0, 1, any)
  if (numbers[1] <= 0 || !any(moving))
    abort_text("msirfit_proposal_error", "'%s' has df <= 0 or no parameter that moves", path)
  list(df = numbers[1], location = numbers[2:5], scale = scale, moving = moving)
}

#' Write a t proposal file
#'
#' Replaces `path` whole (written beside it and renamed), 17 significant
#' digits, the location of a held parameter written as 0.
#' @param proposal a list as [read_proposal_t()] returns.
#' @param path the file.
#' @keywords internal
#' @noRd
write_proposal_t <- function(proposal, path) {
  replace_file(dirname(path), basename(path), function(tmp) writeLines(proposal_t_lines(proposal), tmp))
}

#' The seven lines of a t proposal file
#' @inheritParams write_proposal_t
#' @keywords internal
#' @noRd
proposal_t_lines <- function(proposal) {
  number <- function(x) sprintf("%.17g", x)
  location <- ifelse(proposal$moving, proposal$location, 0)
  c(paste0("df\t", number(proposal$df)), paste(c("parameter", UNCONSTRAINED), collapse = "\t"),
    paste(c("location", number(location)), collapse = "\t"),
    paste(UNCONSTRAINED, apply(proposal$scale, 1, function(r) paste(number(r), collapse = "\t")), sep = "\t"))
}

#' The log / logit coordinates of parameter values and back
#'
#' @param x parameter values, one row each (BETA, ALPHA, OVERDISP, UNDERREP).
#' @param y the same on the unconstrained scale.
#' @keywords internal
#' @noRd
to_unconstrained <- function(x) cbind(log(x[, 1:3, drop = FALSE]), stats::qlogis(x[, 4]))

#' @rdname to_unconstrained
#' @keywords internal
#' @noRd
to_parameters <- function(y) {
  x <- cbind(exp(y[, 1:3, drop = FALSE]), stats::plogis(y[, 4]))
  colnames(x) <- PARAMETERS
  x
}

#' log dx/dy, summed over the parameters that move
#' @param y rows of unconstrained coordinates.
#' @param moving which of the 4 parameters move.
#' @keywords internal
#' @noRd
log_jacobian <- function(y, moving) {
  terms <- cbind(y[, 1:3, drop = FALSE], y[, 4] - 2 * log1p(exp(y[, 4])))
  terms[!is.finite(terms)] <- -Inf
  drop(terms[, moving, drop = FALSE] %*% rep(1, sum(moving)))
}

#' Draws of the t proposal
#'
#' @param n the draws.
#' @param proposal a list as [read_proposal_t()] returns.
#' @param held the unconstrained values the held parameters take.
#' @param inflate the factor of the scale matrix.
#' @return n rows of unconstrained coordinates, from R's generator.
#' @keywords internal
#' @noRd
draw_t <- function(n, proposal, held, inflate = 1) {
  m <- proposal$moving
  root <- chol(inflate * proposal$scale[m, m, drop = FALSE])
  z <- matrix(stats::rnorm(n * sum(m)), n) %*% root
  y <- matrix(held, n, 4, byrow = TRUE)
  y[, m] <- sweep(z * sqrt(proposal$df / stats::rchisq(n, proposal$df)), 2, proposal$location[m], "+")
  y
}

#' The log density of the t proposal at rows of y, up to its constant
#' @inheritParams draw_t
#' @param y rows of unconstrained coordinates.
#' @keywords internal
#' @noRd
log_t_density <- function(y, proposal) {
  m <- proposal$moving
  d <- sum(m)
  u <- sweep(y[, m, drop = FALSE], 2, proposal$location[m])
  q <- rowSums((u %*% solve(proposal$scale[m, m, drop = FALSE])) * u)
  -(proposal$df + d) / 2 * log1p(q / proposal$df)
}

#' The sampling chains' starts
#'
#' One draw each from the proposal with its scale matrix `inflate` times as
#' large (4: twice the spread), so that the chains begin farther apart than
#' the posterior's draws are and R-hat can tell whether they have forgotten
#' where they began.
#' @param chains the chains.
#' @param proposal a t, or a mixture of them as [read_proposal_mixture()]
#'   returns.
#' @param held_x the values of the held parameters (on their own scale).
#' @param inflate the factor of the scale matrix.
#' @keywords internal
#' @noRd
overdispersed_starts <- function(chains, proposal, held_x, inflate = 4) {
  if (is.null(proposal$components)) proposal <- list(weights = 1, components = list(proposal))
  to_parameters(draw_mixture(chains, proposal, to_unconstrained(matrix(held_x, 1)), inflate))
}

#' A chain's start keys, one `KEY<tab>value` line each
#' @param x the 4 start values.
#' @keywords internal
#' @noRd
start_lines <- function(x) sprintf("BETASTART\t%.17g\nALPHASTART\t%.17g\nOVERDISPSTART\t%.17g\nUNDERREPSTART\t%.17g\n",
                                   x[1], x[2], x[3], x[4])
