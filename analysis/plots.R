#!/usr/bin/env Rscript
# Plots one or more chains of msirfit: how they move, what they settle on and
# how well the model they accept matches the data.
#
# Usage: Rscript analysis/plots.R [--burnin N] [--width PX] [--height PX] [--truth FILE]
#                                 --outdir DIR CHAIN [CHAIN ...]
#
# CHAIN is a chain's start directory (the -e of msirfit: it holds input_files/
# and output_files/), or a directory whose chains/chain_* are such (the layout
# scripts/run-chains.sh makes). Writes into DIR (created if need be):
#   trace.png    every parameter's value against the iteration, one line per
#                chain (chain k is the k-th directory); the burn-in is shaded
#   density.png  every parameter's density after burn-in, one curve per chain,
#                with its prior's density (dotted) over the same range: the
#                prior of the first chain's input_files/parameters
#                (PRIOR_<PARAMETER>; flat without the key) truncated to the
#                parameter's box and normalised there (a flat prior on [0, inf)
#                has no density to draw); the subtitle names every prior
#   fit.png      for every age band, the observed cases per year (points,
#                input_files/var_inc_YEAR of the fitted years), the model's expected reported
#                cases (median and 95 % band over the iterations after burn-in
#                of all chains, each iteration contributing its current state)
#                and, wider, the 95 % band of the cases it predicts would be
#                reported: one negative binomial draw (size OVERDISP, mean the
#                expected cases) per iteration, so that about 95 % of the
#                observed points fall inside it when the model fits
#   fit.csv      the numbers of fit.png: year, band, first_age, last_age,
#                observed, median, lower (2.5 %), upper (97.5 %), draws, then
#                predicted_median, predicted_lower, predicted_upper
# With --truth FILE (KEY<TAB>VALUE lines, like examples/france/true_values;
# keys other than the four parameters are ignored) the true values are drawn
# on trace.png and density.png. The titles say when the chains have not
# converged (an R-hat of 1.01 or more, an ESS below 400, after burn-in),
# when a chain used the default rule (L^0.434), as summarise.R does, and
# when a moving parameter's flat prior has no upper bound (the posterior may
# be improper; the title names the PRIOR_ key to set).
# The predictive draws use R's generator seeded with 1, so fit.csv is the
# same on every run.
# The calendar (the years of the records' columns and the fitted years) comes
# from the first chain's input_files/parameters: FIRST_YEAR, LAST_YEAR,
# FIT_FIRST_YEAR and FIT_LAST_YEAR, each 1850, 2015, 1991, 2015 when not set.
# Expected reported cases of a band in a year, for the run of one state:
#   UNDERREP * reference population * (new infections of the band's ages that
#   year, CumInfByAge_<id>) / (the band's population that year, populationByAge_0)
# Only the files of the states the chains accepted are read, so chains run with
# RUN_FILES accepted are plotted in full. States whose CumInfByAge file is
# missing or cut short are left out of the fit (with a warning); without any,
# fit.png is not written and the script says why. Images are 800 x 500 pixels unless --width/--height say
# otherwise (fit.png is 1.5 times as tall).

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "common.R"))
script_name <- "plots.R"
without_jit()

usage <- paste0("Usage: Rscript analysis/plots.R [--burnin N] [--width PX] [--height PX] ",
                "[--truth FILE] --outdir DIR CHAIN [CHAIN ...]\n")
args <- parse_args(commandArgs(trailingOnly = TRUE),
                   c(burnin = TRUE, outdir = TRUE, width = TRUE, height = TRUE, truth = TRUE), usage)
if (is.null(args$outdir)) fail("--outdir is required\n%s", usage)
if (length(args$positional) == 0) fail("no chain directory given\n%s", usage)
burnin <- if (is.null(args$burnin)) 0L else parse_count(args$burnin, "--burnin")
width <- if (is.null(args$width)) 800L else parse_count(args$width, "--width")
height <- if (is.null(args$height)) 500L else parse_count(args$height, "--height")
if (width < 100 || height < 100) fail("--width and --height must be at least 100 pixels")

NAGES <- 90

