#!/usr/bin/env Rscript
# The decisions scripts/posterior.sh takes between its phases, kept here so
# that they are tested: where the warm-up chains start, which chains go on
# from their own state and which from the best one's, and how long the next
# sampling block is. Sourced, it defines the functions; run, it answers one
# question on standard output.
#
# Usage: Rscript analysis/posterior_steps.R starts --chain K --start "B A O U" --widths "SB SA SO SU"
#        Rscript analysis/posterior_steps.R sources CHAIN [CHAIN ...]
#        Rscript analysis/posterior_steps.R next --summary FILE --nsim N --cut C --ess E [--fit F]
#        Rscript analysis/posterior_steps.R pilot-points --proposal T --start "B A O U" --n M --seed S --out FILE
#        Rscript analysis/posterior_steps.R weigh --proposal T --pilot DIR --parameters FILE
#                                           [--also DIR] [--refit OUT] [--against WEIGHTS]
#        Rscript analysis/posterior_steps.R chain-starts --proposal T --start "B A O U" --chains C
#                                           --chain K --seed S
#        Rscript analysis/posterior_steps.R acceptance --cut C CHAIN [CHAIN ...]
#        Rscript analysis/posterior_steps.R mode --modes FILE [--log FILE]
#
#   starts   the start keys of warm-up chain K (BETASTART ... UNDERREPSTART,
#            one "KEY<tab>value" line each) from the parameter file's start
#            values and widths
#   sources  one line per chain, in the order given: the chain's number, the
#            number of the chain whose last state it goes on from (its own, or
#            the best one's when it ended too far below it) and its last
#            log10 likelihood
#   next     the next sampling length per chain (N itself: stop) from the
#            summary of the chains so far, the iterations not kept (C), the
#            ESS asked for (E) and the iterations the time left holds (F);
#            without --fit, the length the ESS asks for with no time limit,
#            at least a block worth its check
#   pilot-points  M draws of the t proposal file T (held parameters at the
#            start values given), one line of 4 tab-separated values each
#   weigh    the importance weights of a pilot (DIR/points.tsv and one model
#            run per draw, DIR/point_K): writes DIR/weights (khat, kish,
#            draws, decision) and prints the decision: keep, refit (the
#            refitted t written to OUT) or fallback; with --against (the
#            weights of the pilot of the proposal this one was refitted
#            from: this pilot checks a refit), second (use this one) or
#            first, from this pilot's k-hat alone, and with --refit as well
#            the second refitted once more to these draws (OUT) where they
#            weigh evenly enough; --also DIR weighs the draws of an earlier
#            pilot of the same proposal with these
#   chain-starts  the start keys of independence chain K of C: its own draw
#            of the proposal with 4 times its scale matrix
#   mode     the mode search's best point (4 values) and its model runs (as its
#            log says, else the table's evaluations), tab-separated
#   acceptance  the chains' acceptance rate from iteration C on, then keep
#            or fallback (too low for the independence sampler)
# Exit status 0, or 1 on an error.

# A chain that ended more than this many log10 units below the best one is
# left on a plateau or still climbing, where the chains near the peak do not go.
BELOW_BEST <- 10

# For each chain, given the last log10 likelihoods (-Inf for one that never
# left a state of likelihood 0), the index of the chain whose state it goes on
# from: its own, or the best one's when it ended more than `below` under it.
restart_sources <- function(levels, below = BELOW_BEST) {
  best <- which.max(replace(levels, is.na(levels), -Inf))
  if (length(best) == 0) best <- 1L
  ifelse(levels < levels[best] - below, best, seq_along(levels))
}

