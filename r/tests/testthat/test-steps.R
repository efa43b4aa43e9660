# The decisions posterior.sh takes between its phases: which chains go on
# from the best one's state, where the warm-up chains start, how long the
# next block is, the acceptance rule and the mode search's best point.

steps <- function(...) run_entry(cli_posterior_steps, c(...))

test_that("a chain more than 10 log10 units below the best goes on from the best", {
  cases <- list(
    list(levels = c(-1000, -1005, -1011, -Inf), from = c(1, 2, 1, 1)),
    list(levels = c(-1020, -1010, -1000.5), from = c(3, 2, 3)),  # 9.5 below stays
    list(levels = c(-1010, -1000), from = c(1, 2)),              # exactly 10 below stays
    list(levels = c(-Inf, -Inf), from = c(1, 2)),                # nothing better to go to
    list(levels = c(-3000, -1000, -1000), from = c(2, 2, 3)))    # a tie: the first best
  for (case in cases) same(restart_sources(case$levels), case$from, paste("sources of", toString(case$levels)))
  # The same through the command, on traces that end at chosen levels.
  dir <- test_dir("sources")
  chain <- function(name, level)
    trace_chain(file.path(dir, name), c("0\t0.9\t0.004\t8\t0.5\t1e-1000\t-1000\t0",
                                        sprintf("1\t0.9\t0.004\t8\t0.5\t1e-1000\t%s\t0", level)))
  r <- steps("sources", chain("a", "-1003"), chain("b", "-inf"), chain("c", "-1000.25"), chain("d", "-1012"))
  expect_equal(r$status, 0, info = r$stderr)
  rows <- utils::read.table(text = r$stdout, sep = "\t", col.names = c("chain", "from", "level"))
  same(rows$chain, 1:4, "the chains")
  same(rows$from, c(1, 3, 3, 3), "the chain each goes on from")
  same(rows$level, c(-1003, -Inf, -1000.25, -1012), "the levels")
  expect_match(steps("sources")$stderr, "sources needs the chains")
})

test_that("the warm-up starts move 3 widths, at most 25% on the log / logit scale, a corner each", {
  start <- c(0.9, 0.004, 8, 0.5)
  narrow <- c(0.009, 0.00004, 0.08, 0.005)  # 3 widths: 3% of BETA, 6% on UNDERREP's logit
  wide <- c(0.9, 0.004, 8, 0.5)             # 3 widths well past the cap
  shift <- function(s) c(log(s[1:3] / start[1:3]), stats::qlogis(s[4]) - stats::qlogis(start[4]))
  same(spread_starts(start, wide, 1), start, "chain 1 starts from the file's values")
  for (k in 2:8) same(abs(shift(spread_starts(start, wide, k))), rep(log(1.25), 4), paste("wide widths, chain", k))
  for (k in 1:8)
    same(abs(shift(spread_starts(start, narrow, k))),
         if (k == 1) rep(0, 4) else 3 * c(narrow[1:3] / start[1:3], narrow[4] / (0.5 * 0.5)), paste("narrow, chain", k))
  corners <- t(vapply(2:8, function(k) sign(shift(spread_starts(start, wide, k))), numeric(4)))
  expect_equal(anyDuplicated(as.data.frame(corners)), 0)
  # A width of 0 holds its parameter; UNDERREP 1 (held on its bound) is kept.
  same(spread_starts(c(0.9, 0.004, 8, 1), c(0, 0.004, 8, 0), 2)[c(1, 4)], c(0.9, 1), "held parameters keep their start")
  r <- steps("starts", "--chain", "2", "--start", "0.9 0.004 8 0.5", "--widths", "0.9 0.004 8 0.5")
  expect_identical(r$stdout, paste(sprintf("%sSTART\t%s", PARAMETERS, sprintf("%.6g", spread_starts(start, wide, 2))),
                                   collapse = "\n"))
  r <- steps("starts", "--chain", "2", "--start", "0.9 abc 8 0.5", "--widths", "1 1 1 1")
  expect_equal(r$status, 1)
  expect_match(r$stderr, "--start takes 4 numbers, not '0.9 abc 8 0.5'", fixed = TRUE)
})

test_that("the next block is as long as the ESS asks, within its bounds and the time left", {
  # nsim 1200, 120 not kept, ESS 400 asked.
  cases <- list(
    list(low = 100, fit = 1e6, want = 2400),  # 4x is needed: at most twice as long
    list(low = 380, fit = 1e6, want = 1500),  # 1.15 x 1.05 is needed: at least a quarter more
    list(low = 250, fit = 1e6, want = floor(120 + 1080 * 1.15 * 400 / 250)),
    list(low = NA, fit = 1e6, want = 1800),   # no ESS: half as long again
    list(low = 250, fit = 200, want = 1400),  # the time left holds 200 more
    list(low = 250, fit = 119, want = 1200),  # not a tenth more: stop
    list(low = 250, fit = 0, want = 1200))
  for (case in cases) expect_equal(next_length(1200, 120, case$low, 400, case$fit), case$want, info = case$low)
  summary <- file.path(test_dir("next"), "summary.csv")
  writeLines(c("parameter,mean,sd,q2.5,q50,q97.5,rhat,ess_bulk,ess_tail,status",
               "BETA,1,1,1,1,1,1.02,250,300,\"R-hat\"", "ALPHA,1,1,1,1,1,1.0,500,600,\"ok\"",
               "OVERDISP,8,0,8,8,8,NA,NA,NA,\"held\"", "UNDERREP,1,1,1,1,1,1.0,900,260,\"ok\""), summary)
  r <- steps("next", "--summary", summary, "--nsim", "1200", "--cut", "120", "--ess", "400", "--fit", "100000")
  expect_identical(r$stdout, as.character(floor(120 + 1080 * 1.15 * 400 / 250)))
  # Without a time limit (how long to continue a run that stopped), at least
  # a block worth its check, though the ESS asks for less.
  expect_identical(steps("next", "--summary", summary, "--nsim", "12", "--cut", "1", "--ess", "1")$stdout, "22")
  expect_match(steps("next", "--nsim", "12")$stderr, "next needs --summary", fixed = TRUE)
})

