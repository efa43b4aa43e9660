# The plots of chains (Rscript analysis/plots.R) on two real chains: the
# images are PNGs of the asked size, and fit.csv matches the expected reported
# cases computed here from the CumInfByAge files, populationByAge_0 and the
# case files, also when some CumInfByAge files are missing; its predictive
# band is the negative binomial around them; the warnings and the true values.

plots <- function(args) run_entry(cli_plots, args)

chains <- real_chains()
dir <- test_dir("plots")
at <- function(...) file.path(dir, ...)

# Width and height of a PNG, or NULL if the file is not one.
png_size <- function(path) {
  if (!file.exists(path) || file.size(path) < 24) return(NULL)
  con <- file(path, "rb")
  on.exit(close(con))
  head <- readBin(con, "raw", 24)
  if (!identical(head[1:8], as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))) return(NULL)
  c(readBin(head[17:20], "integer", size = 4, endian = "big"),
    readBin(head[21:24], "integer", size = 4, endian = "big"))
}

# An age-by-year record as an ages x years matrix (the lines end in a tab).
record <- function(path) {
  lines <- readLines(path)
  do.call(rbind, lapply(strsplit(lines, "\t", fixed = TRUE), as.numeric))
}

# The calendar of the fixture's chains (the small start directory): records
# of the years 1990..2015, fitted 2011..2015.
FIRST_YEAR <- 1990L
LAST_YEAR <- 2015L

# Expected reported cases per (year, band) for every iteration after burn-in
# of every chain whose current state's CumInfByAge file exists.
reference_fit <- function(dirs, burnin) {
  files <- Sys.glob(file.path(dirs[1], "input_files", "var_inc_*"))
  cases <- do.call(rbind, lapply(files, function(f) {
    d <- utils::read.table(f, col.names = c("lo", "hi", "observed", "reference"))
    d$year <- as.integer(sub(".*_", "", f))
    d
  }))
  cases <- cases[order(cases$year, cases$lo), ]
  pop <- record(file.path(dirs[1], "output_files", "populationByAge_0"))
  stopifnot(identical(dim(pop), c(90L, LAST_YEAR - FIRST_YEAR + 1L)))
  draws <- list()
  for (d in dirs) {
    t <- raw_trace(file.path(d, "output_files", "mcmcprogress"))
    for (i in which(seq_len(nrow(t)) > burnin)) {
      f <- file.path(d, "output_files", paste0("CumInfByAge_", t$id[i]))
      if (!file.exists(f)) next
      inf <- record(f)
      draws[[length(draws) + 1]] <- vapply(seq_len(nrow(cases)), function(j) {
        ages <- (cases$lo[j]:cases$hi[j]) + 1
        col <- cases$year[j] - FIRST_YEAR + 1
        t$UNDERREP[i] * cases$reference[j] * sum(inf[ages, col]) / sum(pop[ages, col])
      }, numeric(1))
    }
  }
  e <- do.call(cbind, draws)
  cases$median <- apply(e, 1, median)
  cases$lower <- apply(e, 1, quantile, 0.025)
  cases$upper <- apply(e, 1, quantile, 0.975)
  cases$draws <- ncol(e)
  cases
}

compare_fit <- function(path, ref, what) {
  if (!check(file.exists(path), what, ": no ", path)) return()
  got <- utils::read.csv(path)
  if (!check(nrow(got) == nrow(ref), what, ": ", nrow(got), " rows, expected ", nrow(ref))) return()
  same(got$year, ref$year, paste(what, "years"))
  same(got$first_age, ref$lo, paste(what, "first ages"))
  same(got$last_age, ref$hi, paste(what, "last ages"))
  same(got$observed, ref$observed, paste(what, "observed"))
  same(got$median, ref$median, paste(what, "median"))
  same(got$lower, ref$lower, paste(what, "lower"))
  same(got$upper, ref$upper, paste(what, "upper"))
  same(got$draws, ref$draws, paste(what, "draws"))
}

# A chain directory to damage: its own output_files, the shared inputs.
copy_chain <- function(from, name) {
  to <- at(name)
  dir.create(to)
  file.symlink(normalizePath(file.path(from, "input_files")), file.path(to, "input_files"))
  file.copy(file.path(from, "output_files"), to, recursive = TRUE)
  to
}

