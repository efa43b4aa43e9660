# The verdict on chains (Rscript analysis/convergence.R) on simulated traces
# whose convergence is known: iid draws converge; a chain shifted away from
# the others, or strongly autocorrelated chains, do not; a held parameter
# counts as fine. Checks the kept draws line for line against the traces,
# the summary against posterior, the verdict's form and the exit status, and
# the thresholds at their edges.

PARAMS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")

convergence <- function(args) run_entry(cli_convergence, args)

dir <- test_dir("convergence")
at <- function(...) file.path(dir, ...)
# A start directory of run-chains.sh's layout: chains/chain_k for every set of
# states given.
set.seed(20240611)
make_run <- function(name, chains, rule = "exact") {
  for (k in seq_along(chains))
    write_chain(at(name, "chains", paste0("chain_", k)), chains[[k]], rule)
  at(name)
}
chain_dir <- function(run, k) file.path(run, "chains", paste0("chain_", k))
iid <- function(n = 600, ...) simulated_states(n, ...)
runs <- list(
  converged = make_run("converged", replicate(4, iid(), simplify = FALSE)),
  held = make_run("held", replicate(4, iid(held = "OVERDISP"), simplify = FALSE)),
  one_short = make_run("one_short", c(replicate(3, iid(), simplify = FALSE),
                                      list(iid(shift = c(BETA = 3))))),
  autocorrelated = make_run("autocorrelated", replicate(4, iid(phi = 0.995), simplify = FALSE),
                            rule = "default"),
  # Every chain keeps one value, a different one each: nothing to compute.
  stuck = make_run("stuck", lapply(1:4, function(k) iid(1) [rep(1, 600), , drop = FALSE])),
  unequal = make_run("unequal", list(iid(600), iid(580), iid(600), iid(590))),
  alone = make_run("alone", list(iid(2000))),
  priors = make_run("priors", replicate(4, iid(held = "OVERDISP"), simplify = FALSE)),
  # One chain a little apart in BETA: an R-hat between 1.01 and 1.05, which
  # the default limit must fail.
  slightly_apart = make_run("slightly_apart", c(replicate(3, iid(), simplify = FALSE),
                                                list(iid(shift = c(BETA = 0.5)))))
)
# Priors set for BETA and UNDERREP, OVERDISP held by its width: only ALPHA's
# flat prior on [0, inf) is left to warn of.
for (k in 1:4) {
  input <- file.path(runs$priors, "chains", paste0("chain_", k), "input_files")
  dir.create(input)
  writeLines(c("BETASTART\t0.92", "PRIOR_BETA\tgamma\t2\t1", "SD_OVERDISP\t0", "PRIOR_UNDERREP\tbeta\t2\t5"),
             file.path(input, "parameters"))
}

# The draws of chain k that must be kept, as draws.csv lines, and as numbers.
kept_lines <- function(dirs, numbers, first, n) {
  unlist(lapply(seq_along(dirs), function(i) {
    lines <- readLines(file.path(dirs[i], "output_files", "mcmcprogress"))[first[i] + seq_len(n)]
    f <- do.call(rbind, strsplit(lines, "\t", fixed = TRUE))
    paste(numbers[i], apply(f[, c(1:5, 7), drop = FALSE], 1, paste, collapse = ","), sep = ",")
  }))
}
kept_matrix <- function(lines, chains, p) {
  d <- read.csv(text = c("chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood", lines))
  matrix(d[[p]], ncol = chains)
}

# The largest R-hat and smallest bulk and tail ESS of a run's moving
# parameters after a warm-up of 100, for the edges of the thresholds.
edges <- function(run, moving = PARAMS) {
  lines <- kept_lines(chain_dir(run, 1:4), 1:4, rep(100, 4), 500)
  stat <- vapply(moving, function(p) {
    m <- kept_matrix(lines, 4, p)
    c(rhat = posterior::rhat(m), bulk = posterior::ess_bulk(m), tail = posterior::ess_tail(m))
  }, numeric(3))
  list(rhat = max(stat["rhat", ]), rhat_at = moving[which.max(stat["rhat", ])],
       bulk = min(stat["bulk", ]), tail = min(stat["tail", ]),
       ess_at = moving[which.min(pmin(stat["bulk", ], stat["tail", ]))])
}
cdirs <- chain_dir(runs$converged, 1:4)
conv <- edges(runs$converged)
held <- edges(runs$held, setdiff(PARAMS, "OVERDISP"))
# Each ESS edge needs a run whose smallest ESS is of that kind.
expect_lt(conv$tail, conv$bulk)
expect_lt(held$bulk, held$tail)
exact <- function(x) sprintf("%.17g", x)
apart <- edges(runs$slightly_apart)
expect_true(apart$rhat >= 1.01 && apart$rhat < 1.05 && apart$rhat_at == "BETA", label = "R-hat of the chains a little apart")

