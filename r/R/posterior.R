# The one-command posterior, run from R, and what it leaves behind read back.

#' The small example bundled with the package
#'
#' A start directory made from the checkout's `examples/france`: the
#' calendar cut to 1990..2015, the fitted years 2011..2015, a 50-year burn-in
#' at the rates of 1990, 10 million persons in 1990 and start values at the
#' example's true values (`BETA` 0.919, `ALPHA` 0.004, `OVERDISP` 10,
#' `UNDERREP` 0.5). A model run takes about 0.2 s.
#'
#' @param which `"inputs"`: the start directory; `"fit"`: the same inputs
#'   with a short posterior of 2 chains in `posterior/` (its `draws.csv`,
#'   `summary.csv`, `verdict` and the chains' traces; far from converged, it
#'   only shows the layout).
#' @return The directory's path. It is in the package's installation: do not
#'   run chains in it; copy it, or write its inputs elsewhere with
#'   [msirfit_write_inputs()].
#' @examples
#' list.files(file.path(msirfit_example(), "input_files"))
#' readLines(file.path(msirfit_example("fit"), "posterior", "verdict"))
#' @export
msirfit_example <- function(which = c("inputs", "fit")) {
  which <- match.arg(which)
  system.file("extdata", c(inputs = "small", fit = "small-fit")[[which]], package = "msirfit",
              mustWork = TRUE)
}

