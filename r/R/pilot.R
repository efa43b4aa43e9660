# The pilot of a t proposal: its draws each get one model run, and their
# importance weights against the posterior say whether the t stands in for
# it (Pareto k-hat of the smoothed weights, from loo), whether to refit the
# t to the weighted draws, or to fall back to random-walk chains.

#' The log prior density at rows of x
#'
#' Each prior of [read_priors()] cut to its box; a flat one adds nothing
#' inside its box.
#' @param x parameter values, one row each.
#' @param priors the priors, as [read_priors()] gives them.
#' @keywords internal
#' @noRd
log_prior <- function(x, priors) {
  total <- rep(0, nrow(x))
  for (i in seq_len(nrow(priors))) {
    v <- x[, match(priors$parameter[i], PARAMETERS)]
    upper <- PARAMETER_UPPER[[priors$parameter[i]]]
    total <- total + if (priors$family[i] == "flat") ifelse(v >= 0 & v <= upper, 0, -Inf)
                     else log(prior_density(priors[i, ], v))
  }
  total
}

#' What the importance weights of draws from the proposal say
#'
#' @param log_w the log importance weights; a draw whose likelihood is 0
#'   (`-Inf`) weighs 0.
#' @return a list of `khat` (Pareto k-hat of the smoothed weights: `Inf`
#'   with fewer than 10 draws that weigh, `-Inf` for equal weights, which
#'   have no tail to fit), `kish` (the Kish ESS per draw) and `weights` (the
#'   normalised weights).
#' @keywords internal
#' @noRd
importance <- function(log_w) {
  finite <- is.finite(log_w)
  if (sum(finite) < 10) return(list(khat = Inf, kish = 0, weights = rep(0, length(log_w))))
  # Equal weights have no tail to fit (loo says Inf): the proposal is the posterior.
  if (diff(range(log_w[finite])) == 0) {
    w <- ifelse(finite, 1 / sum(finite), 0)
    return(list(khat = -Inf, kish = sum(finite) / length(log_w), weights = w))
  }
  smoothed <- suppressWarnings(loo::psis(log_w[finite], r_eff = NA))
  w <- rep(0, length(log_w))
  w[finite] <- exp(smoothed$log_weights - max(smoothed$log_weights))
  w <- w / sum(w)
  list(khat = unname(loo::pareto_k_values(smoothed)), kish = 1 / sum(w^2) / length(log_w), weights = w)
}

#' The proposal's verdict from its importance weights
#'
#' "fallback" when the weights' tail is too heavy for the t to stand in for
#' the posterior (k-hat at least `khat_max`, where importance sampling and
#' an independence chain alike depend on a few draws), "refit" when they are
#' reliable and enough to estimate a covariance from (a Kish ESS of at least
#' `refit_per_parameter` draws per parameter that moves), otherwise "keep".
#' The refit is the rule even where the weights are even: the Laplace t is
#' fitted at the mode, and where the posterior is skewed its tails are light
#' on one side, where the chains then stick; the t refitted to the
#' posterior's mean and covariance is not.
#' @param khat,kish as [importance()] gives them.
#' @param n the draws.
#' @param d the parameters that move.
#' @param khat_max the k-hat from which the weights are not to be trusted.
#' @param refit_per_parameter the Kish ESS per moving parameter a refit needs.
#' @keywords internal
#' @noRd
proposal_decision <- function(khat, kish, n, d, khat_max = 0.7, refit_per_parameter = 5) {
  if (is.na(khat) || khat >= khat_max) "fallback"
  else if (kish * n >= refit_per_parameter * d) "refit"
  else "keep"
}

#' The t refitted to weighted draws
#'
#' Location their weighted mean, scale matrix their weighted covariance
#' (unbiased for normalised weights: divided by 1 - sum w^2, so that equal
#' weights give the sample covariance) times `scale`, as the mode search
#' scales the inverse of the negative Hessian; df kept.
#' @inheritParams draw_t
#' @param y the draws, rows of unconstrained coordinates.
#' @param weights their normalised weights.
#' @param scale the factor of the covariance.
#' @keywords internal
#' @noRd
refit_proposal <- function(proposal, y, weights, scale = 1.2) {
  m <- proposal$moving
  mean <- colSums(y[, m, drop = FALSE] * weights)
  u <- sweep(y[, m, drop = FALSE], 2, mean)
  refit <- proposal
  refit$location[m] <- mean
  refit$scale[m, m] <- scale * crossprod(u * sqrt(weights)) / (1 - sum(weights^2))
  refit
}

