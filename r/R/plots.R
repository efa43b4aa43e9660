# The plots of chains: how they move, what they settle on and how well the
# model they accept matches the data (Rscript analysis/plots.R).

PLOTS_USAGE <- paste0("Usage: Rscript analysis/plots.R [--burnin N] [--width PX] [--height PX] ",
                      "[--truth FILE] --outdir DIR CHAIN [CHAIN ...]\n")

utils::globalVariables(c("value", "density", "year", "lower", "upper", "predicted_lower", "predicted_upper",
                         "observed", "median"))

#' Plot chains from the command line
#'
#' The entry of `Rscript analysis/plots.R`: see the header of that file for
#' its options and the images and fit.csv it writes.
#'
#' @param args the command-line arguments.
#' @return The exit status: 0, or 1 on an error.
#' @keywords internal
#' @noRd
cli_plots <- function(args) {
  jit <- without_jit()
  on.exit(compiler::enableJIT(jit), add = TRUE)
  run_cli("plots.R", plots_main, args)
}

#' The true values of a simulated data set
#'
#' @param path a KEY<TAB>VALUE file; keys other than the four parameters
#'   (SEED) are ignored.
#' @return The values named by parameter. Errors have class
#'   `msirfit_truth_error`.
#' @keywords internal
#' @noRd
read_truth <- function(path) {
  bad <- function(...) abort_text("msirfit_truth_error", ...)
  if (!file.exists(path) || dir.exists(path)) bad("truth file '%s' does not exist", path)
  fields <- strsplit(readLines(path, warn = FALSE), "\t", fixed = TRUE)
  truth <- numeric()
  for (f in fields) {
    if (length(f) < 2 || !f[1] %in% PARAMETERS) next
    value <- suppressWarnings(as.numeric(f[2]))
    if (!is.finite(value)) bad("truth file '%s': %s '%s' is not a number", path, f[1], f[2])
    truth[[f[1]]] <- value
  }
  if (length(truth) == 0) bad("truth file '%s' has no line for %s", path, paste(PARAMETERS, collapse = ", "))
  truth
}

#' The calendar of a chain
#'
#' @param input the chain's `input_files`.
#' @return What [calendar_of()] returns for its parameter file; the
#'   program's defaults without one.
#' @keywords internal
#' @noRd
read_calendar <- function(input) {
  path <- file.path(input, "parameters")
  if (!file.exists(path)) return(CALENDAR_DEFAULTS)
  calendar_of(read_parameters(path))
}

#' Observed cases of the fitted years
#'
#' @param input a chain's `input_files`.
#' @param years the fitted years.
#' @return The bands of every var_inc_YEAR file there is: `first_age`,
#'   `last_age`, `observed`, `reference`, `year`; `NULL` without any.
#' @keywords internal
#' @noRd
read_cases <- function(input, years) {
  files <- file.path(input, paste0("var_inc_", years))
  files <- files[file.exists(files)]
  if (length(files) == 0) return(NULL)
  do.call(rbind, lapply(files, function(f) {
    d <- utils::read.table(f, sep = "\t", col.names = c("first_age", "last_age", "observed", "reference"),
                           colClasses = "numeric")
    d$year <- as.integer(sub("^var_inc_", "", basename(f)))
    d
  }))
}