# The warm-up start of chain k: each parameter that moves (width above 0, a
# start inside its range) goes up or down by `widths` of its widths, at most
# by a factor `cap` on the log scale (UNDERREP on the logit scale), a
# different corner per chain; chain 1 starts from the file's values. A spread
# of 25% in BETA alone leaves the region where the likelihood is above 0 in
# extended precision, and a chain started there never moves.
spread_starts <- function(start, sd, k, widths = 3, cap = log(1.25)) {
  corner <- c(if (((k - 1) %/% 1) %% 2) 1 else -1, if (((k - 1) %/% 2) %% 2) 1 else -1,
              if (((k - 1) %/% 4) %% 2) -1 else 1, if (k %% 2) 1 else -1)
  if (k == 1) corner[] <- 0
  inside <- start > 0 & c(TRUE, TRUE, TRUE, start[4] < 1)
  p <- ifelse(inside, start, 0.5)  # a value outside its range is kept as it is
  x <- c(log(p[1:3]), log(p[4] / (1 - p[4])))
  w <- ifelse(inside, sd / (p * c(1, 1, 1, 1 - p[4])), 0)
  y <- x + corner * pmin(widths * w, cap)
  names(start) <- PARAMETERS
  ifelse(inside, c(exp(y[1:3]), 1 / (1 + exp(-y[4]))), start)
}

# The next sampling length per chain after a block of `nsim` iterations whose
# smallest bulk or tail ESS is `low`: as long as that ESS says is needed,
# plus 15% (the ESS grows about in proportion to the draws kept), at least a
# quarter more and at most twice as long, no more than the `fit` iterations
# the time left holds; `nsim` itself (stop) when that is less than a tenth
# more (at least 10).
next_length <- function(nsim, cut, low, ess, fit) {
  want <- if (!is.na(low) && low > 0) cut + (nsim - cut) * 1.15 * ess / low else nsim * 1.5
  want <- floor(min(max(want, nsim * 1.25), nsim * 2))
  want <- min(want, nsim + max(floor(fit), 0))
  if (want - nsim < max(nsim %/% 10, 10)) nsim else want
}

# The smallest bulk or tail ESS of a parameter that moves, in a summary.csv
# of analysis/convergence.R; NA when there is none.
lowest_ess <- function(summary) {
  s <- summary[summary$status != "held", , drop = FALSE]
  ess <- c(s$ess_bulk, s$ess_tail)
  if (any(!is.na(ess))) min(ess, na.rm = TRUE) else NA
}

# The last log10 likelihood of a chain's trace.
last_level <- function(dir) {
  lines <- readLines(file.path(dir, "output_files", "mcmcprogress"), warn = FALSE)
  if (length(lines) == 0) fail("chain '%s' has an empty trace", dir)
  as.numeric(strsplit(lines[length(lines)], "\t", fixed = TRUE)[[1]][7])
}

# ---- The independence sampler's proposal ----
# The proposal file of the mode search: a multivariate t on the log / logit
# scale (df, location, scale matrix S; a parameter whose row and column of S
# are all 0 is held at its start).
UNCONSTRAINED <- c("log(BETA)", "log(ALPHA)", "log(OVERDISP)", "logit(UNDERREP)")
read_proposal_t <- function(path) {
  if (!file.exists(path)) fail("no proposal file '%s'", path)
  fields <- strsplit(readLines(path, warn = FALSE), "\t", fixed = TRUE)
  if (length(fields) != 7 || fields[[1]][1] != "df" || !identical(fields[[2]], c("parameter", UNCONSTRAINED)) ||
      fields[[3]][1] != "location" || any(lengths(fields[3:7]) != 5) ||
      !identical(vapply(fields[4:7], `[`, "", 1), UNCONSTRAINED))
    fail("'%s' is not a t proposal file (df, parameter, location and 4 rows of the scale matrix)", path)
  numbers <- suppressWarnings(as.numeric(c(fields[[1]][2], unlist(lapply(fields[3:7], `[`, -1)))))
  if (anyNA(numbers) || any(!is.finite(numbers))) fail("'%s' holds a field that is not a finite number", path)
  scale <- matrix(numbers[6:21], 4, byrow = TRUE)
  moving <- apply(scale != 0, 1, any)
  if (numbers[1] <= 0 || !any(moving)) fail("'%s' has df <= 0 or no parameter that moves", path)
  list(df = numbers[1], location = numbers[2:5], scale = scale, moving = moving)
}
write_proposal_t <- function(proposal, path) {
  number <- function(x) sprintf("%.17g", x)
  location <- ifelse(proposal$moving, proposal$location, 0)
  lines <- c(paste0("df\t", number(proposal$df)), paste(c("parameter", UNCONSTRAINED), collapse = "\t"),
             paste(c("location", number(location)), collapse = "\t"),
             paste(UNCONSTRAINED, apply(proposal$scale, 1, function(r) paste(number(r), collapse = "\t")),
                   sep = "\t"))
  tmp <- paste0(path, ".tmp")
  writeLines(lines, tmp)
  if (!file.rename(tmp, path)) fail("cannot write '%s'", path)
}