#' After a refit, the proposal the chains use
#'
#' The refitted one ("second") unless its own draws weigh too unevenly for
#' it (k-hat at least `khat_max`). Not the more even weights: a t wider than
#' the posterior weighs less evenly (its Kish ESS falls) and yet serves an
#' independence chain better in the tails, where w = p / q has no peak to
#' stick at.
#' @param second_khat the k-hat of the refitted proposal's pilot.
#' @inheritParams proposal_decision
#' @keywords internal
#' @noRd
better_proposal <- function(second_khat, khat_max = 0.7)
  if (is.finite(second_khat) && second_khat < khat_max) "second" else "first"

#' The log importance weights of a pilot
#'
#' @param dir the pilot: `points.tsv` (the draws, on the parameters' own
#'   scale) and `point_K/output_files/mcmcprogress` (one model run at draw K).
#' @inheritParams draw_t
#' @inheritParams log_prior
#' @return a list of `y` (the draws, unconstrained) and `log_w`.
#' @keywords internal
#' @noRd
pilot_log_weights <- function(dir, proposal, priors) {
  draws <- pilot_log_posterior(dir, proposal$moving, priors)
  list(y = draws$y, log_w = draws$log_p - log_t_density(draws$y, proposal))
}

#' The log posterior density of a pilot's draws, on the unconstrained scale
#' @inheritParams pilot_log_weights
#' @inheritParams log_jacobian
#' @return a list of `y` (the draws, unconstrained) and `log_p`.
#' @keywords internal
#' @noRd
pilot_log_posterior <- function(dir, moving, priors) {
  x <- as.matrix(utils::read.table(file.path(dir, "points.tsv"), sep = "\t", colClasses = "numeric"))
  log10_l <- vapply(seq_len(nrow(x)), function(k) {
    trace <- read_trace(file.path(dir, sprintf("point_%d", k), "output_files", "mcmcprogress"))
    trace$log10_likelihood[1]
  }, numeric(1))
  y <- to_unconstrained(x)
  list(y = y, log_p = log10_l * log(10) + log_prior(x, priors) + log_jacobian(y, moving))
}

#' Weigh a pilot and decide what becomes of its proposal
#'
#' Writes `pilot/weights` (khat, kish, draws, decision) and, where the
#' decision asks for it, the refitted t.
#' @param proposal_path the t proposal file the pilot drew from.
#' @param pilot the pilot's directory (see [pilot_log_weights()]).
#' @param parameters the parameter file (its priors).
#' @param also the directory of an earlier pilot of the same proposal whose
#'   draws are weighed with these, or NULL.
#' @param refit where the refitted t goes, or NULL.
#' @param against TRUE when this pilot checks a refit: the decision is then
#'   "second" (use this one) or "first", from this pilot's k-hat alone.
#' @return the decision: keep, refit or fallback; second or first with
#'   `against`.
#' @keywords internal
#' @noRd
weigh_pilot <- function(proposal_path, pilot, parameters, also = NULL, refit = NULL, against = FALSE) {
  proposal <- read_proposal_t(proposal_path)
  priors <- read_priors(parameters)
  draws <- pilot_log_weights(pilot, proposal, priors)
  if (!is.null(also)) {
    earlier <- pilot_log_weights(also, proposal, priors)
    draws <- list(y = rbind(earlier$y, draws$y), log_w = c(earlier$log_w, draws$log_w))
  }
  w <- importance(draws$log_w)
  decision <- proposal_decision(w$khat, w$kish, length(w$weights), sum(proposal$moving))
  if (against) {
    # The second pilot's draws cover the posterior's tails better than the
    # first's (measured: the refit from them halves the distance to the
    # posterior's moments): where they weigh evenly enough for a covariance,
    # the t is refitted to them once more.
    refits_again <- decision == "refit" && !is.null(refit)
    decision <- better_proposal(w$khat)
    if (decision == "second" && refits_again) write_proposal_t(refit_proposal(proposal, draws$y, w$weights), refit)
  } else if (decision == "refit") {
    if (is.null(refit)) abort_text("msirfit_usage_error", "weigh needs --refit")
    write_proposal_t(refit_proposal(proposal, draws$y, w$weights), refit)
  }
  lines <- sprintf("%s\t%s", c("khat", "kish", "draws", "decision"),
                   c(sprintf("%.4f", w$khat), sprintf("%.4f", w$kish), length(w$weights), decision))
  replace_file(pilot, "weights", function(tmp) writeLines(lines, tmp))
  decision
}
