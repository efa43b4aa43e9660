#!/usr/bin/env Rscript
# Pools what several chains near the peak say about the posterior's shape into
# one proposal file on the log / logit scale (PROPOSAL_SCALE log): the
# covariance of the chains' draws, each chain centred on its own mean, times
# 2.38^2 / d (d the parameters that move). Pooling several chains' draws gives
# a steadier estimate than any one chain's window; centring each chain on its
# own mean keeps a chain's offset from the others out of the covariance.
#
# Usage: Rscript analysis/pool_proposal.R --out FILE [--from I] [--prior FILE]
#            CHAIN [CHAIN ...]
#
#   CHAIN        a chain's directory holding output_files/mcmcprogress
#   --from I     the first iteration used of every chain (default 0)
#   --prior FILE a proposal file on the same scale (a chain's frozen one),
#                weighed as 5 draws beside the draws' covariance: it keeps the
#                result positive definite when the chains made few distinct
#                states, and is outweighed when they made many
#   --out FILE   the proposal file written (replaced whole)
#
# A parameter that keeps one value in every draw (a width of 0) gets a row
# and column of zeros: the chains that read the file hold it. Exit status 0,
# or 1 on an error (a missing trace, fewer than 10 draws in all without
# --prior, no parameter that moves).

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "common.R"))
script_name <- "pool_proposal.R"

usage <- "Usage: Rscript analysis/pool_proposal.R --out FILE [--from I] [--prior FILE] CHAIN [CHAIN ...]\n"
args <- parse_args(commandArgs(trailingOnly = TRUE), c(out = TRUE, from = TRUE, prior = TRUE), usage)
if (is.null(args$out)) fail("--out is required\n%s", usage)
if (length(args$positional) == 0) fail("no chain directory given\n%s", usage)
from <- if (is.null(args$from)) 0L else parse_count(args$from, "--from")

# The steps' coordinates: log of the positive parameters, logit of UNDERREP.
unconstrained <- function(t) cbind(log(t$BETA), log(t$ALPHA), log(t$OVERDISP),
                                   log(t$UNDERREP / (1 - t$UNDERREP)))
centred <- lapply(args$positional, function(dir) {
  t <- read_trace(file.path(dir, "output_files", "mcmcprogress"))
  t <- t[t$iteration >= from, , drop = FALSE]
  if (nrow(t) < 2) fail("chain '%s' has fewer than 2 iterations from %d on", dir, from)
  y <- unconstrained(t)
  sweep(y, 2, colMeans(y))
})
y <- do.call(rbind, centred)
if (is.null(args$prior) && nrow(y) < 10) fail("%d draws in all: too few for a covariance", nrow(y))
# Degrees of freedom: the draws less one mean per chain.
v <- crossprod(y) / (nrow(y) - length(centred))
moving <- apply(y, 2, function(x) any(x != 0))
if (!any(moving)) fail("no parameter moves in the chains given")
v[!moving, ] <- 0
v[, !moving] <- 0
v <- v * 2.38^2 / sum(moving)
if (!is.null(args$prior)) {
  lines <- readLines(args$prior, warn = FALSE)
  if (length(lines) != 6 || !startsWith(lines[2], "parameter\tlog(BETA)"))
    fail("'%s' is not a proposal file on the log scale", args$prior)
  prior <- matrix(as.numeric(unlist(lapply(strsplit(lines[3:6], "\t", fixed = TRUE), `[`, -1))),
                  4, byrow = TRUE)
  if (anyNA(prior)) fail("'%s' holds a field that is not a number", args$prior)
  weight <- 5
  n <- nrow(y) - length(centred)
  v <- (n * v + weight * prior) / (n + weight)
}

lines <- c(sprintf("frozen_at\t%d", from),
           "parameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)",
           sprintf("%s\t%s", PARAMETERS, apply(v, 1, function(r) paste(sprintf("%.17g", r), collapse = "\t"))))
tmp <- paste0(args$out, ".tmp")
writeLines(lines, tmp)
if (!file.rename(tmp, args$out)) fail("cannot write '%s'", args$out)