# The calendar of a chain, from the keys of its input_files/parameters that
# set it, each at the program's default when the file does not: the run's
# records hold one column per year FIRST_YEAR..LAST_YEAR, and the program
# reads the case files of FIT_FIRST_YEAR..FIT_LAST_YEAR only. As the program
# reads the file, a key given twice takes its later value.
CALENDAR_DEFAULTS <- c(FIRST_YEAR = 1850L, LAST_YEAR = 2015L, FIT_FIRST_YEAR = 1991L,
                       FIT_LAST_YEAR = 2015L)
read_calendar <- function(input) {
  path <- file.path(input, "parameters")
  calendar <- CALENDAR_DEFAULTS
  if (!file.exists(path)) return(calendar)
  for (line in readLines(path, warn = FALSE)) {
    key <- trimws(sub("\t.*$", "", line))
    if (!key %in% names(calendar) || !grepl("\t", line)) next
    value <- strsplit(trimws(sub("^[^\t]*\t", "", line)), "[[:space:]]+")[[1]][1]
    if (is.na(value) || !grepl("^-?[0-9]+$", value))
      fail("%s: %s '%s' is not a year in digits", path, key, value)
    calendar[[key]] <- as.integer(value)
  }
  calendar
}

# The true values of a simulated data set: the four parameters' lines of a
# KEY<TAB>VALUE file; other keys (SEED) are ignored.
read_truth <- function(path) {
  if (!file.exists(path) || dir.exists(path)) fail("truth file '%s' does not exist", path)
  fields <- strsplit(readLines(path, warn = FALSE), "\t", fixed = TRUE)
  truth <- numeric()
  for (f in fields) {
    if (length(f) < 2 || !f[1] %in% PARAMETERS) next
    value <- suppressWarnings(as.numeric(f[2]))
    if (!is.finite(value)) fail("truth file '%s': %s '%s' is not a number", path, f[1], f[2])
    truth[[f[1]]] <- value
  }
  if (length(truth) == 0) fail("truth file '%s' has no line for %s", path, paste(PARAMETERS, collapse = ", "))
  truth
}
truth <- if (is.null(args$truth)) NULL else read_truth(args$truth)
truth_frame <- function(keep = PARAMETERS) {
  keep <- intersect(names(truth), keep)
  # bayesplot facets its trace plot by `parameter`, its densities by `Parameter`.
  data.frame(parameter = factor(keep, levels = PARAMETERS), Parameter = factor(keep, levels = PARAMETERS),
             value = unname(truth[keep]))
}

chain_dirs <- chain_directories(args$positional)
labels <- basename(chain_dirs)
if (anyDuplicated(labels)) labels <- chain_dirs

suppressPackageStartupMessages({
  library(ggplot2)
  library(bayesplot)
})
dir.create(args$outdir, recursive = TRUE, showWarnings = FALSE)
if (!dir.exists(args$outdir)) fail("cannot create '%s'", args$outdir)
save_png <- function(plot, name, h = height) {
  path <- file.path(args$outdir, name)
  ggsave(path, plot, width = width / 100, height = h / 100, dpi = 100, units = "in")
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
                 rule_warnings(vapply(trace_files, function(f) sampling(f)[["rule"]], ""), labels),
                 list(long = improper_warnings(priors),
                      short = if (length(improper) > 0)
                        sprintf("flat prior with no upper bound, the posterior may be improper: set %s",
                                paste0("PRIOR_", improper, collapse = ", "))))
for (w in warnings) for (text in w$long) note("%s", text)
caveat <- unlist(lapply(warnings, function(w) w$short))
caveat <- if (length(caveat) == 0) NULL else paste(caveat, collapse = "\n")
caveat_theme <- theme(plot.title = element_text(colour = "firebrick", size = 10))

# Trace plots show the burn-in too, shaded, over the common length.
full <- lapply(traces, function(t) t[seq_len(burnin + nrow(used[[1]])), , drop = FALSE])
color_scheme_set("viridis")
plot_trace <- suppressMessages(mcmc_trace(draws_array(full, labels), n_warmup = burnin,
                         facet_args = list(ncol = 2, scales = "free_y")) +
  # bayesplot counts draws from 1; the trace numbers its iterations from 0.
  scale_x_continuous(breaks = function(l) pretty(l - 1) + 1, labels = function(b) b - 1) +
  labs(x = "iteration", title = caveat) + caveat_theme)
if (!is.null(truth))
  plot_trace <- plot_trace + geom_hline(aes(yintercept = value), truth_frame(), colour = "firebrick",
                                        linetype = "dashed")