plots_main <- function(args) {
  usage <- PLOTS_USAGE
  usage_error <- function(...) abort_text("msirfit_usage_error", ...)
  args <- parse_args(args, c(burnin = TRUE, outdir = TRUE, width = TRUE, height = TRUE, truth = TRUE), usage)
  if (is.null(args$outdir)) usage_error("--outdir is required\n%s", usage)
  if (length(args$positional) == 0) usage_error("no chain directory given\n%s", usage)
  burnin <- if (is.null(args$burnin)) 0L else parse_count(args$burnin, "--burnin")
  width <- if (is.null(args$width)) 800L else parse_count(args$width, "--width")
  height <- if (is.null(args$height)) 500L else parse_count(args$height, "--height")
  if (width < 100 || height < 100) usage_error("--width and --height must be at least 100 pixels")
  truth <- if (is.null(args$truth)) NULL else read_truth(args$truth)

  chain_dirs <- chain_directories(args$positional)
  labels <- basename(chain_dirs)
  if (anyDuplicated(labels)) labels <- chain_dirs
  outdir <- args$outdir
  dir.create(outdir, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(outdir)) abort_text("msirfit_write_error", "cannot create '%s'", outdir)
  save_png <- function(plot, name, h = height) {
    path <- file.path(outdir, name)
    ggplot2::ggsave(path, plot, width = width / 100, height = h / 100, dpi = 100, units = "in")
    cat(sprintf("wrote %s\n", path))
  }

  trace_files <- file.path(chain_dirs, "output_files", "mcmcprogress")
  traces <- lapply(trace_files, read_trace)
  used <- post_burnin(traces, trace_files, burnin)
  post <- draws_array(used, labels)
  held <- held_parameters(post)
  # What makes the intervals untrustworthy goes into every title, and on stderr.
  priors <- chain_priors(chain_dirs)
  priors$moves[is.na(priors$moves)] <- !held[is.na(priors$moves)]
  improper <- improper_parameters(priors)
  warnings <- list(convergence_warnings(parameter_table(post), held),
                   rule_warnings(sampling_rules(trace_files), labels),
                   list(long = improper_warnings(priors),
                        short = if (length(improper) > 0)
                          sprintf("flat prior with no upper bound, the posterior may be improper: set %s",
                                  paste0("PRIOR_", improper, collapse = ", "))))
  for (w in warnings) for (text in w$long) warn_text("%s", text)
  caveat <- unlist(lapply(warnings, function(w) w$short))
  caveat <- if (length(caveat) == 0) NULL else paste(caveat, collapse = "\n")

  save_png(trace_plot(traces, used, labels, burnin, caveat, truth), "trace.png")
  # A parameter that never moved has no density to draw; say so and draw the rest.
  moving <- PARAMETERS[!held]
  if (length(moving) < length(PARAMETERS))
    warn_text("no density for %s: constant after burn-in", paste(setdiff(PARAMETERS, moving), collapse = ", "))
  if (length(moving) > 0) {
    save_png(density_plot(post, moving, priors, caveat, truth), "density.png")
  } else {
    warn_text("no parameter moved after burn-in: density.png not written")
  }
  fit <- fit_table(chain_dirs, used)
  if (!is.null(fit)) {
    utils::write.csv(fit, file.path(outdir, "fit.csv"), row.names = FALSE)
    cat(sprintf("wrote %s\n", file.path(outdir, "fit.csv")))
    save_png(fit_plot(fit, burnin, caveat), "fit.png", h = round(height * 1.5))
  }
  0L
}

caveat_theme <- function() ggplot2::theme(plot.title = ggplot2::element_text(colour = "firebrick", size = 10))

# The true values where the plots facet: bayesplot facets its trace plot by
# `parameter`, its densities by `Parameter`.
truth_frame <- function(truth, keep = PARAMETERS) {
  keep <- intersect(names(truth), keep)
  data.frame(parameter = factor(keep, levels = PARAMETERS), Parameter = factor(keep, levels = PARAMETERS),
             value = unname(truth[keep]))
}

#' The trace plot
#'
#' Shows the burn-in too, shaded, over the common length.
#'
#' @param traces,used the traces whole and after burn-in.
#' @param labels the chains' names.
#' @param burnin iterations dropped.
#' @param caveat the title, or `NULL`.
#' @param truth the true values, or `NULL`.
#' @return A ggplot.
#' @keywords internal
#' @noRd
trace_plot <- function(traces, used, labels, burnin, caveat, truth) {
  full <- lapply(traces, function(t) t[seq_len(burnin + nrow(used[[1]])), , drop = FALSE])
  bayesplot::color_scheme_set("viridis")
  plot <- suppressMessages(bayesplot::mcmc_trace(draws_array(full, labels), n_warmup = burnin,
                                                 facet_args = list(ncol = 2, scales = "free_y")) +
    # bayesplot counts draws from 1; the trace numbers its iterations from 0.
    ggplot2::scale_x_continuous(breaks = function(l) pretty(l - 1) + 1, labels = function(b) b - 1) +
    ggplot2::labs(x = "iteration", title = caveat) + caveat_theme())
  if (!is.null(truth))
    plot <- plot + ggplot2::geom_hline(ggplot2::aes(yintercept = value), truth_frame(truth),
                                       colour = "firebrick", linetype = "dashed")
  plot
}

