#!/usr/bin/env Rscript
# The decisions scripts/posterior.sh takes between its phases, kept here so
# that they are tested: where the warm-up chains start, which chains go on
# from their own state and which from the best one's, and how long the next
# sampling block is. Sourced, it defines the functions; run, it answers one
# question on standard output.
#
# Usage: Rscript analysis/posterior_steps.R starts --chain K --start "B A O U" --widths "SB SA SO SU"
#        Rscript analysis/posterior_steps.R sources CHAIN [CHAIN ...]
#        Rscript analysis/posterior_steps.R next --summary FILE --nsim N --cut C --ess E [--fit F]
#
#   starts   the start keys of warm-up chain K (BETASTART ... UNDERREPSTART,
#            one "KEY<tab>value" line each) from the parameter file's start
#            values and widths
#   sources  one line per chain, in the order given: the chain's number, the
#            number of the chain whose last state it goes on from (its own, or
#            the best one's when it ended too far below it) and its last
#            log10 likelihood
#   next     the next sampling length per chain (N itself: stop) from the
#            summary of the chains so far, the iterations not kept (C), the
#            ESS asked for (E) and the iterations the time left holds (F);
#            without --fit, the length the ESS asks for with no time limit,
#            at least a block worth its check
# Exit status 0, or 1 on an error.

# A chain that ended more than this many log10 units below the best one is
# left on a plateau or still climbing, where the chains near the peak do not go.
BELOW_BEST <- 10

# For each chain, given the last log10 likelihoods (-Inf for one that never
# left a state of likelihood 0), the index of the chain whose state it goes on
# from: its own, or the best one's when it ended more than `below` under it.
restart_sources <- function(levels, below = BELOW_BEST) {
  best <- which.max(replace(levels, is.na(levels), -Inf))
  if (length(best) == 0) best <- 1L
  ifelse(levels < levels[best] - below, best, seq_along(levels))
}

# The warm-up start of chain k: each parameter that moves (width above 0, a
# start inside its range) goes up or down by `widths` of its widths, at most
# by a factor `cap` on the log scale (UNDERREP on the logit scale), a
# different corner per chain; chain 1 starts from the file's values. A spread
# of 25% in BETA alone leaves the region where the likelihood is above 0 in
# extended precision, and a chain started there never moves.
spread_starts <- function(start, sd, k, widths = 3, cap = log(1.25)) {
  corner <- c(if (((k - 1) %/% 1) %% 2) 1 else -1, if (((k - 1) %/% 2) %% 2) 1 else -1,
              if (((k - 1) %/% 4) %% 2) -1 else 1, if (k %% 2) 1 else -1)
  if (k == 1) corner[] <- 0
  inside <- start > 0 & c(TRUE, TRUE, TRUE, start[4] < 1)
  p <- ifelse(inside, start, 0.5)  # a value outside its range is kept as it is
  x <- c(log(p[1:3]), log(p[4] / (1 - p[4])))
  w <- ifelse(inside, sd / (p * c(1, 1, 1, 1 - p[4])), 0)
  y <- x + corner * pmin(widths * w, cap)
  names(start) <- PARAMETERS
  ifelse(inside, c(exp(y[1:3]), 1 / (1 + exp(-y[4]))), start)
}

# The next sampling length per chain after a block of `nsim` iterations whose
# smallest bulk or tail ESS is `low`: as long as that ESS says is needed,
# plus 15% (the ESS grows about in proportion to the draws kept), at least a
# quarter more and at most twice as long, no more than the `fit` iterations
# the time left holds; `nsim` itself (stop) when that is less than a tenth
# more (at least 10).
next_length <- function(nsim, cut, low, ess, fit) {
  want <- if (!is.na(low) && low > 0) cut + (nsim - cut) * 1.15 * ess / low else nsim * 1.5
  want <- floor(min(max(want, nsim * 1.25), nsim * 2))
  want <- min(want, nsim + max(floor(fit), 0))
  if (want - nsim < max(nsim %/% 10, 10)) nsim else want
}

# The smallest bulk or tail ESS of a parameter that moves, in a summary.csv
# of analysis/convergence.R; NA when there is none.
lowest_ess <- function(summary) {
  s <- summary[summary$status != "held", , drop = FALSE]
  ess <- c(s$ess_bulk, s$ess_tail)
  if (any(!is.na(ess))) min(ess, na.rm = TRUE) else NA
}

# The last log10 likelihood of a chain's trace.
last_level <- function(dir) {
  lines <- readLines(file.path(dir, "output_files", "mcmcprogress"), warn = FALSE)
  if (length(lines) == 0) fail("chain '%s' has an empty trace", dir)
  as.numeric(strsplit(lines[length(lines)], "\t", fixed = TRUE)[[1]][7])
}

numbers_of <- function(text, what) {
  x <- suppressWarnings(as.numeric(strsplit(trimws(text), "[[:space:]]+")[[1]]))
  if (length(x) != 4 || anyNA(x)) fail("%s takes 4 numbers, not '%s'", what, text)
  x
}

main <- function(argv) {
  usage <- paste0("Usage: Rscript analysis/posterior_steps.R starts|sources|next ...",
                  " (see the header of the script)\n")
  if (length(argv) == 0) fail("no question given\n%s", usage)
  question <- argv[1]
  args <- parse_args(argv[-1], c(chain = TRUE, start = TRUE, widths = TRUE, summary = TRUE,
                                 nsim = TRUE, cut = TRUE, ess = TRUE, fit = TRUE), usage)
  need <- function(name) if (is.null(args[[name]])) fail("%s needs --%s", question, name) else args[[name]]
  if (question == "starts") {
    s <- spread_starts(numbers_of(need("start"), "--start"), numbers_of(need("widths"), "--widths"),
                       parse_count(need("chain"), "--chain"))
    cat(sprintf("%sSTART\t%s\n", PARAMETERS, sprintf("%.6g", s)), sep = "")
  } else if (question == "sources") {
    if (length(args$positional) == 0) fail("sources needs the chains")
    levels <- vapply(args$positional, last_level, numeric(1))
    cat(sprintf("%d\t%d\t%s\n", seq_along(levels), restart_sources(levels), format(levels, digits = 10)),
        sep = "")
  } else if (question == "next") {
    summary <- read.csv(need("summary"), stringsAsFactors = FALSE)
    nsim <- parse_count(need("nsim"), "--nsim")
    fit <- if (is.null(args$fit)) Inf else parse_count(args$fit, "--fit")
    n <- next_length(nsim, parse_count(need("cut"), "--cut"), lowest_ess(summary), as.numeric(need("ess")), fit)
    if (is.null(args$fit)) n <- max(n, nsim + max(nsim %/% 10, 10))
    cat(sprintf("%d\n", n))
  } else {
    fail("unknown question '%s'\n%s", question, usage)
  }
}

if (sys.nframe() == 0L) {
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(dirname(normalizePath(self[1])), "common.R"))
  script_name <- "posterior_steps.R"
  main(commandArgs(trailingOnly = TRUE))
}
