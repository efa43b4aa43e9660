#!/usr/bin/env Rscript
# Pools what several chains near the peak say about the posterior's shape into
# one proposal file on the log / logit scale (PROPOSAL_SCALE log): the
# covariance of the chains' draws, each chain centred on its own mean, times
# 2.38^2 / d (d the parameters that move). Pooling several chains' draws gives
# a steadier estimate than any one chain's window; centring each chain on its
# own mean keeps a chain's offset from the others out of the covariance. The
# code is the R package's (r/R/proposal.R).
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
source(file.path(dirname(normalizePath(self[1])), "package.R"))
quit(save = "no", status = msirfit:::cli_pool_proposal(commandArgs(trailingOnly = TRUE)))
