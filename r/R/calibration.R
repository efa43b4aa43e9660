# The statistics of a simulation-based calibration (scripts/calibrate.sh):
# the truths drawn from the priors, and afterwards the ranks of the truths
# among their posterior draws, the coverage of central intervals, how much
# narrower each posterior is than its prior, and the fits that failed.

# The central intervals whose coverage is counted.
CALIBRATION_LEVELS <- c(0.5, 0.8, 0.95)

#' The start value of every parameter, from its `<PARAMETER>START` key
#' @param keys the parameter file's keys ([read_parameter_keys()]).
#' @param path the file, for the message.
#' @keywords internal
#' @noRd
start_values <- function(keys, path) {
  vapply(PARAMETERS, function(p) {
    v <- suppressWarnings(as.numeric(keys[[paste0(p, "START")]][1]))
    if (length(v) == 0 || !is.finite(v))
      abort_text("msirfit_calibration_error", "%s has no number for %sSTART", path, p)
    v
  }, numeric(1))
}

#' Draw the truths of a calibration from the priors
#'
#' A parameter that moves needs a proper prior (a flat one on a box with no
#' upper end is refused, naming the keys to set); a held one keeps its start
#' value. R's generator is seeded with `seed` and the truths drawn fit by fit
#' (BETA, ALPHA, OVERDISP, UNDERREP of fit 1, then of fit 2, ...), so that
#' fit k's truth does not depend on the number of fits.
#' @param path the parameter file.
#' @param fits the number of fits.
#' @param seed the seed.
#' @return a data frame: fit, the four parameters and SEED, the seed of the
#'   data set simulated at that truth (1000 seed + k). Errors of class
#'   `msirfit_calibration_error`.
#' @keywords internal
#' @noRd
draw_truths <- function(path, fits, seed) {
  bad <- function(...) abort_text("msirfit_calibration_error", ...)
  if (!file.exists(path)) bad("no parameter file '%s'", path)
  priors <- read_priors(path)
  open <- improper_parameters(priors)
  if (length(open) > 0)
    bad(paste0("the truths are drawn from the priors, so every moving parameter needs a proper one; ",
               "%s %s a flat prior with no upper bound: set %s in %s (or hold %s with a width of 0)"),
        paste(open, collapse = ", "), if (length(open) == 1) "has" else "have",
        paste0("PRIOR_", open, collapse = ", "), path, if (length(open) == 1) "it" else "them")
  for (i in which(priors$moves & priors$family != "flat")) {
    if (!(prior_mass(priors[i, ]) > 0))
      bad("%s: PRIOR_%s %s has no mass inside %s", path, priors$parameter[i], priors$label[i],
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

#' Write the truths, tab-separated, 17 significant digits
#' @param truths as [draw_truths()] returns them.
#' @param out the file.
#' @keywords internal
#' @noRd
write_truths <- function(truths, out) {
  lines <- c(paste(names(truths), collapse = "\t"),
             apply(truths, 1, function(r) paste(c(sprintf("%d", as.integer(r[["fit"]])),
                                                  sprintf("%.17g", r[PARAMETERS]), sprintf("%.0f", r[["SEED"]])),
                                                collapse = "\t")))
  replace_file(dirname(out), basename(out), function(tmp) writeLines(lines, tmp))
}

#' Read the truths of a calibration
#' @param path truths.tsv.
#' @keywords internal
#' @noRd
read_truths <- function(path) {
  if (!file.exists(path)) abort_text("msirfit_calibration_error", "no truths file '%s'", path)
  t <- utils::read.delim(path, colClasses = "numeric")
  if (!identical(names(t), c("fit", PARAMETERS, "SEED")))
    abort_text("msirfit_calibration_error", "'%s' has the columns %s", path, paste(names(t), collapse = ", "))
  t
}

#' What became of fit k
#'
#' @param dir the calibration's directory.
#' @param k the fit.
#' @param posterior the fit's result directory (posterior or posterior-quick).
#' @param draws_wanted the draws a rank needs.
#' @return a list of `status` (converged, not converged, failed, not run),
#'   `exit` (its exit status), `reason` (why it does not count) and `draws`
#'   (NULL without them).
#' @keywords internal
#' @noRd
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
  last <- utils::tail(if (length(said_by)) said_by else lines, 1)
  said <- if (length(last)) paste0(": ", trimws(last)) else ""
  if (is.na(exit) || !exit %in% c(0L, 3L))
    return(list(status = "failed", exit = exit, draws = NULL,
                reason = sprintf("exit status %s%s", if (is.na(exit)) "unknown" else exit, said)))
  if (!file.exists(draws_file))
    return(list(status = "failed", exit = exit, draws = NULL,
                reason = sprintf("exit status %d but no %s/draws.csv%s", exit, posterior, said)))
  draws <- utils::read.csv(draws_file)
  missing <- setdiff(PARAMETERS, names(draws))
  if (length(missing) > 0)
    abort_text("msirfit_calibration_error", "'%s' has no column %s", draws_file, paste(missing, collapse = ", "))
  if (nrow(draws) < draws_wanted)
    return(list(status = "failed", exit = exit, draws = NULL,
                reason = sprintf("%d draws, fewer than the %d the ranks need", nrow(draws), draws_wanted)))
  list(status = if (exit == 0L) "converged" else "not converged", exit = exit, draws = draws,
       reason = if (exit == 0L) "" else first_words(verdict))
}

#' The draws used for a rank: L of the N draws, evenly spread
#' @param n,l N and L.
#' @keywords internal
#' @noRd
thin_index <- function(n, l) floor((seq_len(l) - 0.5) * n / l) + 1

#' The rank of the truth among the thinned draws
#'
#' Those below it, plus a share u of those equal to it.
#' @param thinned the thinned draws.
#' @param truth the truth.
#' @param u uniform on [0, 1), drawn by the caller.
#' @keywords internal
#' @noRd
truth_rank <- function(thinned, truth, u) {
  below <- sum(thinned < truth)
  ties <- sum(thinned == truth)
  below + floor(u * (ties + 1))
}

#' Whether the truth lies in the central interval of each level
#' @param x the draws.
#' @param truth the truth.
#' @keywords internal
#' @noRd
covered_by <- function(x, truth) {
  vapply(CALIBRATION_LEVELS, function(l) {
    q <- stats::quantile(x, c((1 - l) / 2, 1 - (1 - l) / 2), names = FALSE)
    truth >= q[1] && truth <= q[2]
  }, logical(1))
}

#' The parameters' values on the scale the sampler moves on: log, and logit
#' for UNDERREP.
#' @param x values of parameter `p`.
#' @param p the parameter.
#' @keywords internal
#' @noRd
unconstrained_of <- function(x, p) if (p == "UNDERREP") stats::qlogis(x) else log(x)

#' The sd of a prior on the log / logit scale
#'
#' The prior truncated to its box ([prior_draws()] draws the same), the
#' moments of the log (UNDERREP: the logit) of its values integrated over
#' its quantiles; NA for a flat prior with no upper end.
#' @param prior one row of [read_priors()].
#' @keywords internal
#' @noRd
prior_sd_unconstrained <- function(prior) {
  if (prior$family == "flat" && !is.finite(PARAMETER_UPPER[[prior$parameter]])) return(NA_real_)
  at <- truncated_quantile(prior)
  g <- function(u) unconstrained_of(at(u), prior$parameter)
  m1 <- stats::integrate(g, 0, 1)$value
  m2 <- stats::integrate(function(u) (g(u) - m1)^2, 0, 1)$value
  sqrt(m2)
}

#' One row per fit and moving parameter of the calibration
#'
#' @param truths as [read_truths()] gives them.
#' @param outcomes the fits' outcomes ([fit_outcome()]).
#' @param moving the parameters that move.
#' @param prior_sd their prior sds on the log / logit scale.
#' @param l the thinned draws.
#' @param include whether the fits whose time ran out are counted.
#' @return the ranks table; R's generator gives one uniform per fit and
#'   parameter, used or not, so that a fit's ranks do not depend on which
#'   others failed.
#' @keywords internal
#' @noRd
rank_table <- function(truths, outcomes, moving, prior_sd, l, include) {
  rows <- list()
  for (i in seq_along(outcomes)) {
    o <- outcomes[[i]]
    for (p in moving) {
      u <- stats::runif(1)
      if (is.null(o$draws)) next
      x <- o$draws[[p]]
      truth <- truths[[p]][i]
      covered <- covered_by(x, truth)
      rows[[length(rows) + 1]] <- data.frame(
        sim_id = truths$fit[i], variable = p, simulated_value = truth,
        rank = truth_rank(x[thin_index(length(x), l)], truth, u), max_rank = l,
        mean = mean(x), sd = if (length(x) > 1) stats::sd(x) else NA_real_,
        in50 = covered[1], in80 = covered[2], in95 = covered[3], draws = length(x),
        converged = o$status == "converged",
        counted = o$status == "converged" || (include && o$status == "not converged"),
        sd_ratio = if (length(x) > 1) stats::sd(unconstrained_of(x, p)) / prior_sd[[p]] else NA_real_,
        stringsAsFactors = FALSE)
    }
  }
  if (length(rows)) do.call(rbind, rows) else
    data.frame(sim_id = integer(), variable = character(), simulated_value = numeric(), rank = integer(),
               max_rank = integer(), mean = numeric(), sd = numeric(), in50 = logical(), in80 = logical(),
               in95 = logical(), draws = integer(), converged = logical(), counted = logical(),
               sd_ratio = numeric())
}

#' The coverage of the central intervals over the counted fits
#'
#' With its exact (Clopper-Pearson) 95 % confidence interval.
#' @param ranks as [rank_table()] gives it.
#' @param parameters the parameters.
#' @keywords internal
#' @noRd
coverage_table <- function(ranks, parameters) {
  counted <- ranks[ranks$counted, ]
  do.call(rbind, lapply(parameters, function(p) {
    r <- counted[counted$variable == p, ]
    do.call(rbind, lapply(seq_along(CALIBRATION_LEVELS), function(i) {
      covered <- sum(r[[sprintf("in%d", round(CALIBRATION_LEVELS[i] * 100))]])
      n <- nrow(r)
      ci <- if (n > 0) stats::binom.test(covered, n)$conf.int else c(NA_real_, NA_real_)
      data.frame(parameter = p, level = CALIBRATION_LEVELS[i], covered = covered, fits = n,
                 coverage = if (n > 0) covered / n else NA_real_, lower = ci[1], upper = ci[2])
    }))
  }))
}

#' The posterior sd / prior sd ratios over the counted fits, per parameter
#'
#' Near 1 the data taught a parameter little and its ranks test little
#' beyond the prior; near 0 the data pinned it down.
#' @inheritParams coverage_table
#' @param prior_sd the prior sds on the log / logit scale.
#' @keywords internal
#' @noRd
sd_ratio_table <- function(ranks, parameters, prior_sd) {
  counted <- ranks[ranks$counted & !is.na(ranks$sd_ratio), ]
  do.call(rbind, lapply(parameters, function(p) {
    r <- counted$sd_ratio[counted$variable == p]
    data.frame(parameter = p, scale = if (p == "UNDERREP") "logit" else "log",
               prior_sd = sprintf("%.3g", prior_sd[[p]]), fits = length(r),
               median = if (length(r)) sprintf("%.3f", stats::median(r)) else "NA",
               min = if (length(r)) sprintf("%.3f", min(r)) else "NA",
               max = if (length(r)) sprintf("%.3f", max(r)) else "NA", stringsAsFactors = FALSE)
  }))
}

#' The number of bins of the rank histograms
#'
#' The largest number that divides the L + 1 ranks evenly and leaves at
#' least 3 fits per bin on average (2 bins at least, where L + 1 is even).
#' @param l L.
#' @param fits the counted fits.
#' @keywords internal
#' @noRd
rank_bins <- function(l, fits) {
  b <- Filter(function(b) (l + 1) %% b == 0, seq_len(l + 1))
  max(b[b <= max(2, fits / 3)])
}

#' The rank histograms and the ECDF difference plot
#' @inheritParams coverage_table
#' @param l L.
#' @param out the plots' directory.
#' @return what the report says of them.
#' @keywords internal
#' @noRd
rank_plots <- function(ranks, l, out) {
  counted <- ranks[ranks$counted, ]
  fits <- length(unique(counted$sim_id))
  if (fits < 2) return(sprintf("no plots: %d fit%s counted, the plots need at least 2", fits,
                               if (fits == 1) "" else "s"))
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  bins <- rank_bins(l, fits)
  width <- (l + 1) / bins
  counted$bin <- counted$rank %/% width
  counted$variable <- factor(counted$variable, levels = PARAMETERS[PARAMETERS %in% counted$variable])
  counts <- as.data.frame(table(bin = factor(counted$bin, levels = seq_len(bins) - 1),
                                variable = counted$variable), responseName = "fits")
  counts$bin <- as.integer(as.character(counts$bin))
  band <- stats::qbinom(c(0.005, 0.995), fits, 1 / bins)
  bin <- NULL  # a column of `counts`, for aes()
  hist <- ggplot2::ggplot(counts, ggplot2::aes(x = bin * width + width / 2, y = fits)) +
    ggplot2::annotate("rect", xmin = -0.5, xmax = l + 0.5, ymin = band[1], ymax = band[2], fill = "grey80") +
    ggplot2::geom_hline(yintercept = fits / bins, colour = "grey40") +
    ggplot2::geom_col(width = width * 0.9, fill = "steelblue", alpha = 0.8) +
    ggplot2::facet_wrap(~variable, ncol = 2) +
    ggplot2::labs(x = sprintf("rank of the truth among %d draws (%d bins)", l, bins), y = "fits",
                  title = sprintf("Ranks of %d fits; grey: the central 99 %% of a bin's count for uniform ranks",
                                  fits)) +
    ggplot2::theme_bw(base_size = 10)
  ggplot2::ggsave(file.path(out, "ranks.png"), hist, width = 8, height = 5, dpi = 100, units = "in")
  pit <- (counted$rank + 1) / (l + 1)
  ecdf <- suppressMessages(bayesplot::ppc_pit_ecdf_grouped(pit = pit, group = counted$variable, K = l + 1,
                                                           prob = 0.95, plot_diff = TRUE)) +
    ggplot2::labs(title = sprintf("ECDF of the scaled ranks minus the uniform's, %d fits; simultaneous 95 %% band",
                                  fits))
  ggplot2::ggsave(file.path(out, "ecdf_diff.png"), ecdf, width = 8, height = 5, dpi = 100, units = "in")
  sprintf("wrote %s and %s", file.path(out, "ranks.png"), file.path(out, "ecdf_diff.png"))
}

#' Write the report of a calibration
#'
#' Reads `dir/truths.tsv`, `dir/parameters` and each fit's `status` and
#' `NAME/draws.csv`; writes ranks.csv, coverage.csv, failures.csv, report
#' (also printed) and plots/ into `dir`. A fit counts as converged (status
#' 0 and at least `draws` draws), not converged (status 3 and such draws),
#' failed or not run; only the converged ones are ranked and counted unless
#' `include`.
#' @param dir the calibration's directory.
#' @param draws L, the draws a truth is ranked among.
#' @param seed the seed of the ties' uniforms.
#' @param posterior posterior or posterior-quick.
#' @param include whether the fits whose time ran out are counted too.
#' @return the report's lines, invisibly.
#' @keywords internal
#' @noRd
calibration_report <- function(dir, draws = 99L, seed = 1L, posterior = "posterior", include = FALSE) {
  l <- draws
  if (l < 1) abort_text("msirfit_usage_error", "--draws must be at least 1")
  if (!posterior %in% c("posterior", "posterior-quick"))
    abort_text("msirfit_usage_error", "--posterior is posterior or posterior-quick, not '%s'", posterior)
  truths <- read_truths(file.path(dir, "truths.tsv"))
  priors <- read_priors(file.path(dir, "parameters"))
  moving <- priors$parameter[priors$moves]
  prior_sd <- vapply(moving, function(p) prior_sd_unconstrained(priors[priors$parameter == p, ]), numeric(1))
  set.seed(seed)
  outcomes <- lapply(truths$fit, fit_outcome, dir = dir, posterior = posterior, draws_wanted = l)
  ranks <- rank_table(truths, outcomes, moving, prior_sd, l, include)
  coverage <- coverage_table(ranks, moving)
  status <- vapply(outcomes, function(o) o$status, "")
  counted_status <- c("converged", if (include) "not converged")
  failures <- data.frame(fit = truths$fit, status = status,
                         exit_status = vapply(outcomes, function(o) o$exit, integer(1)),
                         counted = status %in% counted_status,
                         reason = vapply(outcomes, function(o) o$reason, ""), stringsAsFactors = FALSE)
  failures <- failures[status != "converged", ]

  utils::write.csv(ranks, file.path(dir, "ranks.csv"), row.names = FALSE)
  utils::write.csv(coverage, file.path(dir, "coverage.csv"), row.names = FALSE)
  utils::write.csv(failures, file.path(dir, "failures.csv"), row.names = FALSE)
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
            utils::capture.output(print(shown, row.names = FALSE)), "",
            paste0("posterior sd / prior sd on the sampler's scale, over the counted fits (near 1: the data ",
                   "taught the parameter little, and its ranks test little beyond the prior):"),
            utils::capture.output(print(sd_ratio_table(ranks, moving, prior_sd), row.names = FALSE)), "",
            if (nrow(failures)) c("fits that did not converge or failed:",
                                  utils::capture.output(print(failures, row.names = FALSE)))
            else "every fit converged", "", plots)
  writeLines(text, file.path(dir, "report"))
  cat(text, sep = "\n")
  invisible(text)
}
