# Runs an analysis script as `Rscript analysis/NAME ARGS` would, but in a fork
# of the test's own R session whose packages are already loaded: a run then
# costs a fork rather than an R start-up and the loading of posterior,
# ggplot2 and bayesplot. The fork starts from what a fresh Rscript has: a
# global environment holding only the stand-ins for commandArgs() and quit(),
# only R's default packages attached (the script
# must attach the ones it uses itself), commandArgs() giving the script's
# path and arguments; quit() ends the script with its status, an uncaught
# error with status 1 and the error on stderr, as Rscript does. The tests
# still run some cases with the real Rscript (run_script of helpers.R). The
# script is sourced, so one that runs its main part only when
# sys.nframe() == 0 (posterior_steps.R) would not run it here.
# Source after helpers.R.

# Loads the packages' namespaces, without attaching them, and every object of
# every loaded namespace (R reads a package's functions from disk as they are
# first used), once for all the runs instead of in each.
preload <- function(packages) {
  for (p in packages) loadNamespace(p)
  for (ns in loadedNamespaces()) {
    e <- asNamespace(ns)
    for (n in ls(e, all.names = TRUE)) tryCatch(invisible(get(n, envir = e)), error = function(x) NULL)
  }
}

FRESH_SEARCH <- c(".GlobalEnv", paste0("package:", c("stats", "graphics", "grDevices", "utils", "datasets",
                                                     "methods")), "Autoloads", "package:base")

run_in_child <- function(path, script_args, out, err) {
  for (p in setdiff(search(), FRESH_SEARCH)) detach(p, character.only = TRUE)
  g <- globalenv()
  rm(list = ls(g, all.names = TRUE), envir = g)
  command_line <- c(file.path(R.home("bin"), "exec", "R"), "--no-echo", "--no-restore",
                    paste0("--file=", path), "--args", script_args)
  assign("commandArgs", function(trailingOnly = FALSE)
    if (trailingOnly) script_args else command_line, envir = g)
  ends <- function(save = "default", status = 0, runLast = TRUE)
    stop(structure(class = c("script_exit", "condition"), list(message = "quit", call = NULL, status = status)))
  assign("quit", ends, envir = g)
  assign("q", ends, envir = g)
  o <- file(out, "w")
  e <- file(err, "w")
  sink(o)
  sink(e, type = "message")
  status <- tryCatch(
    withCallingHandlers({
      source(path, local = g)
      0L
    }, warning = function(w) {
      cat("Warning message:\n", conditionMessage(w), "\n", sep = "", file = stderr())
      invokeRestart("muffleWarning")
    }),
    script_exit = function(x) as.integer(x$status),
    error = function(x) {
      cat("Error: ", conditionMessage(x), "\nExecution halted\n", sep = "", file = stderr())
      1L
    })
  sink(type = "message")
  sink()
  close(o)
  close(e)
  status
}

# As run_script: the exit status and what the script printed.
run_forked <- function(name, script_args) {
  force(script_args)
  out <- tempfile()
  err <- tempfile()
  path <- normalizePath(file.path(SOURCE_DIR, "analysis", name))
  status <- parallel::mccollect(parallel::mcparallel(run_in_child(path, script_args, out, err)))[[1]]
  if (!is.integer(status)) status <- NA_integer_
  said <- function(f) if (file.exists(f)) paste(readLines(f), collapse = "\n") else ""
  result <- list(status = status, stdout = said(out), stderr = said(err))
  unlink(c(out, err))
  result
}

# A test case's run: with Rscript itself when the case says rscript = TRUE
# (which also runs the script's own start-up, which a fork skips), otherwise
# in a fork.
run_case <- function(case, name, script_args)
  if (isTRUE(case$rscript)) run_script(name, script_args) else run_forked(name, script_args)
