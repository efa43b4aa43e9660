#!/usr/bin/env Rscript
# Plots one or more chains of msirfit: how they move, what they settle on and
# how well the model they accept matches the data.
#
# Usage: Rscript analysis/plots.R [--burnin N] [--width PX] [--height PX] [--truth FILE]
#                                 --outdir DIR CHAIN [CHAIN ...]
#
# CHAIN is a chain's start directory (the -e of msirfit: it holds input_files/
# and output_files/), or a directory whose chains/chain_* are such (the layout
# scripts/run-chains.sh makes). Writes into DIR (created if need be):
#   trace.png    every parameter's value against the iteration, one line per
#                chain (chain k is the k-th directory); the burn-in is shaded
#   density.png  every parameter's density after burn-in, one curve per chain,
#                with its prior's density (dotted) over the same range: the
#                prior of the first chain's input_files/parameters
#                (PRIOR_<PARAMETER>; flat without the key) truncated to the
#                parameter's box and normalised there (a flat prior on [0, inf)
#                has no density to draw); the subtitle names every prior
#   fit.png      for every age band, the observed cases per year (points,
#                input_files/var_inc_YEAR of the fitted years), the model's expected reported
#                cases (median and 95 % band over the iterations after burn-in
#                of all chains, each iteration contributing its current state)
#                and, wider, the 95 % band of the cases it predicts would be
#                reported: one negative binomial draw (size OVERDISP, mean the
#                expected cases) per iteration, so that about 95 % of the
#                observed points fall inside it when the model fits
#   fit.csv      the numbers of fit.png: year, band, first_age, last_age,
#                observed, median, lower (2.5 %), upper (97.5 %), draws, then
#                predicted_median, predicted_lower, predicted_upper
# With --truth FILE (KEY<TAB>VALUE lines, like examples/france/true_values;
# keys other than the four parameters are ignored) the true values are drawn
# on trace.png and density.png. The titles say when the chains have not
# converged (an R-hat of 1.01 or more, an ESS below 400, after burn-in),
# when a chain used the default rule (L^0.434), as summarise.R does, and
# when a moving parameter's flat prior has no upper bound (the posterior may
# be improper; the title names the PRIOR_ key to set).
# The predictive draws use R's generator seeded with 1, so fit.csv is the
# same on every run.
# The calendar (the years of the records' columns and the fitted years) comes
# from the first chain's input_files/parameters: FIRST_YEAR, LAST_YEAR,
# FIT_FIRST_YEAR and FIT_LAST_YEAR, each 1850, 2015, 1991, 2015 when not set.
# Expected reported cases of a band in a year, for the run of one state:
#   UNDERREP * reference population * (new infections of the band's ages that
#   year, CumInfByAge_<id>) / (the band's population that year, populationByAge_0)
# Only the files of the states the chains accepted are read, so chains run with
# RUN_FILES accepted are plotted in full. States whose CumInfByAge file is
# missing or cut short are left out of the fit (with a warning); without any,
# fit.png is not written and the script says why. Images are 800 x 500 pixels unless --width/--height say
# otherwise (fit.png is 1.5 times as tall).

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "package.R"))
quit(save = "no", status = msirfit:::cli_plots(commandArgs(trailingOnly = TRUE)))
