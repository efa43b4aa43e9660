#!/usr/bin/env Rscript
# The statistics of a simulation-based calibration (scripts/calibrate.sh):
# the truths drawn from the priors, and afterwards the ranks of the truths
# among their posterior draws, the coverage of central intervals and the fits
# that failed.
#
# Usage: Rscript analysis/calibration.R truths --parameters FILE --fits K --seed S --out FILE
#        Rscript analysis/calibration.R report --dir DIR [--draws L] [--seed S]
#                                              [--posterior NAME] [--include-unconverged]
#
# truths: K truths drawn from the priors of the parameter file FILE
#   (PRIOR_<PARAMETER>, each truncated to the parameter's box). A parameter
#   that moves (its width SD_<PARAMETER> above 0) needs a proper prior: a flat
#   one on a box with no upper end (BETA, ALPHA, OVERDISP without their
#   PRIOR_ key) is refused, naming the keys to set; UNDERREP's flat prior is
#   uniform on [0, 1]. A held parameter (width 0) keeps its start value. R's
#   generator is seeded with S and the truths drawn fit by fit (BETA, ALPHA,
#   OVERDISP, UNDERREP of fit 1, then of fit 2, ...), so that fit k's truth
#   does not depend on K. Writes FILE, tab-separated: fit, BETA, ALPHA,
#   OVERDISP, UNDERREP (17 significant digits) and SEED, the seed of the data
#   set simulated at that truth (1000 S + k).
#
# report: reads DIR/truths.tsv, DIR/parameters (the start directory's
#   parameter file) and, for each fit k, DIR/fit_k/status (the fit's exit
#   status: 0 converged, 3 the time ran out, anything else an error) and
#   DIR/fit_k/NAME/draws.csv (NAME: posterior, or posterior-quick). A fit
#   counts as
#     converged      status 0 and a draws.csv of at least L draws
#     not converged  status 3 and such a draws.csv
#     failed         any other status, no draws.csv, or fewer than L draws
#     not run        no status
#   The ranks and the coverage are computed over the converged fits (with
#   --include-unconverged, over the not converged ones too); every other fit
#   is listed in failures.csv and counted in the report, never dropped
#   silently. For each fit with draws and each moving parameter:
#     rank   the number of the L thinned draws below the truth, ties with the
#            truth broken at random (one uniform draw per fit and parameter, in
#            that order, from R's generator seeded with S, whether or not
#            there are ties): 0..L, uniform when the fits are calibrated
#     thinning  L of the N draws, evenly over the pooled draws of draws.csv
#            (chain by chain): draw floor((j + 1/2) N / L) + 1 for j = 0..L-1
#     in50, in80, in95  whether the truth lies in the central 50 %, 80 %, 95 %
#            interval of all N draws (quantiles of type 7, as summary.csv)
#   Writes into DIR:
#     ranks.csv     sim_id (the fit), variable (the parameter), simulated_value
#                   (the truth), rank, max_rank (L), the columns the R package
#                   SBC reads, then mean, sd, in50, in80, in95, draws (N),
#                   converged (TRUE/FALSE), counted (used in the histograms and
#                   the coverage)
#     coverage.csv  parameter, level (0.5, 0.8, 0.95), covered, fits,
#                   coverage and its exact (Clopper-Pearson) 95 % confidence
#                   interval lower, upper (NA without fits)
#     failures.csv  fit, status (not converged, failed, not run), exit_status,
#                   counted, reason
#     report        the counts, the coverage table and the failures, also on
#                   stdout
#     plots/ranks.png      rank histograms per parameter, B bins (the largest
#                   divisor of L + 1 with at least 3 fits per bin on average,
#                   and 2 at least where L + 1 is even),
#                   with the central 99 % band of each bin's count under
#                   uniform ranks, binomial(fits, 1/B)
#     plots/ecdf_diff.png  the ECDF of the scaled ranks (rank + 1) / (L + 1)
#                   minus the uniform's, with bayesplot's simultaneous 95 %
#                   band (ppc_pit_ecdf_grouped)
#   The plots need at least 2 counted fits; with fewer the report says so.
#
# Exit status 0 when the files are written, 1 on an error (message on stderr).

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "common.R"))
script_name <- "calibration.R"
without_jit()

usage <- paste0("Usage: Rscript analysis/calibration.R truths --parameters FILE --fits K --seed S --out FILE\n",
                "       Rscript analysis/calibration.R report --dir DIR [--draws L] [--seed S] ",
                "[--posterior NAME] [--include-unconverged]\n")
all_args <- commandArgs(trailingOnly = TRUE)
if (length(all_args) == 0) fail("no command given\n%s", usage)
command <- all_args[1]
LEVELS <- c(0.5, 0.8, 0.95)

# --- truths --------------------------------------------------------------------

