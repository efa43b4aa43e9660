# scripts/calibrate.sh and the calibration's statistics with a stand-in for
# posterior.sh (fixtures/calibrate_fit_stub.R) whose draws make every rank
# known: the ranks (thinning, ties), the coverage counts, the sd ratios, the
# fits that failed or did not converge, the truths drawn from the priors,
# option and prior refusals, a changed parameter file, a kill and the run
# that goes on, and the Slurm path through a stand-in sbatch. The data sets
# are really simulated (build/tools/make_cases) on the small example.

PARAMS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")
PRIORS <- c(PRIOR_BETA = "gamma\t20\t20", PRIOR_ALPHA = "lognormal\t-5.5\t0.3",
            PRIOR_OVERDISP = "gamma\t10\t1", PRIOR_UNDERREP = "beta\t5\t5")

# What calibrate.sh needs: the checkout, make_cases and GNU parallel.
need_calibrate <- function() {
  root <- need_root()
  make_cases <- Sys.getenv("MSIRFIT_MAKE_CASES", file.path(root, "build", "tools", "make_cases"))
  if (!file.exists(make_cases)) {
    if (nzchar(Sys.getenv("MSIRFIT_TESTS_NEED_PROGRAM"))) stop("no make_cases: ", make_cases)
    skip("no make_cases (build it, or set MSIRFIT_MAKE_CASES)")
  }
  if (!nzchar(Sys.which("parallel"))) skip("GNU parallel not found")
  stub <- normalizePath(test_path("fixtures", "calibrate_fit_stub.R"))
  dir <- tempfile("msirfit-calibrate-")
  dir.create(dir)
  fitter <- file.path(dir, "fit-stub")
  writeLines(c("#!/bin/sh", sprintf("exec Rscript %s \"$@\"", shQuote(stub))), fitter)
  Sys.chmod(fitter, "755")
  list(script = file.path(root, "scripts", "calibrate.sh"), make_cases = normalizePath(make_cases),
       fitter = fitter, stub = stub, dir = dir, at = function(...) file.path(dir, ...))
}

# A start directory: the small example with priors, its lines changed by
# `set` (KEY = "VALUE", NA removes the key).
start_dir <- function(cal, name, set = c()) {
  d <- cal$at(name)
  dir.create(file.path(d, "input_files"), recursive = TRUE)
  small <- file.path(msirfit_example(), "input_files")
  invisible(file.copy(list.files(small, full.names = TRUE), file.path(d, "input_files")))
  lines <- c(readLines(file.path(small, "parameters")), paste(names(PRIORS), PRIORS, sep = "\t"))
  for (key in names(set)) {
    lines <- lines[!startsWith(lines, paste0(key, "\t"))]
    if (!is.na(set[[key]])) lines <- c(lines, paste(key, set[[key]], sep = "\t"))
  }
  writeLines(lines, file.path(d, "input_files", "parameters"))
  d
}
write_plan <- function(cal, plan, name) {
  path <- cal$at(paste0(name, ".plan"))
  utils::write.table(plan, path, sep = "\t", quote = FALSE, row.names = FALSE)
  path
}
# Runs calibrate.sh with the stand-in; its exit status and what it printed.
calibrate <- function(cal, args, plan = NULL, log = cal$at("stub.log"), env = character()) {
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  env <- c(sprintf("MSIRFIT_MAKE_CASES=%s", cal$make_cases), sprintf("MSIRFIT_CALIBRATE_FIT=%s", cal$fitter),
           if (!is.null(plan)) sprintf("CALIBRATE_STUB_PLAN=%s", plan), sprintf("CALIBRATE_STUB_LOG=%s", log), env)
  status <- system2(cal$script, shQuote(args), stdout = out, stderr = err, env = env)
  list(status = status, stdout = paste(readLines(out), collapse = "\n"), stderr = paste(readLines(err), collapse = "\n"))
}
calls_of <- function(log) if (file.exists(log)) readLines(log) else character()

