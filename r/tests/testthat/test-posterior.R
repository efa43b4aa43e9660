# A tiny posterior of the small example through the real program and
# scripts: interrupted in R during its second round, then run again to its
# end; then its draws, summary, verdict, chains and predictive counts.

trace_lines <- function(dir) {
  f <- file.path(dir, "output_files", "mcmcprogress")
  if (file.exists(f)) length(readLines(f)) else 0L
}

# Whether some process holds the chain's lock (the program holds it while
# it runs the chain).
held <- function(chain) {
  lock <- file.path(chain, "output_files", "lock")
  file.exists(lock) && processx::run("flock", c("-n", lock, "true"), error_on_status = FALSE)$status != 0
}

# With the progress bar shown, as in a console (its output is dropped).
tiny <- function(dir) {
  old <- options(cli.progress_show_after = 0, cli.dynamic = TRUE)
  on.exit(options(old))
  shown <- NULL
  # The tiny chains end unconverged (tail ESS NA), which is not the point here.
  unconverged <- function(w) if (startsWith(conditionMessage(w), "not converged")) invokeRestart("muffleWarning")
  out <- capture.output(type = "message", shown <- withCallingHandlers(warning = unconverged, msirfit_posterior(
    dir, cores = 2, chains = 2, seed = 3, max_hours = 1, rhat = 100, ess = 1, warmup = 4, tuning = 12,
    block = 10)))
  shown
}

dir <- NULL
fit <- NULL

test_that("an interrupt stops the whole run, and the same call goes on where it stopped", {
  need_program()
  need_root()
  skip_if(Sys.which("flock") == "", "flock is needed")
  dir <<- small_start()
  out <- file.path(dir, "posterior")
  tuning1 <- file.path(out, "tuning", "chain_1")
  # An interrupt as Ctrl-C gives one: SIGINT to R itself, once the second
  # round's first chain has 3 lines.
  sent <- FALSE
  withr_options <- options(msirfit.progress_hook = function(line) {
    if (!sent && trace_lines(tuning1) >= 3) {
      sent <<- TRUE
      tools::pskill(Sys.getpid(), tools::SIGINT)
    }
  })
  on.exit(options(withr_options))
  expect_error(tiny(dir), class = "msirfit_interrupted")
  options(withr_options)
  expect_true(sent)
  expect_false(file.exists(file.path(out, "verdict")))
  chains <- Sys.glob(file.path(out, c("warmup", "tuning"), "chain_*"))
  expect_length(chains, 4)
  Sys.sleep(0.5)
  for (c in chains) expect_false(held(c), label = c)
  expect_equal(trace_lines(file.path(out, "warmup", "chain_1")), 4)
  stopped_at <- trace_lines(tuning1)
  expect_lt(stopped_at, 12)
  traces <- function(round) digests(file.path(out, round))[grep("mcmcprogress$", names(digests(file.path(out, round))))]
  warm <- traces("warmup")
  tune_head <- readLines(file.path(tuning1, "output_files", "mcmcprogress"))[1:3]

  fit <<- tiny(dir)
  expect_s3_class(fit, "msirfit_fit")
  expect_identical(traces("warmup"), warm)
  expect_identical(readLines(file.path(tuning1, "output_files", "mcmcprogress"))[1:3], tune_head)
  expect_match(paste(readLines(file.path(tuning1, "msirfit.log")), collapse = "\n"), "resumed at iteration")
  expect_equal(trace_lines(tuning1), 12)
  expect_equal(trace_lines(file.path(out, "chains", "chain_2")), 10)
  # The fit plot of fitted years within one decade.
  expect_false(any(grepl("the plots failed", readLines(file.path(out, "console.log")))))
  expect_gt(file.size(file.path(out, "plots", "fit.png")), 0)
})

test_that("the draws, summary and verdict are those of the files they come from", {
  skip_if(is.null(fit), "no posterior run")
  d <- msirfit_draws(fit)
  expect_s3_class(d, "draws_df")
  expect_identical(posterior::variables(d), c("BETA", "ALPHA", "OVERDISP", "UNDERREP", "log10_likelihood", "lp__"))
  expect_identical(posterior::as_draws_df(fit), d)
  expect_identical(posterior::as_draws(fit), d)
  expect_identical(msirfit_draws(dir), d)
  expect_identical(msirfit_draws(file.path(dir, "posterior")), d)
  csv <- utils::read.csv(file.path(dir, "posterior", "draws.csv"))
  expect_equal(posterior::nchains(d), 2)
  expect_equal(posterior::niterations(d), 9)
  expect_identical(d$.chain, csv$chain)
  for (p in c("BETA", "ALPHA", "OVERDISP", "UNDERREP", "log10_likelihood")) expect_identical(d[[p]], csv[[p]])
  # Each draw is the line of its chain's trace that draws.csv names.
  for (k in 1:2) {
    t <- read.delim(file.path(dir, "posterior", "chains", paste0("chain_", k), "output_files", "mcmcprogress"),
                    header = FALSE)
    rows <- csv[csv$chain == k, ]
    expect_identical(unname(as.matrix(t[rows$iteration + 1, 2:5])),
                     unname(as.matrix(as.data.frame(d)[d$.chain == k, 1:4])))
    expect_identical(d$.iteration[d$.chain == k], seq_len(9))
  }
  s <- msirfit_summary(fit)
  expect_identical(s, utils::read.csv(file.path(dir, "posterior", "summary.csv")))
  expect_equal(s$mean, unname(colMeans(as.data.frame(d)[, 1:4])), tolerance = 1e-12)
  expect_identical(summary(fit), s)
  expect_identical(msirfit_summary(dir), s)
  expect_identical(msirfit_verdict(file.path(dir, "posterior")), msirfit_verdict(fit))
  v <- msirfit_verdict(fit)
  expect_identical(v$text, readLines(file.path(dir, "posterior", "verdict"), n = 1))
  expect_identical(v$converged, startsWith(v$text, "converged"))
  expect_output(print(fit), "BETA")
})