t2 <- raw_trace(file.path(chains[2], "output_files", "mcmcprogress"))
damaged <- copy_chain(chains[2], "damaged")
# The states of the second and the last iteration lose their file: one cut
# short, one deleted (the same one if the chain did not move).
cut_short <- file.path(damaged, "output_files", paste0("CumInfByAge_", t2$id[2]))
writeLines(readLines(cut_short)[1:40], cut_short)
unlink(file.path(damaged, "output_files", paste0("CumInfByAge_", t2$id[nrow(t2)])))
lost <- length(unique(t2$id[c(2, nrow(t2))]))
still <- copy_chain(chains[1], "still")
t <- raw_trace(file.path(still, "output_files", "mcmcprogress"))
for (p in c("BETA", "ALPHA", "OVERDISP", "UNDERREP")) t[[p]] <- t[[p]][1]
t$id <- 0L
invisible(write_trace(t, file.path(still, "output_files", "mcmcprogress")))
layout <- at("layout")
dir.create(file.path(layout, "chains"), recursive = TRUE)
for (k in 1:2) invisible(file.symlink(chains[k], file.path(layout, "chains", paste0("chain_", k))))

# A damaged chain's reference: the cut-short file counts as missing.
cut_ref <- function() {
  if (!file.exists(cut_short)) return(reference_fit(c(chains[1], damaged), 1))
  hidden <- paste0(cut_short, ".hidden")
  file.rename(cut_short, hidden)
  on.exit(file.rename(hidden, cut_short))
  reference_fit(c(chains[1], damaged), 1)
}

# A chain run with RUN_FILES none: the trace and the fixed files, no CumInfByAge.
bare <- copy_chain(chains[2], "bare")
unlink(Sys.glob(file.path(bare, "output_files", "CumInfByAge_*")))

# Long chains for the predictive band: one state held for 4000 iterations
# (its expected cases have no spread, so the band is the negative binomial's
# own), and the four states of the second chain held 500 iterations each.
long_copy <- function(from, name, rows) {
  to <- copy_chain(from, name)
  t <- raw_trace(file.path(to, "output_files", "mcmcprogress"))[rows, ]
  t$isim <- seq_len(nrow(t)) - 1L
  invisible(write_trace(t, file.path(to, "output_files", "mcmcprogress")))
  list(dir = to, trace = t)
}
one_state <- long_copy(chains[1], "one_state", rep(1, 4000))
four_states <- long_copy(chains[2], "four_states", rep(seq_len(nrow(t2)), each = 500))

# A chain on another calendar, from a real chain: its case files relabelled by
# `shift` years, the keys `drop` taken out of its parameter file and `keys`
# added, and its records' columns before `first_column` dropped (a later
# FIRST_YEAR) or `pad` columns of zeros put in front (an earlier one). The
# program gives the same records for the same data on a relabelled calendar,
# so the fit is the original's with the years moved.
recalendar <- function(from, name, keys = c(), shift = 0, first_column = 1, drop = character(), pad = 0) {
  to <- at(name)
  input <- file.path(to, "input_files")
  dir.create(input, recursive = TRUE)
  for (f in list.files(file.path(from, "input_files"), full.names = TRUE)) {
    year <- suppressWarnings(as.integer(sub("^var_inc_", "", basename(f))))
    if (grepl("^var_inc_", basename(f)))
      file.copy(f, file.path(input, paste0("var_inc_", year + shift)))
    else if (basename(f) == "parameters") {
      lines <- readLines(f)
      writeLines(c(lines[!sub("\t.*$", "", lines) %in% drop], paste(names(keys), keys, sep = "\t")),
                 file.path(input, "parameters"))
    } else
      file.symlink(normalizePath(f), file.path(input, basename(f)))
  }
  file.copy(file.path(from, "output_files"), to, recursive = TRUE)
  for (f in Sys.glob(file.path(to, "output_files", c("CumInfByAge_*", "populationByAge_0")))) {
    fields <- strsplit(readLines(f), "\t", fixed = TRUE)
    writeLines(vapply(fields, function(x) paste0(paste(c(rep("0", pad), x[first_column:length(x)]), collapse = "\t"),
                                                 "\t"), ""), f)
  }
  to
}
original <- reference_fit(chains[2], 1)
moved <- original
moved$year <- moved$year + 10L
relabelled <- recalendar(chains[2], "relabelled", shift = 10,
                         c(FIRST_YEAR = 2000, LAST_YEAR = 2025, FIT_FIRST_YEAR = 2021, FIT_LAST_YEAR = 2025,
                           CONTACT_YEAR = 2022, SEROLOGY_YEAR = 2021))