# L = 19 draws. Fit 1: 19 sorted draws; fit 2: 38 draws, those below the
# truth only at even places (thinned to the even places, the ranks are the
# counts below; the odd places would give 0); fit 3: the time ran out;
# fit 4: an error; fit 5: converged, but fewer draws than L; fit 6: 3 draws
# equal to the truth (ties), 8 below.
L <- 19
PLAN <- data.frame(fit = 1:6, exit = c(0, 0, 3, 1, 0, 0), draws = c(19, 38, 19, 19, 10, 19),
                   ties = c(0, 0, 0, 0, 0, 3), pattern = c("sorted", "even", "sorted", "sorted", "sorted", "sorted"),
                   sleep = 0,
                   below_BETA = c(9, 2, 18, 0, 0, 8), below_ALPHA = c(3, 12, 9, 0, 0, 8),
                   below_OVERDISP = c(16, 17, 3, 0, 0, 8), below_UNDERREP = c(0, 7, 12, 0, 0, 8))
# One uniform per fit and parameter, in that order, from R's generator
# seeded with the --seed: fit 6's ties take 8 + floor(4 u).
expected_rank <- function(k, p, seed = 7) {
  set.seed(seed)
  u <- matrix(stats::runif(6 * 4), nrow = 4)
  row <- PLAN[PLAN$fit == k, ]
  row[[paste0("below_", p)]] + floor(u[match(p, PARAMS), k] * (row$ties + 1))
}
# The truth's place among all N draws: (below + ties / 2) / N, well inside or
# outside each central interval in this plan.
expected_coverage <- function(counted) {
  inside <- function(k, p, level) {
    row <- PLAN[PLAN$fit == k, ]
    f <- (row[[paste0("below_", p)]] + row$ties / 2) / row$draws
    f > (1 - level) / 2 && f < 1 - (1 - level) / 2
  }
  do.call(rbind, lapply(PARAMS, function(p) do.call(rbind, lapply(c(0.5, 0.8, 0.95), function(l)
    data.frame(parameter = p, level = l, covered = sum(vapply(counted, inside, TRUE, p = p, level = l)),
               fits = length(counted))))))
}
expect_coverage <- function(path, counted) {
  coverage <- utils::read.csv(path, stringsAsFactors = FALSE)
  expected <- expected_coverage(counted)
  expect_identical(coverage$parameter, expected$parameter)
  expect_identical(coverage$level, expected$level)
  expect_identical(as.numeric(coverage$covered), as.numeric(expected$covered))
  expect_true(all(coverage$fits == length(counted)))
  ci <- t(mapply(function(x, n) stats::binom.test(x, n)$conf.int, expected$covered, expected$fits))
  same(c(coverage$lower, coverage$upper), c(ci[, 1], ci[, 2]), "confidence intervals")
}

test_that("the priors' sds on the log / logit scale are those of their closed forms", {
  cases <- list(
    list(prior = "gamma\t20\t20", p = "BETA", sd = sqrt(trigamma(20))),
    list(prior = "lognormal\t-5.5\t0.3", p = "ALPHA", sd = 0.3),
    list(prior = "beta\t5\t5", p = "UNDERREP", sd = sqrt(2 * trigamma(5))),
    list(prior = NA, p = "UNDERREP", sd = pi / sqrt(3)),                  # flat on [0, 1]: the logistic
    list(prior = "uniform\t0\t2", p = "OVERDISP", sd = 1))                # log 2 + log U(0, 1): sd 1
  for (case in cases) {
    path <- tempfile()
    writeLines(if (is.na(case$prior)) "NSIM\t1" else paste0("PRIOR_", case$p, "\t", case$prior), path)
    priors <- read_priors(path)
    same(prior_sd_unconstrained(priors[priors$parameter == case$p, ]), case$sd, paste("prior sd of", case$p), 1e-6)
  }
})