test_that("msirfit_chains reads chain directories as one draws_df that posterior and bayesplot take", {
  skip_if(is.null(fit), "no posterior run")
  chains <- file.path(dir, "posterior", "chains", c("chain_2", "chain_1"))
  d <- msirfit_chains(chains, burnin = 2)
  expect_equal(posterior::nchains(d), 2)
  expect_equal(posterior::niterations(d), 8)
  t2 <- read.delim(file.path(chains[1], "output_files", "mcmcprogress"), header = FALSE)
  # Chain 1 of the result is the first directory given.
  expect_identical(d$BETA[d$.chain == 1], t2$V2[3:10])
  expect_identical(d$log10_likelihood[d$.chain == 1], t2$V7[3:10])
  expect_identical(d$.iteration[d$.chain == 2], 1:8)
  s <- posterior::summarise_draws(d)
  expect_identical(s$variable, posterior::variables(d))
  expect_s3_class(bayesplot::mcmc_trace(d, pars = c("BETA", "ALPHA")), "ggplot")
  # Chains of different lengths are cut to the shortest, with a warning.
  layout <- file.path(tempfile(), "run")
  dir.create(file.path(layout, "chains"), recursive = TRUE)
  for (k in 1:2) file.copy(chains[3 - k], file.path(layout, "chains"), recursive = TRUE)
  writeLines(readLines(file.path(layout, "chains", "chain_1", "output_files", "mcmcprogress"))[1:6],
             file.path(layout, "chains", "chain_1", "output_files", "mcmcprogress"))
  expect_warning(short <- msirfit_chains(layout), "first 6")
  expect_equal(posterior::niterations(short), 6)
})

test_that("msirfit_chains reads what scripts/run-chains.sh leaves, chains in the order of K", {
  program <- need_program()
  root <- need_root()
  if (Sys.which("parallel") == "") {
    if (nzchar(Sys.getenv("MSIRFIT_TESTS_NEED_PROGRAM"))) stop("GNU parallel is needed")
    skip("GNU parallel is needed")
  }
  start <- small_start("chains")
  # 10 chains, so that chain_10 sorts before chain_2 as text.
  run <- processx::run(file.path(root, "scripts", "run-chains.sh"), c("--progress", "0", "10", start, "3"),
                       env = c("current", MSIRFIT = program), error_on_status = FALSE)
  expect_equal(run$status, 0, info = run$stderr)
  d <- msirfit_chains(start, burnin = 1)
  expect_equal(posterior::nchains(d), 10)
  expect_equal(posterior::niterations(d), 2)
  for (k in c(2, 10)) {
    t <- read.delim(file.path(start, "chains", paste0("chain_", k), "output_files", "mcmcprogress"), header = FALSE)
    expect_identical(unname(as.matrix(as.data.frame(d)[d$.chain == k, 1:5])), unname(as.matrix(t[2:3, c(2:5, 7)])))
  }
  expect_s3_class(bayesplot::mcmc_trace(d), "ggplot")
})

