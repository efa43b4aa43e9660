# The decisions scripts/posterior.sh takes between its phases
# (analysis/posterior_steps.R) and the pooled proposal it samples with
# (analysis/pool_proposal.R): which chains go on from the best one's state,
# where the warm-up chains start, how long the next block is, and the pooled
# covariance of two synthetic chains of known covariance and different means.
# Usage: Rscript posterior_steps_test.R SOURCE_DIR WORK
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "helpers.R"))
source(file.path(SOURCE_DIR, "analysis", "common.R"))
source(file.path(SOURCE_DIR, "analysis", "posterior_steps.R"))
dir <- file.path(WORK, "posterior_steps")
unlink(dir, recursive = TRUE)
dir.create(dir)

# ---- A chain more than 10 log10 units below the best goes on from the best ----
# Each row: the chains' last log10 likelihoods and the chain each goes on from.
sources_cases <- list(
  list(levels = c(-1000, -1005, -1011, -Inf), from = c(1, 2, 1, 1)),
  list(levels = c(-1020, -1010, -1000.5), from = c(3, 2, 3)),  # 9.5 below stays
  list(levels = c(-1010, -1000), from = c(1, 2)),              # exactly 10 below stays
  list(levels = c(-Inf, -Inf), from = c(1, 2)),                # nothing better to go to
  list(levels = c(-3000, -1000, -1000), from = c(2, 2, 3)))    # a tie: the first best
for (case in sources_cases)
  same(restart_sources(case$levels), case$from,
       paste("sources of", paste(case$levels, collapse = " ")))

# The same through the command posterior.sh runs, on traces that end at
# chosen levels.
level_chain <- function(name, level) {
  d <- file.path(dir, name, "output_files")
  dir.create(d, recursive = TRUE)
  writeLines(c("0\t0.9\t0.004\t8\t0.5\t1e-1000\t-1000\t0",
               sprintf("1\t0.9\t0.004\t8\t0.5\t1e-1000\t%s\t0", level)), file.path(d, "mcmcprogress"))
  file.path(dir, name)
}
chains <- c(level_chain("a", "-1003"), level_chain("b", "-inf"), level_chain("c", "-1000.25"),
            level_chain("d", "-1012"))
r <- run_script("posterior_steps.R", c("sources", chains))
check(r$status == 0, "sources: exit status ", r$status, ": ", r$stderr)
rows <- read.table(text = r$stdout, sep = "\t", col.names = c("chain", "from", "level"))
same(rows$chain, 1:4, "sources: chain numbers")
same(rows$from, c(1, 3, 3, 3), "sources: the chain each goes on from")
same(rows$level, c(-1003, -Inf, -1000.25, -1012), "sources: levels")

# ---- The warm-up starts: 3 widths, at most 25% on the log / logit scale ----
start <- c(0.9, 0.004, 8, 0.5)
narrow <- c(0.009, 0.00004, 0.08, 0.005)  # 3 widths: 3% of BETA, 6% on UNDERREP's logit
wide <- c(0.9, 0.004, 8, 0.5)             # 3 widths well past the cap
for (k in 1:8) {
  s <- spread_starts(start, wide, k)
  up <- log(s[1:3] / start[1:3])
  shift <- c(up, qlogis(s[4]) - qlogis(start[4]))
  if (k == 1) {
    same(s, start, "chain 1 starts from the file's values")
  } else {
    same(abs(shift), rep(log(1.25), 4), paste("chain", k, "with wide widths: shifted by the cap"))
  }
  n <- spread_starts(start, narrow, k)
  expected <- if (k == 1) rep(0, 4) else 3 * c(narrow[1:3] / start[1:3], narrow[4] / (0.5 * 0.5))
  same(abs(c(log(n[1:3] / start[1:3]), qlogis(n[4]) - qlogis(start[4]))), expected,
       paste("chain", k, "with narrow widths: 3 widths"))
}
corners <- t(vapply(2:8, function(k) sign(log(spread_starts(start, wide, k) / start)), numeric(4)))
check(!anyDuplicated(as.data.frame(corners)), "chains 2 to 8 share a corner")
# A width of 0 holds its parameter; UNDERREP 1 (held on its bound) is kept.
held <- spread_starts(c(0.9, 0.004, 8, 1), c(0, 0.004, 8, 0), 2)
same(held[c(1, 4)], c(0.9, 1), "held parameters keep their start")
r <- run_script("posterior_steps.R", c("starts", "--chain", "2", "--start", "0.9 0.004 8 0.5",
                                       "--widths", "0.9 0.004 8 0.5"))
check(r$status == 0, "starts: exit status ", r$status, ": ", r$stderr)
check(identical(r$stdout, paste(sprintf("%sSTART\t%s", PARAMETERS, sprintf("%.6g", spread_starts(start, wide, 2))),
                                collapse = "\n")), "starts prints ", r$stdout)
r <- run_script("posterior_steps.R", c("starts", "--chain", "2", "--start", "0.9 abc 8 0.5",
                                       "--widths", "1 1 1 1"))
check(r$status == 1 && grepl("--start takes 4 numbers", r$stderr), "starts takes a non-number: ", r$stderr)