test_that("known ranks, coverage, sd ratios and failures, and the fits' own seeds", {
  cal <- need_calibrate()
  known <- start_dir(cal, "known")
  r <- calibrate(cal, c("--fits", "6", "--draws", L, "--seed", "7", "--cores", "2", "--cores-per-fit", "1",
                        "--max-hours", "0.5", known), write_plan(cal, PLAN, "known"))
  expect_equal(r$status, 0, info = r$stderr)
  out <- file.path(known, "calibration")
  ranks <- utils::read.csv(file.path(out, "ranks.csv"), stringsAsFactors = FALSE)
  expect_identical(names(ranks)[1:5], c("sim_id", "variable", "simulated_value", "rank", "max_rank"))
  expect_identical(unique(ranks$sim_id), c(1L, 2L, 3L, 6L))
  expect_true(all(ranks$max_rank == L))
  truths <- utils::read.delim(file.path(out, "truths.tsv"))
  for (k in c(1, 2, 3, 6)) for (p in PARAMS) {
    row <- ranks[ranks$sim_id == k & ranks$variable == p, ]
    expect_identical(row$rank, as.integer(expected_rank(k, p)), info = paste("fit", k, p))
    same(row$simulated_value, truths[[p]][k], paste("fit", k, p, "truth"))
  }
  expect_true(any(ranks$rank[ranks$sim_id == 6] != 8))  # seed 7 moves a tie
  expect_identical(ranks$counted, ranks$sim_id %in% c(1, 2, 6))
  expect_identical(ranks$converged, ranks$sim_id != 3)
  expect_coverage(file.path(out, "coverage.csv"), c(1, 2, 6))
  # The sd of each fit's draws on the log / logit scale over its prior's.
  prior_sd <- c(BETA = sqrt(trigamma(20)), ALPHA = 0.3, OVERDISP = sqrt(trigamma(10)), UNDERREP = sqrt(2 * trigamma(5)))
  for (k in c(1, 6)) {
    draws <- utils::read.csv(file.path(out, sprintf("fit_%d", k), "posterior", "draws.csv"))
    on_scale <- cbind(log(draws[, PARAMS[1:3]]), stats::qlogis(draws$UNDERREP))
    same(ranks$sd_ratio[ranks$sim_id == k], apply(on_scale, 2, stats::sd) / prior_sd, paste("sd ratios of fit", k), 1e-5)
  }

  left_out <- utils::read.csv(file.path(out, "failures.csv"), stringsAsFactors = FALSE)
  expect_identical(left_out$fit, c(3L, 4L, 5L))
  expect_identical(left_out$status, c("not converged", "failed", "failed"))
  expect_identical(left_out$exit_status, c(3L, 1L, 0L))
  expect_false(any(left_out$counted))
  expect_match(left_out$reason[2], "stub: this fit fails", fixed = TRUE)
  expect_match(left_out$reason[3], "10 draws, fewer than the 19", fixed = TRUE)
  report <- readLines(file.path(out, "report"))
  expect_identical(report[1], "6 fits: 3 converged, 1 not converged (the time ran out), 2 failed, 0 not run")
  expect_match(report[2], "counted over 3 fits (converged only); left out: 3", fixed = TRUE)
  ratios <- grep("^posterior sd / prior sd on the sampler's scale", report)
  expect_length(ratios, 1)
  expect_match(report[ratios + 2], "^ *BETA +log +0.226 +3 ")
  expect_true(all(file.exists(file.path(out, "plots", c("ranks.png", "ecdf_diff.png")))))
  # The fits were given the budget, the chains, the cores and a seed of
  # their own, derived from their data set's but not that one.
  calls <- calls_of(cal$at("stub.log"))
  expect_length(calls, 6)
  expect_true(any(grepl("^fit 2 --max-hours 0.5 --chains 4 --cores 1 --seed 7502 $", calls)), info = calls)
  # The simulated data set is fit 6's own, from its truth and seed.
  for (f in c("var_inc_2011", "distr_cases_by_age_2015")) {
    expect_true(file.exists(file.path(out, "fit_6", "input_files", f)))
    expect_false(identical(readLines(file.path(out, "fit_6", "input_files", f)),
                           readLines(file.path(known, "input_files", "var_inc_2011"))))
  }
  tv <- utils::read.delim(file.path(out, "fit_6", "true_values"), header = FALSE)
  expect_identical(tv$V1, c(PARAMS, "SEED"))
  expect_equal(tv$V2[5], 7006)

  # Counting the unconverged fits too: fit 3 joins the ranks and the
  # coverage. --report-only takes the calibration's seed (the ties).
  r <- calibrate(cal, c("--draws", L, "--seed", "3", "--report-only", "--include-unconverged", known))
  expect_equal(r$status, 0, info = r$stderr)
  expect_coverage(file.path(out, "coverage.csv"), c(1, 2, 3, 6))
  ranks <- utils::read.csv(file.path(out, "ranks.csv"))
  expect_identical(ranks$counted, ranks$sim_id %in% c(1, 2, 3, 6))
  same(ranks$rank[ranks$sim_id == 6], vapply(PARAMS, expected_rank, 1, k = 6), "fit 6's ranks (the calibration's seed breaks the ties)")
  expect_length(calls_of(cal$at("stub.log")), 6)

  # Run again: every fit has ended, none is run again; other settings are
  # refused, naming them.
  r <- calibrate(cal, c("--fits", "6", "--draws", L, "--seed", "7", "--max-hours", "0.5", known))
  expect_equal(r$status, 0, info = r$stderr)
  r <- calibrate(cal, c("--fits", "6", "--seed", "7", "--max-hours", "0.5", "--task", "2", known))
  expect_equal(r$status, 0, info = r$stderr)
  expect_length(calls_of(cal$at("stub.log")), 6)
  r <- calibrate(cal, c("--fits", "6", "--seed", "8", "--max-hours", "0.5", known))
  expect_equal(r$status, 1)
  expect_match(r$stderr, "other settings: --seed 8 (was 7)", fixed = TRUE)
  expect_match(r$stderr, "--fresh", fixed = TRUE)
  # --retry-failed runs fit 4 again (fit 5, which converged with too few
  # draws, is not an error).
  r <- calibrate(cal, c("--fits", "6", "--draws", L, "--seed", "7", "--max-hours", "0.5", "--retry-failed", known),
                 write_plan(cal, PLAN, "known"))
  calls <- calls_of(cal$at("stub.log"))
  expect_equal(r$status, 0, info = r$stderr)
  expect_length(calls, 7)
  expect_match(calls[7], "^fit 4 ")
})