#' Run the posterior of a start directory
#'
#' Runs `scripts/posterior.sh` of the checkout on `dir`: the climb, the
#' second warm-up round, the pooled proposal and the sampling chains (or,
#' with `sampler = "independence"`, the mode search, a t proposal and
#' independence chains), extended until the verdict says converged or the
#' time is out, all in `dir/posterior/` (`dir/posterior-quick/` for a quick
#' trial). A progress bar in the console shows the phase, the iterations per
#' chain, the last verdict and the time left.
#'
#' An interrupt (Ctrl-C, or Esc in RStudio) stops the run: the script, every
#' chain and the workers get SIGINT as in a terminal, then SIGTERM and
#' SIGKILL if they are still there; the call ends with an error of class
#' `msirfit_interrupted`. The same call on the same `dir` goes on where it
#' stopped: finished chains are kept, stopped ones resumed from their
#' checkpoints. Called on a posterior that has finished, it changes no chain
#' and returns the fit.
#'
#' What to do next is said in the call's arguments: a verdict that ran out
#' of time ends with "to continue: the same call with `max_hours = 1.5`"; a
#' budget that cannot hold the phases that always run is refused (an error
#' of class `msirfit_budget_too_small`) naming a `max_hours` that would, or
#' `quick = TRUE`.
#'
#' What the script prints on standard error is also in
#' `dir/posterior/console.log`.
#'
#' @param dir a start directory (see [msirfit_write_inputs()]).
#' @param sampler `"random-walk"` (the climb, a second round and random-walk
#'   chains) or `"independence"` (the mode search, a t proposal from the
#'   Laplace approximation checked by importance sampling, and independence
#'   chains; it falls back to random-walk when the proposal is poor).
#' @param proposal the independence sampler's proposal: `"laplace"` (the
#'   t of the Laplace approximation at the best mode, refitted to the pilot)
#'   or `"mixture"` (the modes of a search over the whole prior region, a
#'   mixture of t's refined in rounds of adaptive importance sampling; more
#'   model runs, but it covers ridges and several modes). Only with
#'   `sampler = "independence"`.
#' @param fit `"incidence"` (the yearly incidences) or `"distribution"` (the
#'   age distribution of cases; needs `DISTRIBUTION_LIKELIHOOD` in the
#'   parameter file).
#' @param quick `TRUE` for a trial of the whole run in minutes (climb 60,
#'   second round 40, pilot 40, first block 50 per chain unless given), in
#'   `dir/posterior-quick/`; its verdict says it is not for inference.
#' @param fresh `TRUE` removes what an earlier run left and starts over.
#' @param chains chains in each phase, at least 2.
#' @param cores cores in all; each chain runs on `cores / chains` of them
#'   (the program's `-j`). Default: the cores this R process may run on (its
#'   affinity mask, as `nproc` counts them), not all of the machine's.
#' @param seed the base of the chains' seeds.
#' @param max_hours the wall time in hours over every call on `dir`: no block
#'   of sampling is started that the time left does not hold. Default: 24,
#'   and 0.1 (6 minutes) for a quick trial, so that a trial whose blocks
#'   keep growing still ends in minutes.
#' @param rhat,ess every moving parameter needs an R-hat below `rhat` and bulk
#'   and tail ESS of at least `ess`.
#' @param warmup,tuning,pilot,block iterations per chain of the climb (default
#'   500), of the second round (400) and of the first sampling block (4,800 /
#'   chains for random-walk, 2,000 / chains for independence), and the draws
#'   of the t proposal's check (120); for short trial runs.
#' @param program,root the program and the checkout, see [msirfit_program()].
#' @param quiet no progress bar, no warning when not converged.
#' @return An object of class `msirfit_fit` (see [msirfit_fit()]). A verdict
#'   of not converged (the time ran out) gives a warning; a failure an error
#'   with the script's last messages.
#' @seealso [msirfit_draws()], [msirfit_summary()], [msirfit_verdict()],
#'   [msirfit_predict()]
#' @examples
#' dir <- file.path(tempdir(), "fit")
#' msirfit_write_inputs(msirfit_read_inputs(msirfit_example()), dir)
#' \donttest{
#' # A trial run on short budgets (about 20 s on 2 cores); drop the budgets
#' # and thresholds for a real posterior.
#' fit <- msirfit_posterior(dir, cores = 2, chains = 2, warmup = 16, tuning = 12,
#'                          block = 12, rhat = 100, ess = 1, max_hours = 1)
#' fit
#' }
#' \dontshow{unlink(dir, recursive = TRUE)}
#' @export
msirfit_posterior <- function(dir, sampler = c("random-walk", "independence"),
                              proposal = c("laplace", "mixture"),
                              fit = c("incidence", "distribution"), quick = FALSE, fresh = FALSE,
                              chains = 4, cores = available_cores(), seed = 1, max_hours = NULL,
                              rhat = 1.01, ess = 400, warmup = NULL, tuning = NULL, pilot = NULL,
                              block = NULL, program = NULL, root = NULL, quiet = FALSE) {
  if (!file.exists(file.path(dir, "input_files", "parameters")))
    cli::cli_abort("{.path {dir}} is not a start directory: it has no {.file input_files/parameters}")
  sampler <- one_of(sampler, "sampler")
  proposal <- one_of(proposal, "proposal")
  if (proposal == "mixture" && sampler != "independence")
    cli::cli_abort("{.code proposal = \"mixture\"} needs {.code sampler = \"independence\"}")
  fit <- one_of(fit, "fit")
  flag <- function(x, name) {
    if (!is.logical(x) || length(x) != 1 || is.na(x)) cli::cli_abort("{.arg {name}} must be TRUE or FALSE")
    x
  }
  quick <- flag(quick, "quick")
  fresh <- flag(fresh, "fresh")
  if (is.null(max_hours)) max_hours <- if (quick) QUICK_HOURS else 24
  args <- c("--sampler", sampler, "--fit", fit, "--chains", whole_arg(chains, "chains", 2),
            "--cores", whole_arg(cores, "cores", 1), "--seed", whole_arg(seed, "seed", 0),
            "--max-hours", positive_arg(max_hours, "max_hours"), "--rhat", positive_arg(rhat, "rhat"),
            "--ess", positive_arg(ess, "ess"), "--progress", "1")
  # Without it the script's own default (and its settings file) is kept.
  if (proposal != "laplace") args <- c(args, "--proposal", proposal)
  lengths <- list(warmup = warmup, tuning = tuning, pilot = pilot, block = block)
  for (k in names(lengths))
    if (!is.null(lengths[[k]])) args <- c(args, paste0("--", k), whole_arg(lengths[[k]], k, 2))
  if (quick) args <- c(args, "--quick")
  if (fresh) args <- c(args, "--fresh")
  program <- msirfit_program(program)
  # The arguments alone set the run: variables of older versions would set
  # the phase lengths behind the call's back.
  vars <- c(MSIRFIT = program, MSIRFIT_POSTERIOR_WARMUP = "", MSIRFIT_POSTERIOR_TUNE = "",
            MSIRFIT_POSTERIOR_BLOCK = "", MSIRFIT_POSTERIOR_PROGRESS = "")
  beside <- file.path(dirname(program), "find_mode")
  if (!nzchar(Sys.getenv("FIND_MODE")) && file.exists(beside)) vars[["FIND_MODE"]] <- beside
  dir <- normalizePath(dir)
  script <- file.path(msirfit_root(root), "scripts", "posterior.sh")
  out <- file.path(dir, if (quick) "posterior-quick" else "posterior")
  log <- file.path(out, "console.log")
  say <- function(lines) in_r_terms(lines, max_hours, fresh)
  progress <- progress_display(quiet, say)
  run <- run_process("bash", c(script, args, dir), vars = vars, log = log, on_line = progress$line)
  progress$done()
  # Status 3 with nothing sampled: the budget cannot hold the phases that
  # always run, and the script started nothing.
  refused <- run$status == 3 && !file.exists(file.path(out, "draws.csv"))
  if (!run$status %in% c(0, 3) || refused) {
    tail <- say(utils::tail(run$stderr, 8))
    names(tail) <- rep(" ", length(tail))
    cli::cli_abort(c("the posterior run failed (status {run$status}); its messages are in {.path {log}}",
                     gsub("\\}", "}}", gsub("\\{", "{{", tail))),
                   class = if (refused) "msirfit_budget_too_small")
  }
  result <- msirfit_fit(out)
  if (run$status == 3 && !quiet)
    cli::cli_warn(c(if (quick) "not converged: a quick trial, not for inference" else "not converged: the time ran out first",
                    i = gsub("\\}", "}}", gsub("\\{", "{{", say(msirfit_verdict(result)$text))),
                    i = if (quick) "Run it without {.code quick = TRUE} for a posterior."
                        else "Run the same call with a larger {.arg max_hours} to extend the chains."))
  result
}