test_that("predictive counts are the model's expected cases at the draws, by year and band", {
  skip_if(is.null(fit), "no posterior run")
  p <- msirfit_predict(fit, ndraws = 3, seed = 2, cores = 2)
  expect_named(p, c("year", "band", "first_age", "last_age", "draw", "expected", "simulated", "observed"))
  cases <- msirfit_read_inputs(dir)$cases
  expect_equal(nrow(p), 3 * nrow(cases))
  expect_equal(length(unique(p$draw)), 3)
  expect_identical(p$observed[p$draw == p$draw[1]], cases$cases)
  expect_true(all(p$simulated >= 0 & p$simulated == round(p$simulated)))
  # The chain kept the record of every state it accepted: the expected cases
  # of a draw, computed from that record as the fit plot does, are what the
  # run at the draw (its trace's 7 digits) gives.
  d <- as.data.frame(msirfit_draws(fit))
  csv <- utils::read.csv(file.path(dir, "posterior", "draws.csv"))
  chain <- file.path(dir, "posterior", "chains", paste0("chain_", csv$chain))
  record <- function(f) matrix(scan(f, quiet = TRUE), nrow = 90, byrow = TRUE)
  population <- record(file.path(chain[1], "output_files", "populationByAge_0"))
  for (draw in unique(p$draw)) {
    t <- read.delim(file.path(chain[draw], "output_files", "mcmcprogress"), header = FALSE)
    id <- t$V8[csv$iteration[draw] + 1]
    inf <- record(file.path(chain[draw], "output_files", paste0("CumInfByAge_", id)))
    col <- cases$year - 1990 + 1
    band <- function(m) mapply(function(lo, hi, c) sum(m[(lo:hi) + 1, c]), cases$first_age, cases$last_age, col)
    expected <- d$UNDERREP[draw] * cases$reference_population * band(inf) / band(population)
    expect_equal(p$expected[p$draw == draw], expected, tolerance = 1e-4)
  }
  # The same seed, the same counts.
  expect_identical(msirfit_predict(fit, ndraws = 3, seed = 2), p)
  # Bands in age order, for facets: "ages 5-9" before "ages 10-14".
  expect_s3_class(p$band, "ordered")
  expect_identical(levels(p$band), unique(as.character(p$band[order(p$first_age)])))

  # A fit with priors, of either kind: a run at a draw does not sample, so
  # its priors and rule are left out, and its counts are those above.
  for (kind in c("incidence", "distribution")) {
    copy <- file.path(tempfile("msirfit-prior-"), "start")
    dir.create(copy, recursive = TRUE)
    file.copy(file.path(dir, c("input_files", "posterior")), copy, recursive = TRUE)
    input <- file.path(copy, "input_files")
    cat("EXACT_METROPOLIS\t1\nPRIOR_UNDERREP\tbeta\t20\t20\nPRIOR_OVERDISP\tgamma\t2\t0.1\n",
        file = file.path(input, "parameters"), append = TRUE)
    if (kind == "distribution") as_distribution_fit(copy)
    expect_identical(msirfit_predict(copy, ndraws = 3, seed = 2, cores = 2)$expected, p$expected, label = kind)
  }
})

test_that("an interrupt stops the runs of msirfit_predict and leaves none behind", {
  skip_if(is.null(fit), "no posterior run")
  # The runs of this session only (their directories lie in its tempdir()):
  # another check of the package may be running on the same machine.
  runs <- function() {
    ps <- processx::run("ps", c("-eo", "args"))$stdout
    sum(grepl(file.path(tempdir(), "msirfit-predict-"), strsplit(ps, "\n")[[1]], fixed = TRUE))
  }
  sent <- FALSE
  old <- options(msirfit.progress_hook = function(line) {
    if (!sent && startsWith(line, "predict: 2/")) {
      sent <<- TRUE
      tools::pskill(Sys.getpid(), tools::SIGINT)
    }
  })
  on.exit(options(old))
  before <- list.files(tempdir(), "^msirfit-predict-")
  expect_error(msirfit_predict(fit, ndraws = 12, cores = 2), class = "msirfit_interrupted")
  options(old)
  expect_true(sent)
  expect_equal(runs(), 0)
  expect_identical(list.files(tempdir(), "^msirfit-predict-"), before)
})

test_that("a posterior that cannot run ends in an error with the script's last words", {
  need_program()
  need_root()
  dir <- small_start("fails")
  file.remove(file.path(dir, "input_files", "mortTOTAL_FR_1990_2015"))
  err <- tryCatch(msirfit_posterior(dir, cores = 2, chains = 2, warmup = 4, tuning = 4, block = 4, quiet = TRUE),
                  error = function(e) e)
  expect_match(conditionMessage(err), "the posterior run failed (status 1)", fixed = TRUE)
  # The script checks the inputs before it starts anything, and says which file.
  expect_match(conditionMessage(err), "mortTOTAL_FR_1990_2015: is missing or cannot be opened",
               fixed = TRUE)
  expect_match(conditionMessage(err), "nothing was started", fixed = TRUE)
  expect_error(msirfit_posterior(dir, chains = 1), "chains")
  expect_error(msirfit_posterior(dir, max_hours = 0), "max_hours")
  # A budget that cannot hold the phases that always run starts nothing: an
  # error naming a budget that would, not a fit without draws.
  short <- small_start("short")
  err <- tryCatch(msirfit_posterior(short, cores = 2, chains = 2, max_hours = 0.0001, quiet = TRUE),
                  error = function(e) e)
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), "status 3", fixed = TRUE)
  # Said in the call's words, not the script's command line.
  expect_match(conditionMessage(err), "the same call with max_hours = [0-9.]+\n")
  expect_match(conditionMessage(err), "the same call with quick = TRUE", fixed = TRUE)
  expect_false(grepl("posterior.sh|--", conditionMessage(err)))
  expect_s3_class(err, "msirfit_budget_too_small")
  expect_false(file.exists(file.path(short, "posterior", "draws.csv")))
})