# The unconstrained coordinates of parameter values (rows of a matrix) and back.
to_unconstrained <- function(x) cbind(log(x[, 1:3, drop = FALSE]), qlogis(x[, 4]))
to_parameters <- function(y) {
  x <- cbind(exp(y[, 1:3, drop = FALSE]), plogis(y[, 4]))
  colnames(x) <- PARAMETERS
  x
}
# log dx/dy summed over the parameters that move.
log_jacobian <- function(y, moving) {
  terms <- cbind(y[, 1:3, drop = FALSE], y[, 4] - 2 * log1p(exp(y[, 4])))
  terms[!is.finite(terms)] <- -Inf
  drop(terms[, moving, drop = FALSE] %*% rep(1, sum(moving)))
}

# n draws of the t proposal, its scale matrix times `inflate`, on the
# unconstrained scale; held parameters take `held` (unconstrained values).
draw_t <- function(n, proposal, held, inflate = 1) {
  m <- proposal$moving
  root <- chol(inflate * proposal$scale[m, m, drop = FALSE])
  z <- matrix(rnorm(n * sum(m)), n) %*% root
  y <- matrix(held, n, 4, byrow = TRUE)
  y[, m] <- sweep(z * sqrt(proposal$df / rchisq(n, proposal$df)), 2, proposal$location[m], "+")
  y
}
# The log density of the t proposal at rows of y, up to its constant.
log_t_density <- function(y, proposal) {
  m <- proposal$moving
  d <- sum(m)
  u <- sweep(y[, m, drop = FALSE], 2, proposal$location[m])
  q <- rowSums((u %*% solve(proposal$scale[m, m, drop = FALSE])) * u)
  -(proposal$df + d) / 2 * log1p(q / proposal$df)
}

# The sampling chains' starts: one draw each from the proposal with its
# scale matrix 4 times as large (twice the spread), so that the chains begin
# farther apart than the posterior's draws are and R-hat can tell whether
# they have forgotten where they began.
START_INFLATION <- 4
overdispersed_starts <- function(chains, proposal, held_x, inflate = START_INFLATION) {
  to_parameters(draw_t(chains, proposal, to_unconstrained(matrix(held_x, 1)), inflate))
}
start_lines <- function(x) sprintf("BETASTART\t%.17g\nALPHASTART\t%.17g\nOVERDISPSTART\t%.17g\nUNDERREPSTART\t%.17g\n",
                                   x[1], x[2], x[3], x[4])

# The log prior density at the rows of x, of the priors read_priors gives
# (common.R): each cut to its box; a flat one adds nothing inside its box.
log_prior <- function(x, priors) {
  total <- rep(0, nrow(x))
  for (i in seq_len(nrow(priors))) {
    v <- x[, match(priors$parameter[i], PARAMETERS)]
    upper <- PARAMETER_UPPER[[priors$parameter[i]]]
    total <- total + if (priors$family[i] == "flat") ifelse(v >= 0 & v <= upper, 0, -Inf)
                     else log(prior_density(priors[i, ], v))
  }
  total
}

