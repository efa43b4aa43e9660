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
source(file.path(dirname(normalizePath(self[1])), "package.R"))
quit(save = "no", status = msirfit:::cli_summarise(commandArgs(trailingOnly = TRUE)))