test_that("the age-distribution fit: its data sets drawn as its likelihood models them, its fits told so", {
  cal <- need_calibrate()
  ages <- function(name, likelihood) start_dir(cal, name, c(DISTRIBUTION_LIKELIHOOD = likelihood, SD_UNDERREP = "0"))
  plan <- write_plan(cal, PLAN[1, ], "ages")  # one fit each: what is checked is per fit
  runs <- list(dm = ages("ages-dm", "dirichlet-multinomial"), multinomial = ages("ages-multinomial", "multinomial"))
  for (name in names(runs)) {
    log <- cal$at(paste0(name, ".log"))
    r <- calibrate(cal, c("--fit", "distribution", "--fits", "1", "--draws", L, "--seed", "7", runs[[name]]), plan, log = log)
    expect_equal(r$status, 0, info = r$stderr)
    calls <- calls_of(log)
    expect_length(calls, 1)
    expect_match(calls, " --fit distribution ", fixed = TRUE)
    out <- file.path(runs[[name]], "calibration")
    expect_identical(utils::tail(readLines(file.path(out, "settings")), 1), "fit distribution")
    # The fit's own age distributions, and no incidence files: the fit reads none.
    files <- list.files(file.path(out, "fit_1", "input_files"))
    expect_identical(grep("^distr_cases_by_age_", files, value = TRUE), paste0("distr_cases_by_age_", 2011:2015))
    expect_false(any(startsWith(files, "var_inc_")), info = paste(files, collapse = " "))
    expect_false(any(nzchar(Sys.readlink(file.path(out, "fit_1", "input_files", paste0("distr_cases_by_age_", 2011:2015))))))
  }
  # A year's cases are UNDERREP times the model's infections whatever the
  # draw; the Dirichlet-multinomial's shares differ from the multinomial's
  # at the same truth and seed.
  cases <- function(start) {
    f <- file.path(start, "calibration", "fit_1", "input_files", "distr_cases_by_age_2013")
    utils::read.delim(f, header = FALSE)$V3
  }
  expect_identical(sum(cases(runs$dm)), sum(cases(runs$multinomial)))
  expect_false(identical(cases(runs$dm), cases(runs$multinomial)))
  ranks <- utils::read.csv(file.path(runs$dm, "calibration", "ranks.csv"))
  expect_false("UNDERREP" %in% ranks$variable)  # held: the shares do not depend on it
})

