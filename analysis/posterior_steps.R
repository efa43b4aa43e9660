#!/usr/bin/env Rscript
# The decisions scripts/posterior.sh takes between its phases: where the
# warm-up chains start, which chains go on from their own state and which
# from the best one's, how long the next sampling block is, and the
# independence sampler's proposal, pilot and starts. It answers one question
# on standard output; the code is the R package's (r/R/steps.R, pilot.R,
# proposal_t.R).
#
# Usage: Rscript analysis/posterior_steps.R starts --chain K --start "B A O U" --widths "SB SA SO SU"
#        Rscript analysis/posterior_steps.R sources CHAIN [CHAIN ...]
#        Rscript analysis/posterior_steps.R next --summary FILE --nsim N --cut C --ess E [--fit F]
#        Rscript analysis/posterior_steps.R pilot-points --proposal T --start "B A O U" --n M --seed S --out FILE
#        Rscript analysis/posterior_steps.R weigh --proposal T --pilot DIR --parameters FILE
#                                           [--also DIR] [--refit OUT] [--against WEIGHTS]
#        Rscript analysis/posterior_steps.R chain-starts --proposal T --start "B A O U" --chains C
#                                           --chain K --seed S
#        Rscript analysis/posterior_steps.R amis --dir DIR --parameters FILE [--max-rounds R]
#        Rscript analysis/posterior_steps.R acceptance --cut C CHAIN [CHAIN ...]
#        Rscript analysis/posterior_steps.R mode --modes FILE [--log FILE]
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
#   pilot-points  M draws of the t proposal or t-mixture file T (held parameters at the
#            start values given), one line of 4 tab-separated values each
#   weigh    the importance weights of a pilot (DIR/points.tsv and one model
#            run per draw, DIR/point_K): writes DIR/weights (khat, kish,
#            draws, decision) and prints the decision: keep, refit (the
#            refitted t written to OUT) or fallback; with --against (the
#            weights of the pilot of the proposal this one was refitted
#            from: this pilot checks a refit), second (use this one) or
#            first, from this pilot's k-hat alone, and with --refit as well
#            the second refitted once more to these draws (OUT) where they
#            weigh evenly enough; --also DIR weighs the draws of an earlier
#            pilot of the same proposal with these
#   chain-starts  the start keys of independence chain K of C: its own draw
#            of the proposal (a t or a t-mixture) with 4 times its scale matrix
#   amis     weighs the latest round of adaptive importance sampling
#            (DIR/round_1 ... DIR/round_R, each its mixture and a pilot of
#            it): writes DIR/round_R/weights and prints done (the chains use
#            round R's mixture), next (DIR/round_R+1/mixture written, the
#            mixture refitted to every round's draws) or fallback (after R
#            rounds, default 4, the last mixture's k-hat is 0.7 or more)
#   mode     the mode search's best point (4 values) and its model runs (as its
#            log says, else the table's evaluations), tab-separated
#   acceptance  the chains' acceptance rate from iteration C on, then keep
#            or fallback (too low for the independence sampler)
# Exit status 0, or 1 on an error.

self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(normalizePath(self[1])), "package.R"))
quit(save = "no", status = msirfit:::cli_posterior_steps(commandArgs(trailingOnly = TRUE)))