# args: those of convergence.R besides --outdir; first/n/numbers/dirs: the
# draws it must keep; short: the parameters that must fall short (NULL:
# converged); held: those held.
cases <- list(
  # --warmup, the old name of --burnin, still works.
  list(name = "converged", args = c("--warmup", "100", "--runs", "2400", "--wall", "61.5", runs$converged),
       dirs = cdirs, first = rep(100, 4), n = 500, short = NULL,
       facts = ", 2000 draws kept \\(4 chains x 500\\), 2400 model runs, wall time 61.5 s$"),
  list(name = "held parameter", args = c("--burnin", "100", runs$held),
       dirs = chain_dir(runs$held, 1:4), first = rep(100, 4), n = 500, short = NULL, held = "OVERDISP",
       facts = ", 2000 draws kept \\(4 chains x 500\\)$"),
  list(name = "priors of the parameter file", args = c("--burnin", "100", runs$priors),
       dirs = chain_dir(runs$priors, 1:4), first = rep(100, 4), n = 500, short = NULL, held = "OVERDISP",
       priors = c(BETA = "gamma(2, 1)", UNDERREP = "beta(2, 5)")),
  list(name = "one parameter short", args = c("--burnin", "100", runs$one_short),
       dirs = chain_dir(runs$one_short, 1:4), first = rep(100, 4), n = 500, short = "BETA"),
  list(name = "autocorrelated", args = c("--burnin", "100", runs$autocorrelated),
       dirs = chain_dir(runs$autocorrelated, 1:4), first = rep(100, 4), n = 500, short = PARAMS,
       stderr = "chains 1, 2, 3, 4 used the default rule", todo = "more iterations"),
  list(name = "chains that never moved", args = c(runs$stuck), dirs = chain_dir(runs$stuck, 1:4),
       first = rep(0, 4), n = 600, short = PARAMS, todo = "to do: chains 1, 2, 3, 4 kept one value throughout"),
  list(name = "per-chain first kept, chains in the order given",
       args = c("--first-kept", "50,0,150,200", chain_dir(runs$converged, c(3, 1, 4, 2))),
       dirs = chain_dir(runs$converged, c(3, 1, 4, 2)), numbers = c(3, 1, 4, 2),
       first = c(50, 0, 150, 200), n = 400, short = NULL),
  list(name = "chains of different lengths", args = c("--burnin", "100", runs$unequal),
       dirs = chain_dir(runs$unequal, 1:4), first = rep(100, 4), n = 480, short = NULL,
       stderr = "keep 500, 480, 500, 490 draws; using the first 480 of each"),
  list(name = "one chain", args = c("--burnin", "500", chain_dir(runs$alone, 1)),
       dirs = chain_dir(runs$alone, 1), first = 500, n = 1500, short = NULL, stderr = "one chain only",
       facts = ", 1500 draws kept \\(1 chain x 1500\\)$"),
  # At the thresholds: an R-hat equal to the limit fails, an ESS equal to it passes.
  list(name = "R-hat above the default limit", args = c("--burnin", "100", runs$slightly_apart),
       dirs = chain_dir(runs$slightly_apart, 1:4), first = rep(100, 4), n = 500, short = "BETA",
       todo = "R-hat says the chains still disagree"),
  list(name = "R-hat at the limit", args = c("--burnin", "100", "--rhat", exact(conv$rhat), runs$converged),
       dirs = cdirs, first = rep(100, 4), n = 500, short = conv$rhat_at),
  list(name = "R-hat just under the limit",
       args = c("--burnin", "100", "--rhat", exact(conv$rhat * (1 + 1e-9)), runs$converged),
       dirs = cdirs, first = rep(100, 4), n = 500, short = NULL),
  list(name = "tail ESS at the limit", args = c("--burnin", "100", "--ess", exact(conv$tail), runs$converged),
       dirs = cdirs, first = rep(100, 4), n = 500, short = NULL),
  list(name = "tail ESS just short of the limit",
       args = c("--burnin", "100", "--ess", exact(conv$tail * (1 + 1e-9)), runs$converged),
       dirs = cdirs, first = rep(100, 4), n = 500, short = conv$ess_at,
       todo = "run each chain about 1 more iteration ("),
  list(name = "bulk ESS at the limit", args = c("--burnin", "100", "--ess", exact(held$bulk), runs$held),
       dirs = chain_dir(runs$held, 1:4), first = rep(100, 4), n = 500, short = NULL, held = "OVERDISP"),
  list(name = "bulk ESS just short of the limit",
       args = c("--burnin", "100", "--ess", exact(held$bulk * (1 + 1e-9)), runs$held),
       dirs = chain_dir(runs$held, 1:4), first = rep(100, 4), n = 500, short = held$ess_at,
       held = "OVERDISP"),
  list(name = "ESS out of reach", args = c("--burnin", "100", "--ess", "40000", runs$converged),
       dirs = cdirs, first = rep(100, 4), n = 500, short = PARAMS,
       todo = sprintf("run each chain about %d more iterations", ceiling(500 * (40000 / conv$tail - 1))))
)