test_that("a calibration of one fit is not continued with the other", {
  cal <- need_calibrate()
  plan <- write_plan(cal, PLAN[1, ], "switch")
  cases <- list(list(first = character(), then = c("--fit", "distribution"), error = "--fit distribution (was incidence)"),
                list(first = c("--fit", "distribution"), then = character(), error = "--fit incidence (was distribution)"))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    start <- start_dir(cal, paste0("switch", i), c(DISTRIBUTION_LIKELIHOOD = "dirichlet-multinomial"))
    args <- c("--fits", "1", "--draws", L, start)
    log <- cal$at(sprintf("switch%d.log", i))
    expect_equal(calibrate(cal, c(case$first, args), plan, log = log)$status, 0)
    r <- calibrate(cal, c(case$then, args), plan, log = log)
    expect_equal(r$status, 1, info = case$error)
    expect_match(r$stderr, paste("other settings:", case$error), fixed = TRUE)
    expect_length(calls_of(log), 1)
  }
  # The incidence fit's settings stay as they were, without a line of the fit.
  expect_false(any(startsWith(readLines(file.path(cal$at("switch1"), "calibration", "settings")), "fit ")))
})

test_that("a parameter file edited in place is refused, and --fresh starts over from it", {
  cal <- need_calibrate()
  edited <- start_dir(cal, "edited")
  plan <- write_plan(cal, PLAN[1:2, ], "edited")
  log <- cal$at("edited.log")
  args <- c("--fits", "2", "--draws", L, "--cores", "2", "--cores-per-fit", "1", edited)
  expect_equal(calibrate(cal, args, plan, log = log)$status, 0)
  parameters <- file.path(edited, "input_files", "parameters")
  cat("PRIOR_OVERDISP\tgamma\t12\t1\n", file = parameters, append = TRUE)
  r <- calibrate(cal, args, plan, log = log)
  expect_equal(r$status, 1)
  expect_match(r$stderr, "other settings: the parameter file changed", fixed = TRUE)
  expect_length(calls_of(log), 2)
  r <- calibrate(cal, c("--fresh", args), plan, log = log)
  expect_equal(r$status, 0, info = r$stderr)
  expect_length(calls_of(log), 4)
  expect_identical(readLines(file.path(edited, "calibration", "parameters")), readLines(parameters))
})