# The budget of a quick trial when the call gives none: a few minutes, so
# that a trial whose blocks keep growing still ends soon.
QUICK_HOURS <- 0.1

# One of the choices the default of argument `name` of `f` lists, its first
# by default.
one_of <- function(x, name, f = msirfit_posterior) {
  choices <- eval(formals(f)[[name]])
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || !x %in% choices)
    cli::cli_abort("{.arg {name}} must be one of {.val {choices}}, not {.val {x}}")
  x
}

whole_arg <- function(x, name, least) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) || x < least)
    cli::cli_abort("{.arg {name}} must be a whole number of at least {least}, not {.val {x}}")
  format(x, scientific = FALSE)
}

positive_arg <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x <= 0)
    cli::cli_abort("{.arg {name}} must be a positive number, not {.val {x}}")
  format(x, scientific = FALSE, digits = 15)
}

# The script names its options and, to go on, a command line; from R the
# same is said with the arguments of the call: "the same call with
# max_hours = 1.5", "quick = TRUE".
in_r_terms <- function(lines, max_hours, fresh) {
  command <- "^(.*?)\\S*posterior\\.sh( .*)?$"
  is_command <- grepl(command, lines, perl = TRUE)
  lines[is_command] <- vapply(lines[is_command], function(l) {
    words <- strsplit(sub(command, "\\2", l, perl = TRUE), " ", fixed = TRUE)[[1]]
    changes <- character()
    h <- which(words == "--max-hours")
    if (length(h) > 0 && !identical(words[h[1] + 1], format(max_hours, scientific = FALSE, digits = 15)))
      changes <- c(changes, paste("max_hours =", words[h[1] + 1]))
    if ("--fresh" %in% words) changes <- c(changes, "fresh = TRUE")
    else if (fresh) changes <- c(changes, "fresh = FALSE")
    paste0(sub(command, "\\1", l, perl = TRUE), "the same call",
           if (length(changes) > 0) paste0(" with ", paste(changes, collapse = ", ")))
  }, "", USE.NAMES = FALSE)
  option_names <- "--(sampler|proposal|fit|chains|cores|rhat|ess|max-hours|seed|warmup|tuning|pilot|block|progress)"
  value <- "([0-9.]+|independence|random-walk|laplace|mixture|incidence|distribution)\\b"
  lines <- gsub(paste0(option_names, " ", value), "\\1 = \\2", lines)
  # An option named without its value ("--tuning takes a whole number ...").
  lines <- gsub(paste0(option_names, "\\b"), "\\1", lines)
  lines <- gsub("max-hours", "max_hours", lines, fixed = TRUE)
  lines <- gsub("--(quick|fresh)\\b", "\\1 = TRUE", lines)
  lines <- gsub("the same command", "the same call", lines, fixed = TRUE)
  lines <- gsub("^posterior\\.sh: ", "", lines)
  single_slashes(lines)
}

