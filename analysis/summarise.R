#!/usr/bin/env Rscript
# Summarises one or more chains of msirfit.
#
# Usage: Rscript analysis/summarise.R [--burnin N] [--out summary.csv] TRACE [TRACE ...]
#
# TRACE is a chain's output_files/mcmcprogress. The first N iterations of
# every chain are dropped (default 0); if the chains are then of different
# lengths, all are cut to the shortest (with a warning) so that R-hat and ESS
# compare like with like.
#
# Prints two tables and, with --out FILE, writes them as CSV:
#   FILE                 one row per parameter (BETA, ALPHA, OVERDISP, UNDERREP),
#                        over the draws of all chains pooled:
#     parameter          the parameter's name
#     mean, sd           mean and standard deviation of the draws
#     q2.5, q50, q97.5   2.5 %, 50 % and 97.5 % quantiles (R's default, type 7)
#     rhat               rank-normalised split R-hat (posterior::rhat); it splits
#                        every chain in two, so a single chain has one too
#     ess_bulk, ess_tail bulk and tail effective sample sizes (posterior)
#                        R-hat and ESS are NA when they cannot be computed: ESS
#                        for chains of fewer than 6 iterations after burn-in,
#                        both for a parameter that never moved (the summary
#                        says which)
#     prior              the parameter's prior, from the input_files/parameters
#                        beside the first trace's output_files (PRIOR_<PARAMETER>:
#                        "beta(2, 5)"; without the key or the file, "flat on
#                        [0, inf)", UNDERREP "flat on [0, 1]"); in the file only,
#                        not in the printed table
#   FILE without .csv, followed by _chains.csv (summary.csv -> summary_chains.csv):
#                        one row per chain:
#     chain              1, 2, ... in the order given
#     file               the trace file
#     iterations         lines in the file
#     length             iterations used (after burn-in and cutting to the shortest)
#     acceptance         acceptance rate over those iterations: how often IDCURRENT
#                        changes from one line to the next, over length - 1
#     max_log10_likelihood  the best log10 likelihood reached among them
#     rule               the acceptance rule: "exact" (EXACT_METROPOLIS 1) or
#                        "default (L^0.434)"; NA without a sigmas file
#     proposal           "widths", "file PATH" (PROPOSAL_FILE) or "adaptive from"
#                        either, "frozen at N" or "not yet frozen" (ADAPT_ITERATIONS)
#                        Both are read from the sigmas and proposal files beside
#                        the trace.
#
# Warns on stderr when the intervals are not to be trusted: when a parameter
# that moves has a rank-normalised split R-hat of 1.01 or more, or a bulk or
# tail ESS below 400, or one that cannot be computed (the thresholds of
# posterior); and when a chain used the default rule (L^0.434), whose draws
# sample a flattened likelihood rather than the posterior, or its rule is
# unknown (no sigmas file).
#
# Exit status 1, with a message, if a trace is missing or malformed or the
# burn-in leaves nothing of a chain.

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "common.R"))
script_name <- "summarise.R"

usage <- "Usage: Rscript analysis/summarise.R [--burnin N] [--out summary.csv] TRACE [TRACE ...]\n"
args <- parse_args(commandArgs(trailingOnly = TRUE), c(burnin = TRUE, out = TRUE), usage)
files <- args$positional
if (length(files) == 0) fail("no trace file given\n%s", usage)
burnin <- if (is.null(args$burnin)) 0L else parse_count(args$burnin, "--burnin")

suppressPackageStartupMessages(library(posterior))
options(width = 160)

traces <- lapply(files, read_trace)
used <- post_burnin(traces, files, burnin)
draws <- draws_array(used, as.character(seq_along(used)))

parameters <- parameter_table(draws)

chains <- data.frame(
  chain = seq_along(files),
  file = files,
  iterations = vapply(traces, nrow, integer(1)),
  length = vapply(used, nrow, integer(1)),
  acceptance = vapply(used, function(t) acceptance_rate(t$idcurrent), numeric(1)),
  max_log10_likelihood = vapply(used, function(t) max(t$log10_likelihood), numeric(1)),
  rule = vapply(files, function(f) sampling(f)[["rule"]], character(1), USE.NAMES = FALSE),
  proposal = vapply(files, function(f) sampling(f)[["proposal"]], character(1), USE.NAMES = FALSE),
  stringsAsFactors = FALSE
)

# Four significant digits, each number on its own.
digits4 <- function(x) ifelse(is.na(x), "NA", formatC(x, digits = 4, format = "g"))
shown <- parameters
for (col in names(shown)[-1]) shown[[col]] <- digits4(shown[[col]])
plural <- function(n, what) sprintf("%d %s%s", n, what, if (n == 1) "" else "s")
cat(sprintf("%s, %s each after a burn-in of %d\n\n", plural(length(files), "chain"),
            plural(nrow(used[[1]]), "iteration"), burnin))
print(shown, row.names = FALSE)
if (nrow(used[[1]]) < MIN_ESS_LENGTH) {
  cat(sprintf(paste0("\ness_bulk and ess_tail are NA: they need at least %d iterations of every ",
                     "chain after the burn-in, and these chains have %s\n"),
              MIN_ESS_LENGTH, plural(nrow(used[[1]]), "iteration")))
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

# Said on stderr, beside the tables rather than in them, so that the CSV files
# keep their columns.
for (w in c(convergence_warnings(parameters, held_parameters(draws))$long,
            rule_warnings(chains$rule)$long)) note("%s", w)

if (!is.null(args$out)) {
  out <- args$out
  chains_out <- paste0(sub("\\.csv$", "", out), "_chains.csv")
  ok <- tryCatch({
    write.csv(cbind(parameters, prior = read_priors(file.path(dirname(dirname(files[1])), "input_files",
                                                                "parameters"))$label),
              out, row.names = FALSE)
    write.csv(chains, chains_out, row.names = FALSE)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok) fail("cannot write '%s' or '%s'", out, chains_out)
  cat(sprintf("\nwrote %s and %s\n", out, chains_out))
}
