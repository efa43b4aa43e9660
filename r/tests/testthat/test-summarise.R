# The summary of chains (Rscript analysis/summarise.R) against summaries
# computed here from the raw traces of two real chains and near-copies of them.

PARAMS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")

summarise <- function(args) run_entry(cli_summarise, args)

test_that("the summary is posterior's, over the kept draws, for every shape of input", {
  real <- file.path(real_chains(), "output_files", "mcmcprogress")
  t1 <- raw_trace(real[1])
  t2 <- raw_trace(real[2])
  dir <- test_dir("summarise")
  at <- function(name) file.path(dir, name)
  constant <- t1
  for (p in PARAMS) constant[[p]] <- t1[[p]][1]
  constant$id <- 0L
  underflow <- t2
  underflow$lkh[2] <- "0.000000e+00"
  underflow$log10lkh[2] <- -Inf
  unnumbered <- t1
  unnumbered$isim[3] <- 7L
  lines <- readLines(real[1])
  writeChar(paste0(paste(lines, collapse = "\n"), "\n4\t1.19"), at("incomplete"), eos = NULL)
  short_line <- lines
  short_line[2] <- sub("\t[^\t]*$", "", short_line[2])
  writeLines(short_line, at("seven_fields"))
  file.create(at("empty"))
  files <- list(short = write_trace(t2[1:3, ], at("short")), constant = write_trace(constant, at("constant")),
                underflow = write_trace(underflow, at("underflow")),
                unnumbered = write_trace(unnumbered, at("unnumbered")))

  # used: the rows of each chain the summary must be computed over;
  # iterations: the lines of each file. Error cases give the message instead.
  cases <- list(
    list(name = "two chains", files = real, burnin = "0", used = list(t1, t2), iterations = c(4, 4)),
    list(name = "burn-in", files = real, burnin = "1", used = list(t1[2:4, ], t2[2:4, ]), iterations = c(4, 4)),
    list(name = "one chain, split for R-hat", files = real[2], burnin = "0", used = list(t2), iterations = 4),
    list(name = "different lengths", files = c(real[1], files$short), burnin = "0",
         used = list(t1[1:3, ], t2[1:3, ]), iterations = c(4, 3), stderr = "using the first 3 of each"),
    list(name = "a constant chain", files = c(files$constant, real[2]), burnin = "0",
         used = list(constant, t2), iterations = c(4, 4)),
    list(name = "constant chains", files = c(files$constant, files$constant), burnin = "0",
         used = list(constant, constant), iterations = c(4, 4)),
    list(name = "incomplete last line", files = at("incomplete"), burnin = "0", used = list(t1),
         iterations = 4, stderr = "summarise.R: warning: the last line of .* is incomplete"),
    list(name = "likelihood 0, log10 -inf", files = c(real[1], files$underflow), burnin = "0",
         used = list(t1, underflow), iterations = c(4, 4)),
    list(name = "burn-in of the whole chain", files = real, burnin = "4", error = "burn-in of 4"),
    list(name = "burn-in beyond the shorter chain", files = c(real[1], files$short), burnin = "3",
         error = "burn-in of 3 iterations leaves nothing of .*short"),
    list(name = "missing file", files = c(real[1], at("nothing")), burnin = "0", error = "nothing' does not exist"),
    list(name = "empty file", files = at("empty"), burnin = "0", error = "empty"),
    list(name = "a line of 7 fields", files = at("seven_fields"), burnin = "0", error = "line 2 .*7"),
    list(name = "iterations out of order", files = files$unnumbered, burnin = "0", error = "line 3"),
    list(name = "burn-in not a number", files = real, burnin = "x", error = "--burnin")
  )
  for (case in cases) {
    out <- at(paste0(gsub("[^a-z0-9]+", "_", case$name), ".csv"))
    chains_out <- sub("\\.csv$", "_chains.csv", out)
    r <- summarise(c("--burnin", case$burnin, "--out", out, case$files))
    what <- function(...) paste0(case$name, ": ", ...)
    if (!is.null(case$error)) {
      expect_identical(r$status, 1L, label = what("exit status"))
      expect_match(r$stderr, paste0("^summarise.R: error: .*", case$error), label = what("stderr"))
      expect_false(file.exists(out), label = what("wrote ", out))
      next
    }
    expect_identical(r$status, 0L, label = what("exit status"))
    if (!is.null(case$stderr)) expect_match(r$stderr, case$stderr, label = what("stderr"))
    got <- utils::read.csv(out)
    expect_identical(got$parameter, PARAMS, label = what("parameters"))
    n <- nrow(case$used[[1]])
    for (p in PARAMS) {
      m <- matrix(vapply(case$used, function(t) t[[p]], numeric(n)), nrow = n)
      x <- as.vector(m)
      row <- got[got$parameter == p, ]
      same(row$mean, mean(x), what(p, " mean"))
      same(row$sd, sd(x), what(p, " sd"))
      same(c(row$q2.5, row$q50, row$q97.5), quantile(x, c(0.025, 0.5, 0.975)), what(p, " quantiles"))
      same(row$rhat, suppressWarnings(posterior::rhat(m)), what(p, " rhat"))
      same(row$ess_bulk, suppressWarnings(posterior::ess_bulk(m)), what(p, " ess_bulk"))
      same(row$ess_tail, suppressWarnings(posterior::ess_tail(m)), what(p, " ess_tail"))
      expect_match(r$stdout, p, label = what("the printed table"))
    }
    chains <- utils::read.csv(chains_out)
    same(chains$chain, seq_along(case$files), what("chain numbers"))
    expect_identical(chains$file, case$files, label = what("files"))
    same(chains$iterations, case$iterations, what("iterations"))
    same(chains$length, rep(n, length(case$files)), what("length"))
    same(chains$acceptance, vapply(case$used, function(t) mean(diff(t$id) != 0), numeric(1)), what("acceptance"))
    same(chains$max_log10_likelihood, vapply(case$used, function(t) max(t$log10lkh), numeric(1)),
         what("max log10 likelihood"))
  }
  expect_identical(summarise("--help")$status, 0L)
  expect_match(summarise("--help")$stdout, "^Usage: Rscript analysis/summarise.R")
  expect_identical(summarise(character())$status, 1L)
})

