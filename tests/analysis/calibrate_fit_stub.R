#!/usr/bin/env Rscript
# Stands in for posterior.sh in the tests of scripts/calibrate.sh: takes its
# arguments (the start directory last) and writes START_DIR/posterior/
# (posterior-quick/ with --quick) draws.csv and verdict as the plan says, so
# that every rank is known.
# The plan (CALIBRATE_STUB_PLAN, tab-separated, with a header) has a line per
# fit: fit, exit (the status to end with; 1 writes nothing), draws (N), ties
# (draws equal to the truth), pattern ("sorted": the draws below the truth,
# then the ties, then those above; "even": N = 2 L, the draws below the
# truth at the even places 2, 4, ... only), sleep (seconds before it ends),
# then below_BETA, below_ALPHA, below_OVERDISP, below_UNDERREP (draws below
# the truth). Each call appends "fit K" and its arguments to CALIBRATE_STUB_LOG.
args <- commandArgs(trailingOnly = TRUE)
dir <- args[length(args)]
fit <- as.integer(sub("^fit_", "", basename(dir)))
# One write of the whole line, so that fits running at once never mix theirs.
cat(paste(c("fit", fit, args[-length(args)], "\n"), collapse = " "), file = Sys.getenv("CALIBRATE_STUB_LOG"),
    append = TRUE)
plan <- read.delim(Sys.getenv("CALIBRATE_STUB_PLAN"), stringsAsFactors = FALSE)
row <- plan[plan$fit == fit, ]
Sys.sleep(row$sleep)
if (row$exit == 1) {
  cat("stub: this fit fails\n", file = stderr())
  quit(save = "no", status = 1)
}
truth <- read.delim(file.path(dir, "true_values"), header = FALSE, colClasses = c("character", "numeric"))
truth <- setNames(truth$V2, truth$V1)
PARAMETERS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")
draws <- vapply(PARAMETERS, function(p) {
  t <- truth[[p]]
  b <- row[[paste0("below_", p)]]
  if (row$pattern == "even") {
    x <- t * (1 + 0.001 * seq_len(row$draws))
    x[2 * seq_len(b)] <- t * (1 - 0.001 * seq_len(b))
    return(x)
  }
  c(t * (1 - 0.001 * seq_len(b)), rep(t, row$ties), t * (1 + 0.001 * seq_len(row$draws - b - row$ties)))
}, numeric(row$draws))
out <- file.path(dir, if ("--quick" %in% args) "posterior-quick" else "posterior")
dir.create(out, showWarnings = FALSE)
lines <- apply(draws, 1, function(x) paste(sprintf("%.17g", x), collapse = ","))
writeLines(c("chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood",
             paste0("1,", seq_len(row$draws) - 1, ",", lines, ",-100")), file.path(out, "draws.csv"))
writeLines(if (row$exit == 0) "converged: a stand-in" else "not converged: a stand-in; to continue: more",
           file.path(out, "verdict"))
quit(save = "no", status = row$exit)