# Paths the programs print joined with a doubled slash ("dir//input_files").
single_slashes <- function(text) gsub("(?<!:)/{2,}", "/", text, perl = TRUE)

# The cores this process may run on (its affinity mask, as `nproc` counts
# them), not all of the machine's: inside `taskset -c 13,14` that is 2.
available_cores <- function(status = "/proc/self/status") {
  lines <- tryCatch(readLines(status, warn = FALSE), error = function(e) character())
  allowed <- sub("^Cpus_allowed_list:\\s*", "", grep("^Cpus_allowed_list:", lines, value = TRUE))
  n <- if (length(allowed) == 1) count_cpu_list(allowed) else NA_integer_
  if (is.na(n)) n <- parallel::detectCores()
  if (is.na(n) || n < 1) 1L else as.integer(n)
}

# How many CPUs a list such as "0-3,13,14" names.
count_cpu_list <- function(text) {
  parts <- strsplit(trimws(text), ",", fixed = TRUE)[[1]]
  if (length(parts) == 0 || !all(grepl("^[0-9]+(-[0-9]+)?$", parts))) return(NA_integer_)
  ends <- strsplit(parts, "-", fixed = TRUE)
  as.integer(sum(vapply(ends, function(e) diff(as.numeric(c(e, e)[c(1, length(e))])) + 1, 0)))
}

# The progress bar of a run of posterior.sh, from its progress lines
# ("posterior: PHASE, C chains, D/N iterations per chain, VERDICT, chain time
# left T, wall S s"); its other lines are shown as they come, in the words
# of `say`.
progress_display <- function(quiet, say = identity) {
  hook <- getOption("msirfit.progress_hook")
  bar <- NULL
  phase <- ""
  span <- NA_integer_
  pattern <- "^posterior: ([^,]+), ([0-9]+) chains, ([0-9]+)/([0-9]+) iterations per chain, (.*), chain time left ([^,]*), wall ([0-9]+) s$"
  here <- environment()
  line <- function(l) {
    if (is.function(hook)) hook(l)
    if (quiet) return(invisible())
    m <- regmatches(l, regexec(pattern, l))[[1]]
    if (length(m) == 8) {
      done <- as.integer(m[4]); total <- as.integer(m[5])
      # A new phase, or a block that extends the chains, gets a bar of its
      # own; a bar at its end stays until then (a call again starts with
      # phases that have ended).
      if (!identical(m[2], phase) || !identical(total, span) || is.null(bar)) {
        if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = here)
        phase <<- m[2]
        span <<- total
        bar <<- cli::cli_progress_bar(name = m[2], total = total, .envir = here, clear = FALSE,
                                      auto_terminate = FALSE,
                                      format = "{cli::pb_name} {cli::pb_bar} {cli::pb_current}/{cli::pb_total} iterations per chain | {cli::pb_status}")
      }
      cli::cli_progress_update(id = bar, set = done, total = total,
                               status = sprintf("%s | chain time left %s | wall %s s", say(m[6]), m[7], m[8]),
                               force = TRUE, .envir = here)
    } else if (startsWith(l, "posterior: ") || startsWith(l, "converged") || startsWith(l, "not converged") ||
               startsWith(l, "posterior.sh: ")) {
      cli::cli_text(cli::format_inline("{say(l)}"))
    }
  }
  done <- function() if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = here)
  list(line = line, done = done)
}