#' The density plot, with each prior's density
#'
#' @param post the draws after burn-in, iterations x chains x parameters.
#' @param moving the parameters that move.
#' @param priors what [read_priors()] returns.
#' @inheritParams trace_plot
#' @return A ggplot.
#' @keywords internal
#' @noRd
density_plot <- function(post, moving, priors, caveat, truth) {
  # bayesplot overlays chains only when there are several.
  dens <- if (dim(post)[2] > 1) bayesplot::mcmc_dens_overlay else bayesplot::mcmc_dens
  plot <- dens(post[, , moving, drop = FALSE], facet_args = list(ncol = 2, scales = "free")) +
    ggplot2::labs(title = caveat, subtitle = paste(strwrap(paste0(
      "prior (dotted; truncated to the box): ", paste(priors$parameter, priors$label, sep = " ", collapse = "; ")),
      width = 95), collapse = "\n")) +
    caveat_theme() + ggplot2::theme(plot.subtitle = ggplot2::element_text(size = 9))
  # Each prior's density over the range the posterior's is drawn on; a flat
  # prior on [0, inf) has none.
  prior_curves <- do.call(rbind, lapply(moving, function(p) {
    x <- range(post[, , p])
    x <- seq(x[1] - 0.05 * diff(x), x[2] + 0.05 * diff(x), length.out = 201)
    d <- prior_density(priors[priors$parameter == p, ], x)
    if (all(is.na(d))) return(NULL)
    data.frame(parameter = factor(p, levels = PARAMETERS), Parameter = factor(p, levels = PARAMETERS),
               value = x, density = d)
  }))
  if (!is.null(prior_curves))
    plot <- plot + ggplot2::geom_line(ggplot2::aes(x = value, y = density), prior_curves, colour = "grey20",
                                      linetype = "dotted", linewidth = 0.8, inherit.aes = FALSE)
  if (!is.null(truth))
    plot <- plot + ggplot2::geom_vline(ggplot2::aes(xintercept = value), truth_frame(truth, moving),
                                       colour = "firebrick", linetype = "dashed")
  plot
}

