# The verdict a driver asks for after every block of iterations: have the
# chains converged enough to stop sampling (Rscript analysis/convergence.R)?

CONVERGENCE_USAGE <- paste0("Usage: Rscript analysis/convergence.R --outdir DIR [--burnin N | --first-kept I,I,...] ",
                            "[--rhat R] [--ess E] [--runs N] [--wall SECONDS] CHAIN [CHAIN ...]\n")

#' Decide from the command line whether chains have converged
#'
#' The entry of `Rscript analysis/convergence.R`: see the header of that
#' file for its options and the files it writes into `--outdir` (draws.csv,
#' summary.csv, verdict). `--burnin N` drops the first N iterations of every
#' chain; `--warmup N` is its old name and still works.
#'
#' @param args the command-line arguments.
#' @return The exit status: 0 converged, 3 not converged, 1 an error (then
#'   nothing is written).
#' @keywords internal
#' @noRd
cli_convergence <- function(args) run_cli("convergence.R", convergence_main, args)

#' A number above a bound, from the command line
#'
#' @param value the argument.
#' @param what its option, for the error (class `msirfit_usage_error`).
#' @param above the bound (R-hat thresholds lie above 1).
#' @return The number.
#' @keywords internal
#' @noRd
parse_number <- function(value, what, above) {
  x <- suppressWarnings(as.numeric(value))
  if (!grepl("^[0-9.eE+-]+$", value) || !is.finite(x) || x <= above)
    abort_text("msirfit_usage_error", "%s must be a number above %s, not '%s'", what, format(above), value)
  x
}

#' The numbers of chain directories
#'
#' @param dirs chain directories, each named chain_K.
#' @return The K of each. Errors (a name without a number, two chains of
#'   one number) have class `msirfit_chains_error`.
#' @keywords internal
#' @noRd
chain_numbers <- function(dirs) {
  names_ok <- grepl("^chain_[0-9]+$", basename(dirs))
  if (!all(names_ok))
    abort_text("msirfit_chains_error", "cannot tell the number of the chain in '%s': its directory must be named chain_K",
               dirs[!names_ok][1])
  numbers <- as.integer(sub("^chain_", "", basename(dirs)))
  if (anyDuplicated(numbers))
    abort_text("msirfit_chains_error", "two chains are numbered %d ('%s')", numbers[anyDuplicated(numbers)],
               paste(dirs[numbers == numbers[anyDuplicated(numbers)]], collapse = "' and '"))
  numbers
}

#' Which option gives the burn-in
#'
#' `--burnin`, or `--warmup`, its old name, which callers may still give.
#'
#' @param args the parsed options.
#' @return `"burnin"`, `"warmup"` or `NULL` for neither; an error of class
#'   `msirfit_usage_error` when two of them and `--first-kept` are given.
#' @keywords internal
#' @noRd
burnin_option <- function(args) {
  given <- intersect(c("burnin", "warmup"), names(args))
  if (length(given) > 1) abort_text("msirfit_usage_error", "give --burnin or --warmup (its old name), not both")
  if (length(given) == 1 && !is.null(args[["first-kept"]]))
    abort_text("msirfit_usage_error", "give --%s or --first-kept, not both", given)
  if (length(given) == 0) NULL else given
}

#' The first kept iteration of each chain
#'
#' @param args the parsed options: `burnin` (or its old name `warmup`), or
#'   `first-kept`.
#' @param nchains how many chains.
#' @return One whole number per chain.
#' @keywords internal
#' @noRd
first_kept_iterations <- function(args, nchains) {
  usage_error <- function(...) abort_text("msirfit_usage_error", ...)
  given <- burnin_option(args)
  if (!is.null(args[["first-kept"]])) {
    words <- strsplit(args[["first-kept"]], ",", fixed = TRUE)[[1]]
    if (length(words) != nchains)
      usage_error("--first-kept gives %d iterations for %d chains", length(words), nchains)
    return(vapply(words, parse_count, integer(1), what = "every --first-kept iteration", USE.NAMES = FALSE))
  }
  rep(if (is.null(given)) 0L else parse_count(args[[given]], paste0("--", given)), nchains)
}

