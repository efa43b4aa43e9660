#!/usr/bin/env Rscript
# Plots one or more chains of msirfit: how they move, what they settle on and
# how well the model they accept matches the data.
#
# Usage: Rscript analysis/plots.R [--burnin N] [--width PX] [--height PX] --outdir DIR CHAIN [CHAIN ...]
#
# CHAIN is a chain's start directory (the -e of msirfit: it holds input_files/
# and output_files/), or a directory whose chains/chain_* are such (the layout
# scripts/run-chains.sh makes). Writes into DIR (created if need be):
#   trace.png    every parameter's value against the iteration, one line per
#                chain (chain k is the k-th directory); the burn-in is shaded
#   density.png  every parameter's density after burn-in, one curve per chain
#   fit.png      for every age band, the observed cases per year (points,
#                input_files/var_inc_YEAR) and the model's expected reported
#                cases: median and 95 % band over the iterations after burn-in
#                of all chains, each iteration contributing its current state
#   fit.csv      the numbers of fit.png: year, band, first_age, last_age,
#                observed, median, lower (2.5 %), upper (97.5 %), draws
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

usage <- paste0("Usage: Rscript analysis/plots.R [--burnin N] [--width PX] [--height PX] ",
                "--outdir DIR CHAIN [CHAIN ...]\n")
args <- parse_args(commandArgs(trailingOnly = TRUE),
                   c(burnin = TRUE, outdir = TRUE, width = TRUE, height = TRUE), usage)
if (is.null(args$outdir)) fail("--outdir is required\n%s", usage)
if (length(args$positional) == 0) fail("no chain directory given\n%s", usage)
burnin <- if (is.null(args$burnin)) 0L else parse_count(args$burnin, "--burnin")
width <- if (is.null(args$width)) 800L else parse_count(args$width, "--width")
height <- if (is.null(args$height)) 500L else parse_count(args$height, "--height")
if (width < 100 || height < 100) fail("--width and --height must be at least 100 pixels")

NAGES <- 90
NYEARS <- 166
FIRST_YEAR <- 1850

# Expands the arguments into chain directories.
chain_dirs <- unlist(lapply(args$positional, function(d) {
  if (!dir.exists(d)) fail("'%s' is not a directory", d)
  if (file.exists(file.path(d, "output_files", "mcmcprogress"))) return(d)
  inner <- Sys.glob(file.path(d, "chains", "chain_*"))
  inner <- inner[file.exists(file.path(inner, "output_files", "mcmcprogress"))]
  if (length(inner) == 0)
    fail("'%s' has neither output_files/mcmcprogress nor chains/chain_*/output_files/mcmcprogress", d)
  inner[order(as.integer(sub(".*_", "", basename(inner))))]
}))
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

# Trace plots show the burn-in too, shaded, over the common length.
full <- lapply(traces, function(t) t[seq_len(burnin + nrow(used[[1]])), , drop = FALSE])
color_scheme_set("viridis")
plot_trace <- suppressMessages(mcmc_trace(draws_array(full, labels), n_warmup = burnin,
                         facet_args = list(ncol = 2, scales = "free_y")) +
  # bayesplot counts draws from 1; the trace numbers its iterations from 0.
  scale_x_continuous(breaks = function(l) pretty(l - 1) + 1, labels = function(b) b - 1) +
  labs(x = "iteration"))
save_png(plot_trace, "trace.png")

# A parameter that never moved has no density to draw; say so and draw the rest.
post <- draws_array(used, labels)
moving <- PARAMETERS[apply(post, 3, function(x) diff(range(x)) > 0)]
if (length(moving) < length(PARAMETERS))
  note("no density for %s: constant after burn-in", paste(setdiff(PARAMETERS, moving), collapse = ", "))
if (length(moving) > 0) {
  # bayesplot overlays chains only when there are several.
  dens <- if (dim(post)[2] > 1) mcmc_dens_overlay else mcmc_dens
  plot_density <- dens(post[, , moving, drop = FALSE], facet_args = list(ncol = 2, scales = "free"))
  save_png(plot_density, "density.png")
} else {
  note("no parameter moved after burn-in: density.png not written")
}