# ---- The next block's length ----
# nsim 1200, 120 not kept, ESS 400 asked.
next_cases <- list(
  list(low = 100, fit = 1e6, want = 2400),  # 4x is needed: at most twice as long
  list(low = 380, fit = 1e6, want = 1500),  # 1.15 x 1.05 is needed: at least a quarter more
  list(low = 250, fit = 1e6, want = floor(120 + 1080 * 1.15 * 400 / 250)),
  list(low = NA, fit = 1e6, want = 1800),   # no ESS: half as long again
  list(low = 250, fit = 200, want = 1400),  # the time left holds 200 more
  list(low = 250, fit = 119, want = 1200),  # not a tenth more: stop
  list(low = 250, fit = 0, want = 1200))
for (case in next_cases)
  same(next_length(1200, 120, case$low, 400, case$fit), case$want,
       sprintf("next length, low ESS %s, fit %s", case$low, case$fit))
summary <- file.path(dir, "summary.csv")
writeLines(c("parameter,mean,sd,q2.5,q50,q97.5,rhat,ess_bulk,ess_tail,status",
             "BETA,1,1,1,1,1,1.02,250,300,\"R-hat\"", "ALPHA,1,1,1,1,1,1.0,500,600,\"ok\"",
             "OVERDISP,8,0,8,8,8,NA,NA,NA,\"held\"", "UNDERREP,1,1,1,1,1,1.0,900,260,\"ok\""), summary)
r <- run_script("posterior_steps.R", c("next", "--summary", summary, "--nsim", "1200", "--cut", "120",
                                       "--ess", "400", "--fit", "100000"))
check(r$status == 0 && trimws(r$stdout) == as.character(floor(120 + 1080 * 1.15 * 400 / 250)),
      "next from a summary: ", r$stdout, r$stderr)
# Without a time limit (how long to continue a run that stopped), at least a
# block worth its check, though the ESS asks for less.
r <- run_script("posterior_steps.R", c("next", "--summary", summary, "--nsim", "12", "--cut", "1", "--ess", "1"))
check(r$status == 0 && trimws(r$stdout) == "22", "next without --fit: ", r$stdout, r$stderr)

# ---- The pooled proposal ----
# Two chains whose states on the log / logit scale have exactly the sample
# covariance `sigma` each, about means far apart: pooled about each chain's
# own mean, the covariance is sigma, and the proposal is sigma x 2.38^2 / 4.
sigma <- matrix(c(4, 1, 0.5, 0, 1, 3, 0, -0.4, 0.5, 0, 2, 0.3, 0, -0.4, 0.3, 1), 4) * 1e-4
exact_sample <- function(n, mean) {
  z <- scale(matrix(rnorm(n * 4), n), scale = FALSE)
  z <- z %*% solve(chol(cov(z))) %*% chol(sigma)
  sweep(z, 2, mean, "+")
}
pool_chain <- function(name, y) {
  d <- file.path(dir, name, "output_files")
  dir.create(d, recursive = TRUE)
  x <- cbind(exp(y[, 1:3]), plogis(y[, 4]))
  writeLines(sprintf("%d\t%.17g\t%.17g\t%.17g\t%.17g\t1e-1000\t-1000\t%d", seq_len(nrow(x)) - 1L,
                     x[, 1], x[, 2], x[, 3], x[, 4], seq_len(nrow(x)) - 1L), file.path(d, "mcmcprogress"))
  file.path(dir, name)
}
set.seed(7)
# 20 leading iterations far away, left out by --from 20.
lead <- matrix(c(1, -3, 4, 2), 20, 4, byrow = TRUE)
one <- pool_chain("pool_1", rbind(lead, exact_sample(150, log(c(0.9, 0.004, 8, 1)))))
two <- pool_chain("pool_2", rbind(lead, exact_sample(90, c(log(c(1.1, 0.006, 12)), 0.2))))
out <- file.path(dir, "proposal")
r <- run_script("pool_proposal.R", c("--out", out, "--from", "20", one, two))
check(r$status == 0, "pool_proposal: exit status ", r$status, ": ", r$stderr)
lines <- readLines(out)
check(lines[1] == "frozen_at\t20" && startsWith(lines[2], "parameter\tlog(BETA)"), "proposal header: ",
      lines[1:2])
pooled <- matrix(as.numeric(unlist(lapply(strsplit(lines[3:6], "\t"), `[`, -1))), 4, byrow = TRUE)
same(pooled, sigma * 2.38^2 / 4, "pooled proposal of two chains about their own means", 1e-9)
# A held parameter: its row and column are 0, and d counts the 3 that move.
three <- pool_chain("pool_3", cbind(exact_sample(60, rep(0, 4))[, 1:3], qlogis(0.5)))
r <- run_script("pool_proposal.R", c("--out", out, three))
check(r$status == 0, "pool_proposal with a held parameter: ", r$stderr)
lines <- readLines(out)
held <- matrix(as.numeric(unlist(lapply(strsplit(lines[3:6], "\t"), `[`, -1))), 4, byrow = TRUE)
expected <- sigma * 2.38^2 / 3
expected[4, ] <- expected[, 4] <- 0
same(held, expected, "pooled proposal with UNDERREP held", 1e-6)

finish()