convergence_main <- function(args) {
  usage <- CONVERGENCE_USAGE
  args <- parse_args(args, c(outdir = TRUE, burnin = TRUE, warmup = TRUE, "first-kept" = TRUE, rhat = TRUE,
                             ess = TRUE, runs = TRUE, wall = TRUE), usage)
  usage_error <- function(...) abort_text("msirfit_usage_error", ...)
  if (is.null(args$outdir)) usage_error("--outdir is required\n%s", usage)
  if (length(args$positional) == 0) usage_error("no chain directory given\n%s", usage)
  burnin_option(args)
  rhat_max <- if (is.null(args$rhat)) RHAT_MAX else parse_number(args$rhat, "--rhat", 1)
  ess_min <- if (is.null(args$ess)) ESS_MIN else parse_number(args$ess, "--ess", 0)
  runs <- if (is.null(args$runs)) NULL else parse_count(args$runs, "--runs")
  wall <- if (is.null(args$wall)) NULL else {
    if (!grepl("^[0-9]+(\\.[0-9]*)?$", args$wall))
      usage_error("--wall must be the wall time in seconds, a non-negative number, not '%s'", args$wall)
    as.numeric(args$wall)
  }

  dirs <- chain_directories(args$positional)
  numbers <- chain_numbers(dirs)
  first_kept <- first_kept_iterations(args, length(dirs))
  trace_files <- file.path(dirs, "output_files", "mcmcprogress")
  traces <- lapply(trace_files, read_trace)

  # The kept draws: from each chain's first kept iteration on, cut to the
  # shortest count.
  lengths <- vapply(traces, nrow, integer(1))
  kept <- lengths - first_kept
  if (any(kept < MIN_ESS_LENGTH)) {
    i <- which(kept < MIN_ESS_LENGTH)[1]
    abort_text("msirfit_burnin_error",
               "too few draws: chain %d ('%s') has %d iterations, and keeping those from iteration %d on leaves %d, fewer than the %d an ESS needs",
               numbers[i], trace_files[i], lengths[i], first_kept[i], max(kept[i], 0L), MIN_ESS_LENGTH)
  }
  n <- min(kept)
  if (any(kept != n))
    warn_text("the chains keep %s draws; using the first %d of each", paste(kept, collapse = ", "), n)
  rows <- lapply(first_kept, function(f) f + seq_len(n))
  used <- Map(function(t, r) t[r, , drop = FALSE], traces, rows)
  draws <- draws_array(used, as.character(numbers))

  table <- parameter_table(draws)
  held <- held_parameters(draws)
  short <- shortfalls(table, held, rhat_max, ess_min)
  table$status <- ifelse(held, "held", ifelse(short == "", "ok", short))
  converged <- all(short == "")
  # Each parameter's prior, from the first chain's parameter file; without one
  # the priors are flat and a parameter moves when its draws do.
  priors <- chain_priors(dirs)
  priors$moves[is.na(priors$moves)] <- !held[is.na(priors$moves)]
  table$prior <- priors$label
  improper <- improper_warnings(priors)
  for (w in improper) warn_text("%s", w)

  if (length(dirs) == 1) warn_text("one chain only: its R-hat compares its two halves, not several chains")
  for (w in rule_warnings(sampling_rules(trace_files), numbers)$long) warn_text("%s", w)

  verdict <- verdict_line(table, held, short, draws, numbers, n, rhat_max, ess_min, runs, wall)
  lines <- draw_lines(traces, rows, numbers)

  dir.create(args$outdir, recursive = TRUE, showWarnings = FALSE)
  if (!dir.exists(args$outdir)) abort_text("msirfit_write_error", "cannot create '%s'", args$outdir)
  replace_file(args$outdir, "draws.csv", function(p)
    writeLines(c("chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood", lines), p))
  replace_file(args$outdir, "summary.csv", function(p) utils::write.csv(table, p, row.names = FALSE))
  verdict <- c(verdict, prior_lines(priors), if (length(improper)) paste("warning:", improper))
  replace_file(args$outdir, "verdict", function(p) writeLines(verdict, p))
  cat(verdict, sep = "\n")
  if (converged) 0L else 3L
}

