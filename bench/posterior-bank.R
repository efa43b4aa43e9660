# The R side of bench/posterior-bank.sh.
#
# Rscript bench/posterior-bank.R design --sets N --seed S --out FILE
#   N truths, tab-separated (set, BETA, ALPHA, OVERDISP, UNDERREP, SEED, the
#   far start's BETASTART .. UNDERREPSTART): a Latin hypercube over log BETA,
#   log ALPHA, log OVERDISP and logit UNDERREP within the box below, R's
#   generator seeded with S. Sets 1 and 2 are moved to the two ends of the
#   BETA-ALPHA ridge (both high, both low: the two trade off in the fit) and
#   set 3 to the small-OVERDISP corner, where the posterior is least normal.
#   Each start lies at a quarter or three quarters of the box in every
#   coordinate, whichever is farther from the truth: a guess from the middle
#   of the range, never nearer the truth than a quarter of the range.
# Rscript bench/posterior-bank.R row POSTERIOR-DIR TRUE-VALUES WALL-SECONDS
#   The figures of one finished fit, |-separated, for the table.
# Rscript bench/posterior-bank.R summary TABLE
#   The medians and counts of the rows of TABLE.
box <- list(BETA = c(0.7, 1.4), ALPHA = c(0.001, 0.02), OVERDISP = c(2, 200), UNDERREP = c(0.1, 0.8))
to_unit <- list(BETA = log, ALPHA = log, OVERDISP = log, UNDERREP = qlogis)
from_unit <- list(BETA = exp, ALPHA = exp, OVERDISP = exp, UNDERREP = plogis)
at <- function(p, u) from_unit[[p]]((1 - u) * to_unit[[p]](box[[p]][1]) + u * to_unit[[p]](box[[p]][2]))

design <- function(n, seed) {
  set.seed(seed)
  u <- sapply(names(box), function(p) (sample(n) - runif(n)) / n)
  u <- matrix(u, nrow = n, dimnames = list(NULL, names(box)))
  if (n >= 1) u[1, c("BETA", "ALPHA")] <- 0.95
  if (n >= 2) u[2, c("BETA", "ALPHA")] <- 0.05
  if (n >= 3) u[3, "OVERDISP"] <- 0.03
  truth <- sapply(names(box), function(p) at(p, u[, p]))
  start <- sapply(names(box), function(p) at(p, ifelse(u[, p] < 0.5, 0.75, 0.25)))
  truth <- matrix(truth, nrow = n); start <- matrix(start, nrow = n)
  out <- data.frame(set = seq_len(n), signif(truth, 4), SEED = 1000 * seed + seq_len(n), signif(start, 3))
  names(out) <- c("set", names(box), "SEED", paste0(names(box), "START"))
  out
}

row <- function(dir, truth_file, wall) {
  fell <- file.path(dir, "fallback")
  fallback <- if (file.exists(fell)) paste("yes:", readLines(fell)[1]) else "no"
  if (!file.exists(file.path(dir, "verdict"))) {  # refused, or failed, before any verdict
    cat(sprintf("%s | | %.0f | | | no | \n", fallback, wall))
    return(invisible())
  }
  verdict <- readLines(file.path(dir, "verdict"))[1]
  runs <- as.numeric(sub(".*?([0-9]+) model runs.*", "\\1", verdict))
  s <- read.csv(file.path(dir, "summary.csv"))
  truth <- read.table(truth_file, row.names = 1)[s$parameter, 1]
  held <- !is.na(s$status) & s$status == "held"
  inside <- ifelse(held, "held", ifelse(truth >= s$q2.5 & truth <= s$q97.5, "yes", "no"))
  moving <- !held
  cat(sprintf("%s | %d | %.0f | %.4f | %.4f | %s | %s\n", fallback, runs, wall,
              min(s$ess_bulk[moving]) / runs, min(s$ess_tail[moving]) / runs,
              if (startsWith(verdict, "converged")) "yes" else "no",
              paste(sprintf("%s %s", s$parameter, inside), collapse = ", ")))
}

summary_of <- function(table) {
  lines <- readLines(table)
  lines <- lines[grepl("^\\| [0-9]", lines)]
  cells <- lapply(strsplit(lines, "\\|"), function(x) trimws(x[-1]))
  col <- function(k) sapply(cells, `[`, k)
  fits <- col(2)
  for (f in unique(fits)) {
    mine <- fits == f
    num <- function(k) suppressWarnings(as.numeric(col(k)[mine]))
    covered <- col(11)[mine]
    yes <- sum(lengths(regmatches(covered, gregexpr(" yes", covered))))
    all <- yes + sum(lengths(regmatches(covered, gregexpr(" no", covered))))
    cat(sprintf(paste0("- %s: %d data sets; fell back %d; converged %d; median model runs %.0f, wall %.0f s, ",
                       "min bulk ESS per model run %.4f, min tail ESS per model run %.4f; truths inside their 95%% interval %d of %d\n"),
                f, sum(mine), sum(startsWith(col(5)[mine], "yes")), sum(col(10)[mine] == "yes"),
                median(num(6), na.rm = TRUE), median(num(7), na.rm = TRUE),
                median(num(8), na.rm = TRUE), median(num(9), na.rm = TRUE), yes, all))
  }
}

a <- commandArgs(TRUE)
flag <- function(name) a[match(name, a) + 1]
switch(a[1],
  design = write.table(design(as.integer(flag("--sets")), as.integer(flag("--seed"))), flag("--out"),
                       sep = "\t", quote = FALSE, row.names = FALSE),
  row = row(a[2], a[3], as.numeric(a[4])),
  summary = summary_of(a[2]),
  stop("unknown step ", a[1]))