#' The fit of a start directory whose posterior has run
#'
#' The object [msirfit_posterior()] returns, made from the files the
#' posterior left in a directory.
#'
#' @param dir a start directory holding `posterior/` (left by
#'   [msirfit_posterior()] or `scripts/posterior.sh`), or that `posterior/`
#'   directory (or `posterior-quick/`).
#' @param x,object a fit.
#' @param ... not used.
#' @return `msirfit_fit`: a list of class `msirfit_fit` with `dir` (the start
#'   directory) and `posterior` (its posterior directory). `print` shows the
#'   verdict and the summary; `summary` is [msirfit_summary()];
#'   `posterior::as_draws_df` and `posterior::as_draws` are [msirfit_draws()].
#' @examples
#' fit <- msirfit_fit(msirfit_example("fit"))
#' fit
#' posterior::as_draws_df(fit)
#' @export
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

#' The draws of a posterior
#'
#' The kept draws of the sampling chains (`posterior/draws.csv`) as a
#' \pkg{posterior} `draws_df`.
#'
#' @param x a fit, or a start or posterior directory (see [msirfit_fit()]).
#' @return A `draws_df` with the variables `BETA`, `ALPHA`, `OVERDISP`,
#'   `UNDERREP`, `log10_likelihood` (base-10 log of the likelihood) and
#'   `lp__`, `.chain` the chain's number K (of `posterior/chains/chain_K`)
#'   and `.iteration` counting each chain's kept draws from 1. The values are
#'   those of the chains' traces (7 significant digits).
#'
#'   `lp__` is what Stan's is: the log density the chains sample, up to a
#'   constant, on the unconstrained scale they step on (log `BETA`, `ALPHA`
#'   and `OVERDISP`, logit `UNDERREP`): the natural log of the likelihood
#'   (`log10_likelihood` x log(10)), plus the log density of each prior
#'   (the `PRIOR_` keys of the chains' parameter file, each cut to its
#'   parameter's box; a flat prior adds 0), plus the log Jacobian of the
#'   transform of each parameter that moves (log x for the log, log x + log(1
#'   - x) for the logit). A held parameter adds nothing. Being taken from
#'   the traces' 7 digits, it is good to about 1e-4 of a log unit per 100.
#' @seealso [msirfit_chains()] for chains run otherwise.
#' @examples
#' d <- msirfit_draws(msirfit_example("fit"))
#' posterior::summarise_draws(d)
#' bayesplot::mcmc_trace(d, pars = c("BETA", "UNDERREP"))
#' @export
msirfit_draws <- function(x) {
  path <- file.path(posterior_dir(x), "draws.csv")
  d <- utils::read.csv(path, colClasses = "numeric")
  need <- c("chain", "iteration", PARAMETERS, "log10_likelihood")
  if (!identical(names(d), need))
    cli::cli_abort("{.path {path}} does not have the columns {.val {need}}")
  iteration <- stats::ave(d$iteration, d$chain, FUN = seq_along)
  frame <- d[, c(PARAMETERS, "log10_likelihood")]
  frame$lp__ <- log_posterior_of_draws(frame, fit_priors(x))
  frame$.chain <- as.integer(d$chain)
  frame$.iteration <- as.integer(iteration)
  posterior::as_draws_df(frame)
}

# The priors the chains of a posterior sampled under: their parameter file's
# (that of the first chain), or the start directory's when the chains keep
# none.
fit_priors <- function(x) {
  out <- posterior_dir(x)
  chain <- file.path(out, "chains", "chain_1", "input_files", "parameters")
  read_priors(if (file.exists(chain)) chain else file.path(dirname(out), "input_files", "parameters"))
}