test_that("the truths come from the priors truncated to the box, fit k's the same whatever K", {
  cal <- need_calibrate()
  narrow <- start_dir(cal, "narrow", c(PRIOR_BETA = "normal\t0.05\t0.2", PRIOR_UNDERREP = "uniform\t0.5\t3",
                                       SD_ALPHA = "0"))
  parameters <- file.path(narrow, "input_files", "parameters")
  t <- draw_truths(parameters, 3000, 3)
  same(t$SEED, 3000 + 1:3000, "the truths' seeds")
  expect_true(all(t$ALPHA == 0.004))  # held at its start value
  expect_true(all(t$BETA >= 0) && all(t$UNDERREP >= 0.5 & t$UNDERREP <= 1))
  # Kolmogorov-Smirnov against the normal truncated to [0, inf) and the
  # uniform on [0.5, 1]: a truncation left out fails by far.
  ks_p <- function(x, cdf) suppressWarnings(stats::ks.test(x, cdf)$p.value)
  expect_gt(ks_p(t$BETA, function(x) (stats::pnorm(x, 0.05, 0.2) - stats::pnorm(0, 0.05, 0.2)) /
                                       (1 - stats::pnorm(0, 0.05, 0.2))), 1e-4)
  expect_gt(ks_p(t$UNDERREP, function(x) stats::punif(x, 0.5, 1)), 1e-4)
  expect_gt(ks_p(t$OVERDISP, function(x) stats::pgamma(x, 10, 1)), 1e-4)
  few <- draw_truths(parameters, 5, 3)
  expect_equal(few, t[1:5, ], ignore_attr = TRUE)
  expect_false(any(draw_truths(parameters, 5, 4)$BETA == few$BETA))
  # Written and read back through the command, 17 digits.
  out <- cal$at("truths.tsv")
  expect_equal(run_entry(cli_calibration, c("truths", "--parameters", parameters, "--fits", "5", "--seed", "3",
                                          "--out", out))$status, 0)
  expect_equal(read_truths(out), few, ignore_attr = TRUE)
})

test_that("refusals lay nothing out", {
  cal <- need_calibrate()
  cases <- list(
    list(name = "flat prior, open bound", set = c(PRIOR_OVERDISP = NA, PRIOR_ALPHA = NA),
         error = "ALPHA, OVERDISP have a flat prior with no upper bound: set PRIOR_ALPHA, PRIOR_OVERDISP"),
    list(name = "no mass in the box", set = c(PRIOR_UNDERREP = "uniform\t2\t3"),
         error = "PRIOR_UNDERREP uniform\\(2, 3\\) has no mass inside \\[0, 1\\]"),
    list(name = "unknown family", set = c(PRIOR_BETA = "cauchy\t1\t1"), error = "PRIOR_BETA has the family 'cauchy'"),
    list(name = "numbers", args = c("--fits", "0", "--draws", "x", "--max-hours", "0", "--cores", "2",
                                    "--cores-per-fit", "3", "--ess", "-1", "--sampler", "gibbs"),
         error = paste0("--fits takes a whole number of at least 1, not '0'.*--ess takes a number above 0, not '-1'.*",
                        "--sampler takes independence or random-walk, not 'gibbs'.*",
                        "--max-hours takes a number above 0.*--draws takes a whole number of at least 1, not 'x'.*",
                        "--cores-per-fit 3 is more than the 2 cores")),
    list(name = "fit out of range", args = c("--fits", "3", "--task", "4"), error = "--task 4 is not one of the fits 1..3"),
    list(name = "fit out of range, as --fit K", args = c("--fits", "3", "--fit", "4"), error = "--task 4 is not one of the fits 1..3"),
    list(name = "unknown fit", args = c("--fit", "ages"), error = "--fit takes incidence or distribution, not 'ages'"),
    list(name = "distribution without its likelihood", args = c("--fit", "distribution"),
         error = "--fit distribution needs DISTRIBUTION_LIKELIHOOD \\(dirichlet-multinomial or multinomial\\) in "),
    list(name = "distribution, flat ALPHA", args = c("--fit", "distribution"),
         set = c(DISTRIBUTION_LIKELIHOOD = "multinomial", PRIOR_ALPHA = NA),
         error = "ALPHA has a flat prior with no upper bound: set PRIOR_ALPHA"),
    list(name = "two modes", args = c("--slurm", "--report-only"), error = "exclude each other"),
    list(name = "unknown option", args = c("--draw", "9"), error = "unknown option --draw"),
    list(name = "report before any fit", args = c("--report-only"), error = "no calibration in"))
  fine <- start_dir(cal, "fine")
  for (case in cases) {
    start <- if (is.null(case$set)) fine else start_dir(cal, gsub("[^a-z]", "_", case$name), case$set)
    r <- calibrate(cal, c(case$args, start))
    expect_equal(r$status, 1, info = case$name)
    expect_match(gsub("\n", " ", r$stderr), case$error, info = case$name)
    expect_false(dir.exists(file.path(start, "calibration")), info = case$name)
  }
  # A flat prior is fine where the parameter is held, or bounded (UNDERREP).
  held <- start_dir(cal, "held", c(PRIOR_OVERDISP = NA, SD_OVERDISP = "0", PRIOR_UNDERREP = NA))
  r <- calibrate(cal, c("--fits", "2", "--draws", "5", held),
                 write_plan(cal, transform(PLAN[1:2, ], pattern = "sorted", draws = 5, below_BETA = 1, below_ALPHA = 1,
                                           below_OVERDISP = 1, below_UNDERREP = 1), "held"))
  expect_equal(r$status, 0, info = r$stderr)
  expect_false("OVERDISP" %in% utils::read.csv(file.path(held, "calibration", "ranks.csv"))$variable)
})

