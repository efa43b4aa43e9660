# analysis/summarise.R against summaries computed here from the raw traces of
# two real chains (made by make_chains.sh) and near-copies of them.
# Usage: Rscript summarise_test.R SOURCE_DIR WORK
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "helpers.R"))
source(file.path(here, "forked.R"))
suppressPackageStartupMessages(library(posterior))
preload("posterior")

PARAMS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")
real <- file.path(WORK, c("chain_1", "chain_2"), "output_files", "mcmcprogress")
t1 <- raw_trace(real[1])
t2 <- raw_trace(real[2])
dir <- file.path(WORK, "summarise")
unlink(dir, recursive = TRUE)
dir.create(dir)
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
invisible(file.create(at("empty")))

files <- list(
  short = write_trace(t2[1:3, ], at("short")),
  constant = write_trace(constant, at("constant")),
  underflow = write_trace(underflow, at("underflow")),
  unnumbered = write_trace(unnumbered, at("unnumbered"))
)

# used: the rows of each chain the summary must be computed over;
# iterations: the lines of each file. Error cases give the message instead.
# Cases with rscript run the script with Rscript itself, the others in a fork
# (forked.R).
cases <- list(
  list(name = "two chains", files = real, burnin = "0", used = list(t1, t2), iterations = c(4, 4),
       rscript = TRUE),
  list(name = "burn-in", files = real, burnin = "1", used = list(t1[2:4, ], t2[2:4, ]),
       iterations = c(4, 4)),
  list(name = "one chain, split for R-hat", files = real[2], burnin = "0", used = list(t2),
       iterations = 4),
  list(name = "different lengths", files = c(real[1], files$short), burnin = "0",
       used = list(t1[1:3, ], t2[1:3, ]), iterations = c(4, 3), stderr = "using the first 3 of each"),
  list(name = "a constant chain", files = c(files$constant, real[2]), burnin = "0",
       used = list(constant, t2), iterations = c(4, 4)),
  list(name = "constant chains", files = c(files$constant, files$constant), burnin = "0",
       used = list(constant, constant), iterations = c(4, 4)),
  list(name = "incomplete last line", files = at("incomplete"), burnin = "0", used = list(t1),
       iterations = 4, stderr = "incomplete"),
  list(name = "likelihood 0, log10 -inf", files = c(real[1], files$underflow), burnin = "0",
       used = list(t1, underflow), iterations = c(4, 4)),
  list(name = "burn-in of the whole chain", files = real, burnin = "4", error = "burn-in of 4"),
  list(name = "burn-in beyond the shorter chain", files = c(real[1], files$short), burnin = "3",
       error = "burn-in of 3 iterations leaves nothing of .*short"),
  list(name = "missing file", files = c(real[1], at("nothing")), burnin = "0", error = "nothing"),
  list(name = "empty file", files = at("empty"), burnin = "0", error = "empty"),
  list(name = "a line of 7 fields", files = at("seven_fields"), burnin = "0", error = "line 2 .*7"),
  list(name = "iterations out of order", files = files$unnumbered, burnin = "0", error = "line 3"),
  list(name = "burn-in not a number", files = real, burnin = "x", error = "--burnin", rscript = TRUE)
)