test_that("each chain's rule and proposal come from the sigmas and proposal files beside its trace", {
  real <- file.path(real_chains(), "output_files", "mcmcprogress")
  dir <- test_dir("rules")
  widths <- readLines(file.path(dirname(real[1]), "sigmas"))
  sampled <- function(name, sigmas, proposal = NULL) {
    d <- file.path(dir, name, "output_files")
    dir.create(d, recursive = TRUE)
    file.copy(real[1], file.path(d, "mcmcprogress"))
    if (!is.null(sigmas)) writeLines(sigmas, file.path(d, "sigmas"))
    if (!is.null(proposal)) writeLines(proposal, file.path(d, "proposal"))
    file.path(d, "mcmcprogress")
  }
  frozen <- c("frozen_at\t300", "parameter\tBETA\tALPHA\tOVERDISP\tUNDERREP",
              "BETA\t1\t0\t0\t0", "ALPHA\t0\t1\t0\t0", "OVERDISP\t0\t0\t1\t0", "UNDERREP\t0\t0\t0\t1")
  rules <- list(
    list(file = real[1], rule = "default (L^0.434)", proposal = "widths"),
    list(file = sampled("exact", c(widths, "EXACT_METROPOLIS\t1")), rule = "exact", proposal = "widths"),
    list(file = sampled("adaptive", c(widths, "EXACT_METROPOLIS\t1", "ADAPT_ITERATIONS\t300"), frozen),
         rule = "exact", proposal = "adaptive from widths, frozen at 300"),
    list(file = sampled("adapting", c(widths, "ADAPT_ITERATIONS\t300")),
         rule = "default (L^0.434)", proposal = "adaptive from widths, not yet frozen (300 iterations)"),
    list(file = sampled("tuned", c(widths, "EXACT_METROPOLIS\t1", "PROPOSAL_FILE\t/runs/proposal")),
         rule = "exact", proposal = "file /runs/proposal"),
    list(file = sampled("no_sigmas", NULL), rule = NA_character_, proposal = NA_character_)
  )
  out <- file.path(dir, "rules.csv")
  r <- summarise(c("--out", out, vapply(rules, function(x) x$file, "")))
  expect_identical(r$status, 0L)
  chains <- utils::read.csv(file.path(dir, "rules_chains.csv"), stringsAsFactors = FALSE)
  expect_identical(chains$rule, vapply(rules, function(x) x$rule, ""))
  expect_identical(chains$proposal, vapply(rules, function(x) x$proposal, ""))
  expect_match(r$stdout, "frozen at 300")
})