save_png(plot_trace, "trace.png")

# A parameter that never moved has no density to draw; say so and draw the rest.
moving <- PARAMETERS[!held]
if (length(moving) < length(PARAMETERS))
  note("no density for %s: constant after burn-in", paste(setdiff(PARAMETERS, moving), collapse = ", "))
if (length(moving) > 0) {
  # bayesplot overlays chains only when there are several.
  dens <- if (dim(post)[2] > 1) mcmc_dens_overlay else mcmc_dens
  plot_density <- dens(post[, , moving, drop = FALSE], facet_args = list(ncol = 2, scales = "free")) +
    labs(title = caveat, subtitle = paste(strwrap(paste0(
      "prior (dotted; truncated to the box): ", paste(priors$parameter, priors$label, sep = " ", collapse = "; ")),
      width = 95), collapse = "\n")) +
    caveat_theme + theme(plot.subtitle = element_text(size = 9))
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
    plot_density <- plot_density + geom_line(aes(x = value, y = density), prior_curves, colour = "grey20",
                                             linetype = "dotted", linewidth = 0.8, inherit.aes = FALSE)
  if (!is.null(truth))
    plot_density <- plot_density + geom_vline(aes(xintercept = value), truth_frame(moving),
                                              colour = "firebrick", linetype = "dashed")
  save_png(plot_density, "density.png")
} else {
  note("no parameter moved after burn-in: density.png not written")
}

# --- fit -------------------------------------------------------------------

# An age-by-year record (90 lines of one value per calendar year); NULL if
# missing or short.
read_record <- function(path) {
  if (!file.exists(path)) return(NULL)
  x <- tryCatch(scan(path, what = double(), quiet = TRUE), error = function(e) NULL,
                warning = function(w) NULL)
  if (length(x) != NAGES * NYEARS) return(NULL)
  matrix(x, nrow = NAGES, byrow = TRUE)
}

# Observed cases and the bands of the fitted years, from the first chain's
# input_files.
read_cases <- function(input, years) {
  files <- file.path(input, paste0("var_inc_", years))
  files <- files[file.exists(files)]
  if (length(files) == 0) return(NULL)
  do.call(rbind, lapply(files, function(f) {
    d <- read.table(f, sep = "\t", col.names = c("first_age", "last_age", "observed", "reference"),
                    colClasses = "numeric")
    d$year <- as.integer(sub("^var_inc_", "", basename(f)))
    d
  }))
}

calendar <- read_calendar(file.path(chain_dirs[1], "input_files"))
FIRST_YEAR <- calendar[["FIRST_YEAR"]]
NYEARS <- calendar[["LAST_YEAR"]] - FIRST_YEAR + 1
cases <- read_cases(file.path(chain_dirs[1], "input_files"),
                    seq(calendar[["FIT_FIRST_YEAR"]], calendar[["FIT_LAST_YEAR"]]))