test_that("the verdict, the kept draws and the summary are right for chains of known convergence", {
  verdict_form <- paste0("^(converged|not converged): max R-hat ([0-9.]+|[0-9.]+e[+][0-9]+|NA), ",
                         "min bulk ESS ([0-9]+|NA), ",
                         "min tail ESS ([0-9]+|NA), [0-9]+ draws kept")
  for (case in cases) {
    what <- function(...) paste0(case$name, ": ", ...)
    out <- at("out", gsub("[^a-z0-9]+", "_", case$name))
    r <- convergence(c("--outdir", out, case$args))
    converged <- is.null(case$short)
    check(r$status == if (converged) 0 else 3, what("exit status ", r$status, ": ", r$stderr))
    if (!is.null(case$stderr))
      check(grepl(case$stderr, r$stderr), what("stderr '", r$stderr, "' lacks '", case$stderr, "'"))
    files <- file.path(out, c("draws.csv", "summary.csv", "verdict"))
    if (!check(all(file.exists(files)), what("missing ", paste(files[!file.exists(files)], collapse = " "))))
      next

    numbers <- if (is.null(case$numbers)) seq_along(case$dirs) else case$numbers
    expected <- kept_lines(case$dirs, numbers, case$first, case$n)
    draws <- readLines(files[1])
    check(identical(draws[1], "chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood"),
          what("draws.csv header ", draws[1]))
    check(identical(draws[-1], expected),
          what("draws.csv: ", length(draws) - 1, " draws, expected ", length(expected), "; first difference at ",
               which(draws[-1] != expected[seq_along(draws[-1])])[1]))

    summary <- read.csv(files[2], stringsAsFactors = FALSE)
    check(identical(summary$parameter, PARAMS), what("summary parameters ", paste(summary$parameter, collapse = " ")))
    for (p in PARAMS) {
      m <- kept_matrix(expected, length(case$dirs), p)
      row <- summary[summary$parameter == p, ]
      same(row$mean, mean(m), what(p, " mean"))
      same(c(row$q2.5, row$q97.5), quantile(m, c(0.025, 0.975)), what(p, " quantiles"))
      same(c(row$rhat, row$ess_bulk, row$ess_tail),
           suppressWarnings(c(posterior::rhat(m), posterior::ess_bulk(m), posterior::ess_tail(m))), what(p, " diagnostics"))
      status <- if (p %in% case$held) "held" else if (p %in% case$short) "short" else "ok"
      check(if (status == "short") !row$status %in% c("ok", "held") else identical(row$status, status),
            what(p, " status '", row$status, "', expected ", status))
    }

    # After the verdict's line, one line per parameter naming its prior (flat
    # on the box without a PRIOR_ key or a parameter file), then a warning for
    # each moving parameter whose flat prior has no upper bound.
    lines <- readLines(files[3])
    verdict <- lines[1]
    labels <- c(BETA = "flat on [0, inf)", ALPHA = "flat on [0, inf)", OVERDISP = "flat on [0, inf)",
                UNDERREP = "flat on [0, 1]")
    labels[names(case$priors)] <- case$priors
    check(identical(summary$prior, unname(labels)), what("summary's priors ", paste(summary$prior, collapse = "; ")))
    open <- setdiff(PARAMS[labels == "flat on [0, inf)"], case$held)
    expected_lines <- c(sprintf("prior of %s: %s%s", PARAMS, labels,
                                ifelse(PARAMS %in% case$held, " (held at its start value)", "")),
                        sprintf(paste0("warning: %s moves with a flat prior on [0, inf) and no finite upper bound: ",
                                       "the posterior may be improper (the likelihood need not fall to 0 as %s ",
                                       "grows); set PRIOR_%s to a proper prior"), open, open, open))
    check(identical(lines[-1], expected_lines), what("the verdict's lines after the first:\n",
                                                     paste(lines[-1], collapse = "\n")))
    check(all(vapply(open, function(p) grepl(paste0("set PRIOR_", p), r$stderr, fixed = TRUE), TRUE)),
          what("stderr does not warn of ", paste(open, collapse = ", ")))
    check(grepl(verdict_form, verdict), what("verdict '", verdict, "'"))
    check(startsWith(verdict, if (converged) "converged: " else "not converged: "), what("verdict '", verdict, "'"))
    check(grepl(verdict, r$stdout, fixed = TRUE), what("the verdict is not on stdout"))
    if (!is.null(case$facts)) check(grepl(case$facts, verdict), what("verdict '", verdict, "' lacks ", case$facts))
    if (!converged) {
      tail <- sub("; to do: .*$", "", sub("^.*; short: ", "", verdict))
      listed <- regmatches(tail, gregexpr("[A-Z]+ \\(", tail))[[1]]
      check(identical(sub(" \\($", "", listed), case$short),
            what("short: ", paste(listed, collapse = " "), ", expected ", paste(case$short, collapse = " ")))
      check(grepl("; to do: ", verdict, fixed = TRUE), what("no advice in '", verdict, "'"))
    }
    if (!is.null(case$todo)) check(grepl(case$todo, verdict, fixed = TRUE), what("verdict lacks '", case$todo, "'"))
    moving <- setdiff(PARAMS, case$held)
    rhats <- summary$rhat[summary$parameter %in% moving]
    if (all(!is.na(rhats)))
      check(grepl(sprintf("max R-hat %s,", if (max(rhats) >= 100) sprintf("%.3e", max(rhats))
                          else sprintf("%.4f", floor(max(rhats) * 1e4 + 1e-9) / 1e4)), verdict, fixed = TRUE),
            what("verdict's R-hat in '", verdict, "', max ", max(rhats)))
  }

})

