# Helpers shared by summarise.R, plots.R and convergence.R: reading the
# chain's trace (output_files/mcmcprogress), burn-in and truncation to a common
# length, the summary of the draws and its convergence diagnostics, and the
# small command-line parser the scripts use.

PARAMETERS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")

# For the scripts that draw with ggplot2: run once and ended, they would spend
# more compiling its code as it first runs (R's just-in-time compiler) than the
# compiled code saves, about a fifth of their time. The images and numbers are
# the same either way.
without_jit <- function() invisible(compiler::enableJIT(0))

# Errors and warnings go to stderr prefixed with the script's name; an error
# ends the script with exit status 1.
script_name <- "analysis"
fail <- function(...) {
  cat(sprintf("%s: error: %s\n", script_name, sprintf(...)), file = stderr())
  quit(save = "no", status = 1)
}
note <- function(...) {
  cat(sprintf("%s: warning: %s\n", script_name, sprintf(...)), file = stderr())
}

# Parses "--name value", "--name=value" and bare flags. `options` maps each
# option's name to TRUE when it takes a value, FALSE for a flag. Returns a
# list with the options found and `positional`, the remaining arguments.
parse_args <- function(args, options, usage) {
  found <- list()
  positional <- character()
  i <- 1
  while (i <= length(args)) {
    a <- args[i]
    if (a == "--") {
      positional <- c(positional, args[-seq_len(i)])
      break
    }
    if (a %in% c("-h", "--help")) {
      cat(usage)
      quit(save = "no", status = 0)
    }
    if (startsWith(a, "--")) {
      name <- sub("^--", "", a)
      value <- NULL
      if (grepl("=", name, fixed = TRUE)) {
        value <- sub("^[^=]*=", "", name)
        name <- sub("=.*$", "", name)
      }
      if (!name %in% names(options)) fail("unknown option --%s\n%s", name, usage)
      if (options[[name]]) {
        if (is.null(value)) {
          if (i == length(args)) fail("option --%s needs a value", name)
          i <- i + 1
          value <- args[i]
        }
        found[[name]] <- value
      } else {
        if (!is.null(value)) fail("option --%s takes no value", name)
        found[[name]] <- TRUE
      }
    } else {
      positional <- c(positional, a)
    }
    i <- i + 1
  }
  found$positional <- positional
  found
}

# A non-negative whole number given on the command line.
parse_count <- function(value, what) {
  if (!grepl("^[0-9]+$", value)) fail("%s must be a non-negative whole number, not '%s'", what, value)
  as.integer(value)
}

# Reads one trace. Columns: iteration, the four parameters of the current
# state, its likelihood (kept as text: it is often far below the smallest
# double), its log10 likelihood (may be -inf) and IDCURRENT, the iteration
# whose candidate is the current state. A last line without its newline (a
# chain still being written) is left out.
read_trace <- function(path) {
  if (!file.exists(path)) fail("trace file '%s' does not exist", path)
  if (dir.exists(path)) fail("'%s' is a directory, not a trace file", path)
  size <- file.size(path)
  if (is.na(size) || size == 0) fail("trace file '%s' is empty", path)
  lines <- readLines(path, warn = FALSE)
  con <- file(path, "rb")
  seek(con, size - 1)
  last_byte <- readBin(con, "raw", 1)
  close(con)
  if (last_byte != as.raw(10)) {
    note("the last line of '%s' is incomplete (the chain may still be running); leaving it out", path)
    lines <- lines[-length(lines)]
  }
  if (length(lines) == 0) fail("trace file '%s' has no complete line", path)
  fields <- strsplit(lines, "\t", fixed = TRUE)
  widths <- lengths(fields)
  if (any(widths != 8)) {
    bad <- which(widths != 8)[1]
    fail("line %d of '%s' has %d tab-separated fields, expected 8", bad, path, widths[bad])
  }
  m <- matrix(unlist(fields, use.names = FALSE), ncol = 8, byrow = TRUE)
  number <- function(col, name) {
    x <- suppressWarnings(as.numeric(m[, col]))
    if (anyNA(x)) fail("line %d of '%s': %s '%s' is not a number", which(is.na(x))[1], path, name,
                       m[which(is.na(x))[1], col])
    x
  }
  trace <- data.frame(
    iteration = number(1, "iteration"),
    BETA = number(2, "BETA"),
    ALPHA = number(3, "ALPHA"),
    OVERDISP = number(4, "OVERDISP"),
    UNDERREP = number(5, "UNDERREP"),
    likelihood = m[, 6],
    log10_likelihood = number(7, "log10 likelihood"),
    idcurrent = number(8, "IDCURRENT"),
    stringsAsFactors = FALSE
  )
  if (any(trace$iteration != seq_len(nrow(trace)) - 1))
    fail("'%s' does not number its iterations 0, 1, 2, ... (line %d)", path,
         which(trace$iteration != seq_len(nrow(trace)) - 1)[1])
  # The fields as written, for copies of trace lines that keep their bytes.
  attr(trace, "fields") <- m
  trace
}