# The start value of every parameter, from its <PARAMETER>START key.
start_values <- function(keys, path) {
  vapply(PARAMETERS, function(p) {
    v <- suppressWarnings(as.numeric(keys[[paste0(p, "START")]][1]))
    if (length(v) == 0 || !is.finite(v)) fail("%s has no number for %sSTART", path, p)
    v
  }, numeric(1))
}

draw_truths <- function(path, fits, seed) {
  if (!file.exists(path)) fail("no parameter file '%s'", path)
  priors <- read_priors(path)
  open <- improper_parameters(priors)
  if (length(open) > 0)
    fail(paste0("the truths are drawn from the priors, so every moving parameter needs a proper one; ",
                "%s %s a flat prior with no upper bound: set %s in %s (or hold %s with a width of 0)"),
         paste(open, collapse = ", "), if (length(open) == 1) "has" else "have",
         paste0("PRIOR_", open, collapse = ", "), path, if (length(open) == 1) "it" else "them")
  for (i in which(priors$moves & priors$family != "flat")) {
    m <- prior_mass(priors[i, ])
    if (!(m > 0)) fail("%s: PRIOR_%s %s has no mass inside %s", path, priors$parameter[i], priors$label[i],
                       box_text(priors$parameter[i]))
  }
  start <- start_values(read_parameter_keys(path), path)
  set.seed(seed)
  truths <- t(vapply(seq_len(fits), function(k) vapply(PARAMETERS, function(p) {
    prior <- priors[priors$parameter == p, ]
    if (prior$moves) prior_draws(prior, 1) else start[[p]]
  }, numeric(1)), numeric(length(PARAMETERS))))
  data.frame(fit = seq_len(fits), truths, SEED = 1000 * seed + seq_len(fits), check.names = FALSE)
}

write_truths <- function(truths, out) {
  lines <- c(paste(names(truths), collapse = "\t"),
             apply(truths, 1, function(r) paste(c(sprintf("%d", as.integer(r[["fit"]])),
                                                  sprintf("%.17g", r[PARAMETERS]),
                                                  sprintf("%.0f", r[["SEED"]])), collapse = "\t")))
  tmp <- paste0(out, ".tmp")
  writeLines(lines, tmp)
  if (!file.rename(tmp, out)) fail("cannot write '%s'", out)
}

# --- report --------------------------------------------------------------------

read_truths <- function(path) {
  if (!file.exists(path)) fail("no truths file '%s'", path)
  t <- read.delim(path, colClasses = "numeric")
  if (!identical(names(t), c("fit", PARAMETERS, "SEED"))) fail("'%s' has the columns %s", path,
                                                               paste(names(t), collapse = ", "))
  t
}

# What became of fit k: its status, exit status, the reason it does not
# count and its draws (NULL without them).
fit_outcome <- function(dir, k, posterior, draws_wanted) {
  fit_dir <- file.path(dir, sprintf("fit_%d", k))
  status_file <- file.path(fit_dir, "status")
  if (!file.exists(status_file))
    return(list(status = "not run", exit = NA_integer_, reason = "the fit has not ended", draws = NULL))
  exit <- suppressWarnings(as.integer(readLines(status_file, n = 1, warn = FALSE)))
  draws_file <- file.path(fit_dir, posterior, "draws.csv")
  verdict_file <- file.path(fit_dir, posterior, "verdict")
  verdict <- if (file.exists(verdict_file)) readLines(verdict_file, n = 1, warn = FALSE) else character()
  first_words <- function(text) if (length(text) == 0) "" else sub(";.*$", "", text)
  # The reason a fit failed: the last message of posterior.sh in what it
  # printed, or its last line.
  log <- file.path(fit_dir, "fit.log")
  lines <- if (file.exists(log)) grep("[^[:space:]]", readLines(log, warn = FALSE), value = TRUE) else character()
  said_by <- grep("^posterior[.]sh: ", lines, value = TRUE)
  last <- tail(if (length(said_by)) said_by else lines, 1)
  said <- if (length(last)) paste0(": ", trimws(last)) else ""
  if (is.na(exit) || !exit %in% c(0L, 3L))
    return(list(status = "failed", exit = exit, draws = NULL,
                reason = sprintf("exit status %s%s", if (is.na(exit)) "unknown" else exit, said)))
  if (!file.exists(draws_file))
    return(list(status = "failed", exit = exit, draws = NULL,
                reason = sprintf("exit status %d but no %s/draws.csv%s", exit, posterior, said)))
  draws <- read.csv(draws_file)
  missing <- setdiff(PARAMETERS, names(draws))
  if (length(missing) > 0) fail("'%s' has no column %s", draws_file, paste(missing, collapse = ", "))
  if (nrow(draws) < draws_wanted)
    return(list(status = "failed", exit = exit, draws = NULL,
                reason = sprintf("%d draws, fewer than the %d the ranks need", nrow(draws), draws_wanted)))
  list(status = if (exit == 0L) "converged" else "not converged", exit = exit, draws = draws,
       reason = if (exit == 0L) "" else first_words(verdict))
}

