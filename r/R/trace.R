# The chains a run leaves: their traces (output_files/mcmcprogress), how they
# were sampled, the burn-in dropped from each and the draws of all of them
# as one array.

PARAMETERS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")

#' Read one trace
#'
#' Columns: iteration, the four parameters of the current state, its
#' likelihood (kept as text: it is often far below the smallest double), its
#' log10 likelihood (may be `-Inf`) and `idcurrent`, the iteration whose
#' candidate is the current state. A last line without its newline (a chain
#' still being written) is left out, with a warning.
#'
#' @param path the trace file.
#' @return A data frame; its attribute `fields` holds the fields as written,
#'   for copies of trace lines that keep their bytes. Errors have class
#'   `msirfit_trace_error`.
#' @keywords internal
#' @noRd
read_trace <- function(path) {
  bad <- function(...) abort_text("msirfit_trace_error", ...)
  if (!file.exists(path)) bad("trace file '%s' does not exist", path)
  if (dir.exists(path)) bad("'%s' is a directory, not a trace file", path)
  size <- file.size(path)
  if (is.na(size) || size == 0) bad("trace file '%s' is empty", path)
  lines <- readLines(path, warn = FALSE)
  con <- file(path, "rb")
  seek(con, size - 1)
  last_byte <- readBin(con, "raw", 1)
  close(con)
  if (last_byte != as.raw(10)) {
    warn_text("the last line of '%s' is incomplete (the chain may still be running); leaving it out", path)
    lines <- lines[-length(lines)]
  }
  if (length(lines) == 0) bad("trace file '%s' has no complete line", path)
  fields <- strsplit(lines, "\t", fixed = TRUE)
  widths <- lengths(fields)
  if (any(widths != 8)) {
    first <- which(widths != 8)[1]
    bad("line %d of '%s' has %d tab-separated fields, expected 8", first, path, widths[first])
  }
  m <- matrix(unlist(fields, use.names = FALSE), ncol = 8, byrow = TRUE)
  number <- function(col, name) {
    x <- suppressWarnings(as.numeric(m[, col]))
    if (anyNA(x)) bad("line %d of '%s': %s '%s' is not a number", which(is.na(x))[1], path, name,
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
    bad("'%s' does not number its iterations 0, 1, 2, ... (line %d)", path,
        which(trace$iteration != seq_len(nrow(trace)) - 1)[1])
  attr(trace, "fields") <- m
  trace
}

#' How a chain was sampled
#'
#' Read from the files beside its trace: `sigmas` (the widths, then the
#' sampler's settings other than the default as KEY<TAB>VALUE lines) and
#' `proposal` (the covariance an adaptive chain froze).
#'
#' @param trace_path the chain's trace file.
#' @return A named character vector: `rule`, the acceptance rule, and
#'   `proposal`; both `NA` when there is no `sigmas` file.
#' @keywords internal
#' @noRd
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

#' The acceptance rules of chains
#'
#' @param trace_paths the chains' trace files.
#' @return The `rule` of [sampling()] of each, `NA` where it is unknown.
#' @keywords internal
#' @noRd
sampling_rules <- function(trace_paths) {
  vapply(trace_paths, function(f) sampling(f)[["rule"]], "", USE.NAMES = FALSE)
}

#' Acceptance rate of a run of consecutive trace lines
#'
#' The current state's IDCURRENT changes exactly when a candidate is accepted.
#'
#' @param idcurrent the `idcurrent` column of the lines.
#' @return The rate, `NA` for fewer than two lines.
#' @keywords internal
#' @noRd
acceptance_rate <- function(idcurrent) {
  if (length(idcurrent) < 2) return(NA_real_)
  sum(diff(idcurrent) != 0) / (length(idcurrent) - 1)
}

#' Drop a burn-in and line the chains up
#'
#' Drops the first `burnin` iterations of every chain and cuts them all to the
#' shortest remaining length (with a warning), so that they line up as columns
#' of one matrix.
#'
#' @param traces traces as [read_trace()] returns them.
#' @param files their files, named in the error.
#' @param burnin iterations to drop.
#' @return The traces after the burn-in. An error of class
#'   `msirfit_burnin_error` when nothing of a chain is left.
#' @keywords internal
#' @noRd
post_burnin <- function(traces, files, burnin) {
  lengths <- vapply(traces, nrow, integer(1))
  short <- which(lengths <= burnin)
  if (length(short) > 0)
    abort_text("msirfit_burnin_error", "a burn-in of %d iterations leaves nothing of '%s', which has %d iterations",
               burnin, files[short[1]], lengths[short[1]])
  kept <- lengths - burnin
  n <- min(kept)
  if (any(kept != n))
    warn_text("the chains have %s iterations after burn-in; using the first %d of each",
              paste(kept, collapse = ", "), n)
  lapply(traces, function(t) t[burnin + seq_len(n), , drop = FALSE])
}

#' The draws of chains as one array
#'
#' @param traces traces of equal lengths.
#' @param labels the chains' names.
#' @return An iterations x chains x parameters array, as posterior and
#'   bayesplot take it.
#' @keywords internal
#' @noRd
draws_array <- function(traces, labels) {
  a <- array(NA_real_, dim = c(nrow(traces[[1]]), length(traces), length(PARAMETERS)),
             dimnames = list(iteration = NULL, chain = labels, variable = PARAMETERS))
  for (k in seq_along(traces)) a[, k, ] <- as.matrix(traces[[k]][, PARAMETERS])
  a
}

#' Expand paths into chain directories
#'
#' A chain's start directory (it holds `output_files/mcmcprogress`), or a
#' directory whose `chains/chain_K` are such (the layout of
#' `scripts/run-chains.sh`), taken in the order of K.
#'
#' @param paths directories.
#' @return The chain directories. Errors have class `msirfit_chains_error`.
#' @keywords internal
#' @noRd
chain_directories <- function(paths) {
  unlist(lapply(paths, function(d) {
    if (!dir.exists(d)) abort_text("msirfit_chains_error", "'%s' is not a directory", d)
    if (file.exists(file.path(d, "output_files", "mcmcprogress"))) return(d)
    inner <- Sys.glob(file.path(d, "chains", "chain_*"))
    inner <- inner[file.exists(file.path(inner, "output_files", "mcmcprogress"))]
    if (length(inner) == 0)
      abort_text("msirfit_chains_error",
                 "'%s' has neither output_files/mcmcprogress nor chains/chain_*/output_files/mcmcprogress", d)
    inner[order(as.integer(sub(".*_", "", basename(inner))))]
  }))
}
