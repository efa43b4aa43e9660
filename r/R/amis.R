# Adaptive importance sampling of the independence sampler's proposal: a
# mixture of t's on the log / logit scale (one component per mode, as the
# global mode search writes it), refitted in rounds to the draws of every
# round so far, until its own draws weigh evenly enough for the chains.

#' Read a t-mixture file, or a t proposal file as a mixture of one
#'
#' @param path the file: `components K`, then per component a line
#'   `weight w` and the seven lines of a t proposal file; or a t proposal
#'   file alone.
#' @return a list of `weights` (summing to 1) and `components` (each a list
#'   as [read_proposal_t()] returns, all moving the same parameters).
#' @keywords internal
#' @noRd
read_proposal_mixture <- function(path) {
  if (!file.exists(path)) abort_text("msirfit_proposal_error", "no proposal file '%s'", path)
  fields <- strsplit(readLines(path, warn = FALSE), "\t", fixed = TRUE)
  if (length(fields) == 0 || fields[[1]][1] != "components") {
    if (length(fields) != 7) not_a_t_file(path)
    return(list(weights = 1, components = list(parse_proposal_t(fields, path))))
  }
  k <- suppressWarnings(as.integer(fields[[1]][2]))
  if (is.na(k) || k < 1 || length(fields) != 1 + 8 * k)
    abort_text("msirfit_proposal_error", "'%s' is not a t-mixture file (components K, then K weights and t's)", path)
  blocks <- lapply(seq_len(k), function(j) fields[1 + 8 * (j - 1) + 1:8])
  weights <- vapply(blocks, function(b) if (b[[1]][1] == "weight") suppressWarnings(as.numeric(b[[1]][2])) else NA, 0)
  if (anyNA(weights) || any(weights <= 0))
    abort_text("msirfit_proposal_error", "'%s' has a component without a positive weight", path)
  components <- lapply(blocks, function(b) parse_proposal_t(b[-1], path))
  if (length(unique(lapply(components, `[[`, "moving"))) != 1)
    abort_text("msirfit_proposal_error", "the components of '%s' do not move the same parameters", path)
  list(weights = weights / sum(weights), components = components)
}

#' Write a t-mixture file
#'
#' Replaces `path` whole, every number with 17 significant digits, as the
#' chain reads it.
#' @param mixture a list as [read_proposal_mixture()] returns.
#' @param path the file.
#' @keywords internal
#' @noRd
write_proposal_mixture <- function(mixture, path) {
  lines <- c(sprintf("components\t%d", length(mixture$weights)),
             unlist(Map(function(w, t) c(sprintf("weight\t%.17g", w), proposal_t_lines(t)),
                        mixture$weights, mixture$components)))
  replace_file(dirname(path), basename(path), function(tmp) writeLines(lines, tmp))
}

#' The log density of a t at rows of y, with its constant
#'
#' Components of a mixture differ in their scales, so their densities are
#' only comparable in full.
#' @inheritParams log_t_density
#' @keywords internal
#' @noRd
log_t_normalised <- function(y, proposal) {
  m <- proposal$moving
  d <- sum(m)
  nu <- proposal$df
  log_det <- 2 * sum(log(diag(chol(proposal$scale[m, m, drop = FALSE]))))
  log_t_density(y, proposal) + lgamma((nu + d) / 2) - lgamma(nu / 2) - d / 2 * log(nu * pi) - log_det / 2
}

#' log sum_k exp(a_ik) over the columns of a, from the largest term
#' @param a a matrix.
#' @keywords internal
#' @noRd
log_sum_exp_rows <- function(a) {
  top <- apply(a, 1, max)
  top[!is.finite(top)] <- 0
  top + log(rowSums(exp(a - top)))
}

#' log w_k + log q_k(y) for every row of y and component k
#' @param y rows of unconstrained coordinates.
#' @inheritParams write_proposal_mixture
#' @keywords internal
#' @noRd
component_log_densities <- function(y, mixture)
  vapply(seq_along(mixture$weights), function(k)
    log(mixture$weights[k]) + log_t_normalised(y, mixture$components[[k]]), numeric(nrow(y)))

#' The log density of a t-mixture at rows of y
#' @inheritParams component_log_densities
#' @keywords internal
#' @noRd
log_mixture_density <- function(y, mixture)
  log_sum_exp_rows(matrix(component_log_densities(y, mixture), nrow(y)))