# The draws used for a rank: L of the N draws, evenly spread.
thin_index <- function(n, l) floor((seq_len(l) - 0.5) * n / l) + 1

# The rank of `truth` among the thinned draws: those below it, plus a share
# u of those equal to it (u uniform on [0, 1), drawn by the caller).
truth_rank <- function(thinned, truth, u) {
  below <- sum(thinned < truth)
  ties <- sum(thinned == truth)
  below + floor(u * (ties + 1))
}

# Whether the truth lies in the central interval of each level.
inside <- function(x, truth) {
  vapply(LEVELS, function(l) {
    q <- quantile(x, c((1 - l) / 2, 1 - (1 - l) / 2), names = FALSE)
    truth >= q[1] && truth <= q[2]
  }, logical(1))
}

coverage_table <- function(ranks, parameters) {
  counted <- ranks[ranks$counted, ]
  do.call(rbind, lapply(parameters, function(p) {
    r <- counted[counted$variable == p, ]
    do.call(rbind, lapply(seq_along(LEVELS), function(i) {
      covered <- sum(r[[sprintf("in%d", round(LEVELS[i] * 100))]])
      n <- nrow(r)
      ci <- if (n > 0) binom.test(covered, n)$conf.int else c(NA_real_, NA_real_)
      data.frame(parameter = p, level = LEVELS[i], covered = covered, fits = n,
                 coverage = if (n > 0) covered / n else NA_real_, lower = ci[1], upper = ci[2])
    }))
  }))
}

# The largest number of bins that divides the L + 1 ranks evenly and leaves
# at least 3 fits per bin on average (2 bins at least, where L + 1 is even).
rank_bins <- function(l, fits) {
  b <- Filter(function(b) (l + 1) %% b == 0, seq_len(l + 1))
  max(b[b <= max(2, fits / 3)])
}

rank_plots <- function(ranks, l, out) {
  counted <- ranks[ranks$counted, ]
  fits <- length(unique(counted$sim_id))
  if (fits < 2) return(sprintf("no plots: %d fit%s counted, the plots need at least 2", fits,
                               if (fits == 1) "" else "s"))
  suppressPackageStartupMessages({
    library(ggplot2)
    library(bayesplot)
  })
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  bins <- rank_bins(l, fits)
  width <- (l + 1) / bins
  counted$bin <- counted$rank %/% width
  counted$variable <- factor(counted$variable, levels = PARAMETERS[PARAMETERS %in% counted$variable])
  counts <- as.data.frame(table(bin = factor(counted$bin, levels = seq_len(bins) - 1),
                                variable = counted$variable), responseName = "fits")
  counts$bin <- as.integer(as.character(counts$bin))
  band <- qbinom(c(0.005, 0.995), fits, 1 / bins)
  hist <- ggplot(counts, aes(x = bin * width + width / 2, y = fits)) +
    annotate("rect", xmin = -0.5, xmax = l + 0.5, ymin = band[1], ymax = band[2], fill = "grey80") +
    geom_hline(yintercept = fits / bins, colour = "grey40") +
    geom_col(width = width * 0.9, fill = "steelblue", alpha = 0.8) +
    facet_wrap(~variable, ncol = 2) +
    labs(x = sprintf("rank of the truth among %d draws (%d bins)", l, bins), y = "fits",
         title = sprintf("Ranks of %d fits; grey: the central 99 %% of a bin's count for uniform ranks", fits)) +
    theme_bw(base_size = 10)
  ggsave(file.path(out, "ranks.png"), hist, width = 8, height = 5, dpi = 100, units = "in")
  pit <- (counted$rank + 1) / (l + 1)
  ecdf <- suppressMessages(ppc_pit_ecdf_grouped(pit = pit, group = counted$variable, K = l + 1,
                                                prob = 0.95, plot_diff = TRUE)) +
    labs(title = sprintf("ECDF of the scaled ranks minus the uniform's, %d fits; simultaneous 95 %% band", fits))
  ggsave(file.path(out, "ecdf_diff.png"), ecdf, width = 8, height = 5, dpi = 100, units = "in")
  sprintf("wrote %s and %s", file.path(out, "ranks.png"), file.path(out, "ecdf_diff.png"))
}

