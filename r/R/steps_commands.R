# The command-line entries of the posterior's steps, the pooled proposal and
# the calibration's statistics: each takes the arguments of its script
# (analysis/posterior_steps.R, pool_proposal.R, calibration.R), prints its
# answer and raises an error of class `msirfit_error` where the script ends
# with status 1.

#' Four numbers given as one argument
#' @param text the argument.
#' @param what the option, for the message.
#' @keywords internal
#' @noRd
numbers_of <- function(text, what) {
  x <- suppressWarnings(as.numeric(strsplit(trimws(text), "[[:space:]]+")[[1]]))
  if (length(x) != 4 || anyNA(x)) abort_text("msirfit_usage_error", "%s takes 4 numbers, not '%s'", what, text)
  x
}

STEPS_USAGE <- paste0("Usage: Rscript analysis/posterior_steps.R starts|sources|next ...",
                      " (see the header of the script)\n")

#' Answer one of posterior.sh's questions between its phases
#'
#' @param argv the question (starts, sources, next, pilot-points, weigh,
#'   chain-starts, amis, mode, acceptance) and its options, as
#'   analysis/posterior_steps.R takes them.
#' @keywords internal
#' @noRd
posterior_steps_main <- function(argv) {
  if (length(argv) == 0) abort_text("msirfit_usage_error", "no question given\n%s", STEPS_USAGE)
  question <- argv[1]
  args <- parse_args(argv[-1], c(chain = TRUE, start = TRUE, widths = TRUE, summary = TRUE,
                                 nsim = TRUE, cut = TRUE, ess = TRUE, fit = TRUE, proposal = TRUE,
                                 n = TRUE, seed = TRUE, out = TRUE, chains = TRUE, pilot = TRUE,
                                 parameters = TRUE, refit = TRUE, against = TRUE, also = TRUE, modes = TRUE,
                                 log = TRUE, dir = TRUE, "max-rounds" = TRUE), STEPS_USAGE)
  need <- function(name)
    if (is.null(args[[name]])) abort_text("msirfit_usage_error", "%s needs --%s", question, name)
    else args[[name]]
  start <- function() numbers_of(need("start"), "--start")
  switch(question,
    starts = {
      s <- spread_starts(start(), numbers_of(need("widths"), "--widths"), parse_count(need("chain"), "--chain"))
      cat(sprintf("%sSTART\t%s\n", PARAMETERS, sprintf("%.6g", s)), sep = "")
    },
    sources = {
      if (length(args$positional) == 0) abort_text("msirfit_usage_error", "sources needs the chains")
      levels <- vapply(args$positional, last_level, numeric(1))
      cat(sprintf("%d\t%d\t%s\n", seq_along(levels), restart_sources(levels), format(levels, digits = 10)), sep = "")
    },
    "next" = {
      summary <- utils::read.csv(need("summary"), stringsAsFactors = FALSE)
      nsim <- parse_count(need("nsim"), "--nsim")
      fit <- if (is.null(args$fit)) Inf else parse_count(args$fit, "--fit")
      n <- next_length(nsim, parse_count(need("cut"), "--cut"), lowest_ess(summary), as.numeric(need("ess")), fit)
      if (is.null(args$fit)) n <- max(n, nsim + max(nsim %/% 10, 10))
      cat(sprintf("%d\n", n))
    },
    "pilot-points" = {
      proposal <- read_proposal_mixture(need("proposal"))
      set.seed(parse_count(need("seed"), "--seed"))
      x <- to_parameters(draw_mixture(parse_count(need("n"), "--n"), proposal, to_unconstrained(matrix(start(), 1))))
      lines <- apply(x, 1, function(r) paste(sprintf("%.17g", r), collapse = "\t"))
      replace_file(dirname(need("out")), basename(need("out")), function(tmp) writeLines(lines, tmp))
    },
    "chain-starts" = {
      proposal <- read_proposal_mixture(need("proposal"))
      set.seed(parse_count(need("seed"), "--seed"))
      x <- overdispersed_starts(parse_count(need("chains"), "--chains"), proposal, start())
      k <- parse_count(need("chain"), "--chain")
      if (k < 1 || k > nrow(x)) abort_text("msirfit_usage_error", "--chain %d of %d", k, nrow(x))
      cat(start_lines(x[k, ]))
    },
    weigh = {
      decision <- weigh_pilot(need("proposal"), need("pilot"), need("parameters"), also = args$also,
                              refit = args$refit, against = !is.null(args$against))
      cat(decision, "\n", sep = "")
    },
    amis = {
      rounds <- if (is.null(args[["max-rounds"]])) 4L else parse_count(args[["max-rounds"]], "--max-rounds")
      if (rounds < 1) abort_text("msirfit_usage_error", "--max-rounds must be at least 1")
      cat(weigh_amis_round(need("dir"), need("parameters"), rounds), "\n", sep = "")
    },
    mode = {
      best <- best_mode(need("modes"), args$log)
      cat(sprintf("%.17g\t%.17g\t%.17g\t%.17g\t%d\n", best$x[1], best$x[2], best$x[3], best$x[4], best$runs))
    },
    acceptance = {
      if (length(args$positional) == 0) abort_text("msirfit_usage_error", "acceptance needs the chains")
      traces <- lapply(file.path(args$positional, "output_files", "mcmcprogress"), read_trace)
      rate <- chains_acceptance(traces, parse_count(need("cut"), "--cut"))
      cat(sprintf("%.4f\t%s\n", rate, if (keeps_independence(rate)) "keep" else "fallback"))
    },
    abort_text("msirfit_usage_error", "unknown question '%s'\n%s", question, STEPS_USAGE))
  0L
}