# What the importance weights of draws from the proposal say: Pareto k-hat
# of the smoothed weights, the Kish ESS per draw and the normalised weights.
# Draws whose likelihood is 0 weigh 0.
importance <- function(log_w) {
  finite <- is.finite(log_w)
  if (sum(finite) < 10) return(list(khat = Inf, kish = 0, weights = rep(0, length(log_w))))
  # Equal weights have no tail to fit (loo says Inf): the proposal is the posterior.
  if (diff(range(log_w[finite])) == 0) {
    w <- ifelse(finite, 1 / sum(finite), 0)
    return(list(khat = -Inf, kish = sum(finite) / length(log_w), weights = w))
  }
  smoothed <- suppressWarnings(loo::psis(log_w[finite], r_eff = NA))
  w <- rep(0, length(log_w))
  w[finite] <- exp(smoothed$log_weights - max(smoothed$log_weights))
  w <- w / sum(w)
  list(khat = unname(loo::pareto_k_values(smoothed)), kish = 1 / sum(w^2) / length(log_w), weights = w)
}

# The proposal's verdict from its importance weights: "fallback" when the
# weights' tail is too heavy for the t to stand in for the posterior (k-hat
# at least 0.7, where importance sampling and an independence chain alike
# depend on a few draws), "refit" when they are reliable and enough to
# estimate a covariance from, otherwise "keep". The refit is the rule even
# where the weights are even: the Laplace t is fitted at the mode, and where
# the posterior is skewed its tails are light on one side, where the chains
# then stick; the t refitted to the posterior's mean and covariance is not.
KHAT_MAX <- 0.7
refit_least <- function(d) 5 * d
proposal_decision <- function(khat, kish, n, d, khat_max = KHAT_MAX) {
  if (is.na(khat) || khat >= khat_max) "fallback"
  else if (kish * n >= refit_least(d)) "refit"
  else "keep"
}
# The t refitted to the weighted draws: location their weighted mean, scale
# matrix their weighted covariance times `scale` (as the mode search scales
# the inverse of the negative Hessian), df kept.
refit_proposal <- function(proposal, y, weights, scale = 1.2) {
  m <- proposal$moving
  mean <- colSums(y[, m, drop = FALSE] * weights)
  u <- sweep(y[, m, drop = FALSE], 2, mean)
  refit <- proposal
  refit$location[m] <- mean
  refit$scale[m, m] <- scale * crossprod(u * sqrt(weights)) / (1 - sum(weights^2))
  refit
}

# The independence chains' acceptance rate: the share of iterations from
# `cut` on (iteration 0 proposes nothing) whose candidate was taken, over all
# the chains (a chain's IDCURRENT changes exactly when it takes one).
chains_acceptance <- function(traces, cut) {
  counts <- vapply(traces, function(t) {
    id <- t$idcurrent[t$iteration >= max(cut, 1) - 1]
    c(sum(diff(id) != 0), max(length(id) - 1, 0))
  }, numeric(2))
  if (sum(counts[2, ]) == 0) NA else sum(counts[1, ]) / sum(counts[2, ])
}
# Below this share an independence chain moves too seldom for its ESS, and
# the proposal misses the posterior's shape: the random walk does better.
ACCEPTANCE_MIN <- 0.15
keeps_independence <- function(rate, least = ACCEPTANCE_MIN) !is.na(rate) && rate >= least

# After a refit, the proposal the chains use: the refitted one ("second")
# unless its own draws weigh too unevenly for it (k-hat at least 0.7). Not
# the more even weights: a t wider than the posterior weighs less evenly
# (its Kish ESS falls) and yet serves an independence chain better in the
# tails, where w = p / q has no peak to stick at.
better_proposal <- function(second_khat, khat_max = KHAT_MAX)
  if (is.finite(second_khat) && second_khat < khat_max) "second" else "first"