# How a chain was sampled, read from the files beside its trace: sigmas (the
# widths, then the sampler's settings other than the default as KEY<TAB>VALUE
# lines) and proposal (the covariance an adaptive chain froze). Returns the
# acceptance rule and the proposal, NA when there is no sigmas.
sampling <- function(trace_path) {
  dir <- dirname(trace_path)
  sigmas <- file.path(dir, "sigmas")
  if (!file.exists(sigmas)) return(c(rule = NA_character_, proposal = NA_character_))
  fields <- strsplit(readLines(sigmas, warn = FALSE)[-1], "\t", fixed = TRUE)
  setting <- function(key) {
    value <- NULL
    for (f in fields) if (length(f) >= 2 && f[1] == key) value <- f[2]  # the last one counts
    value
  }
  exact <- setting("EXACT_METROPOLIS")
  rule <- if (identical(exact, "1")) "exact" else "default (L^0.434)"
  file <- setting("PROPOSAL_FILE")
  proposal <- if (is.null(file)) "widths" else paste("file", file)
  adapt <- setting("ADAPT_ITERATIONS")
  if (!is.null(adapt)) {
    frozen <- NULL
    frozen_file <- file.path(dir, "proposal")
    if (file.exists(frozen_file)) {
      first <- strsplit(readLines(frozen_file, n = 1, warn = FALSE), "\t", fixed = TRUE)[[1]]
      if (length(first) == 2 && first[1] == "frozen_at") frozen <- first[2]
    }
    proposal <- paste0("adaptive from ", proposal,
                       if (is.null(frozen)) sprintf(", not yet frozen (%s iterations)", adapt)
                       else sprintf(", frozen at %s", frozen))
  }
  c(rule = rule, proposal = proposal)
}

# Acceptance rate of a run of consecutive trace lines: the current state's
# IDCURRENT changes exactly when a candidate is accepted.
acceptance_rate <- function(idcurrent) {
  if (length(idcurrent) < 2) return(NA_real_)
  sum(diff(idcurrent) != 0) / (length(idcurrent) - 1)
}

# Drops the first `burnin` iterations of every chain and cuts them all to the
# shortest remaining length, so that they line up as columns of one matrix.
post_burnin <- function(traces, files, burnin) {
  lengths <- vapply(traces, nrow, integer(1))
  short <- which(lengths <= burnin)
  if (length(short) > 0)
    fail("a burn-in of %d iterations leaves nothing of '%s', which has %d iterations",
         burnin, files[short[1]], lengths[short[1]])
  kept <- lengths - burnin
  n <- min(kept)
  if (any(kept != n))
    note("the chains have %s iterations after burn-in; using the first %d of each",
         paste(kept, collapse = ", "), n)
  lapply(traces, function(t) t[burnin + seq_len(n), , drop = FALSE])
}

# iterations x chains x parameters, as posterior and bayesplot take it.
draws_array <- function(traces, labels) {
  a <- array(NA_real_, dim = c(nrow(traces[[1]]), length(traces), length(PARAMETERS)),
             dimnames = list(iteration = NULL, chain = labels, variable = PARAMETERS))
  for (k in seq_along(traces)) a[, k, ] <- as.matrix(traces[[k]][, PARAMETERS])
  a
}

# The directory this script lives in, to find its siblings.
script_dir <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f) == 0) return(".")
  dirname(normalizePath(f[1]))
}