#' The numbers of the fit plot
#'
#' For every band of the fitted years: the observed cases, the median and
#' 95 % band of the expected reported cases over the iterations after
#' burn-in of all chains (each contributing its current state), and the 95 %
#' band of the predicted reported cases (one negative binomial draw per
#' iteration, R's generator seeded with 1). Only the files of the states the
#' chains accepted are read; states whose CumInfByAge file is missing or cut
#' short are left out (with a warning).
#'
#' @param chain_dirs the chains' start directories.
#' @param used their traces after burn-in.
#' @return The data frame of fit.csv; `NULL` (with a warning that says why)
#'   when there is nothing to fit.
#' @keywords internal
#' @noRd
fit_table <- function(chain_dirs, used) {
  input <- file.path(chain_dirs[1], "input_files")
  calendar <- read_calendar(input)
  first_year <- calendar$FIRST_YEAR
  nyears <- calendar$LAST_YEAR - first_year + 1
  cases <- read_cases(input, seq(calendar$FIT_FIRST_YEAR, calendar$FIT_LAST_YEAR))
  population <- NULL
  for (d in chain_dirs) {
    population <- read_record(file.path(d, "output_files", "populationByAge_0"), nyears)
    if (!is.null(population)) break
  }
  if (is.null(cases)) {
    warn_text("no input_files/var_inc_YEAR of the fitted years %d..%d in '%s': fit.png not written",
              calendar$FIT_FIRST_YEAR, calendar$FIT_LAST_YEAR, chain_dirs[1])
    return(NULL)
  }
  if (is.null(population)) {
    warn_text(paste0("no complete output_files/populationByAge_0 (90 lines of %d values, the years %d..%d) ",
                     "in any chain: fit.png not written"), nyears, first_year, calendar$LAST_YEAR)
    return(NULL)
  }
  cases <- cases[order(cases$year, cases$first_age), ]
  column <- cases$year - first_year + 1
  if (any(column < 1 | column > nyears))
    abort_text("msirfit_calendar_error", "the fitted years %d..%d are not within the calendar %d..%d of %s",
               calendar$FIT_FIRST_YEAR, calendar$FIT_LAST_YEAR, first_year, calendar$LAST_YEAR,
               file.path(input, "parameters"))
  band_population <- band_sums(population, cases$first_age, cases$last_age, column)

  # Expected reported cases (one value per row of `cases`) of every state that
  # is current after burn-in, weighted by the iterations it stays current.
  draws <- list()
  missing <- 0
  for (k in seq_along(chain_dirs)) {
    t <- used[[k]]
    for (id in unique(t$idcurrent)) {
      record <- read_record(file.path(chain_dirs[k], "output_files", paste0("CumInfByAge_", id)), nyears)
      if (is.null(record)) {
        missing <- missing + 1
        next
      }
      state <- match(id, t$idcurrent)
      infected <- band_sums(record, cases$first_age, cases$last_age, column)
      draws[[length(draws) + 1]] <- list(expected = expected_cases(t$UNDERREP[state], cases$reference,
                                                                   infected, band_population),
                                         size = t$OVERDISP[state], weight = sum(t$idcurrent == id))
    }
  }
  if (missing > 0) warn_text("%d state(s) left out of the fit: their CumInfByAge file is missing or incomplete",
                             missing)
  if (length(draws) == 0) {
    warn_text(paste0("no CumInfByAge file of any state after burn-in (a chain run with RUN_FILES ",
                     "none keeps none): fit.png not written"))
    return(NULL)
  }
  expected <- do.call(cbind, lapply(draws, function(d) d$expected))
  weight <- vapply(draws, function(d) d$weight, numeric(1))
  each <- rep(seq_along(weight), weight)
  replicated <- expected[, each, drop = FALSE]
  q <- apply(replicated, 1, stats::quantile, probs = c(0.025, 0.5, 0.975), names = FALSE)
  size <- vapply(draws, function(d) d$size, numeric(1))[each]
  set.seed(1)
  predicted <- matrix(predicted_cases(replicated, rep(size, each = nrow(replicated))), nrow = nrow(replicated))
  qp <- apply(predicted, 1, stats::quantile, probs = c(0.025, 0.5, 0.975), names = FALSE)
  data.frame(year = cases$year, band = band_labels(cases$first_age, cases$last_age),
             first_age = cases$first_age, last_age = cases$last_age, observed = cases$observed,
             median = q[2, ], lower = q[1, ], upper = q[3, ], draws = ncol(replicated),
             predicted_median = qp[2, ], predicted_lower = qp[1, ], predicted_upper = qp[3, ])
}

#' The fit plot
#'
#' @param fit what [fit_table()] returns.
#' @param burnin iterations dropped.
#' @param caveat the subtitle, or `NULL`.
#' @return A ggplot.
#' @keywords internal
#' @noRd
fit_plot <- function(fit, burnin, caveat) {
  levels <- unique(fit$band[order(fit$first_age, fit$last_age)])
  fit$band <- factor(fit$band, levels = levels)
  ggplot2::ggplot(fit, ggplot2::aes(x = year)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = predicted_lower, ymax = predicted_upper,
                                      fill = "predicted reported cases, 95 %"), alpha = 0.3) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = lower, ymax = upper, fill = "expected reported cases, 95 %"),
                         alpha = 0.5) +
    ggplot2::geom_line(ggplot2::aes(y = median, colour = "expected, median")) +
    ggplot2::geom_point(ggplot2::aes(y = observed, shape = "observed"), size = 1.2) +
    ggplot2::facet_wrap(~band, scales = "free_y") +
    # Every decade; a span of fitted years within one decade gets its own breaks.
    ggplot2::scale_x_continuous(breaks = function(l) {
      first <- ceiling(l[1] / 10) * 10
      if (first > l[2]) pretty(l) else seq(first, l[2], by = 10)
    }) +
    ggplot2::scale_fill_manual(NULL, values = c("expected reported cases, 95 %" = "steelblue",
                                                "predicted reported cases, 95 %" = "grey60")) +
    ggplot2::scale_colour_manual(NULL, values = "steelblue4") +
    ggplot2::scale_shape_manual(NULL, values = 16) +
    ggplot2::labs(x = "year", y = "reported cases",
                  title = sprintf("Observed, expected and predicted reported cases (%d draws after a burn-in of %d)",
                                  fit$draws[1], burnin), subtitle = caveat) +
    ggplot2::theme_bw(base_size = 10) +
    ggplot2::theme(legend.position = "bottom", plot.subtitle = ggplot2::element_text(colour = "firebrick"))
}
