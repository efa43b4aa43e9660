#!/usr/bin/env Rscript
# Decides whether chains of msirfit have converged enough to stop sampling:
# meant to be called by a driver after every block of iterations.
#
# Usage: Rscript analysis/convergence.R --outdir DIR [--warmup N | --first-kept I,I,...]
#            [--rhat R] [--ess E] [--runs N] [--wall SECONDS] CHAIN [CHAIN ...]
#
#   CHAIN          a chain's directory, named chain_K (K, a whole number, is the
#                  chain's number), holding output_files/mcmcprogress; or a start
#                  directory of scripts/run-chains.sh, whose chains/chain_K are
#                  taken in the order of K. Every K must be different.
#   --outdir DIR   where the results go (created if need be)
#   --warmup N     drop the first N iterations (0 to N - 1) of every chain
#                  (default 0)
#   --first-kept I,I,...  instead, the first iteration kept of each chain, one
#                  whole number per chain in the order the chains are taken
#   --rhat R       a moving parameter needs an R-hat below R (default 1.01)
#   --ess E        and bulk and tail ESS of at least E (default 400), over all
#                  chains together
#   --runs N       model runs made so far, and
#   --wall SECONDS the wall time spent: only reported in the verdict (each is
#                  left out of it when not given)
#
# The kept draws of the chains are cut to the shortest chain's count (the
# first ones after the warm-up, as summarise.R does, with a warning), so that
# R-hat and ESS compare like with like. A last trace line without its newline
# (a chain still being written) is left out.
#
# Writes into DIR, replacing each file whole:
#   draws.csv    header chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood,
#                then the kept draws, chain by chain, each a line of its trace
#                (columns 1 to 5 and 7, their text unchanged) after its number K
#   summary.csv  one row per parameter: parameter, mean, sd, q2.5, q50, q97.5,
#                rhat (rank-normalised split R-hat), ess_bulk, ess_tail (all from
#                posterior, as summarise.R computes them), status: "ok", "held"
#                (the same value in every draw: a width of 0; its R-hat and ESS
#                are NA and it counts as converged) or what falls short
#                ("R-hat 1.0523, bulk ESS 212"; NA when it cannot be computed,
#                for instance for chains that never moved), prior: the
#                parameter's prior as the first chain's input_files/parameters
#                sets it (PRIOR_<PARAMETER>: "beta(2, 5)"; without the key, or
#                without the file, "flat on [0, inf)" or, for UNDERREP, "flat on
#                [0, 1]")
#   verdict      its first line, also printed on stdout with the others:
#                  converged: max R-hat 1.0042, min bulk ESS 1530, min tail ESS 1207,
#                    4000 draws kept (4 chains x 1000), 12000 model runs, wall time 3600 s
#                  not converged: max R-hat ..., ...; short: BETA (R-hat 1.0523,
#                    bulk ESS 212); to do: ...
#                then a line per parameter naming its prior ("prior of UNDERREP:
#                beta(2, 5)", "prior of BETA: flat on [0, inf)", "... (held at its
#                start value)"), and a line "warning: ..." for each parameter
#                whose posterior may be improper: it moves with a flat prior and
#                its box has no upper end (BETA, ALPHA, OVERDISP); the line names
#                the PRIOR_ key to set
#                R-hat is shown rounded down to 4 decimals and ESS down to a whole
#                number, so that what is shown passes or fails as the value does;
#                the maxima and minima are over the moving parameters (NA when
#                none moves). "to do" says how many more iterations per chain the
#                ESS needs (it grows about in proportion to the draws) and what a
#                high R-hat means, or which chains never moved after the warm-up
#                (then nothing else).
#
# Warns on stderr when a chain used the default rule (L^0.434) or has no
# sigmas file, and when there is one chain only (its R-hat compares its halves).
#
# Exit status: 0 converged, 3 not converged, 1 an error (a bad argument, a
# missing or malformed trace, fewer than 6 draws of a chain kept: too few for
# an ESS); on an error nothing is written.

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "common.R"))
script_name <- "convergence.R"

usage <- paste0("Usage: Rscript analysis/convergence.R --outdir DIR [--warmup N | --first-kept I,I,...] ",
                "[--rhat R] [--ess E] [--runs N] [--wall SECONDS] CHAIN [CHAIN ...]\n")
args <- parse_args(commandArgs(trailingOnly = TRUE),
                   c(outdir = TRUE, warmup = TRUE, "first-kept" = TRUE, rhat = TRUE, ess = TRUE,
                     runs = TRUE, wall = TRUE), usage)
if (is.null(args$outdir)) fail("--outdir is required\n%s", usage)
if (length(args$positional) == 0) fail("no chain directory given\n%s", usage)
if (!is.null(args$warmup) && !is.null(args[["first-kept"]]))
  fail("give --warmup or --first-kept, not both")

# A positive number (R-hat thresholds above 1), from the command line.
parse_number <- function(value, what, above) {
  x <- suppressWarnings(as.numeric(value))
  if (!grepl("^[0-9.eE+-]+$", value) || !is.finite(x) || x <= above)
    fail("%s must be a number above %s, not '%s'", what, format(above), value)
  x
}
rhat_max <- if (is.null(args$rhat)) RHAT_MAX else parse_number(args$rhat, "--rhat", 1)
ess_min <- if (is.null(args$ess)) ESS_MIN else parse_number(args$ess, "--ess", 0)
runs <- if (is.null(args$runs)) NULL else parse_count(args$runs, "--runs")
wall <- if (is.null(args$wall)) NULL else {
  if (!grepl("^[0-9]+(\\.[0-9]*)?$", args$wall))
    fail("--wall must be the wall time in seconds, a non-negative number, not '%s'", args$wall)
  as.numeric(args$wall)
}