# Expands command-line arguments into chain directories: a chain's start
# directory (it holds output_files/mcmcprogress), or a directory whose
# chains/chain_K are such (the layout of scripts/run-chains.sh), taken in the
# order of K.
chain_directories <- function(paths) {
  unlist(lapply(paths, function(d) {
    if (!dir.exists(d)) fail("'%s' is not a directory", d)
    if (file.exists(file.path(d, "output_files", "mcmcprogress"))) return(d)
    inner <- Sys.glob(file.path(d, "chains", "chain_*"))
    inner <- inner[file.exists(file.path(inner, "output_files", "mcmcprogress"))]
    if (length(inner) == 0)
      fail("'%s' has neither output_files/mcmcprogress nor chains/chain_*/output_files/mcmcprogress", d)
    inner[order(as.integer(sub(".*_", "", basename(inner))))]
  }))
}

# --- convergence -------------------------------------------------------------

# Below these the intervals are not to be trusted: rank-normalised split R-hat
# under 1.01, bulk and tail effective sample sizes of at least 400 over all
# chains together (Vehtari, Gelman, Simpson, Carpenter and Buerkner, 2021,
# whose thresholds the R package posterior recommends).
RHAT_MAX <- 1.01
ESS_MIN <- 400

# posterior splits every chain in two halves and needs 3 draws in each for an ESS.
MIN_ESS_LENGTH <- 6

# One row per parameter over the draws (iterations x chains x parameters) of
# all chains pooled. posterior warns about too few draws or constant chains;
# both come out as NA.
parameter_table <- function(draws) {
  quietly <- function(expr) suppressWarnings(expr)
  do.call(rbind, lapply(dimnames(draws)[[3]], function(p) {
    x <- matrix(draws[, , p], nrow = dim(draws)[1])
    q <- quantile(x, c(0.025, 0.5, 0.975), names = FALSE)
    data.frame(parameter = p, mean = mean(x), sd = if (length(x) > 1) sd(x) else NA_real_,
               q2.5 = q[1], q50 = q[2], q97.5 = q[3],
               rhat = quietly(posterior::rhat(x)), ess_bulk = quietly(posterior::ess_bulk(x)),
               ess_tail = quietly(posterior::ess_tail(x)), stringsAsFactors = FALSE)
  }))
}

# A parameter is held when every draw of every chain has the same value (a
# width of 0): it has nothing to converge, so its NA diagnostics count as fine.
held_parameters <- function(draws) {
  apply(draws, 3, function(x) diff(range(x)) == 0)
}

# Diagnostics shown rounded toward the side they fall on: an R-hat of 1.00996
# shows as 1.0099 (it passes 1.01), an ESS of 399.9 as 399 (it fails 400).
# Beyond 100 (chains far apart) the digits no longer matter.
show_rhat <- function(x) ifelse(is.na(x), "NA", ifelse(x >= 100, sprintf("%.3e", x),
                                                      sprintf("%.4f", floor(x * 1e4 + 1e-9) / 1e4)))
show_ess <- function(x) ifelse(is.na(x), "NA", sprintf("%.0f", floor(x + 1e-9)))

# What falls short for each parameter, "" when nothing does: an R-hat at or
# above rhat_max, a bulk or tail ESS below ess_min, or one that could not be
# computed (NA) for a parameter that moves.
shortfalls <- function(table, held, rhat_max = RHAT_MAX, ess_min = ESS_MIN) {
  vapply(seq_len(nrow(table)), function(i) {
    if (held[[i]]) return("")
    r <- table$rhat[i]
    b <- table$ess_bulk[i]
    t <- table$ess_tail[i]
    paste(c(if (is.na(r) || r >= rhat_max) paste("R-hat", show_rhat(r)),
            if (is.na(b) || b < ess_min) paste("bulk ESS", show_ess(b)),
            if (is.na(t) || t < ess_min) paste("tail ESS", show_ess(t))), collapse = ", ")
  }, character(1))
}

# "BETA (R-hat 1.2500, bulk ESS 11), ALPHA (tail ESS 72)" for the short ones.
shortfall_text <- function(table, short) {
  i <- which(short != "")
  paste(sprintf("%s (%s)", table$parameter[i], short[i]), collapse = ", ")
}