#' Draws of a t-mixture
#'
#' A mixture of one component draws exactly as [draw_t()] does, with no
#' variate spent on picking it.
#' @param n the draws.
#' @inheritParams write_proposal_mixture
#' @inheritParams draw_t
#' @keywords internal
#' @noRd
draw_mixture <- function(n, mixture, held, inflate = 1) {
  if (length(mixture$weights) == 1) return(draw_t(n, mixture$components[[1]], held, inflate))
  k <- sample.int(length(mixture$weights), n, replace = TRUE, prob = mixture$weights)
  y <- matrix(0, n, 4)
  for (j in unique(k)) y[k == j, ] <- draw_t(sum(k == j), mixture$components[[j]], held, inflate)
  y
}

#' Deterministic-mixture log importance weights of every round's draws
#'
#' Each draw, whichever round drew it, is weighed against the average of
#' all the rounds' proposals (each counted by its draws): no round's draws
#' are thrown away, and a draw in a region that only an early proposal
#' covered keeps a bounded weight once later ones leave it.
#' @param rounds a list, one per round, of `mixture` (what it drew from),
#'   `y` (its draws, unconstrained) and `log_p` (their log posterior).
#' @return the log weights of all the draws, round after round.
#' @keywords internal
#' @noRd
amis_log_weights <- function(rounds) {
  y <- do.call(rbind, lapply(rounds, `[[`, "y"))
  n <- vapply(rounds, function(r) nrow(r$y), 0)
  log_q <- vapply(seq_along(rounds), function(j) log(n[j] / sum(n)) + log_mixture_density(y, rounds[[j]]$mixture),
                  numeric(nrow(y)))
  unlist(lapply(rounds, `[[`, "log_p")) - log_sum_exp_rows(matrix(log_q, nrow(y)))
}

#' The mixture refitted to weighted draws
#'
#' Each draw's weight is shared out over the components by their
#' responsibilities under the current mixture; a component's weight is its
#' share, its location and scale matrix the weighted mean and `inflate`
#' times the weighted covariance of its draws ([refit_proposal()]), with at
#' most `df` degrees of freedom: a t with 3 has heavier tails than any
#' posterior with a finite variance, and the wider scale keeps the weights
#' bounded where the fitted covariance comes out small. A component whose
#' share is too small to estimate a covariance from (Kish ESS below
#' `per_parameter` draws per moving parameter) keeps its location and
#' scale; one whose weight is below `least_weight` is dropped.
#' @inheritParams write_proposal_mixture
#' @param y the draws, rows of unconstrained coordinates.
#' @param weights their normalised importance weights.
#' @param inflate the factor of the covariance.
#' @param df the most degrees of freedom a refitted component keeps.
#' @param per_parameter the Kish ESS per moving parameter a refit needs.
#' @param least_weight the weight below which a component is dropped.
#' @keywords internal
#' @noRd
refit_mixture <- function(mixture, y, weights, inflate = 1.5, df = 3, per_parameter = 5, least_weight = 1e-3) {
  a <- matrix(component_log_densities(y, mixture), nrow(y))
  responsibility <- exp(a - log_sum_exp_rows(a))
  responsibility[!is.finite(responsibility)] <- 0
  share <- weights * responsibility
  d <- sum(mixture$components[[1]]$moving)
  components <- lapply(seq_along(mixture$weights), function(k) {
    old <- mixture$components[[k]]
    v <- share[, k]
    if (sum(v) <= 0 || 1 / sum((v / sum(v))^2) < per_parameter * d) return(old)
    refit <- refit_proposal(old, y, v / sum(v), scale = inflate)
    refit$df <- min(old$df, df)
    ok <- tryCatch({ chol(refit$scale[old$moving, old$moving, drop = FALSE]); TRUE }, error = function(e) FALSE)
    if (ok) refit else old
  })
  w <- colSums(share)
  keep <- w / sum(w) >= least_weight
  list(weights = w[keep] / sum(w[keep]), components = components[keep])
}