# The mode search's table (a header, then one row per start: start, the four
# parameters, log_posterior, evaluations, status, mode_id): the point of the
# highest log posterior and the model runs of all the starts.
best_mode <- function(path, log = NULL) {
  t <- read.table(path, sep = "\t", header = TRUE, stringsAsFactors = FALSE)
  if (!all(c(PARAMETERS, "log_posterior", "evaluations") %in% names(t)) || nrow(t) == 0)
    fail("'%s' is not a table of modes", path)
  lp <- suppressWarnings(as.numeric(t$log_posterior))
  best <- which.max(replace(lp, is.na(lp), -Inf))
  if (length(best) == 0) best <- 1L
  runs <- sum(as.numeric(t$evaluations), na.rm = TRUE)
  # The search's own count, when its log has one, holds the Hessian's runs too.
  said <- if (!is.null(log) && file.exists(log)) regmatches(lines <- readLines(log, warn = FALSE),
                                                             regexpr("[0-9]+(?= model runs)", lines, perl = TRUE))
  if (length(said) > 0) runs <- as.numeric(said[length(said)])
  list(x = unlist(t[best, PARAMETERS]), runs = runs)
}

# The log importance weights of a pilot: DIR/points.tsv (the draws, on the
# parameters' own scale) and DIR/point_K/output_files/mcmcprogress (one
# model run at draw K).
pilot_log_weights <- function(dir, proposal, priors) {
  x <- as.matrix(read.table(file.path(dir, "points.tsv"), sep = "\t", colClasses = "numeric"))
  log10_l <- vapply(seq_len(nrow(x)), function(k) {
    trace <- read_trace(file.path(dir, sprintf("point_%d", k), "output_files", "mcmcprogress"))
    trace$log10_likelihood[1]
  }, numeric(1))
  y <- to_unconstrained(x)
  log_p <- log10_l * log(10) + log_prior(x, priors) + log_jacobian(y, proposal$moving)
  list(y = y, log_w = log_p - log_t_density(y, proposal))
}

numbers_of <- function(text, what) {
  x <- suppressWarnings(as.numeric(strsplit(trimws(text), "[[:space:]]+")[[1]]))
  if (length(x) != 4 || anyNA(x)) fail("%s takes 4 numbers, not '%s'", what, text)
  x
}

