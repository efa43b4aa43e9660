# Where the program and its scripts are, and how a program run is driven:
# started in a process group of its own, its standard error read line by
# line, and stopped as a whole on an interrupt.

is_checkout <- function(dir) {
  !is.null(dir) && nzchar(dir) && file.exists(file.path(dir, "scripts", "posterior.sh"))
}

checkout_recorded_at_install <- function() {
  f <- system.file("checkout", package = "msirfit")
  if (!nzchar(f)) return("")
  trimws(readLines(f, n = 1L, warn = FALSE)[1])
}

#' @rdname msirfit_program
#' @param root the checkout's directory; `NULL` to look it up.
#' @export
msirfit_root <- function(root = NULL) {
  candidates <- list(root, getOption("msirfit.root"), Sys.getenv("MSIRFIT_ROOT"))
  program <- Sys.getenv("MSIRFIT")
  if (nzchar(program)) candidates <- c(candidates, list(dirname(dirname(program))))
  candidates <- c(candidates, list(checkout_recorded_at_install()))
  for (d in candidates) if (is_checkout(d)) return(normalizePath(d))
  if (!is.null(root)) cli::cli_abort(c("{.path {root}} is not a checkout of msirfit",
                                       i = "It must hold {.file scripts/posterior.sh}."))
  d <- normalizePath(getwd())
  repeat {
    if (is_checkout(d)) return(d)
    parent <- dirname(d)
    if (parent == d) break
    d <- parent
  }
  cli::cli_abort(c("cannot find the checkout of msirfit (its {.file scripts/posterior.sh})",
                   i = "Give {.arg root}, set {.code options(msirfit.root = ...)} or the environment variable {.envvar MSIRFIT_ROOT}."))
}

#' The program and the checkout the package runs
#'
#' Where the `msirfit` program and the scripts of its checkout
#' (`scripts/posterior.sh`) are.
#'
#' The program is, in this order: `program`, the option `msirfit.program`,
#' the environment variable `MSIRFIT`, and `build/msirfit` of the checkout.
#'
#' The checkout is, in this order: `root`, the option `msirfit.root`, the
#' environment variable `MSIRFIT_ROOT`, the directory two levels above the
#' program named by `MSIRFIT` (`ROOT/build/msirfit`), the checkout the
#' package was installed from (`R CMD INSTALL r` in a checkout records it),
#' and the working directory and its parents. A checkout is a directory
#' holding `scripts/posterior.sh`.
#'
#' Every function that runs the program takes a `program` argument passed
#' to `msirfit_program()`. The mode search of the independence sampler
#' (`find_mode`) is the one beside the program, unless the environment
#' variable `FIND_MODE` names another.
#'
#' @param program the program's path; `NULL` to look it up.
#' @return The normalised path. An error says what to set when nothing is
#'   found.
#' @examples
#' msirfit_program()
#' msirfit_root()
#' @export
msirfit_program <- function(program = NULL) {
  for (p in list(program, getOption("msirfit.program"), Sys.getenv("MSIRFIT"))) {
    if (is.null(p) || !nzchar(p)) next
    if (!file.exists(p) || dir.exists(p))
      cli::cli_abort(c("there is no program {.path {p}}",
                       i = "Build it with {.code scripts/build.sh}, or name the program that exists."))
    return(normalizePath(p))
  }
  root <- tryCatch(msirfit_root(), error = function(e) NULL)
  p <- if (is.null(root)) "" else file.path(root, "build", "msirfit")
  if (!nzchar(p) || !file.exists(p))
    cli::cli_abort(c("cannot find the msirfit program",
                     i = "Build it with {.code scripts/build.sh} in the checkout, or set {.envvar MSIRFIT} or {.code options(msirfit.program = ...)}."))
  normalizePath(p)
}

# Runs a command to its end in a process group of its own. Every line it
# writes on standard error goes to `on_line` (and to `log`, when given); its
# standard output goes to `stdout` (a file, or NULL to drop it). An
# interrupt in R stops the whole group (SIGINT, then SIGTERM, then SIGKILL)
# and raises an error of class `msirfit_interrupted`. Returns the exit
# status and the standard error's lines.
run_process <- function(command, args, vars = character(), wd = NULL, on_line = function(line) NULL,
                        log = NULL, stdout = NULL) {
  lines <- character()
  take <- function(name, line) {
    if (!is.null(log)) {
      # The run may remove the log's directory (starting over) and make it anew.
      dir.create(dirname(log), showWarnings = FALSE, recursive = TRUE)
      cat(line, file = log, sep = "\n", append = TRUE)
    }
    lines <<- c(lines, line)
    on_line(line)
  }
  task <- process_task(command, args, wd = wd, env = vars, stdout = stdout, stderr = "lines")
  status <- run_processes(list(task), on_line = take,
                          interrupted = "interrupted: the program was stopped; the same call goes on where it stopped")
  list(status = status[[1]], stderr = lines)
}

# One process stopped as a whole, see stop_processes().
stop_group <- function(p, grace = 10) stop_processes(list(p), grace)