report <- function(args) {
  if (is.null(args$dir)) fail("--dir is required\n%s", usage)
  dir <- args$dir
  l <- if (is.null(args$draws)) 99L else parse_count(args$draws, "--draws")
  if (l < 1) fail("--draws must be at least 1")
  seed <- if (is.null(args$seed)) 1L else parse_count(args$seed, "--seed")
  posterior <- if (is.null(args$posterior)) "posterior" else args$posterior
  if (!posterior %in% c("posterior", "posterior-quick"))
    fail("--posterior is posterior or posterior-quick, not '%s'", posterior)
  include <- isTRUE(args[["include-unconverged"]])
  truths <- read_truths(file.path(dir, "truths.tsv"))
  priors <- read_priors(file.path(dir, "parameters"))
  moving <- priors$parameter[priors$moves]
  set.seed(seed)
  outcomes <- lapply(truths$fit, fit_outcome, dir = dir, posterior = posterior, draws_wanted = l)
  rows <- list()
  for (i in seq_along(outcomes)) {
    o <- outcomes[[i]]
    for (p in moving) {
      # One draw per fit and parameter, used or not: a fit's ranks do not
      # depend on which others failed.
      u <- runif(1)
      if (is.null(o$draws)) next
      x <- o$draws[[p]]
      truth <- truths[[p]][i]
      covered <- inside(x, truth)
      rows[[length(rows) + 1]] <- data.frame(
        sim_id = truths$fit[i], variable = p, simulated_value = truth,
        rank = truth_rank(x[thin_index(length(x), l)], truth, u), max_rank = l,
        mean = mean(x), sd = if (length(x) > 1) sd(x) else NA_real_,
        in50 = covered[1], in80 = covered[2], in95 = covered[3], draws = length(x),
        converged = o$status == "converged",
        counted = o$status == "converged" || (include && o$status == "not converged"),
        stringsAsFactors = FALSE)
    }
  }
  ranks <- if (length(rows)) do.call(rbind, rows) else
    data.frame(sim_id = integer(), variable = character(), simulated_value = numeric(), rank = integer(),
               max_rank = integer(), mean = numeric(), sd = numeric(), in50 = logical(), in80 = logical(),
               in95 = logical(), draws = integer(), converged = logical(), counted = logical())
  coverage <- coverage_table(ranks, moving)
  status <- vapply(outcomes, function(o) o$status, "")
  counted_status <- c("converged", if (include) "not converged")
  failures <- data.frame(fit = truths$fit, status = status,
                         exit_status = vapply(outcomes, function(o) o$exit, integer(1)),
                         counted = status %in% counted_status,
                         reason = vapply(outcomes, function(o) o$reason, ""), stringsAsFactors = FALSE)
  failures <- failures[status != "converged", ]

  write.csv(ranks, file.path(dir, "ranks.csv"), row.names = FALSE)
  write.csv(coverage, file.path(dir, "coverage.csv"), row.names = FALSE)
  write.csv(failures, file.path(dir, "failures.csv"), row.names = FALSE)
  plots <- rank_plots(ranks, l, file.path(dir, "plots"))

  n <- table(factor(status, levels = c("converged", "not converged", "failed", "not run")))
  used <- sum(status %in% counted_status)
  shown <- coverage
  shown$coverage <- sprintf("%.2f", shown$coverage)
  shown$interval <- ifelse(is.na(shown$lower), "NA", sprintf("[%.2f, %.2f]", shown$lower, shown$upper))
  shown$lower <- shown$upper <- NULL
  text <- c(sprintf("%d fits: %d converged, %d not converged (the time ran out), %d failed, %d not run",
                    nrow(truths), n[["converged"]], n[["not converged"]], n[["failed"]], n[["not run"]]),
            sprintf("ranks of %d draws counted over %d fit%s (%s); left out: %d", l, used,
                    if (used == 1) "" else "s",
                    if (include) "converged and not converged" else "converged only",
                    nrow(truths) - used),
            sprintf("priors: %s", paste(priors$parameter, priors$label, collapse = "; ")),
            "", "coverage of the central intervals (exact binomial 95 % confidence interval):",
            capture.output(print(shown, row.names = FALSE)), "",
            if (nrow(failures)) c("fits that did not converge or failed:",
                                  capture.output(print(failures, row.names = FALSE)))
            else "every fit converged", "", plots)
  writeLines(text, file.path(dir, "report"))
  cat(text, sep = "\n")
}

if (command == "truths") {
  args <- parse_args(all_args[-1], c(parameters = TRUE, fits = TRUE, seed = TRUE, out = TRUE), usage)
  for (o in c("parameters", "fits", "seed", "out")) if (is.null(args[[o]])) fail("--%s is required\n%s", o, usage)
  fits <- parse_count(args$fits, "--fits")
  if (fits < 1) fail("--fits must be at least 1")
  write_truths(draw_truths(args$parameters, fits, parse_count(args$seed, "--seed")), args$out)
} else if (command == "report") {
  report(parse_args(all_args[-1], c(dir = TRUE, draws = TRUE, seed = TRUE, posterior = TRUE,
                                    "include-unconverged" = FALSE), usage))
} else {
  fail("unknown command '%s'\n%s", command, usage)
}