#' The verdict's first line
#'
#' "converged: max R-hat ..., min bulk ESS ..., ..." or "not converged: ...;
#' short: ...; to do: ...". The maxima and minima are over the moving
#' parameters (`NA` when none moves).
#'
#' @param table,held,short what [parameter_table()], [held_parameters()] and
#'   [shortfalls()] return.
#' @param draws the kept draws, iterations x chains x parameters.
#' @param numbers the chains' numbers.
#' @param n draws kept per chain.
#' @param rhat_max,ess_min the thresholds.
#' @param runs,wall model runs and wall time to report, or `NULL`.
#' @return The line.
#' @keywords internal
#' @noRd
verdict_line <- function(table, held, short, draws, numbers, n, rhat_max, ess_min, runs, wall) {
  moving <- !held
  nchains <- length(numbers)
  extreme <- function(x, f) if (any(moving) && any(!is.na(x[moving]))) f(x[moving], na.rm = TRUE) else NA
  facts <- c(sprintf("max R-hat %s", show_rhat(extreme(table$rhat, max))),
             sprintf("min bulk ESS %s", show_ess(extreme(table$ess_bulk, min))),
             sprintf("min tail ESS %s", show_ess(extreme(table$ess_tail, min))),
             sprintf("%d draws kept (%d chain%s x %d)", n * nchains, nchains,
                     if (nchains == 1) "" else "s", n),
             if (!is.null(runs)) sprintf("%d model runs", runs),
             if (!is.null(wall)) sprintf("wall time %s s", format(wall)))
  if (all(short == "")) return(paste0("converged: ", paste(facts, collapse = ", ")))
  paste0("not converged: ", paste(facts, collapse = ", "), "; short: ", shortfall_text(table, short),
         "; to do: ", convergence_advice(table, draws, moving, numbers, n, rhat_max, ess_min))
}

#' What to do when the chains have not converged
#'
#' Chains that accepted no candidate among their kept draws come first:
#' their ESS says nothing of how much longer to run. Otherwise how many more
#' iterations the ESS needs (it grows about in proportion to the draws) and
#' what a high R-hat means.
#'
#' @inheritParams verdict_line
#' @param moving which parameters move.
#' @return The advice.
#' @keywords internal
#' @noRd
convergence_advice <- function(table, draws, moving, numbers, n, rhat_max, ess_min) {
  stuck <- numbers[vapply(seq_along(numbers), function(k) all(apply(draws[, k, moving, drop = FALSE], 3,
                                                              function(x) diff(range(x)) == 0)), logical(1))]
  if (length(stuck) > 0)
    return(sprintf(paste0("chain%s %s kept one value throughout (no candidate accepted after the ",
                          "warm-up): check %s proposal widths and acceptance, and restart %s"),
                   if (length(stuck) == 1) "" else "s", paste(stuck, collapse = ", "),
                   if (length(stuck) == 1) "its" else "their", if (length(stuck) == 1) "it" else "them"))
  todo <- character()
  ess <- c(table$ess_bulk[moving], table$ess_tail[moving])
  low <- if (any(!is.na(ess))) min(ess, na.rm = TRUE) else NA
  if (!is.na(low) && low < ess_min) {
    more <- ceiling(n * (ess_min / low - 1))
    todo <- c(todo, sprintf(paste0("run each chain about %d more iteration%s (the ESS grows about in ",
                                   "proportion to the draws kept)"), more, if (more == 1) "" else "s"))
  }
  if (any(moving & !is.na(table$rhat) & table$rhat >= rhat_max))
    todo <- c(todo, paste0("R-hat says the chains still disagree: run them longer, and if the trace ",
                           "plot shows a chain still climbing, keep its draws from a later iteration"))
  if (length(todo) == 0) todo <- "run the chains longer"
  paste(todo, collapse = "; ")
}

#' The kept draws as their trace lines hold them
#'
#' @param traces the traces, whole.
#' @param rows the kept rows of each.
#' @param numbers the chains' numbers.
#' @return The lines of draws.csv after its header: the chain's number, then
#'   columns 1 to 5 and 7 of the trace line, their text unchanged.
#' @keywords internal
#' @noRd
draw_lines <- function(traces, rows, numbers) {
  unlist(Map(function(t, r, k) {
    fields <- attr(t, "fields")[r, c(1:5, 7), drop = FALSE]
    paste(k, apply(fields, 1, paste, collapse = ","), sep = ",")
  }, traces, rows, numbers), use.names = FALSE)
}

#' Replace a file whole
#'
#' Written beside its final name and renamed over it, so that a driver never
#' reads half a file.
#'
#' @param dir,name where.
#' @param write a function that writes the file it is given.
#' @return `NULL`; an error of class `msirfit_write_error` when it cannot.
#' @keywords internal
#' @noRd
replace_file <- function(dir, name, write) {
  path <- file.path(dir, name)
  tmp <- paste0(path, ".tmp")
  ok <- tryCatch({
    write(tmp)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok || !file.rename(tmp, path)) {
    unlink(tmp)
    abort_text("msirfit_write_error", "cannot write '%s'", path)
  }
  invisible()
}
