#' Fit the age-structured transmission model of msirfit from R
#'
#' The package drives the compiled `msirfit` program and the scripts of its
#' checkout; it does not compute the model or the sampler itself.
#'
#' * [msirfit_read_inputs()], [msirfit_set()], [msirfit_prior()] and
#'   [msirfit_write_inputs()]: the input files of a start directory as data
#'   frames, matrices and priors, and back (checked, written whole or not at
#'   all).
#' * [msirfit_check()]: the program's strict check, its errors and warnings,
#'   as a data frame.
#' * [msirfit_posterior()]: the one-command posterior (`scripts/posterior.sh`)
#'   with a progress bar; an interrupt stops it and the same call goes on.
#' * [msirfit_draws()], [msirfit_summary()], [msirfit_verdict()],
#'   [msirfit_chains()]: the results as \pkg{posterior} draws and data frames.
#' * [msirfit_predict()]: posterior predictive case counts; [msirfit_loo()]:
#'   leave-one-out cross-validation (\pkg{loo}) from the program's pointwise
#'   log likelihood.
#'
#' The program is found by [msirfit_program()], the scripts by
#' [msirfit_root()].
#'
#' @keywords internal
"_PACKAGE"