for (case in cases) {
  out <- at(paste0(gsub("[^a-z0-9]+", "_", case$name), ".csv"))
  chains_out <- sub("\\.csv$", "_chains.csv", out)
  r <- run_case(case, "summarise.R", c("--burnin", case$burnin, "--out", out, case$files))
  what <- function(...) paste0(case$name, ": ", ...)
  if (!is.null(case$error)) {
    check(r$status == 1, what("exit status ", r$status, ", expected 1"))
    check(grepl(case$error, r$stderr), what("message '", r$stderr, "' lacks '", case$error, "'"))
    check(!file.exists(out), what("wrote ", out, " although it failed"))
    next
  }
  check(r$status == 0, what("exit status ", r$status, ": ", r$stderr))
  if (!is.null(case$stderr))
    check(grepl(case$stderr, r$stderr), what("warning '", r$stderr, "' lacks '", case$stderr, "'"))
  if (!file.exists(out) || !file.exists(chains_out)) {
    check(FALSE, what("no ", out, " or ", chains_out))
    next
  }
  got <- read.csv(out)
  check(identical(got$parameter, PARAMS), what("parameters ", paste(got$parameter, collapse = " ")))
  n <- nrow(case$used[[1]])
  for (p in PARAMS) {
    m <- matrix(vapply(case$used, function(t) t[[p]], numeric(n)), nrow = n)
    x <- as.vector(m)
    row <- got[got$parameter == p, ]
    same(row$mean, mean(x), what(p, " mean"))
    same(row$sd, sd(x), what(p, " sd"))
    same(c(row$q2.5, row$q50, row$q97.5), quantile(x, c(0.025, 0.5, 0.975)), what(p, " quantiles"))
    same(row$rhat, suppressWarnings(rhat(m)), what(p, " rhat"))
    same(row$ess_bulk, suppressWarnings(ess_bulk(m)), what(p, " ess_bulk"))
    same(row$ess_tail, suppressWarnings(ess_tail(m)), what(p, " ess_tail"))
    check(grepl(p, r$stdout), what("the printed table lacks ", p))
  }
  chains <- read.csv(chains_out)
  same(chains$chain, seq_along(case$files), what("chain numbers"))
  check(identical(chains$file, case$files), what("files ", paste(chains$file, collapse = " ")))
  same(chains$iterations, case$iterations, what("iterations"))
  same(chains$length, rep(n, length(case$files)), what("length"))
  same(chains$acceptance, vapply(case$used, function(t) mean(diff(t$id) != 0), numeric(1)),
       what("acceptance"))
  same(chains$max_log10_likelihood, vapply(case$used, function(t) max(t$log10lkh), numeric(1)),
       what("max log10 likelihood"))
}

# Which rule and proposal each chain used, from the sigmas and proposal files
# beside its trace.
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
            "BETA\t1\t0\t0\t0", "ALPHA\t0\t1\t0\t0", "OVERDISP\t0\t0\t1\t0",
            "UNDERREP\t0\t0\t0\t1")
rules <- list(
  list(file = real[1], rule = "default (L^0.434)", proposal = "widths"),
  list(file = sampled("exact", c(widths, "EXACT_METROPOLIS\t1")), rule = "exact",
       proposal = "widths"),
  list(file = sampled("adaptive", c(widths, "EXACT_METROPOLIS\t1", "ADAPT_ITERATIONS\t300"),
                      frozen),
       rule = "exact", proposal = "adaptive from widths, frozen at 300"),
  list(file = sampled("adapting", c(widths, "ADAPT_ITERATIONS\t300")),
       rule = "default (L^0.434)", proposal = "adaptive from widths, not yet frozen (300 iterations)"),
  list(file = sampled("tuned", c(widths, "EXACT_METROPOLIS\t1", "PROPOSAL_FILE\t/runs/proposal")),
       rule = "exact", proposal = "file /runs/proposal"),
  list(file = sampled("no_sigmas", NULL), rule = NA, proposal = NA)
)
out <- at("rules.csv")
r <- run_forked("summarise.R", c("--out", out, vapply(rules, function(x) x$file, "")))
check(r$status == 0, "rules: exit status ", r$status, ": ", r$stderr)
chains <- read.csv(at("rules_chains.csv"), stringsAsFactors = FALSE)
for (k in seq_along(rules)) {
  check(identical(chains$rule[k], rules[[k]]$rule) ||
          (is.na(rules[[k]]$rule) && is.na(chains$rule[k])),
        "rules: chain ", k, " rule '", chains$rule[k], "', expected '", rules[[k]]$rule, "'")
  check(identical(chains$proposal[k], rules[[k]]$proposal) ||
          (is.na(rules[[k]]$proposal) && is.na(chains$proposal[k])),
        "rules: chain ", k, " proposal '", chains$proposal[k], "', expected '",
        rules[[k]]$proposal, "'")
}
check(grepl("frozen at 300", r$stdout), "rules: the printed table lacks the proposal")
# What the heading counts and why ESS is missing: one iteration in the
# singular, the note on chains too short for an ESS, and the note on a
# constant chain that is long enough.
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
  list(file = write_trace(long, at("long")), burnin = 0,
       heading = "1 chain, 8 iterations each after a burn-in of 0", note = NULL),
  list(file = write_trace(long_constant, at("long_constant")), burnin = 0,
       heading = "1 chain, 8 iterations each",
       note = "rhat and ESS are NA for BETA, ALPHA, OVERDISP, UNDERREP: constant after the burn-in")
)
for (case in notes) {
  r <- run_forked("summarise.R", c("--burnin", case$burnin, case$file))
  check(r$status == 0, sprintf("%s: exit status %d", case$heading, r$status))
  check(startsWith(r$stdout, case$heading), sprintf("heading is not '%s': %s", case$heading, r$stdout))
  if (is.null(case$note)) {
    check(!grepl("are NA", r$stdout), sprintf("%s: a note on NA values", case$heading))
  } else {
    check(grepl(case$note, r$stdout, fixed = TRUE), sprintf("%s: no '%s'", case$heading, case$note))
  }
}