POOL_USAGE <- "Usage: Rscript analysis/pool_proposal.R --out FILE [--from I] [--prior FILE] CHAIN [CHAIN ...]\n"

#' Pool chains into a random-walk proposal file
#'
#' @param argv the options of analysis/pool_proposal.R: `--out FILE`,
#'   `--from I`, `--prior FILE` and the chains' directories.
#' @keywords internal
#' @noRd
pool_proposal_main <- function(argv) {
  args <- parse_args(argv, c(out = TRUE, from = TRUE, prior = TRUE), POOL_USAGE)
  if (is.null(args$out)) abort_text("msirfit_usage_error", "--out is required\n%s", POOL_USAGE)
  if (length(args$positional) == 0)
    abort_text("msirfit_usage_error", "no chain directory given\n%s", POOL_USAGE)
  from <- if (is.null(args$from)) 0L else parse_count(args$from, "--from")
  write_proposal_covariance(pool_proposal(args$positional, from, args$prior), from, args$out)
  0L
}

CALIBRATION_USAGE <- paste0(
  "Usage: Rscript analysis/calibration.R truths --parameters FILE --fits K --seed S --out FILE\n",
  "       Rscript analysis/calibration.R report --dir DIR [--draws L] [--seed S] ",
  "[--posterior NAME] [--include-unconverged]\n")

#' Draw a calibration's truths, or write its report
#'
#' @param argv `truths` or `report` and the options of analysis/calibration.R.
#' @keywords internal
#' @noRd
calibration_main <- function(argv) {
  if (length(argv) == 0) abort_text("msirfit_usage_error", "no command given\n%s", CALIBRATION_USAGE)
  command <- argv[1]
  if (command == "truths") {
    args <- parse_args(argv[-1], c(parameters = TRUE, fits = TRUE, seed = TRUE, out = TRUE), CALIBRATION_USAGE)
    for (o in c("parameters", "fits", "seed", "out"))
      if (is.null(args[[o]])) abort_text("msirfit_usage_error", "--%s is required\n%s", o, CALIBRATION_USAGE)
    fits <- parse_count(args$fits, "--fits")
    if (fits < 1) abort_text("msirfit_usage_error", "--fits must be at least 1")
    write_truths(draw_truths(args$parameters, fits, parse_count(args$seed, "--seed")), args$out)
  } else if (command == "report") {
    args <- parse_args(argv[-1], c(dir = TRUE, draws = TRUE, seed = TRUE, posterior = TRUE,
                                   "include-unconverged" = FALSE), CALIBRATION_USAGE)
    if (is.null(args$dir)) abort_text("msirfit_usage_error", "--dir is required\n%s", CALIBRATION_USAGE)
    calibration_report(args$dir, draws = if (is.null(args$draws)) 99L else parse_count(args$draws, "--draws"),
                       seed = if (is.null(args$seed)) 1L else parse_count(args$seed, "--seed"),
                       posterior = if (is.null(args$posterior)) "posterior" else args$posterior,
                       include = isTRUE(args[["include-unconverged"]]))
  } else {
    abort_text("msirfit_usage_error", "unknown command '%s'\n%s", command, CALIBRATION_USAGE)
  }
  0L
}

#' The command-line entries: the exit status of analysis/posterior_steps.R,
#' pool_proposal.R and calibration.R run with these arguments
#' @param args the command-line arguments.
#' @keywords internal
#' @noRd
cli_posterior_steps <- function(args) run_cli("posterior_steps.R", posterior_steps_main, args)

#' @rdname cli_posterior_steps
#' @noRd
cli_pool_proposal <- function(args) run_cli("pool_proposal.R", pool_proposal_main, args)

#' @rdname cli_posterior_steps
#' @noRd
cli_calibration <- function(args) {
  without_jit()
  run_cli("calibration.R", calibration_main, args)
}
