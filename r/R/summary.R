# The summary of chains as scripts/run-chains.sh prints and writes it
# (Rscript analysis/summarise.R).

SUMMARISE_USAGE <- "Usage: Rscript analysis/summarise.R [--burnin N] [--out summary.csv] TRACE [TRACE ...]\n"

#' Summarise chains from the command line
#'
#' The entry of `Rscript analysis/summarise.R [--burnin N] [--out
#' summary.csv] TRACE [TRACE ...]`. The first N iterations of every chain are
#' dropped (default 0); chains of different lengths are then cut to the
#' shortest (with a warning) so that R-hat and ESS compare like with like.
#' Prints a table of the parameters and one of the chains and, with `--out
#' FILE`, writes them as FILE and FILE without `.csv` followed by
#' `_chains.csv` (the header of `analysis/summarise.R` says what each column
#' holds). Warns when the intervals are not to be trusted or a chain did not
#' sample the posterior.
#'
#' @param args the command-line arguments.
#' @return The exit status: 0, or 1 when a trace is missing or malformed or
#'   the burn-in leaves nothing of a chain.
#' @keywords internal
#' @noRd
cli_summarise <- function(args) run_cli("summarise.R", summarise_main, args)

summarise_main <- function(args) {
  usage <- SUMMARISE_USAGE
  args <- parse_args(args, c(burnin = TRUE, out = TRUE), usage)
  files <- args$positional
  if (length(files) == 0) abort_text("msirfit_usage_error", "no trace file given\n%s", usage)
  burnin <- if (is.null(args$burnin)) 0L else parse_count(args$burnin, "--burnin")
  old <- options(width = 160)
  on.exit(options(old), add = TRUE)

  traces <- lapply(files, read_trace)
  used <- post_burnin(traces, files, burnin)
  draws <- draws_array(used, as.character(seq_along(used)))
  parameters <- parameter_table(draws)
  chains <- chain_table(files, traces, used)
  print_summary(parameters, chains, used, burnin)

  # Said on stderr, beside the tables rather than in them, so that the CSV
  # files keep their columns.
  for (w in c(convergence_warnings(parameters, held_parameters(draws))$long,
              rule_warnings(chains$rule)$long)) warn_text("%s", w)
  if (!is.null(args$out)) write_summary(parameters, chains, files, args$out)
  0L
}

#' One row per chain of a summary
#'
#' @param files the traces' files.
#' @param traces the traces, whole.
#' @param used the traces after burn-in and cutting to the shortest.
#' @return A data frame: `chain`, `file`, `iterations`, `length`,
#'   `acceptance`, `max_log10_likelihood`, `rule`, `proposal`.
#' @keywords internal
#' @noRd
chain_table <- function(files, traces, used) {
  data.frame(
    chain = seq_along(files),
    file = files,
    iterations = vapply(traces, nrow, integer(1)),
    length = vapply(used, nrow, integer(1)),
    acceptance = vapply(used, function(t) acceptance_rate(t$idcurrent), numeric(1)),
    max_log10_likelihood = vapply(used, function(t) max(t$log10_likelihood), numeric(1)),
    rule = sampling_rules(files),
    proposal = vapply(files, function(f) sampling(f)[["proposal"]], character(1), USE.NAMES = FALSE),
    stringsAsFactors = FALSE
  )
}

# Four significant digits, each number on its own.
digits4 <- function(x) ifelse(is.na(x), "NA", formatC(x, digits = 4, format = "g"))

plural <- function(n, what) sprintf("%d %s%s", n, what, if (n == 1) "" else "s")

print_summary <- function(parameters, chains, used, burnin) {
  shown <- parameters
  for (col in names(shown)[-1]) shown[[col]] <- digits4(shown[[col]])
  n <- nrow(used[[1]])
  cat(sprintf("%s, %s each after a burn-in of %d\n\n", plural(nrow(chains), "chain"),
              plural(n, "iteration"), burnin))
  print(shown, row.names = FALSE)
  if (n < MIN_ESS_LENGTH) {
    cat(sprintf(paste0("\ness_bulk and ess_tail are NA: they need at least %d iterations of every ",
                       "chain after the burn-in, and these chains have %s\n"),
                MIN_ESS_LENGTH, plural(n, "iteration")))
  } else if (any(is.na(parameters$ess_bulk))) {
    cat(sprintf("\nrhat and ESS are NA for %s: constant after the burn-in\n",
                paste(parameters$parameter[is.na(parameters$ess_bulk)], collapse = ", ")))
  }
  cat("\n")
  shown <- chains
  shown$acceptance <- digits4(shown$acceptance)
  shown$max_log10_likelihood <- ifelse(is.na(shown$max_log10_likelihood), "NA",
                                       formatC(shown$max_log10_likelihood, digits = 6, format = "g"))
  print(shown, row.names = FALSE)
}

write_summary <- function(parameters, chains, files, out) {
  chains_out <- paste0(sub("\\.csv$", "", out), "_chains.csv")
  priors <- read_priors(file.path(dirname(dirname(files[1])), "input_files", "parameters"))
  ok <- tryCatch({
    utils::write.csv(cbind(parameters, prior = priors$label), out, row.names = FALSE)
    utils::write.csv(chains, chains_out, row.names = FALSE)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok) abort_text("msirfit_write_error", "cannot write '%s' or '%s'", out, chains_out)
  cat(sprintf("\nwrote %s and %s\n", out, chains_out))
}
