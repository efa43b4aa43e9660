#!/usr/bin/env Rscript
# Decides whether chains of msirfit have converged enough to stop sampling:
# meant to be called by a driver after every block of iterations.
#
# Usage: Rscript analysis/convergence.R --outdir DIR [--burnin N | --first-kept I,I,...]
#            [--rhat R] [--ess E] [--runs N] [--wall SECONDS] CHAIN [CHAIN ...]
#
#   CHAIN          a chain's directory, named chain_K (K, a whole number, is the
#                  chain's number), holding output_files/mcmcprogress; or a start
#                  directory of scripts/run-chains.sh, whose chains/chain_K are
#                  taken in the order of K. Every K must be different.
#   --outdir DIR   where the results go (created if need be)
#   --burnin N     drop the first N iterations (0 to N - 1) of every chain
#                  (default 0); --warmup N, its old name, still works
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
# first ones after the burn-in, as summarise.R does, with a warning), so that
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
#                high R-hat means, or which chains never moved after the burn-in
#                (then nothing else).
#
# Warns on stderr when a chain used the default rule (L^0.434) or has no
# sigmas file, and when there is one chain only (its R-hat compares its halves).
#
# Exit status: 0 converged, 3 not converged, 1 an error (a bad argument, a
# missing or malformed trace, fewer than 6 draws of a chain kept: too few for
# an ESS); on an error nothing is written.

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "package.R"))
quit(save = "no", status = msirfit:::cli_convergence(commandArgs(trailingOnly = TRUE)))