test_that("the heading counts the iterations and a note says why an ESS is missing", {
  real <- file.path(real_chains(), "output_files", "mcmcprogress")
  dir <- test_dir("notes")
  t1 <- raw_trace(real[1])
  t2 <- raw_trace(real[2])
  long <- rbind(t1, t2)
  long$isim <- seq_len(nrow(long)) - 1L
  long$id <- c(t1$id, t2$id + nrow(t1))
  long_constant <- long
  for (p in PARAMS) long_constant[[p]] <- long[[p]][1]
  long_constant$id <- 0L
  notes <- list(
    list(file = real[1], burnin = 3, heading = "1 chain, 1 iteration each after a burn-in of 3",
         note = "ess_bulk and ess_tail are NA: they need at least 6 iterations"),
    list(file = real[1], burnin = 0, heading = "1 chain, 4 iterations each after a burn-in of 0",
         note = "ess_bulk and ess_tail are NA: they need at least 6 iterations"),
    list(file = write_trace(long, file.path(dir, "long")), burnin = 0,
         heading = "1 chain, 8 iterations each after a burn-in of 0", note = NULL),
    list(file = write_trace(long_constant, file.path(dir, "long_constant")), burnin = 0,
         heading = "1 chain, 8 iterations each",
         note = "rhat and ESS are NA for BETA, ALPHA, OVERDISP, UNDERREP: constant after the burn-in")
  )
  for (case in notes) {
    r <- summarise(c("--burnin", case$burnin, case$file))
    expect_identical(r$status, 0L, label = case$heading)
    expect_true(startsWith(r$stdout, case$heading), label = paste(case$heading, "heads", r$stdout))
    if (is.null(case$note)) expect_no_match(r$stdout, "are NA", label = case$heading)
    else expect_match(r$stdout, case$note, fixed = TRUE, label = case$heading)
  }
})

test_that("the warnings say what falls short and which chains did not sample the posterior", {
  real <- file.path(real_chains(), "output_files", "mcmcprogress")
  dir <- test_dir("warned")
  set.seed(20240612)
  sim <- function(name, states, rule = "exact") write_chain(file.path(dir, name), states, rule)
  good <- vapply(1:4, function(k) sim(paste0("good_", k), simulated_states(500)), "")
  shifted <- c(good[1:3], sim("shifted", simulated_states(500, shift = c(BETA = 3))))
  mixed <- c(good[1:3], sim("default_4", simulated_states(500), "default"))
  no_sigmas <- file.path(dir, "no_sigmas", "mcmcprogress")
  dir.create(dirname(no_sigmas))
  file.copy(real[1], no_sigmas)
  warned <- list(
    list(name = "real chains", files = real,
         has = c("warning: not converged .*: BETA \\(R-hat [0-9.]+, bulk ESS NA, tail ESS NA\\).*not yet trustworthy",
                 "chains 1, 2 used the default rule \\(L\\^0.434\\)")),
    list(name = "converged exact chains", files = good, has = character()),
    list(name = "BETA apart", files = shifted, has = "not converged .*: BETA \\(R-hat [0-9.]+[^()]*\\); the intervals",
         lacks = c("ALPHA \\(", "OVERDISP \\(", "UNDERREP \\(", "default rule")),
    list(name = "one default chain", files = mixed,
         has = "warning: chain 4 used the default rule .*mix two distributions", lacks = "not converged"),
    list(name = "no sigmas", files = no_sigmas, has = "chain 1: no sigmas file beside the trace")
  )
  for (case in warned) {
    out <- file.path(dir, paste0("warned_", gsub("[^a-z0-9]+", "_", case$name), ".csv"))
    r <- summarise(c("--out", out, case$files))
    expect_identical(r$status, 0L, label = case$name)
    if (length(case$has) == 0) expect_identical(r$stderr, "", label = case$name)
    for (pattern in case$has) expect_match(r$stderr, pattern, label = case$name)
    for (pattern in case$lacks) expect_no_match(r$stderr, pattern, label = case$name)
    got <- utils::read.csv(out)
    expect_identical(names(got), c("parameter", "mean", "sd", "q2.5", "q50", "q97.5", "rhat",
                                   "ess_bulk", "ess_tail", "prior"), label = case$name)
    # None of these chains sets a prior.
    expect_identical(got$prior, c(rep("flat on [0, inf)", 3), "flat on [0, 1]"), label = case$name)
  }
})
