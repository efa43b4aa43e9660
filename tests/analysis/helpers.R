# Shared by the analysis tests: running a script, comparing numbers, and
# reading a trace independently of analysis/common.R.

args <- commandArgs(trailingOnly = TRUE)
SOURCE_DIR <- normalizePath(args[1])
WORK <- normalizePath(args[2])

failures <- character()
check <- function(ok, ...) {
  if (!isTRUE(ok)) failures <<- c(failures, paste0(...))
  invisible(ok)
}

# Equal within a relative tolerance, NA matching NA only; a failure names the
# first element that differs.
same <- function(actual, expected, what, tolerance = 1e-9) {
  actual <- as.numeric(actual)
  expected <- as.numeric(expected)
  if (length(actual) != length(expected))
    return(check(FALSE, what, ": ", length(actual), " values, expected ", length(expected)))
  close <- ifelse(is.na(expected), is.na(actual),
                  !is.na(actual) & abs(actual - expected) <= tolerance * pmax(1, abs(expected)))
  i <- which(!close)[1]
  check(is.na(i), what, ": element ", i, " is ", format(actual[i], digits = 15), ", expected ",
        format(expected[i], digits = 15))
}

# Runs an analysis script; returns its exit status and what it printed.
run_script <- function(name, script_args) {
  out <- tempfile()
  err <- tempfile()
  status <- system2("Rscript", c(file.path(SOURCE_DIR, "analysis", name), shQuote(script_args)),
                    stdout = out, stderr = err)
  result <- list(status = status, stdout = paste(readLines(out), collapse = "\n"),
                 stderr = paste(readLines(err), collapse = "\n"))
  unlink(c(out, err))
  result
}

# A trace as the program writes it: 8 tab-separated columns, likelihood kept
# as text; -inf reads as -Inf.
raw_trace <- function(path) {
  t <- read.table(path, sep = "\t", colClasses = c("integer", rep("numeric", 4), rep("character", 2),
                                                    "integer"))
  names(t) <- c("isim", "BETA", "ALPHA", "OVERDISP", "UNDERREP", "lkh", "log10lkh", "id")
  t$log10lkh <- as.numeric(t$log10lkh)
  t
}

write_trace <- function(t, path) {
  lines <- paste(t$isim, sprintf("%e", t$BETA), sprintf("%e", t$ALPHA), sprintf("%e", t$OVERDISP),
                 sprintf("%e", t$UNDERREP), t$lkh, sprintf("%e", t$log10lkh), t$id, sep = "\t")
  lines <- sub("\t-Inf\t", "\t-inf\t", lines, fixed = TRUE)
  writeLines(lines, path)
  path
}

finish <- function() {
  if (length(failures) > 0) {
    cat(paste0("FAILED: ", failures, "\n"), sep = "", file = stderr())
    quit(save = "no", status = 1)
  }
  cat("ok\n")
}

# Simulated chains with known behaviour, written as the program writes them.
# Each parameter is its mean plus its sd times standard normal draws: iid
# (they converge), AR(1) with coefficient phi (strong phi: they do not), or
# shifted by `shift` sds (a chain apart from the others). A parameter in
# `held` keeps its mean throughout.
SIM_MEANS <- c(BETA = 0.92, ALPHA = 0.004, OVERDISP = 8.5, UNDERREP = 0.5)
SIM_SDS <- c(BETA = 0.02, ALPHA = 0.001, OVERDISP = 0.8, UNDERREP = 0.03)
simulated_states <- function(n, phi = 0, shift = c(), held = character()) {
  x <- vapply(names(SIM_MEANS), function(p) {
    z <- rnorm(n)
    if (phi > 0) z <- as.numeric(stats::filter(z * sqrt(1 - phi^2), phi, method = "recursive"))
    s <- if (p %in% names(shift)) shift[[p]] else 0
    if (p %in% held) rep(SIM_MEANS[[p]], n) else SIM_MEANS[[p]] + SIM_SDS[[p]] * (z + s)
  }, numeric(n))
  matrix(x, nrow = n, dimnames = list(NULL, names(SIM_MEANS)))
}

# Writes DIR/output_files/mcmcprogress for the states (one row per iteration;
# a row that differs from the one before is an accepted candidate) and a
# sigmas file naming the rule ("exact" or "default"). Returns the trace's path.
write_chain <- function(dir, states, rule = "exact") {
  out <- file.path(dir, "output_files")
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  n <- nrow(states)
  text <- matrix(sprintf("%e", states), nrow = n)
  moved <- c(TRUE, apply(text[-1, , drop = FALSE] != text[-n, , drop = FALSE], 1, any))
  id <- cummax(ifelse(moved, seq_len(n) - 1L, 0L))
  log10lkh <- -950 - round(rowSums(((states - rep(SIM_MEANS, each = n)) / rep(SIM_SDS, each = n))^2), 3)
  e <- floor(log10lkh)
  lkh <- sprintf("%.6fe%+03d", 10^(log10lkh - e), as.integer(e))
  lines <- paste(seq_len(n) - 1L, text[, 1], text[, 2], text[, 3], text[, 4], lkh,
                 sprintf("%e", log10lkh), id, sep = "\t")
  writeLines(lines, file.path(out, "mcmcprogress"))
  writeLines(c(paste(sprintf("%e", SIM_SDS / 10), collapse = "\t"),
               if (rule == "exact") "EXACT_METROPOLIS\t1"), file.path(out, "sigmas"))
  file.path(out, "mcmcprogress")
}