# Which chains the plain posterior does not describe, from their `rule`
# (see sampling()). Returns the sentences to warn with, long for the text
# output, short for a plot's title; none when every chain is exact.
rule_warnings <- function(rules, labels = seq_along(rules)) {
  chains <- function(i) sprintf("%s %s", if (length(i) == 1) "chain" else "chains",
                                paste(labels[i], collapse = ", "))
  default <- which(!is.na(rules) & rules != "exact")
  unknown <- which(is.na(rules))
  long <- character()
  short <- character()
  if (length(default) > 0) {
    long <- c(long, paste0(
      chains(default), " used the default rule (L^0.434): ", if (length(default) == 1) "its" else "their",
      " draws sample the likelihood flattened to the power 0.434, not the posterior, and the",
      " intervals are wider than the posterior's (about 1.5 times for a near-Gaussian one);",
      " EXACT_METROPOLIS 1 samples the posterior itself",
      if (any(rules == "exact", na.rm = TRUE)) "; the exact chains pooled with them mix two distributions"))
    short <- c(short, "default rule (L^0.434): intervals wider than the posterior's")
  }
  if (length(unknown) > 0) {
    long <- c(long, paste0(chains(unknown), ": no sigmas file beside the trace, so the acceptance",
                           " rule is unknown and the intervals may not be the posterior's"))
    short <- c(short, "acceptance rule unknown (no sigmas file)")
  }
  list(long = long, short = short)
}

# The convergence warning for the text output and a plot's title: none when
# every parameter passes.
convergence_warnings <- function(table, held, rhat_max = RHAT_MAX, ess_min = ESS_MIN) {
  short <- shortfalls(table, held, rhat_max, ess_min)
  if (all(short == "")) return(list(long = character(), short = character()))
  list(long = sprintf(paste0("not converged (every moving parameter needs an R-hat below %s and a bulk ",
                             "and a tail ESS of at least %s): %s; the intervals are not yet ",
                             "trustworthy: run the chains longer"),
                      format(rhat_max), format(ess_min), shortfall_text(table, short)),
       short = sprintf("NOT CONVERGED: intervals not yet trustworthy\n(R-hat >= %s or ESS < %s for %s)",
                       format(rhat_max), format(ess_min),
                       paste(table$parameter[short != ""], collapse = ", ")))
}

# --- priors ------------------------------------------------------------------

# Each parameter lives on a box: at least 0, UNDERREP at most 1 too.
PARAMETER_UPPER <- c(BETA = Inf, ALPHA = Inf, OVERDISP = Inf, UNDERREP = 1)
# The widths the program takes when a parameter file leaves SD_<PARAMETER>
# out: a parameter with a width above 0 moves.
DEFAULT_WIDTHS <- c(BETA = 0.00919, ALPHA = 0.001, OVERDISP = 0.5, UNDERREP = 0.02)
# The families of PRIOR_<PARAMETER> and their two parameters, in R's order.
PRIOR_FAMILIES <- list(normal = c("mean", "sd"), lognormal = c("meanlog", "sdlog"),
                       gamma = c("shape", "rate"), beta = c("shape1", "shape2"),
                       uniform = c("min", "max"))

# The keys of a parameter file as lists of their tab-separated fields after
# the key, the later line of a key given twice counting (as a run reads it).
read_parameter_keys <- function(path) {
  keys <- list()
  for (line in readLines(path, warn = FALSE)) {
    f <- strsplit(line, "\t", fixed = TRUE)[[1]]
    if (length(f) >= 2 && nzchar(f[1])) keys[[f[1]]] <- f[-1]
  }
  keys
}

# The box of parameter p as text: "[0, inf)" or "[0, 1]".
box_text <- function(p) if (is.finite(PARAMETER_UPPER[[p]])) "[0, 1]" else "[0, inf)"

