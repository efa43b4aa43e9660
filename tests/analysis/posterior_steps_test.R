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

# The questions posterior.sh asks, answered by the script's main() in this
# session, as run_script returns a run of the command: what it printed, and
# status 1 with the message where it failed (its error ends the command). One
# run of the command itself (a refused --start, below) checks the way in.
ask <- function(argv) {
  real_fail <- fail
  on.exit(fail <<- real_fail)
  fail <<- function(...) stop(sprintf(...), call. = FALSE)
  tryCatch(list(status = 0, stdout = paste(capture.output(main(argv)), collapse = "\n"), stderr = ""),
           error = function(e) list(status = 1, stdout = "", stderr = conditionMessage(e)))
}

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
r <- ask(c("sources", chains))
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
r <- ask(c("starts", "--chain", "2", "--start", "0.9 0.004 8 0.5",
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
r <- ask(c("next", "--summary", summary, "--nsim", "1200", "--cut", "120",
                                       "--ess", "400", "--fit", "100000"))
check(r$status == 0 && trimws(r$stdout) == as.character(floor(120 + 1080 * 1.15 * 400 / 250)),
      "next from a summary: ", r$stdout, r$stderr)
# Without a time limit (how long to continue a run that stopped), at least a
# block worth its check, though the ESS asks for less.
r <- ask(c("next", "--summary", summary, "--nsim", "12", "--cut", "1", "--ess", "1"))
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

# ---- The independence sampler's proposal, weights and starts ----
check(requireNamespace("loo", quietly = TRUE), "the loo package is missing (r-cran-loo)")
moving3 <- c(TRUE, TRUE, TRUE, FALSE)
proposal <- list(df = 5, location = c(log(0.9), log(0.004), log(8), 0),
                 scale = matrix(c(4, 3.6, 0, 0, 3.6, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), 4) * 1e-2,
                 moving = moving3)
held_y <- c(0, 0, 0, qlogis(0.3))
# The t density: along one parameter with the others at the location, its
# differences are those of R's own t (a Gaussian density for t draws fails).
one <- list(df = 5, location = c(1, 0, 0, 0), scale = diag(c(0.25, 0, 0, 0)), moving = c(TRUE, FALSE, FALSE, FALSE))
y <- cbind(c(1, 1.3, 2, 4), 0, 0, 0)
same(log_t_density(y, one) - log_t_density(y[1, , drop = FALSE], one),
     dt((y[, 1] - 1) / 0.5, 5, log = TRUE) - dt(0, 5, log = TRUE), "t log density along one parameter")
# Draws: covariance df / (df - 2) S, held parameters at their value; the
# overdispersed starts have 4 times that (2 sds), each chain its own.
set.seed(11)
y <- draw_t(40000, proposal, held_y)
# (as ratios to the expected covariance: 1.4% standard error on 40,000 draws)
as_expected <- function(a, b, what, tolerance) same((a / b)[b != 0], rep(1, sum(b != 0)), what, tolerance)
as_expected(cov(y[, 1:3]), 5 / 3 * proposal$scale[1:3, 1:3], "covariance of the t draws", 0.07)
same(y[, 4], rep(held_y[4], nrow(y)), "a held parameter is not drawn")
x <- overdispersed_starts(20000, proposal, c(0.9, 0.004, 8, 0.3))
as_expected(cov(to_unconstrained(x)[, 1:3]), 4 * 5 / 3 * proposal$scale[1:3, 1:3], "covariance of the starts", 0.1)
same(x[, 4], rep(0.3, nrow(x)), "starts keep a held parameter's value")
# The Jacobian of the log / logit scale (against numerical derivatives).
yj <- c(log(0.9), log(0.004), log(8), qlogis(0.3))
h <- 1e-6
numeric_jacobian <- sum(log(c((exp(yj[1:3] + h) - exp(yj[1:3] - h)) / (2 * h),
                             (plogis(yj[4] + h) - plogis(yj[4] - h)) / (2 * h))))
same(log_jacobian(matrix(yj, 1), rep(TRUE, 4)), numeric_jacobian, "log Jacobian", 1e-7)
same(log_jacobian(matrix(yj, 1), moving3), sum(yj[1:3]), "log Jacobian of the moving parameters")

# The proposal's decision from its weights. Each row: k-hat, Kish ESS per
# draw, draws, the parameters that move and the decision.
decision_cases <- read.table(text = "
khat  kish n   d decision
0.69  0.90 120 4 refit
0.70  0.90 120 4 fallback
Inf   0.00 120 4 fallback
NaN   0.50 120 4 fallback
0.30  0.40 120 4 refit
0.30  0.90 120 4 refit
0.30  0.15 120 4 keep
0.30  0.17 120 4 refit
-Inf  1.00 120 4 refit
-Inf  1.00  10 4 keep
", header = TRUE, stringsAsFactors = FALSE)
for (i in seq_len(nrow(decision_cases))) with(decision_cases[i, ],
  check(proposal_decision(khat, kish, n, d) == decision,
        sprintf("decision for k-hat %s, Kish %s: %s, expected %s", khat, kish, proposal_decision(khat, kish, n, d), decision)))
# The weights themselves: q = N(0, 1) draws for four posteriors. Each row:
# the posterior's mean and sd, the draws, and the decision.
weight_cases <- list(
  list(mean = 0, sd = 1, n = 120, decision = "refit"),     # q is the posterior: even weights, refitted all the same
  list(mean = 0, sd = 3, n = 4000, decision = "fallback"), # q far too narrow: k-hat about 0.9
  list(mean = 0.8, sd = 1, n = 400, decision = "refit"),   # shifted: even tails, uneven weights
  list(mean = 0, sd = 1, n = 0, decision = "fallback"))    # no draw with a likelihood
set.seed(5)
for (case in weight_cases) {
  z <- rnorm(max(case$n, 120))
  log_w <- if (case$n == 0) rep(-Inf, 120) else dnorm(z, case$mean, case$sd, log = TRUE) - dnorm(z, log = TRUE)
  w <- importance(log_w)
  got <- proposal_decision(w$khat, w$kish, length(log_w), 1)
  check(got == case$decision, sprintf("weights of N(%s, %s^2): %s (k-hat %.2f, Kish %.2f), expected %s",
                                      case$mean, case$sd, got, w$khat, w$kish, case$decision))
}
same(importance(rep(0, 50))$weights, rep(1 / 50, 50), "equal weights")

# The refit: draws of a wide t weighted towards a Gaussian of known mean and
# covariance give that mean and 1.2 times that covariance.
wide <- proposal
wide$scale <- diag(c(4, 4, 1, 0)) * 1e-2
target_mean <- proposal$location[1:3] + c(0.05, -0.05, 0.1)
target_cov <- proposal$scale[1:3, 1:3] / 2
set.seed(3)
y <- draw_t(40000, wide, held_y)
u <- sweep(y[, 1:3], 2, target_mean)
log_p <- -0.5 * rowSums((u %*% solve(target_cov)) * u)
w <- exp(log_p - log_t_density(y, wide) - max(log_p - log_t_density(y, wide)))
refit <- refit_proposal(wide, y, w / sum(w))
same(refit$location[1:3], target_mean, "refitted location", 8e-3)  # 4 SE: Kish ESS 4,300
as_expected(refit$scale[1:3, 1:3], 1.2 * target_cov, "refitted scale matrix", 0.1)
same(refit$scale[4, ], rep(0, 4), "a held parameter stays held in the refit")
same(refit$df, 5, "the refit keeps df")
# After a refit, the refitted proposal unless its own weights have a tail
# too heavy for it.
better_cases <- read.table(text = "
second_khat use
0.20        second
0.69        second
0.75        first
Inf         first
NaN         first
", header = TRUE, stringsAsFactors = FALSE)
for (i in seq_len(nrow(better_cases))) with(better_cases[i, ],
  check(better_proposal(second_khat) == use, "better proposal, row ", i))

# The acceptance rate from the traces' IDCURRENT, from the cut on (iteration
# 0 proposes nothing), and the rule: at least 15%.
acceptance_trace <- function(id) data.frame(iteration = seq_along(id) - 1, idcurrent = id)
a <- acceptance_trace(c(0, 1, 1, 1, 4, 5, 5, 5, 5, 9))   # 4 of iterations 1..9 taken
b <- acceptance_trace(c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0))   # none
same(chains_acceptance(list(a), 0), 4 / 9, "acceptance from iteration 1")
same(chains_acceptance(list(a, b), 5), 2 / 10, "acceptance of two chains from iteration 5")
acceptance_cases <- list(list(rate = 0.15, keep = TRUE), list(rate = 0.1499, keep = FALSE),
                         list(rate = NA, keep = FALSE), list(rate = 0.7, keep = TRUE))
for (case in acceptance_cases)
  check(keeps_independence(case$rate) == case$keep, "acceptance rule at ", case$rate)

# ---- The same through the commands posterior.sh runs ----
# A pilot of a t proposal against a Gaussian posterior on the log / logit
# scale, whose points' traces hold log10 L = log10 (N(y) / J(y)) under a
# flat prior: the weights that the command finds are the t's against the
# Gaussian (near 0.8 of a draw each), which a missing Jacobian spoils.
post_mean <- c(log(0.9), log(0.004), log(8), qlogis(0.3))
post_cov <- diag(c(0.3, 0.3, 0.3, 0.3))
t_file <- file.path(dir, "proposal_t")
write_proposal_t(list(df = 5, location = post_mean, scale = 1.2 * post_cov, moving = rep(TRUE, 4)), t_file)
same(unlist(read_proposal_t(t_file)[c("df", "location")]), c(5, post_mean), "proposal file read back")
pilot <- file.path(dir, "pilot")
dir.create(pilot)
r <- ask(c("pilot-points", "--proposal", t_file, "--start", "0.9 0.004 8 0.3",
                                       "--n", "300", "--seed", "4", "--out", file.path(pilot, "points.tsv")))
check(r$status == 0, "pilot-points: ", r$stderr)
points <- as.matrix(read.table(file.path(pilot, "points.tsv")))
y <- to_unconstrained(points)
u <- sweep(y, 2, post_mean)
log10_l <- (-0.5 * rowSums((u %*% solve(post_cov)) * u) - log_jacobian(y, rep(TRUE, 4))) / log(10)
for (k in seq_len(nrow(points))) {
  d <- file.path(pilot, sprintf("point_%d", k), "output_files")
  dir.create(d, recursive = TRUE)
  writeLines(sprintf("0\t%.6e\t%.6e\t%.6e\t%.6e\t0\t%.10e\t0", points[k, 1], points[k, 2], points[k, 3],
                     points[k, 4], log10_l[k]), file.path(d, "mcmcprogress"))
}
parameters <- file.path(dir, "parameters")
writeLines(c("BETASTART\t0.9", "NSIM\t1"), parameters)
r <- ask(c("weigh", "--proposal", t_file, "--pilot", pilot, "--parameters", parameters,
                                       "--refit", file.path(dir, "refit_t")))
weights <- read.table(file.path(pilot, "weights"), sep = "\t", row.names = 1, stringsAsFactors = FALSE)
check(r$status == 0 && trimws(r$stdout) == "refit" && weights["decision", 1] == "refit" &&
        file.exists(file.path(dir, "refit_t")), "weigh: ", r$stdout, r$stderr)
kish <- as.numeric(weights["kish", 1])
check(kish > 0.65 && kish < 0.95 && as.numeric(weights["khat", 1]) < 0.5,
      "weigh: the t against its Gaussian has Kish ESS ", kish, " and k-hat ", weights["khat", 1])
# With --also, the draws of an earlier pilot of the same proposal count too
# (here the same pilot again: twice the draws, the same Kish ESS per draw).
r <- ask(c("weigh", "--proposal", t_file, "--pilot", pilot, "--parameters", parameters,
                                       "--also", pilot, "--refit", file.path(dir, "refit_t")))
both <- read.table(file.path(pilot, "weights"), sep = "\t", row.names = 1, stringsAsFactors = FALSE)
check(r$status == 0 && both["draws", 1] == "600" && abs(as.numeric(both["kish", 1]) - kish) < 0.01,
      "weigh --also: ", paste(both[, 1], collapse = " "), r$stderr)
# Weighed as the pilot of a refit: its even weights say use it.
writeLines(c("khat\t0.2", "kish\t0.99", "draws\t300", "decision\trefit"), file.path(dir, "first_weights"))
r <- ask(c("weigh", "--proposal", t_file, "--pilot", pilot, "--parameters", parameters,
                                       "--against", file.path(dir, "first_weights")))
check(r$status == 0 && trimws(r$stdout) == "second", "weigh --against: ", r$stdout, r$stderr)
# With --refit as well, the t is refitted once more to these draws: their
# weighted mean (4 SE: about 240 effective draws) and covariance.
second_refit <- file.path(dir, "second_refit_t")
r <- ask(c("weigh", "--proposal", t_file, "--pilot", pilot, "--parameters", parameters,
                                       "--against", file.path(dir, "first_weights"), "--refit", second_refit))
check(r$status == 0 && trimws(r$stdout) == "second" && file.exists(second_refit), "weigh --against --refit: ",
      r$stdout, r$stderr)
if (file.exists(second_refit)) {
  again <- read_proposal_t(second_refit)
  same(again$location - post_mean, rep(0, 4), "the second refit's location less the posterior mean", 4 * sqrt(0.3 / 240))
  as_expected(diag(again$scale), 1.2 * diag(post_cov), "the second refit's scale", 0.4)
}
# The same posterior with a normal prior on BETA: the command adds it.
writeLines(c("BETASTART\t0.9", "PRIOR_BETA\tnormal\t0.9\t0.01"), parameters)
r <- ask(c("weigh", "--proposal", t_file, "--pilot", pilot, "--parameters", parameters,
                                       "--refit", file.path(dir, "refit_t")))
weights <- read.table(file.path(pilot, "weights"), sep = "\t", row.names = 1, stringsAsFactors = FALSE)
check(r$status == 0 && as.numeric(weights["kish", 1]) < 0.3,
      "weigh with a narrow prior on BETA: Kish ESS ", weights["kish", 1], r$stderr)
# The chains' starts: their own draws, 4 times the scale matrix, the same
# for the same seed.
starts <- function(k, seed = "6") {
  r <- ask(c("chain-starts", "--proposal", t_file, "--start", "0.9 0.004 8 0.3",
                                         "--chains", "4", "--chain", k, "--seed", seed))
  check(r$status == 0, "chain-starts: ", r$stderr)
  r$stdout
}
check(grepl("^BETASTART\t[0-9.e-]+\nALPHASTART\t[0-9.e-]+\nOVERDISPSTART\t[0-9.e-]+\nUNDERREPSTART\t[0-9.e-]+$", starts("1")),
      "chain-starts prints the start keys: ", starts("1"))
check(starts("1") != starts("2") && starts("2") == starts("2"), "chain-starts: each chain its own, repeatable")
set.seed(6)
expected <- overdispersed_starts(4, read_proposal_t(t_file), c(0.9, 0.004, 8, 0.3))[3, ]
same(as.numeric(sub(".*\t", "", strsplit(starts("3"), "\n")[[1]])), expected, "chain 3's start")
# The acceptance of two traces, and the mode search's best point.
acc <- file.path(dir, c("acc_1", "acc_2"))
for (k in 1:2) {
  dir.create(file.path(acc[k], "output_files"), recursive = TRUE)
  id <- if (k == 1) c(0, 0, 2, 3, 3, 3) else c(0, 0, 0, 0, 0, 0)
  writeLines(sprintf("%d\t0.9\t0.004\t8\t0.5\t1e-1000\t-1000\t%d", 0:5, id), file.path(acc[k], "output_files", "mcmcprogress"))
}
r <- ask(c("acceptance", "--cut", "1", acc))
check(r$status == 0 && r$stdout == "0.2000\tkeep", "acceptance command: ", r$stdout, r$stderr)
r <- ask(c("acceptance", "--cut", "1", acc[2]))
check(r$status == 0 && r$stdout == "0.0000\tfallback", "acceptance command, none taken: ", r$stdout, r$stderr)
modes <- file.path(dir, "modes.tsv")
writeLines(c("start\tBETA\tALPHA\tOVERDISP\tUNDERREP\tlog_posterior\tevaluations\tstatus\tmode_id",
             "1\t0.9\t0.004\t8\t0.3\t-2100.5\t210\tok\t2", "2\t0.95\t0.005\t9\t0.35\t-2000.25\t190\tok\t1",
             "3\t0.5\t0.001\t2\t0.1\t-inf\t40\tfailed\t3"), modes)
r <- ask(c("mode", "--modes", modes))
check(r$status == 0 && r$stdout == "0.94999999999999996\t0.0050000000000000001\t9\t0.34999999999999998\t440",
      "mode: ", r$stdout, r$stderr)
# With the search's log, its own count (the Hessian's runs too).
writeLines(c("find_mode: mode 1 of 1: log posterior -2000.25", "find_mode: 481 model runs (search 440, Hessian 41) in 2 s"),
           file.path(dir, "find_mode.log"))
r <- ask(c("mode", "--modes", modes, "--log", file.path(dir, "find_mode.log")))
check(r$status == 0 && endsWith(r$stdout, "\t481"), "mode with its log: ", r$stdout, r$stderr)

finish()
