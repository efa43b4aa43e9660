# Helpers shared by summarise.R and plots.R: reading the chain's trace
# (output_files/mcmcprogress), burn-in and truncation to a common length,
# and the small command-line parser both scripts use.

PARAMETERS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")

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
