#!/usr/bin/env Rscript
# The statistics of a simulation-based calibration (scripts/calibrate.sh):
# the truths drawn from the priors, and afterwards the ranks of the truths
# among their posterior draws, the coverage of central intervals and the fits
# that failed. The code is the R package's (r/R/calibration.R).
#
# Usage: Rscript analysis/calibration.R truths --parameters FILE --fits K --seed S --out FILE
#        Rscript analysis/calibration.R report --dir DIR [--draws L] [--seed S]
#                                              [--posterior NAME] [--include-unconverged]
#
# truths: K truths drawn from the priors of the parameter file FILE
#   (PRIOR_<PARAMETER>, each truncated to the parameter's box). A parameter
#   that moves (its width SD_<PARAMETER> above 0) needs a proper prior: a flat
#   one on a box with no upper end (BETA, ALPHA, OVERDISP without their
#   PRIOR_ key) is refused, naming the keys to set; UNDERREP's flat prior is
#   uniform on [0, 1]. A held parameter (width 0) keeps its start value. R's
#   generator is seeded with S and the truths drawn fit by fit (BETA, ALPHA,
#   OVERDISP, UNDERREP of fit 1, then of fit 2, ...), so that fit k's truth
#   does not depend on K. Writes FILE, tab-separated: fit, BETA, ALPHA,
#   OVERDISP, UNDERREP (17 significant digits) and SEED, the seed of the data
#   set simulated at that truth (1000 S + k).
#
# report: reads DIR/truths.tsv, DIR/parameters (the start directory's
#   parameter file) and, for each fit k, DIR/fit_k/status (the fit's exit
#   status: 0 converged, 3 the time ran out, anything else an error) and
#   DIR/fit_k/NAME/draws.csv (NAME: posterior, or posterior-quick). A fit
#   counts as
#     converged      status 0 and a draws.csv of at least L draws
#     not converged  status 3 and such a draws.csv
#     failed         any other status, no draws.csv, or fewer than L draws
#     not run        no status
#   The ranks and the coverage are computed over the converged fits (with
#   --include-unconverged, over the not converged ones too); every other fit
#   is listed in failures.csv and counted in the report, never dropped
#   silently. For each fit with draws and each moving parameter:
#     rank   the number of the L thinned draws below the truth, ties with the
#            truth broken at random (one uniform draw per fit and parameter, in
#            that order, from R's generator seeded with S, whether or not
#            there are ties): 0..L, uniform when the fits are calibrated
#     thinning  L of the N draws, evenly over the pooled draws of draws.csv
#            (chain by chain): draw floor((j + 1/2) N / L) + 1 for j = 0..L-1
#     in50, in80, in95  whether the truth lies in the central 50 %, 80 %, 95 %
#            interval of all N draws (quantiles of type 7, as summary.csv)
#   Writes into DIR:
#     ranks.csv     sim_id (the fit), variable (the parameter), simulated_value
#                   (the truth), rank, max_rank (L), the columns the R package
#                   SBC reads, then mean, sd, in50, in80, in95, draws (N),
#                   converged (TRUE/FALSE), counted (used in the histograms and
#                   the coverage), sd_ratio (the sd of the draws over the
#                   prior's sd, both on the log scale, UNDERREP's on the logit
#                   scale: near 1, the data taught the parameter little)
#     coverage.csv  parameter, level (0.5, 0.8, 0.95), covered, fits,
#                   coverage and its exact (Clopper-Pearson) 95 % confidence
#                   interval lower, upper (NA without fits)
#     failures.csv  fit, status (not converged, failed, not run), exit_status,
#                   counted, reason
#     report        the counts, the coverage table, the sd ratios (each
#                   parameter's prior sd on its scale and the median, smallest
#                   and largest ratio over the counted fits) and the failures,
#                   also on stdout
#     plots/ranks.png      rank histograms per parameter, B bins (the largest
#                   divisor of L + 1 with at least 3 fits per bin on average,
#                   and 2 at least where L + 1 is even),
#                   with the central 99 % band of each bin's count under
#                   uniform ranks, binomial(fits, 1/B)
#     plots/ecdf_diff.png  the ECDF of the scaled ranks (rank + 1) / (L + 1)
#                   minus the uniform's, with bayesplot's simultaneous 95 %
#                   band (ppc_pit_ecdf_grouped)
#   The plots need at least 2 counted fits; with fewer the report says so.
#
# Exit status 0 when the files are written, 1 on an error (message on stderr).

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "package.R"))
quit(save = "no", status = msirfit:::cli_calibration(commandArgs(trailingOnly = TRUE)))