#' What the latest round says
#'
#' The chains would use the latest round's mixture, so its own draws,
#' weighed against it alone, say whether it stands in for the posterior:
#' "done" once their Pareto k-hat is below `khat_stop` (from round
#' `min_rounds` on), or after `max_rounds` rounds with it below `khat_max`;
#' "fallback" after `max_rounds` with it at `khat_max` or more; otherwise
#' "next", with the mixture refitted to the deterministic-mixture weights of
#' every round's draws. At least two rounds by default: the first mixture
#' is the mode search's, t5's at the curvature of each mode, lighter in the
#' tails than a posterior with t3 tails, and a pilot of 120 draws often
#' gives such unbounded weights a k-hat below 0.5 (their tail index is 0.4);
#' the refit gives every component t3 tails and a wider scale.
#' @inheritParams amis_log_weights
#' @param min_rounds the fewest rounds.
#' @param max_rounds the most rounds.
#' @param khat_stop the k-hat below which the rounds stop.
#' @param khat_max the k-hat from which the mixture is not to be trusted.
#' @param ... passed to [refit_mixture()].
#' @return a list of `decision`, `khat` and `kish` (of the latest round's
#'   own weights) and, with "next", `mixture`.
#' @keywords internal
#' @noRd
amis_round <- function(rounds, min_rounds = 2, max_rounds = 4, khat_stop = 0.5, khat_max = 0.7, ...) {
  last <- rounds[[length(rounds)]]
  own <- importance(last$log_p - log_mixture_density(last$y, last$mixture))
  decision <- if (own$khat < khat_stop && length(rounds) >= min(min_rounds, max_rounds)) "done"
              else if (length(rounds) < max_rounds) "next"
              else if (own$khat < khat_max) "done"
              else "fallback"
  result <- list(decision = decision, khat = own$khat, kish = own$kish)
  if (decision == "next") {
    all <- importance(amis_log_weights(rounds))
    y <- do.call(rbind, lapply(rounds, `[[`, "y"))
    result$mixture <- refit_mixture(last$mixture, y, all$weights, ...)
  }
  result
}

#' Adaptive importance sampling rounds against a log density in R
#'
#' The rounds posterior.sh runs with one model run a draw, here with the
#' log density a function: for checking the rounds on targets whose answer
#' is known.
#' @param log_target the log density at rows of unconstrained coordinates.
#' @param mixture the first round's mixture.
#' @param held the unconstrained values of the held parameters.
#' @param n the draws a round.
#' @inheritParams amis_round
#' @return the last [amis_round()] result, with `rounds` (how many) and
#'   `mixture` (the mixture the last round drew from).
#' @keywords internal
#' @noRd
amis_run <- function(log_target, mixture, held, n = 120, ...) {
  rounds <- list()
  repeat {
    y <- draw_mixture(n, mixture, held)
    rounds[[length(rounds) + 1]] <- list(mixture = mixture, y = y, log_p = log_target(y))
    step <- amis_round(rounds, ...)
    if (step$decision != "next") return(c(step[c("decision", "khat", "kish")],
                                          list(rounds = length(rounds), mixture = mixture)))
    mixture <- step$mixture
  }
}

#' Weigh the latest of posterior.sh's rounds and lay out the next
#'
#' Reads `DIR/round_1` ... `DIR/round_R` (each `mixture`, the proposal it
#' drew from, and its pilot: `points.tsv` and one model run a draw), writes
#' `DIR/round_R/weights` (khat, kish, draws, decision) and, for "next",
#' `DIR/round_R+1/mixture`.
#' @param dir the rounds' directory.
#' @param parameters the parameter file (its priors).
#' @inheritParams amis_round
#' @return the decision.
#' @keywords internal
#' @noRd
weigh_amis_round <- function(dir, parameters, max_rounds = 4) {
  priors <- read_priors(parameters)
  count <- length(Sys.glob(file.path(dir, "round_*", "points.tsv")))
  rounds <- lapply(seq_len(count), function(r) {
    round <- file.path(dir, sprintf("round_%d", r))
    mixture <- read_proposal_mixture(file.path(round, "mixture"))
    draws <- pilot_log_posterior(round, mixture$components[[1]]$moving, priors)
    list(mixture = mixture, y = draws$y, log_p = draws$log_p)
  })
  step <- amis_round(rounds, max_rounds = max_rounds)
  if (step$decision == "next") {
    following <- file.path(dir, sprintf("round_%d", count + 1))
    dir.create(following, showWarnings = FALSE)
    write_proposal_mixture(step$mixture, file.path(following, "mixture"))
  }
  lines <- sprintf("%s\t%s", c("khat", "kish", "draws", "decision"),
                   c(sprintf("%.4f", step$khat), sprintf("%.4f", step$kish), nrow(rounds[[count]]$y), step$decision))
  replace_file(file.path(dir, sprintf("round_%d", count)), "weights", function(tmp) writeLines(lines, tmp))
  step$decision
}
