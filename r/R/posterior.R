# The one-command posterior, run from R, and what it leaves behind read back.

# The example start directory bundled with the package
#
# A small data set made from the checkout's `examples/france`: the
# calendar 1990..2015, fitted years 2011..2015, a 50-year burn-in at the
# rates of 1990 and 10 million persons in 1990, start values at the
# example's true values. A model run takes about a quarter of the example's.
# Returns the path of the start directory (read only: copy it, or write
#   its inputs elsewhere with [msirfit_write_inputs()]).
msirfit_example <- function(which = c("inputs", "fit")) {
  which <- match.arg(which)
  system.file("extdata", c(inputs = "small", fit = "small-fit")[[which]], package = "msirfit",
              mustWork = TRUE)
}

# Run the posterior of a start directory
#
# Returns an object of class `msirfit_fit`.
msirfit_posterior <- function(dir, cores = parallel_cores(), chains = 4, seed = 1, max_hours = 24,
                              rhat = 1.01, ess = 400, warmup = NULL, tuning = NULL, block = NULL,
                              program = NULL, root = NULL, quiet = FALSE) {
  if (!file.exists(file.path(dir, "input_files", "parameters")))
    cli::cli_abort("{.path {dir}} is not a start directory: it has no {.file input_files/parameters}")
  count <- function(x, name, least) {
    if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) || x < least)
      cli::cli_abort("{.arg {name}} must be a whole number of at least {least}, not {.val {x}}")
    format(x, scientific = FALSE)
  }
  positive <- function(x, name) {
    if (!is.numeric(x) || length(x) != 1 || is.na(x) || x <= 0)
      cli::cli_abort("{.arg {name}} must be a positive number, not {.val {x}}")
    format(x, scientific = FALSE, digits = 15)
  }
  args <- c("--chains", count(chains, "chains", 2), "--cores", count(cores, "cores", 1),
            "--seed", count(seed, "seed", 0), "--max-hours", positive(max_hours, "max_hours"),
            "--rhat", positive(rhat, "rhat"), "--ess", positive(ess, "ess"))
  vars <- c(MSIRFIT = msirfit_program(program), MSIRFIT_POSTERIOR_PROGRESS = "1")
  lengths <- list(warmup = warmup, tuning = tuning, block = block)
  variables <- c(warmup = "MSIRFIT_POSTERIOR_WARMUP", tuning = "MSIRFIT_POSTERIOR_TUNE",
                 block = "MSIRFIT_POSTERIOR_BLOCK")
  for (k in names(lengths)) if (!is.null(lengths[[k]])) vars[[variables[[k]]]] <- count(lengths[[k]], k, 2)
  dir <- normalizePath(dir)
  script <- file.path(msirfit_root(root), "scripts", "posterior.sh")
  out <- file.path(dir, "posterior")
  dir.create(out, showWarnings = FALSE)
  log <- file.path(out, "console.log")
  progress <- progress_display(quiet)
  run <- run_process("bash", c(script, args, dir), vars = vars, log = log, on_line = progress$line)
  progress$done()
  # Status 3 with nothing sampled: the budget cannot hold the phases that
  # always run, and the script started nothing.
  refused <- run$status == 3 && !file.exists(file.path(out, "draws.csv"))
  if (!run$status %in% c(0, 3) || refused) {
    tail <- utils::tail(run$stderr, 8)
    names(tail) <- rep(" ", length(tail))
    cli::cli_abort(c("the posterior run failed (status {run$status}); its messages are in {.path {log}}",
                     gsub("\\}", "}}", gsub("\\{", "{{", tail))))
  }
  fit <- msirfit_fit(dir)
  if (run$status == 3 && !quiet)
    cli::cli_warn(c("not converged: the time ran out first",
                    i = "{msirfit_verdict(fit)$text}",
                    i = "Run the same call with a larger {.arg max_hours} to extend the chains."))
  fit
}

parallel_cores <- function() {
  n <- parallel::detectCores()
  if (is.na(n)) 1L else n
}

# The progress bar of a run of posterior.sh, from its progress lines
# ("posterior: PHASE, C chains, D/N iterations per chain, VERDICT, chain time
# left T, wall S s"); its other lines are shown as they come.
progress_display <- function(quiet) {
  hook <- getOption("msirfit.progress_hook")
  bar <- NULL
  phase <- ""
  pattern <- "^posterior: ([^,]+), ([0-9]+) chains, ([0-9]+)/([0-9]+) iterations per chain, (.*), chain time left ([^,]*), wall ([0-9]+) s$"
  here <- environment()
  line <- function(l) {
    if (is.function(hook)) hook(l)
    if (quiet) return(invisible())
    m <- regmatches(l, regexec(pattern, l))[[1]]
    if (length(m) == 8) {
      done <- as.integer(m[4]); total <- as.integer(m[5])
      if (!identical(m[2], phase) || is.null(bar)) {
        if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = here)
        phase <<- m[2]
        bar <<- cli::cli_progress_bar(name = m[2], total = total, .envir = here, clear = FALSE,
                                      format = "{cli::pb_name} {cli::pb_bar} {cli::pb_current}/{cli::pb_total} iterations per chain | {cli::pb_status}")
      }
      cli::cli_progress_update(id = bar, set = done, total = total,
                               status = sprintf("%s | chain time left %s | wall %s s", m[6], m[7], m[8]),
                               force = TRUE, .envir = here)
    } else if (startsWith(l, "posterior: ") || startsWith(l, "converged") || startsWith(l, "not converged") ||
               startsWith(l, "posterior.sh: ")) {
      cli::cli_text(cli::format_inline("{l}"))
    }
  }
  done <- function() if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = here)
  list(line = line, done = done)
}