# Stan's lp__ of draws (columns PARAMETERS and log10_likelihood): the log
# likelihood, the log priors and the log Jacobian of the unconstrained scale
# of the parameters that move, up to a constant. Without a width in the
# parameter file, a parameter moves when its draws do.
log_posterior_of_draws <- function(frame, priors) {
  x <- as.matrix(frame[, PARAMETERS, drop = FALSE])
  moving <- priors$moves
  unknown <- is.na(moving)
  if (any(unknown)) moving[unknown] <- apply(x[, unknown, drop = FALSE], 2, function(v) diff(range(v)) > 0)
  frame$log10_likelihood * log(10) + log_prior(x, priors) + log_jacobian(to_unconstrained(x), moving)
}

#' @rdname msirfit_fit
#' @rawNamespace S3method(posterior::as_draws_df, msirfit_fit)
as_draws_df.msirfit_fit <- function(x, ...) msirfit_draws(x)

#' @rdname msirfit_fit
#' @rawNamespace S3method(posterior::as_draws, msirfit_fit)
as_draws.msirfit_fit <- function(x, ...) msirfit_draws(x)

#' The summary and the verdict of a posterior
#'
#' `posterior/summary.csv` and `posterior/verdict`, as the posterior's last
#' check wrote them.
#'
#' @param x a fit, or a start or posterior directory (see [msirfit_fit()]).
#' @return `msirfit_summary`: a data frame, one row per parameter:
#'   `parameter`, `mean`, `sd`, `q2.5`, `q50`, `q97.5`, `rhat`
#'   (rank-normalised split R-hat), `ess_bulk`, `ess_tail`, `status` (`"ok"`,
#'   `"held"` or what falls short) and `prior` (`"beta(2, 5)"`, `"flat on [0,
#'   inf)"`). `msirfit_verdict`: a list, `converged` (`TRUE` or `FALSE`) and
#'   `text`, the verdict's first line as the script wrote it (its figures,
#'   and what to do when not converged; the file's lines after it name the
#'   priors). Trust the intervals only when `converged`.
#' @examples
#' fit <- msirfit_example("fit")
#' msirfit_summary(fit)
#' msirfit_verdict(fit)$converged
#' @export
msirfit_summary <- function(x) {
  s <- utils::read.csv(file.path(posterior_dir(x), "summary.csv"), stringsAsFactors = FALSE)
  s
}

#' @rdname msirfit_summary
#' @export
msirfit_verdict <- function(x) {
  path <- file.path(posterior_dir(x), "verdict")
  if (!file.exists(path)) cli::cli_abort("there is no verdict {.path {path}}")
  text <- readLines(path, n = 1L, warn = FALSE)
  list(converged = startsWith(text, "converged"), text = text)
}

#' @rdname msirfit_fit
#' @export
print.msirfit_fit <- function(x, ...) {
  cat(sprintf("msirfit fit of %s\n", x$dir))
  v <- msirfit_verdict(x)
  # Printed in R, the next step is said in R too.
  cat(in_r_terms(v$text, NA, FALSE), "\n\n", sep = "")
  print(msirfit_summary(x), row.names = FALSE)
  invisible(x)
}

#' @rdname msirfit_fit
#' @export
summary.msirfit_fit <- function(object, ...) msirfit_summary(object)

#' Chains as one draws_df
#'
#' The traces of chains run by `scripts/run-chains.sh` (or by hand) as one
#' \pkg{posterior} `draws_df`, for `posterior::summarise_draws` and
#' `bayesplot::mcmc_trace`.
#'
#' @param dirs start directories of `scripts/run-chains.sh` (their
#'   `chains/chain_K`, in the order of K), chain directories (holding
#'   `output_files/mcmcprogress`), or both.
#' @param burnin iterations dropped from the start of every chain.
#' @return A `draws_df` of `BETA`, `ALPHA`, `OVERDISP`, `UNDERREP` and
#'   `log10_likelihood`, `.chain` numbering the chains 1, 2, ... in the order
#'   found and `.iteration` counting from 1 after the burn-in. Chains of
#'   different lengths are cut to the shortest, with a warning; a last trace
#'   line without its newline (a chain still running) is left out.
#' @examples
#' d <- msirfit_chains(file.path(msirfit_example("fit"), "posterior"), burnin = 4)
#' posterior::summarise_draws(d)
#' @export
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