population <- NULL
for (d in chain_dirs) {
  population <- read_record(file.path(d, "output_files", "populationByAge_0"))
  if (!is.null(population)) break
}
if (is.null(cases)) {
  note("no input_files/var_inc_YEAR of the fitted years %d..%d in '%s': fit.png not written",
       calendar[["FIT_FIRST_YEAR"]], calendar[["FIT_LAST_YEAR"]], chain_dirs[1])
} else if (is.null(population)) {
  note(paste0("no complete output_files/populationByAge_0 (90 lines of %d values, the years %d..%d) ",
              "in any chain: fit.png not written"), NYEARS, FIRST_YEAR, calendar[["LAST_YEAR"]])
} else {
  cases <- cases[order(cases$year, cases$first_age), ]
  column <- cases$year - FIRST_YEAR + 1
  if (any(column < 1 | column > NYEARS))
    fail("the fitted years %d..%d are not within the calendar %d..%d of %s", calendar[["FIT_FIRST_YEAR"]],
         calendar[["FIT_LAST_YEAR"]], FIRST_YEAR, calendar[["LAST_YEAR"]],
         file.path(chain_dirs[1], "input_files", "parameters"))
  band_sum <- function(record) {
    mapply(function(lo, hi, col) sum(record[(lo:hi) + 1, col]), cases$first_age, cases$last_age, column)
  }
  band_population <- band_sum(population)

  # Expected reported cases (one value per row of `cases`) of every state that
  # is current after burn-in, weighted by the iterations it stays current.
  draws <- list()
  missing <- 0
  for (k in seq_along(chain_dirs)) {
    t <- used[[k]]
    ids <- unique(t$idcurrent)
    for (id in ids) {
      record <- read_record(file.path(chain_dirs[k], "output_files", paste0("CumInfByAge_", id)))
      if (is.null(record)) {
        missing <- missing + 1
        next
      }
      state <- match(id, t$idcurrent)
      infected <- band_sum(record)
      expected <- ifelse(band_population > 0,
                         t$UNDERREP[state] * cases$reference * infected / band_population, 0)
      draws[[length(draws) + 1]] <- list(expected = expected, size = t$OVERDISP[state],
                                         weight = sum(t$idcurrent == id))
    }
  }
  if (missing > 0) note("%d state(s) left out of the fit: their CumInfByAge file is missing or incomplete",
                        missing)
  if (length(draws) == 0) {
    note(paste0("no CumInfByAge file of any state after burn-in (a chain run with RUN_FILES ",
                "none keeps none): fit.png not written"))
  } else {
    expected <- do.call(cbind, lapply(draws, function(d) d$expected))
    weight <- vapply(draws, function(d) d$weight, numeric(1))
    each <- rep(seq_along(weight), weight)
    replicated <- expected[, each, drop = FALSE]
    q <- apply(replicated, 1, quantile, probs = c(0.025, 0.5, 0.975), names = FALSE)
    # The cases the model predicts would be reported: the likelihood's negative
    # binomial around each iteration's expected cases, one draw per iteration.
    size <- vapply(draws, function(d) d$size, numeric(1))[each]
    set.seed(1)
    predicted <- matrix(rnbinom(length(replicated), size = rep(size, each = nrow(replicated)),
                                mu = replicated), nrow = nrow(replicated))
    qp <- apply(predicted, 1, quantile, probs = c(0.025, 0.5, 0.975), names = FALSE)
    band <- ifelse(cases$first_age == cases$last_age, sprintf("age %d", cases$first_age),
                   sprintf("ages %d-%d", cases$first_age, cases$last_age))
    fit <- data.frame(year = cases$year, band = band, first_age = cases$first_age,
                      last_age = cases$last_age, observed = cases$observed,
                      median = q[2, ], lower = q[1, ], upper = q[3, ], draws = ncol(replicated),
                      predicted_median = qp[2, ], predicted_lower = qp[1, ], predicted_upper = qp[3, ])
    write.csv(fit, file.path(args$outdir, "fit.csv"), row.names = FALSE)
    cat(sprintf("wrote %s\n", file.path(args$outdir, "fit.csv")))
    levels <- unique(fit$band[order(fit$first_age, fit$last_age)])
    fit$band <- factor(fit$band, levels = levels)
    plot_fit <- ggplot(fit, aes(x = year)) +
      geom_ribbon(aes(ymin = predicted_lower, ymax = predicted_upper, fill = "predicted reported cases, 95 %"),
                  alpha = 0.3) +
      geom_ribbon(aes(ymin = lower, ymax = upper, fill = "expected reported cases, 95 %"), alpha = 0.5) +
      geom_line(aes(y = median, colour = "expected, median")) +
      geom_point(aes(y = observed, shape = "observed"), size = 1.2) +
      facet_wrap(~band, scales = "free_y") +
      # Every decade; a span of fitted years within one decade gets its own breaks.
      scale_x_continuous(breaks = function(l) {
        first <- ceiling(l[1] / 10) * 10
        if (first > l[2]) pretty(l) else seq(first, l[2], by = 10)
      }) +
      scale_fill_manual(NULL, values = c("expected reported cases, 95 %" = "steelblue",
                                         "predicted reported cases, 95 %" = "grey60")) +
      scale_colour_manual(NULL, values = "steelblue4") +
      scale_shape_manual(NULL, values = 16) +
      labs(x = "year", y = "reported cases",
           title = sprintf("Observed, expected and predicted reported cases (%d draws after a burn-in of %d)",
                           ncol(replicated), burnin), subtitle = caveat) +
      theme_bw(base_size = 10) +
      theme(legend.position = "bottom", plot.subtitle = element_text(colour = "firebrick"))
    save_png(plot_fit, "fit.png", h = round(height * 1.5))
  }
}