# The fit of a start directory whose posterior has run
#
# dir: a start directory holding `posterior/` (as
#   [msirfit_posterior()] or `scripts/posterior.sh` leave it), or that
#   `posterior/` directory itself.
# Returns an object of class `msirfit_fit`.
msirfit_fit <- function(dir) {
  out <- posterior_dir(dir)
  structure(list(dir = dirname(out), posterior = out), class = "msirfit_fit")
}

posterior_dir <- function(x) {
  if (inherits(x, "msirfit_fit")) return(x$posterior)
  if (!is.character(x) || length(x) != 1) cli::cli_abort("give a fit or a directory")
  for (d in c(x, file.path(x, "posterior")))
    if (file.exists(file.path(d, "draws.csv"))) return(normalizePath(d))
  cli::cli_abort(c("{.path {x}} holds no posterior",
                   i = "Neither it nor its {.file posterior/} has {.file draws.csv}; run {.fn msirfit_posterior} first."))
}

# The draws of a posterior
#
# x: a fit, or a start or posterior directory (see [msirfit_fit()]).
# Returns a `posterior` draws_df: the four parameters and
#   `log10_likelihood`, `.chain` the chain's number, `.iteration` counting
#   the kept draws of each chain from 1.
msirfit_draws <- function(x) {
  path <- file.path(posterior_dir(x), "draws.csv")
  d <- utils::read.csv(path, colClasses = "numeric")
  need <- c("chain", "iteration", PARAMETERS, "log10_likelihood")
  if (!identical(names(d), need))
    cli::cli_abort("{.path {path}} does not have the columns {.val {need}}")
  iteration <- stats::ave(d$iteration, d$chain, FUN = seq_along)
  frame <- d[, c(PARAMETERS, "log10_likelihood")]
  frame$.chain <- as.integer(d$chain)
  frame$.iteration <- as.integer(iteration)
  posterior::as_draws_df(frame)
}

as_draws_df.msirfit_fit <- function(x, ...) msirfit_draws(x)

as_draws.msirfit_fit <- function(x, ...) msirfit_draws(x)

# The summary of a posterior
#
# x: a fit, or a start or posterior directory.
# Returns a data frame, one row per parameter: `mean`, `sd`, `q2.5`, `q50`,
#   `q97.5`, `rhat`, `ess_bulk`, `ess_tail`, `status` and `prior`.
msirfit_summary <- function(x) {
  s <- utils::read.csv(file.path(posterior_dir(x), "summary.csv"), stringsAsFactors = FALSE)
  s
}

# The verdict of a posterior
#
# x: a fit, or a start or posterior directory.
# Returns a list: `converged` (TRUE or FALSE) and `text`, the verdict's first
# line (the lines after it name the priors).
msirfit_verdict <- function(x) {
  path <- file.path(posterior_dir(x), "verdict")
  if (!file.exists(path)) cli::cli_abort("there is no verdict {.path {path}}")
  text <- readLines(path, n = 1L, warn = FALSE)
  list(converged = startsWith(text, "converged"), text = text)
}

print.msirfit_fit <- function(x, ...) {
  cat(sprintf("msirfit fit of %s\n", x$dir))
  v <- msirfit_verdict(x)
  cat(v$text, "\n\n", sep = "")
  print(msirfit_summary(x), row.names = FALSE)
  invisible(x)
}

summary.msirfit_fit <- function(object, ...) msirfit_summary(object)

# The chains of run-chains.sh directories as one draws_df
#
# dirs: start directories of `scripts/run-chains.sh` (their
#   `chains/chain_K/`) or chain directories (holding
#   `output_files/mcmcprogress`), in the order their chains are numbered.
# burnin: iterations dropped from the start of every chain.
# Returns a draws_df with `.chain` numbering the chains 1, 2, ... in the
#   order found and `.iteration` from 1 after the burn-in; chains of
#   different lengths are cut to the shortest (with a warning).
msirfit_chains <- function(dirs, burnin = 0) {
  if (!is.numeric(burnin) || length(burnin) != 1 || burnin < 0 || burnin != round(burnin))
    cli::cli_abort("{.arg burnin} must be a whole number of at least 0")
  chain_dirs <- chain_directories(dirs)
  files <- file.path(chain_dirs, "output_files", "mcmcprogress")
  used <- post_burnin(lapply(files, read_trace), chain_dirs, burnin)
  n <- nrow(used[[1]])
  frames <- lapply(seq_along(used), function(k) {
    data.frame(used[[k]][, c(PARAMETERS, "log10_likelihood")], .chain = k, .iteration = seq_len(n))
  })
  posterior::as_draws_df(do.call(rbind, frames))
}