# From 1995 on (the records lose 5 columns), fitted from 2013: the case files
# of 2011 and 2012 are still there and must be left out.
shorter <- recalendar(chains[2], "shorter", first_column = 6,
                      c(FIRST_YEAR = 1995, FIT_FIRST_YEAR = 2013))
later_years <- original[original$year >= 2013, ]
check(nrow(later_years) > 0 && nrow(later_years) < nrow(original),
      "the shorter calendar's fit years keep ", nrow(later_years), " of ", nrow(original), " rows")
# Without the calendar keys the program's calendar 1850..2015, fitted
# 1991..2015: the records gain the 140 years before 1990 (only the fitted
# years' columns are read).
defaults <- recalendar(chains[2], "defaults", drop = c("FIRST_YEAR", "LAST_YEAR", "FIT_FIRST_YEAR", "FIT_LAST_YEAR"),
                       pad = FIRST_YEAR - 1850L)
bad_year <- recalendar(chains[2], "bad_year", c(LAST_YEAR = "2o15"))

# Simulated chains sampled with the exact rule that have converged: no warning.
set.seed(20240613)
converged <- vapply(1:4, function(k) dirname(dirname(write_chain(at(paste0("converged_", k)),
                                                                 simulated_states(500)))), "")
truth <- function(name, lines) {
  writeLines(lines, at(name))
  at(name)
}

cases <- list(
  list(name = "one chain", args = c("--burnin", "1", chains[2]),
       images = c("trace", "density", "fit"), fit = reference_fit(chains[2], 1)),
  list(name = "relabelled calendar", args = c("--burnin", "1", relabelled),
       images = c("trace", "density", "fit"), fit = moved),
  list(name = "shorter calendar, later fit years", args = c("--burnin", "1", shorter),
       images = c("trace", "density", "fit"), fit = later_years),
  list(name = "default calendar", args = c("--burnin", "1", defaults),
       images = c("trace", "density", "fit"), fit = original),
  list(name = "calendar key not a year", args = c(bad_year), error = 'LAST_YEAR "2o15" is not a number'),
  list(name = "no CumInfByAge file", args = c(bare), images = c("trace", "density"),
       absent = "fit", stderr = "RUN_FILES none keeps none\\): fit.png not written"),
  list(name = "two chains", args = c("--burnin", "1", chains), images = c("trace", "density", "fit"),
       fit = reference_fit(chains, 1),
       stderr = "not converged .*not yet trustworthy.*\nplots.R: warning: chains chain_1, chain_2 used the default rule"),
  list(name = "one state, many iterations", args = c(one_state$dir), images = c("trace", "fit"),
       predictive = "negative binomial", overdisp = one_state$trace$OVERDISP[1]),
  list(name = "four states, many iterations", args = c(four_states$dir), images = c("trace", "density", "fit"),
       predictive = "wider"),
  list(name = "converged exact chains, true values", args = c("--truth", truth("true_values", c(paste(names(SIM_MEANS), SIM_MEANS, sep = "\t"), "SEED\t1")),
                                                                 converged),
       images = c("trace", "density"), absent = "fit", lacks = "not converged|default rule"),
  list(name = "true value not a number", args = c("--truth", truth("bad_truth", c("BETA\t0.9", "ALPHA\tabc")), chains),
       error = "ALPHA 'abc' is not a number"),
  list(name = "no true value", args = c("--truth", truth("seed_only", "SEED\t1"), chains),
       error = "has no line for BETA"),
  list(name = "no truth file", args = c("--truth", at("nowhere"), chains), error = "nowhere' does not exist"),
  list(name = "no burn-in, other size", args = c("--width", "640", "--height", "400", chains),
       images = c("trace", "density", "fit"), size = c(640, 400), fit = reference_fit(chains, 0)),
  list(name = "run-chains layout", args = c("--burnin", "1", layout),
       images = c("trace", "density", "fit"), fit = reference_fit(chains, 1)),
  list(name = "missing and cut-short CumInfByAge", args = c("--burnin", "1", chains[1], damaged),
       images = c("trace", "density", "fit"), fit = cut_ref(),
       stderr = sprintf("%d state\\(s\\) left out", lost)),
  list(name = "a chain that never moved", args = c(still),
       images = c("trace", "fit"), absent = "density", fit = reference_fit(still, 0),
       stderr = "no density for BETA, ALPHA, OVERDISP, UNDERREP"),
  list(name = "no --outdir", args = chains, outdir = FALSE, error = "--outdir"),
  list(name = "not a chain", args = c(dir), error = "neither output_files/mcmcprogress"),
  list(name = "burn-in of the whole chain", args = c("--burnin", "4", chains), error = "burn-in of 4")
)