test_that("--quick trials are read from posterior-quick/, the report's kind taken from the settings", {
  cal <- need_calibrate()
  quick <- start_dir(cal, "quick")
  r <- calibrate(cal, c("--fits", "2", "--draws", L, "--seed", "7", "--quick", quick), write_plan(cal, PLAN[1:2, ], "quick"))
  expect_equal(r$status, 0, info = r$stderr)
  expect_identical(utils::read.csv(file.path(quick, "calibration", "ranks.csv"))$rank[1:4],
                   as.integer(vapply(PARAMS, expected_rank, 1, k = 1)))
  r <- calibrate(cal, c("--draws", L, "--report-only", quick))
  expect_equal(r$status, 0, info = r$stderr)
  expect_equal(nrow(utils::read.csv(file.path(quick, "calibration", "failures.csv"))), 0)
})

test_that("killed, it goes on where it stopped", {
  # Four fits one at a time, the third one slow: killed during it, the run
  # again runs the third (posterior.sh resumes it) and the fourth only.
  cal <- need_calibrate()
  slow <- start_dir(cal, "slow")
  plan <- write_plan(cal, transform(PLAN[c(1, 1, 1, 1), ], fit = 1:4, sleep = c(0, 0, 30, 0)), "slow")
  log <- cal$at("slow.log")
  p <- processx::process$new(cal$script, c("--fits", "4", "--draws", "19", "--cores", "1", "--cores-per-fit", "1", slow),
                             env = c("current", MSIRFIT_MAKE_CASES = cal$make_cases, MSIRFIT_CALIBRATE_FIT = cal$fitter,
                                     CALIBRATE_STUB_PLAN = plan, CALIBRATE_STUB_LOG = log),
                             stdout = cal$at("slow.out"), stderr = "2>&1")
  started <- function() any(startsWith(calls_of(log), "fit 3 "))
  for (i in 1:300) if (started()) break else Sys.sleep(0.1)
  expect_true(started())
  p$signal(15)
  p$wait(10000)
  status_of <- function(k) file.path(slow, "calibration", sprintf("fit_%d", k), "status")
  expect_true(file.exists(status_of(2)) && !file.exists(status_of(3)) && !file.exists(status_of(4)))
  expect_match(paste(readLines(cal$at("slow.out")), collapse = "\n"), "stopped by SIGTERM")
  Sys.sleep(0.3)
  # This test's stand-in (the brackets keep pgrep's own shell out).
  left <- suppressWarnings(system2("pgrep", c("-f", shQuote(sub("(.)$", "[\\1]", cal$stub))), stdout = TRUE))
  expect_length(left, 0)
  r <- calibrate(cal, c("--fits", "4", "--draws", "19", "--cores", "1", "--cores-per-fit", "1", slow),
                 write_plan(cal, transform(PLAN[c(1, 1, 1, 1), ], fit = 1:4), "slow"), log = log)
  expect_equal(r$status, 0, info = r$stderr)
  expect_identical(sub(" .*$", "", sub("^fit ", "", calls_of(log))), c("1", "2", "3", "3", "4"))
  expect_equal(nrow(utils::read.csv(file.path(slow, "calibration", "failures.csv"))), 0)
})