main <- function(argv) {
  usage <- paste0("Usage: Rscript analysis/posterior_steps.R starts|sources|next ...",
                  " (see the header of the script)\n")
  if (length(argv) == 0) fail("no question given\n%s", usage)
  question <- argv[1]
  args <- parse_args(argv[-1], c(chain = TRUE, start = TRUE, widths = TRUE, summary = TRUE,
                                 nsim = TRUE, cut = TRUE, ess = TRUE, fit = TRUE, proposal = TRUE,
                                 n = TRUE, seed = TRUE, out = TRUE, chains = TRUE, pilot = TRUE,
                                 parameters = TRUE, refit = TRUE, against = TRUE, also = TRUE, modes = TRUE, log = TRUE), usage)
  need <- function(name) if (is.null(args[[name]])) fail("%s needs --%s", question, name) else args[[name]]
  if (question == "starts") {
    s <- spread_starts(numbers_of(need("start"), "--start"), numbers_of(need("widths"), "--widths"),
                       parse_count(need("chain"), "--chain"))
    cat(sprintf("%sSTART\t%s\n", PARAMETERS, sprintf("%.6g", s)), sep = "")
  } else if (question == "sources") {
    if (length(args$positional) == 0) fail("sources needs the chains")
    levels <- vapply(args$positional, last_level, numeric(1))
    cat(sprintf("%d\t%d\t%s\n", seq_along(levels), restart_sources(levels), format(levels, digits = 10)),
        sep = "")
  } else if (question == "next") {
    summary <- read.csv(need("summary"), stringsAsFactors = FALSE)
    nsim <- parse_count(need("nsim"), "--nsim")
    fit <- if (is.null(args$fit)) Inf else parse_count(args$fit, "--fit")
    n <- next_length(nsim, parse_count(need("cut"), "--cut"), lowest_ess(summary), as.numeric(need("ess")), fit)
    if (is.null(args$fit)) n <- max(n, nsim + max(nsim %/% 10, 10))
    cat(sprintf("%d\n", n))
  } else if (question == "pilot-points") {
    proposal <- read_proposal_t(need("proposal"))
    set.seed(parse_count(need("seed"), "--seed"))
    x <- to_parameters(draw_t(parse_count(need("n"), "--n"), proposal,
                              to_unconstrained(matrix(numbers_of(need("start"), "--start"), 1))))
    tmp <- paste0(need("out"), ".tmp")
    writeLines(apply(x, 1, function(r) paste(sprintf("%.17g", r), collapse = "\t")), tmp)
    if (!file.rename(tmp, need("out"))) fail("cannot write '%s'", need("out"))
  } else if (question == "chain-starts") {
    proposal <- read_proposal_t(need("proposal"))
    set.seed(parse_count(need("seed"), "--seed"))
    x <- overdispersed_starts(parse_count(need("chains"), "--chains"), proposal,
                              numbers_of(need("start"), "--start"))
    k <- parse_count(need("chain"), "--chain")
    if (k < 1 || k > nrow(x)) fail("--chain %d of %d", k, nrow(x))
    cat(start_lines(x[k, ]))
  } else if (question == "weigh") {
    proposal <- read_proposal_t(need("proposal"))
    priors <- read_priors(need("parameters"))
    pilot <- pilot_log_weights(need("pilot"), proposal, priors)
    # --also: the draws of an earlier pilot of the same proposal, weighed
    # together with these.
    if (!is.null(args$also)) {
      earlier <- pilot_log_weights(args$also, proposal, priors)
      pilot <- list(y = rbind(earlier$y, pilot$y), log_w = c(earlier$log_w, pilot$log_w))
    }
    w <- importance(pilot$log_w)
    decision <- proposal_decision(w$khat, w$kish, length(w$weights), sum(proposal$moving))
    if (!is.null(args$against)) {
      # The second pilot's draws cover the posterior's tails better than the
      # first's (measured: the refit from them halves the distance to the
      # posterior's moments): where they weigh evenly enough for a covariance,
      # the t is refitted to them once more.
      refits_again <- decision == "refit" && !is.null(args$refit)
      decision <- better_proposal(w$khat)
      if (decision == "second" && refits_again)
        write_proposal_t(refit_proposal(proposal, pilot$y, w$weights), need("refit"))
    } else if (decision == "refit") {
      write_proposal_t(refit_proposal(proposal, pilot$y, w$weights), need("refit"))
    }
    lines <- sprintf("%s\t%s", c("khat", "kish", "draws", "decision"),
                     c(sprintf("%.4f", w$khat), sprintf("%.4f", w$kish), length(w$weights), decision))
    writeLines(lines, file.path(need("pilot"), "weights.tmp"))
    file.rename(file.path(need("pilot"), "weights.tmp"), file.path(need("pilot"), "weights"))
    cat(decision, "\n", sep = "")
  } else if (question == "mode") {
    best <- best_mode(need("modes"), args$log)
    cat(sprintf("%.17g\t%.17g\t%.17g\t%.17g\t%d\n", best$x[1], best$x[2], best$x[3], best$x[4], best$runs))
  } else if (question == "acceptance") {
    if (length(args$positional) == 0) fail("acceptance needs the chains")
    traces <- lapply(file.path(args$positional, "output_files", "mcmcprogress"), read_trace)
    rate <- chains_acceptance(traces, parse_count(need("cut"), "--cut"))
    cat(sprintf("%.4f\t%s\n", rate, if (keeps_independence(rate)) "keep" else "fallback"))
  } else {
    fail("unknown question '%s'\n%s", question, usage)
  }
}

if (sys.nframe() == 0L) {
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  source(file.path(dirname(normalizePath(self[1])), "common.R"))
  script_name <- "posterior_steps.R"
  main(commandArgs(trailingOnly = TRUE))
}