# One row per parameter: its prior (family "flat" when the file sets none),
# the family's two parameters (as numbers, and as the file writes them) and
# whether it moves (its width above 0). Without a file (NULL or missing)
# every prior is flat and `moves` is NA.
read_priors <- function(path) {
  keys <- if (!is.null(path) && file.exists(path)) read_parameter_keys(path) else NULL
  rows <- lapply(PARAMETERS, function(p) {
    key <- paste0("PRIOR_", p)
    f <- keys[[key]]
    family <- "flat"
    text <- c(NA_character_, NA_character_)
    if (!is.null(f)) {
      family <- f[1]
      if (!family %in% names(PRIOR_FAMILIES))
        fail("%s: %s has the family '%s'; the families are %s", path, key, family,
             paste(names(PRIOR_FAMILIES), collapse = ", "))
      if (length(f) != 3)
        fail("%s: %s %s takes two numbers (%s), not %d", path, key, family,
             paste(PRIOR_FAMILIES[[family]], collapse = " "), length(f) - 1)
      text <- f[2:3]
    }
    values <- suppressWarnings(as.numeric(text))
    if (family != "flat" && !all(is.finite(values)))
      fail("%s: %s %s: '%s' is not a number", path, key, family, text[!is.finite(values)][1])
    width <- if (is.null(keys)) NA_real_ else if (is.null(keys[[paste0("SD_", p)]])) DEFAULT_WIDTHS[[p]]
             else suppressWarnings(as.numeric(keys[[paste0("SD_", p)]][1]))
    data.frame(parameter = p, family = family, p1 = values[1], p2 = values[2],
               label = if (family == "flat") paste("flat on", box_text(p))
                       else sprintf("%s(%s, %s)", family, text[1], text[2]),
               moves = if (is.na(width)) NA else width > 0, stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The priors of the chains in `dirs`: read from the first one's
# input_files/parameters (every chain of a run shares them).
chain_priors <- function(dirs) read_priors(file.path(dirs[1], "input_files", "parameters"))

# A prior's distribution function and its quantile function on the whole
# real line, R's own.
prior_cdf <- function(prior) {
  a <- prior$p1; b <- prior$p2
  switch(prior$family, normal = function(x) pnorm(x, a, b), lognormal = function(x) plnorm(x, a, b),
         gamma = function(x) pgamma(x, a, b), beta = function(x) pbeta(x, a, b),
         uniform = function(x) punif(x, a, b))
}
prior_quantile <- function(prior) {
  a <- prior$p1; b <- prior$p2
  switch(prior$family, normal = function(u) qnorm(u, a, b), lognormal = function(u) qlnorm(u, a, b),
         gamma = function(u) qgamma(u, a, b), beta = function(u) qbeta(u, a, b),
         uniform = function(u) qunif(u, a, b))
}

# The prior's mass inside the parameter's box.
prior_mass <- function(prior) {
  if (prior$family == "flat") return(NA_real_)
  cdf <- prior_cdf(prior)
  cdf(PARAMETER_UPPER[[prior$parameter]]) - cdf(0)
}

# The density of a prior (one row of read_priors) at x, truncated to the
# parameter's box and normalised there; a flat prior has a density only on
# a bounded box (UNDERREP's: 1), NA otherwise.
prior_density <- function(prior, x) {
  upper <- PARAMETER_UPPER[[prior$parameter]]
  inside <- x >= 0 & x <= upper
  if (prior$family == "flat") return(if (is.finite(upper)) ifelse(inside, 1 / upper, 0) else rep(NA_real_, length(x)))
  a <- prior$p1; b <- prior$p2
  d <- switch(prior$family, normal = dnorm(x, a, b), lognormal = dlnorm(x, a, b),
              gamma = dgamma(x, a, b), beta = dbeta(x, a, b), uniform = dunif(x, a, b))
  ifelse(inside, d / prior_mass(prior), 0)
}

# n draws from a prior truncated to the box, by its quantile function
# between the distribution function's values at the ends of the box (a flat
# prior only on a bounded box). R's generator must be seeded by the caller.
prior_draws <- function(prior, n) {
  upper <- PARAMETER_UPPER[[prior$parameter]]
  u <- runif(n)
  if (prior$family == "flat") return(u * upper)
  cdf <- prior_cdf(prior)
  lo <- cdf(0); hi <- cdf(upper)
  prior_quantile(prior)(lo + u * (hi - lo))
}

# The parameters whose posterior may be improper: they move and have a flat
# prior on a box with no finite upper end, where the likelihood need not fall
# to 0 (as OVERDISP grows the negative binomial tends to a Poisson).
improper_parameters <- function(priors) {
  priors$parameter[!is.na(priors$moves) & priors$moves & priors$family == "flat" &
                   !is.finite(PARAMETER_UPPER[priors$parameter])]
}
improper_warnings <- function(priors) {
  vapply(improper_parameters(priors), function(p) sprintf(paste0(
    "%s moves with a flat prior on %s and no finite upper bound: the posterior may be improper ",
    "(the likelihood need not fall to 0 as %s grows); set PRIOR_%s to a proper prior"),
    p, box_text(p), p, p), character(1), USE.NAMES = FALSE)
}

# The verdict's lines that name each parameter's prior.
prior_lines <- function(priors) {
  sprintf("prior of %s: %s%s", priors$parameter, priors$label,
          ifelse(!is.na(priors$moves) & !priors$moves, " (held at its start value)", ""))
}