# --- fit -------------------------------------------------------------------

# An age-by-year record (90 lines of 166 values); NULL if missing or short.
read_record <- function(path) {
  if (!file.exists(path)) return(NULL)
  x <- tryCatch(scan(path, what = double(), quiet = TRUE), error = function(e) NULL,
                warning = function(w) NULL)
  if (length(x) != NAGES * NYEARS) return(NULL)
  matrix(x, nrow = NAGES, byrow = TRUE)
}

# Observed cases and the bands, from the first chain's input_files.
read_cases <- function(input) {
  files <- Sys.glob(file.path(input, "var_inc_*"))
  files <- files[grepl("^var_inc_[0-9]{4}$", basename(files))]
  if (length(files) == 0) return(NULL)
  do.call(rbind, lapply(files, function(f) {
    d <- read.table(f, sep = "\t", col.names = c("first_age", "last_age", "observed", "reference"),
                    colClasses = "numeric")
    d$year <- as.integer(sub("^var_inc_", "", basename(f)))
    d
  }))
}

cases <- read_cases(file.path(chain_dirs[1], "input_files"))
population <- NULL
for (d in chain_dirs) {
  population <- read_record(file.path(d, "output_files", "populationByAge_0"))
  if (!is.null(population)) break
}
if (is.null(cases)) {
  note("no input_files/var_inc_YEAR in '%s': fit.png not written", chain_dirs[1])
} else if (is.null(population)) {
  note("no complete output_files/populationByAge_0 in any chain: fit.png not written")
} else {
  cases <- cases[order(cases$year, cases$first_age), ]
  column <- cases$year - FIRST_YEAR + 1
  if (any(column < 1 | column > NYEARS)) fail("case files outside the years %d..%d", FIRST_YEAR,
                                              FIRST_YEAR + NYEARS - 1)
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
      underrep <- t$UNDERREP[match(id, t$idcurrent)]
      infected <- band_sum(record)
      expected <- ifelse(band_population > 0, underrep * cases$reference * infected / band_population, 0)
      draws[[length(draws) + 1]] <- list(expected = expected, weight = sum(t$idcurrent == id))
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
    replicated <- expected[, rep(seq_along(weight), weight), drop = FALSE]
    q <- apply(replicated, 1, quantile, probs = c(0.025, 0.5, 0.975), names = FALSE)
    band <- ifelse(cases$first_age == cases$last_age, sprintf("age %d", cases$first_age),
                   sprintf("ages %d-%d", cases$first_age, cases$last_age))
    fit <- data.frame(year = cases$year, band = band, first_age = cases$first_age,
                      last_age = cases$last_age, observed = cases$observed,
                      median = q[2, ], lower = q[1, ], upper = q[3, ], draws = ncol(replicated))
    write.csv(fit, file.path(args$outdir, "fit.csv"), row.names = FALSE)
    cat(sprintf("wrote %s\n", file.path(args$outdir, "fit.csv")))
    levels <- unique(fit$band[order(fit$first_age, fit$last_age)])
    fit$band <- factor(fit$band, levels = levels)
    plot_fit <- ggplot(fit, aes(x = year)) +
      geom_ribbon(aes(ymin = lower, ymax = upper, fill = "model, 95 %"), alpha = 0.35) +
      geom_line(aes(y = median, colour = "model, median")) +
      geom_point(aes(y = observed, shape = "observed"), size = 1.2) +
      facet_wrap(~band, scales = "free_y") +
      scale_x_continuous(breaks = function(l) seq(ceiling(l[1] / 10) * 10, l[2], by = 10)) +
      scale_fill_manual(NULL, values = "steelblue") +
      scale_colour_manual(NULL, values = "steelblue4") +
      scale_shape_manual(NULL, values = 16) +
      labs(x = "year", y = "reported cases",
           title = sprintf("Observed and expected reported cases (%d draws after a burn-in of %d)",
                           ncol(replicated), burnin)) +
      theme_bw(base_size = 10) +
      theme(legend.position = "bottom")
    save_png(plot_fit, "fit.png", h = round(height * 1.5))
  }
}