test_that("with Slurm, a job array of the fits and the report after it", {
  # A stand-in sbatch records its arguments and runs the array's tasks with
  # SLURM_ARRAY_TASK_ID and SLURM_CPUS_PER_TASK set, then the report's --wrap.
  cal <- need_calibrate()
  bin <- cal$at("bin")
  dir.create(bin)
  writeLines(c("#!/bin/bash",
               sprintf("echo \"$*\" >> %s", cal$at("sbatch.log")),
               "array='' cpus=1 wrap='' script=''",
               "while [ $# -gt 0 ]; do",
               "  case $1 in --array=*) array=${1#*=} ;; --cpus-per-task=*) cpus=${1#*=} ;; --wrap=*) wrap=${1#*=} ;;",
               "    --*) ;; *) script=$1; shift; break ;; esac; shift",
               "done",
               "if [ -n \"$wrap\" ]; then bash -c \"$wrap\" > /dev/null 2>&1; echo 99; exit 0; fi",
               "for k in ${array//,/ }; do SLURM_ARRAY_JOB_ID=42 SLURM_ARRAY_TASK_ID=$k SLURM_CPUS_PER_TASK=$cpus \"$script\" \"$@\" > /dev/null 2>&1; done",
               "echo 42"), file.path(bin, "sbatch"))
  Sys.chmod(file.path(bin, "sbatch"), "755")
  cluster <- start_dir(cal, "cluster")
  plan <- write_plan(cal, PLAN[1:3, ], "cluster")
  args <- c("--fits", "3", "--draws", L, "--cores-per-fit", "2", "--max-hours", "0.25")
  r <- calibrate(cal, c(args, "--task", "2", cluster), plan)
  expect_equal(r$status, 1)
  expect_match(r$stderr, "no calibration")
  sbatch_env <- sprintf("PATH=%s:%s", bin, Sys.getenv("PATH"))
  r <- calibrate(cal, c(args, "--slurm", cluster), plan, env = sbatch_env)
  expect_equal(r$status, 0, info = r$stderr)
  submitted <- readLines(cal$at("sbatch.log"))
  expect_length(submitted, 2)
  expect_match(submitted[1], "--array=1,2,3 --cpus-per-task=2 --time=45 ", fixed = TRUE)
  expect_match(submitted[1], "calibrate.sbatch --fits 3 --seed 1 --max-hours 0.25 --chains 4 --cores-per-fit 2 ", fixed = TRUE)
  expect_match(submitted[2], "--dependency=afterany:42 ", fixed = TRUE)
  expect_match(submitted[2], "--report-only", fixed = TRUE)
  expect_true(file.exists(file.path(cluster, "calibration", "report")))
  expect_identical(utils::read.csv(file.path(cluster, "calibration", "failures.csv"))$fit, 3L)
  expect_true(any(grepl("^fit 1 --max-hours 0.25 --chains 4 --cores 2 --seed 1501 $", calls_of(cal$at("stub.log")))))
  # Every fit has ended: a second --slurm queues the report only.
  unlink(cal$at("sbatch.log"))
  r <- calibrate(cal, c(args, "--slurm", cluster), env = sbatch_env)
  submitted <- readLines(cal$at("sbatch.log"))
  expect_equal(r$status, 0)
  expect_length(submitted, 1)
  expect_false(grepl("--array", submitted) || grepl("--dependency", submitted))
})

test_that("--help and docs/options.md hold calibrate.sh's one list of options", {
  cal <- need_calibrate()
  help <- system2(cal$script, "--help", stdout = TRUE)
  table <- system2(cal$script, "--options-table", stdout = TRUE)
  for (o in sub("^\\| `(--[a-z-]+).*$", "\\1", table[-(1:2)])) expect_true(any(grepl(paste0("^  ", o, "( |$)"), help)), info = o)
  doc <- readLines(file.path(need_root(), "docs", "options.md"))
  from <- which(doc == "<!-- calibrate.sh --options-table -->")
  expect_length(from, 1)
  expect_identical(doc[from + seq_along(table)], table)
})