test_that("the independence chains are kept from an acceptance of 15%", {
  # The rate from the traces' IDCURRENT, from the cut on (iteration 0
  # proposes nothing).
  trace <- function(id) data.frame(iteration = seq_along(id) - 1, idcurrent = id)
  a <- trace(c(0, 1, 1, 1, 4, 5, 5, 5, 5, 9))   # 4 of iterations 1..9 taken
  b <- trace(c(0, 0, 0, 0, 0, 0, 0, 0, 0, 0))   # none
  same(chains_acceptance(list(a), 0), 4 / 9, "acceptance from iteration 1")
  same(chains_acceptance(list(a, b), 5), 2 / 10, "acceptance of two chains from iteration 5")
  cases <- list(list(rate = 0.15, keep = TRUE), list(rate = 0.1499, keep = FALSE),
                list(rate = NA, keep = FALSE), list(rate = 0.7, keep = TRUE))
  for (case in cases) expect_identical(keeps_independence(case$rate), case$keep, info = case$rate)
  # The command prints the rate, then the decision posterior.sh acts on.
  dir <- test_dir("acceptance")
  acc <- vapply(1:2, function(k) {
    id <- if (k == 1) c(0, 0, 2, 3, 3, 3) else c(0, 0, 0, 0, 0, 0)
    trace_chain(file.path(dir, k), sprintf("%d\t0.9\t0.004\t8\t0.5\t1e-1000\t-1000\t%d", 0:5, id))
  }, "")
  expect_identical(steps("acceptance", "--cut", "1", acc)$stdout, "0.2000\tkeep")
  expect_identical(steps("acceptance", "--cut", "1", acc[2])$stdout, "0.0000\tfallback")
})

test_that("the mode search's best point and its model runs", {
  dir <- test_dir("mode")
  modes <- file.path(dir, "modes.tsv")
  writeLines(c("start\tBETA\tALPHA\tOVERDISP\tUNDERREP\tlog_posterior\tevaluations\tstatus\tmode_id",
               "1\t0.9\t0.004\t8\t0.3\t-2100.5\t210\tok\t2", "2\t0.95\t0.005\t9\t0.35\t-2000.25\t190\tok\t1",
               "3\t0.5\t0.001\t2\t0.1\t-inf\t40\tfailed\t3"), modes)
  expect_identical(steps("mode", "--modes", modes)$stdout,
                   "0.94999999999999996\t0.0050000000000000001\t9\t0.34999999999999998\t440")
  # With the search's log, its own count (the Hessian's runs too).
  log <- file.path(dir, "find_mode.log")
  writeLines(c("find_mode: mode 1 of 1: log posterior -2000.25",
               "find_mode: 481 model runs (search 440, Hessian 41) in 2 s"), log)
  expect_match(steps("mode", "--modes", modes, "--log", log)$stdout, "\t481$")
  writeLines("start\tBETA", modes)
  expect_error(best_mode(modes), "is not a table of modes", class = "msirfit_mode_error")
})

test_that("an unknown question or option is refused", {
  expect_match(steps("ask")$stderr, "unknown question 'ask'")
  expect_match(steps()$stderr, "no question given")
  expect_match(steps("starts", "--chian", "2")$stderr, "unknown option --chian")
})

test_that("the scripts are thin callers: the package's answer, message and exit status", {
  root <- need_root()
  dir <- test_dir("scripts")
  run <- function(script, ...) {
    out <- file.path(dir, "out")
    err <- file.path(dir, "err")
    status <- system2("Rscript", c(file.path(root, "analysis", script), shQuote(c(...))), stdout = out, stderr = err)
    list(status = status, stdout = readLines(out), stderr = readLines(err))
  }
  r <- run("posterior_steps.R", "starts", "--chain", "2", "--start", "0.9 abc 8 0.5", "--widths", "1 1 1 1")
  expect_equal(r$status, 1)
  expect_identical(r$stderr, "posterior_steps.R: error: --start takes 4 numbers, not '0.9 abc 8 0.5'")
  r <- run("posterior_steps.R", "starts", "--chain", "1", "--start", "0.9 0.004 8 0.5", "--widths", "1 1 1 1")
  expect_equal(r$status, 0)
  expect_identical(r$stdout, c("BETASTART\t0.9", "ALPHASTART\t0.004", "OVERDISPSTART\t8", "UNDERREPSTART\t0.5"))
  r <- run("pool_proposal.R", "--out", file.path(dir, "proposal"), file.path(dir, "none"))
  expect_equal(r$status, 1)
  expect_match(r$stderr, "^pool_proposal.R: error: trace file '.*none/output_files/mcmcprogress' does not exist$")
  r <- run("calibration.R", "report")
  expect_equal(r$status, 1)
  expect_identical(r$stderr[1], "calibration.R: error: --dir is required")
  expect_match(run("calibration.R", "report", "--help")$stdout[1], "^Usage: Rscript analysis/calibration.R truths")
})