test_that("a bad argument or chain fails with status 1 and writes nothing", {
  # Errors: status 1 and nothing written.
  misnamed <- at("misnamed")
  dir.create(misnamed)
  invisible(file.copy(file.path(chain_dir(runs$converged, 1), "output_files"), misnamed, recursive = TRUE))
  twin <- at("twin", "chain_1")
  dir.create(dirname(twin))
  invisible(file.copy(chain_dir(runs$converged, 1), dirname(twin), recursive = TRUE))
  no_trace <- at("no_trace", "chain_1")
  dir.create(file.path(no_trace, "output_files"), recursive = TRUE)
  errors <- list(
    list(name = "too few draws", args = c("--burnin", "595", runs$converged), error = "too few draws: chain 1"),
    list(name = "first kept past a chain's end", args = c("--first-kept", "0,0,0,600", runs$converged),
         error = "chain 4 .* leaves 0"),
    list(name = "first kept for too few chains", args = c("--first-kept", "0,0", runs$converged),
         error = "2 iterations for 4 chains"),
    list(name = "warm-up and first kept", args = c("--warmup", "1", "--first-kept", "0,0,0,0", runs$converged),
         error = "not both"),
    list(name = "burn-in by both names", args = c("--burnin", "1", "--warmup", "1", runs$converged),
         error = "give --burnin or --warmup \\(its old name\\), not both"),
    list(name = "burn-in and first kept", args = c("--burnin", "1", "--first-kept", "0,0,0,0", runs$converged),
         error = "give --burnin or --first-kept, not both"),
    list(name = "R-hat limit not above 1", args = c("--rhat", "1", runs$converged), error = "--rhat"),
    list(name = "ESS limit not a number", args = c("--ess", "many", runs$converged), error = "--ess"),
    list(name = "wall time not a number", args = c("--wall", "1h", runs$converged), error = "--wall"),
    list(name = "no trace", args = c(no_trace), error = "neither output_files/mcmcprogress"),
    list(name = "not named chain_K", args = c(misnamed), error = "named chain_K"),
    list(name = "two chains 1", args = c(chain_dir(runs$converged, 1), twin), error = "two chains are numbered 1"),
    list(name = "no --outdir", args = c(runs$converged), outdir = FALSE, error = "--outdir")
  )
  for (case in errors) {
    out <- at("errors", gsub("[^a-z0-9]+", "_", case$name))
    r <- convergence(c(if (!isFALSE(case$outdir)) c("--outdir", out), case$args))
    check(r$status == 1, case$name, ": exit status ", r$status, ", expected 1")
    check(grepl(case$error, r$stderr), case$name, ": message '", r$stderr, "' lacks '", case$error, "'")
    check(startsWith(r$stderr, "convergence.R: error: "), case$name, ": message '", r$stderr, "'")
    check(!dir.exists(out), case$name, ": wrote into ", out)
  }

})