dirs <- chain_directories(args$positional)
names_ok <- grepl("^chain_[0-9]+$", basename(dirs))
if (!all(names_ok))
  fail("cannot tell the number of the chain in '%s': its directory must be named chain_K", dirs[!names_ok][1])
numbers <- as.integer(sub("^chain_", "", basename(dirs)))
if (anyDuplicated(numbers))
  fail("two chains are numbered %d ('%s')", numbers[anyDuplicated(numbers)],
       paste(dirs[numbers == numbers[anyDuplicated(numbers)]], collapse = "' and '"))

first_kept <- if (!is.null(args[["first-kept"]])) {
  words <- strsplit(args[["first-kept"]], ",", fixed = TRUE)[[1]]
  if (length(words) != length(dirs))
    fail("--first-kept gives %d iterations for %d chains", length(words), length(dirs))
  vapply(words, parse_count, integer(1), what = "every --first-kept iteration", USE.NAMES = FALSE)
} else {
  rep(if (is.null(args$warmup)) 0L else parse_count(args$warmup, "--warmup"), length(dirs))
}

trace_files <- file.path(dirs, "output_files", "mcmcprogress")
traces <- lapply(trace_files, read_trace)

# The kept draws: from each chain's first kept iteration on, cut to the
# shortest count.
lengths <- vapply(traces, nrow, integer(1))
kept <- lengths - first_kept
if (any(kept < MIN_ESS_LENGTH)) {
  i <- which(kept < MIN_ESS_LENGTH)[1]
  fail("too few draws: chain %d ('%s') has %d iterations, and keeping those from iteration %d on leaves %d, fewer than the %d an ESS needs",
       numbers[i], trace_files[i], lengths[i], first_kept[i], max(kept[i], 0L), MIN_ESS_LENGTH)
}
n <- min(kept)
if (any(kept != n))
  note("the chains keep %s draws; using the first %d of each", paste(kept, collapse = ", "), n)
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
for (w in improper) note("%s", w)

if (length(dirs) == 1) note("one chain only: its R-hat compares its two halves, not several chains")
for (w in rule_warnings(vapply(trace_files, function(f) sampling(f)[["rule"]], ""), numbers)$long)
  note("%s", w)

# The verdict line.
moving <- !held
extreme <- function(x, f) if (any(moving) && any(!is.na(x[moving]))) f(x[moving], na.rm = TRUE) else NA
facts <- c(sprintf("max R-hat %s", show_rhat(extreme(table$rhat, max))),
           sprintf("min bulk ESS %s", show_ess(extreme(table$ess_bulk, min))),
           sprintf("min tail ESS %s", show_ess(extreme(table$ess_tail, min))),
           sprintf("%d draws kept (%d chain%s x %d)", n * length(dirs), length(dirs),
                   if (length(dirs) == 1) "" else "s", n),
           if (!is.null(runs)) sprintf("%d model runs", runs),
           if (!is.null(wall)) sprintf("wall time %s s", format(wall)))
# Chains that accepted no candidate among their kept draws: their ESS says
# nothing of how much longer to run.
stuck <- numbers[vapply(seq_along(dirs), function(k) all(apply(draws[, k, moving, drop = FALSE], 3,
                                                           function(x) diff(range(x)) == 0)), logical(1))]
advice <- function() {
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
verdict <- if (converged) {
  paste0("converged: ", paste(facts, collapse = ", "))
} else {
  paste0("not converged: ", paste(facts, collapse = ", "), "; short: ", shortfall_text(table, short),
         "; to do: ", advice())
}

# The draws as their trace lines hold them.
draw_lines <- unlist(Map(function(t, r, k) {
  fields <- attr(t, "fields")[r, c(1:5, 7), drop = FALSE]
  paste(k, apply(fields, 1, paste, collapse = ","), sep = ",")
}, traces, rows, numbers), use.names = FALSE)

dir.create(args$outdir, recursive = TRUE, showWarnings = FALSE)
if (!dir.exists(args$outdir)) fail("cannot create '%s'", args$outdir)
# Each file is written beside its final name and renamed over it, so that a
# driver never reads half a file; the verdict comes last.
replace_file <- function(name, write) {
  path <- file.path(args$outdir, name)
  tmp <- paste0(path, ".tmp")
  ok <- tryCatch({
    write(tmp)
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!ok || !file.rename(tmp, path)) {
    unlink(tmp)
    fail("cannot write '%s'", path)
  }
}
replace_file("draws.csv", function(p)
  writeLines(c("chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood", draw_lines), p))
replace_file("summary.csv", function(p) write.csv(table, p, row.names = FALSE))
verdict <- c(verdict, prior_lines(priors), if (length(improper)) paste("warning:", improper))
replace_file("verdict", function(p) writeLines(verdict, p))
cat(verdict, sep = "\n")
quit(save = "no", status = if (converged) 0 else 3)