test_that("the plots and fit.csv are right for every shape of chains, and bad arguments fail", {
  for (case in cases) {
    out <- at(paste0("out_", gsub("[^a-z0-9]+", "_", case$name)))
    args <- if (isFALSE(case$outdir)) case$args else c("--outdir", out, case$args)
    r <- plots(args)
    what <- function(...) paste0(case$name, ": ", ...)
    if (!is.null(case$error)) {
      check(r$status == 1, what("exit status ", r$status, ", expected 1"))
      check(grepl(case$error, r$stderr), what("message '", r$stderr, "' lacks '", case$error, "'"))
      next
    }
    check(r$status == 0, what("exit status ", r$status, ": ", r$stderr))
    if (!is.null(case$stderr))
      check(grepl(case$stderr, r$stderr), what("warning '", r$stderr, "' lacks '", case$stderr, "'"))
    size <- if (is.null(case$size)) c(800, 500) else case$size
    for (image in case$images) {
      expected <- if (image == "fit") c(size[1], round(size[2] * 1.5)) else size
      got <- png_size(file.path(out, paste0(image, ".png")))
      check(identical(as.numeric(got), as.numeric(expected)),
            what(image, ".png is ", if (is.null(got)) "not a PNG" else paste(got, collapse = "x"),
                 ", expected ", paste(expected, collapse = "x")))
    }
    for (image in case$absent)
      check(!file.exists(file.path(out, paste0(image, ".png"))), what(image, ".png written"))
    if (!is.null(case$lacks))
      check(!grepl(case$lacks, r$stderr), what("stderr '", r$stderr, "' has '", case$lacks, "'"))
    if (!is.null(case$fit)) compare_fit(file.path(out, "fit.csv"), case$fit, case$name)
    if (!is.null(case$predictive) && check(file.exists(file.path(out, "fit.csv")), what("no fit.csv"))) {
      got <- utils::read.csv(file.path(out, "fit.csv"))
      check(all(got$predicted_lower <= got$predicted_median & got$predicted_median <= got$predicted_upper),
            what("predicted quantiles out of order"))
      if (case$predictive == "negative binomial") {
        # One state: the band must be the likelihood's negative binomial around
        # its expected cases, within a tenth of its width (plus one case).
        same(got$lower, got$upper, what("expected band of one state"))
        for (q in c("lower", "median", "upper")) {
          want <- qnbinom(c(lower = 0.025, median = 0.5, upper = 0.975)[[q]], size = case$overdisp, mu = got$median)
          width <- qnbinom(0.975, size = case$overdisp, mu = got$median) - qnbinom(0.025, size = case$overdisp, mu = got$median)
          off <- abs(got[[paste0("predicted_", q)]] - want) > 0.1 * width + 1
          check(!any(off), what("predicted ", q, " of row ", which(off)[1], " is ",
                                got[[paste0("predicted_", q)]][which(off)[1]], ", the negative binomial's ",
                                want[which(off)[1]]))
        }
      } else {
        narrow <- (got$predicted_upper - got$predicted_lower) <= (got$upper - got$lower)
        check(!any(narrow), what(sum(narrow), " rows whose predictive band is not wider than the expected one"))
      }
    }
  }
})
