# For the tests of the analysis entries (summarise, convergence, plots, the
# posterior's steps, the pooled proposal, the calibration): they
# run in this R session, and chains are made here, real or simulated.

# Runs an entry (cli_summarise, ...) on its command-line arguments: its exit
# status and what it said on stdout and stderr.
run_entry <- function(entry, args) {
  out <- tempfile()
  err <- tempfile()
  o <- file(out, "w")
  e <- file(err, "w")
  sink(o)
  sink(e, type = "message")
  status <- tryCatch(entry(args), finally = {
    sink(type = "message")
    sink()
    close(o)
    close(e)
  })
  said <- function(f) paste(readLines(f), collapse = "\n")
  result <- list(status = status, stdout = said(out), stderr = said(err))
  unlink(c(out, err))
  result
}

# Equal within a relative tolerance, NA matching NA only.
same <- function(actual, expected, what, tolerance = 1e-9) {
  expect_equal(as.numeric(actual), as.numeric(expected), tolerance = tolerance, label = what,
               expected.label = format(as.numeric(expected), digits = 15))
}

# Two real chains of 4 iterations, seeds 1 and 2, on the small example (the
# calendar 1990..2015, fitted 2011..2015), each in its own start directory
# chain_k of one folder, made once per test file.
real_chains <- local({
  made <- NULL
  function() {
    if (!is.null(made) && all(dir.exists(made))) return(made)
    program <- need_program()
    work <- tempfile("msirfit-chains-")
    dir.create(work)
    input <- file.path(work, "shared", "input_files")
    dir.create(dirname(input))
    file.copy(file.path(msirfit_example(), "input_files"), dirname(input), recursive = TRUE)
    p <- file.path(input, "parameters")
    writeLines(sub("^NSIM[[:space:]].*", "NSIM\t4", readLines(p)), p)
    dirs <- file.path(work, c("chain_1", "chain_2"))
    for (k in 1:2) {
      dir.create(dirs[k])
      file.symlink(file.path("..", "shared", "input_files"), file.path(dirs[k], "input_files"))
    }
    runs <- lapply(1:2, function(k) processx::process$new(program, c("-s", k, "-e", dirs[k]),
                                                          stdout = file.path(dirs[k], "log"), stderr = "2>&1"))
    for (r in runs) r$wait()
    stopifnot(all(vapply(runs, function(r) r$get_exit_status(), 0L) == 0))
    made <<- dirs
    dirs
  }
})

# A trace as the program writes it: 8 tab-separated columns, likelihood kept
# as text; -inf reads as -Inf.
raw_trace <- function(path) {
  t <- utils::read.table(path, sep = "\t", colClasses = c("integer", rep("numeric", 4), rep("character", 2),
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

# Simulated chains with known behaviour, written as the program writes them.
# Each parameter is its mean plus its sd times standard normal draws: iid
# (they converge), AR(1) with coefficient phi (strong phi: they do not), or
# shifted by `shift` sds (a chain apart from the others). A parameter in
# `held` keeps its mean throughout.
SIM_MEANS <- c(BETA = 0.92, ALPHA = 0.004, OVERDISP = 8.5, UNDERREP = 0.5)
SIM_SDS <- c(BETA = 0.02, ALPHA = 0.001, OVERDISP = 0.8, UNDERREP = 0.03)
simulated_states <- function(n, phi = 0, shift = c(), held = character()) {
  x <- vapply(names(SIM_MEANS), function(p) {
    z <- stats::rnorm(n)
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

# A folder of its own for a test's files.
test_dir <- function(name) {
  d <- file.path(tempfile("msirfit-"), name)
  dir.create(d, recursive = TRUE)
  d
}

# An expectation named by what it checks, for the tables of cases; returns
# whether it held, so that a case can skip what depends on it.
check <- function(ok, ...) {
  expect_true(isTRUE(ok), label = paste0(...))
  invisible(isTRUE(ok))
}

# A chain whose trace holds the lines given, written where the program
# writes it; returns the chain's directory.
trace_chain <- function(dir, lines) {
  d <- file.path(dir, "output_files")
  dir.create(d, recursive = TRUE)
  writeLines(lines, file.path(d, "mcmcprogress"))
  dir
}