# The warnings on stderr: the real chains (too short to judge, default rule)
# have both; iid chains sampled with the exact rule have none; a chain apart in
# BETA alone gets BETA named alone; of mixed rules only the default chain is
# named. The CSV keeps its columns whatever is said.
set.seed(20240612)
sim <- function(name, states, rule = "exact") write_chain(file.path(dir, name), states, rule)
good <- vapply(1:4, function(k) sim(paste0("good_", k), simulated_states(500)), "")
shifted <- c(good[1:3], sim("shifted", simulated_states(500, shift = c(BETA = 3))))
mixed <- c(good[1:3], sim("default_4", simulated_states(500), "default"))
warned <- list(
  list(name = "real chains", files = real,
       has = c("warning: not converged .*: BETA \\(R-hat [0-9.]+, bulk ESS NA, tail ESS NA\\).*not yet trustworthy",
               "chains 1, 2 used the default rule \\(L\\^0.434\\)")),
  list(name = "converged exact chains", files = good, has = character()),
  list(name = "BETA apart", files = shifted, has = "not converged .*: BETA \\(R-hat [0-9.]+[^()]*\\); the intervals",
       lacks = c("ALPHA \\(", "OVERDISP \\(", "UNDERREP \\(", "default rule")),
  list(name = "one default chain", files = mixed,
       has = "warning: chain 4 used the default rule .*mix two distributions", lacks = "not converged"),
  list(name = "no sigmas", files = rules[[6]]$file, has = "chain 1: no sigmas file beside the trace")
)
for (case in warned) {
  out <- at(paste0("warned_", gsub("[^a-z0-9]+", "_", case$name), ".csv"))
  r <- run_forked("summarise.R", c("--out", out, case$files))
  check(r$status == 0, case$name, ": exit status ", r$status, ": ", r$stderr)
  if (length(case$has) == 0) check(r$stderr == "", case$name, ": stderr '", r$stderr, "'")
  for (pattern in case$has) check(grepl(pattern, r$stderr), case$name, ": stderr '", r$stderr, "' lacks ", pattern)
  for (pattern in case$lacks) check(!grepl(pattern, r$stderr), case$name, ": stderr '", r$stderr, "' has ", pattern)
  check(identical(names(read.csv(out)), c("parameter", "mean", "sd", "q2.5", "q50", "q97.5", "rhat",
                                          "ess_bulk", "ess_tail", "prior")), case$name, ": the columns of ", out)
  # None of these chains sets a prior.
  check(identical(read.csv(out)$prior, c(rep("flat on [0, inf)", 3), "flat on [0, 1]")), case$name, ": the priors")
}

finish()
