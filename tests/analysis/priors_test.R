# The priors of analysis/common.R, which the summary, the verdict, the plots
# and the calibration share: each family's density against R's d* functions
# cut to the box and normalised there (on a table of points, the box's ends
# among them), its labels, and the refusals of a malformed PRIOR_ key.
# Usage: Rscript priors_test.R SOURCE_DIR WORK
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "helpers.R"))
source(file.path(SOURCE_DIR, "analysis", "common.R"))
dir <- file.path(WORK, "priors")
unlink(dir, recursive = TRUE)
dir.create(dir)
parameter_file <- function(name, lines) {
  path <- file.path(dir, name)
  writeLines(c("SD_ALPHA\t0", lines), path)
  path
}

priors <- read_priors(parameter_file("set", c("PRIOR_BETA\tnormal\t0.5\t1", "PRIOR_ALPHA\tlognormal\t-5\t0.5",
                                              "PRIOR_OVERDISP\tgamma\t2\t0.1", "PRIOR_UNDERREP\tbeta\t2\t5")))
check(identical(priors$label, c("normal(0.5, 1)", "lognormal(-5, 0.5)", "gamma(2, 0.1)", "beta(2, 5)")),
      "labels: ", paste(priors$label, collapse = "; "))
check(identical(priors$moves, c(TRUE, FALSE, TRUE, TRUE)), "moves: ", paste(priors$moves, collapse = " "))
# family, parameter, R's density, its mass in the box, points (the box's
# ends, inside, outside).
cases <- list(
  list(p = "BETA", d = function(x) dnorm(x, 0.5, 1), mass = 1 - pnorm(0, 0.5, 1), x = c(-0.1, 0, 0.3, 2, 10)),
  list(p = "ALPHA", d = function(x) dlnorm(x, -5, 0.5), mass = 1, x = c(-1, 0, 0.001, 0.0067, 0.1)),
  list(p = "OVERDISP", d = function(x) dgamma(x, 2, 0.1), mass = 1, x = c(-2, 0, 1, 20, 300)),
  list(p = "UNDERREP", d = function(x) dbeta(x, 2, 5), mass = 1, x = c(-0.01, 0, 0.2, 1, 1.01)),
  list(p = "UNDERREP", file = "PRIOR_UNDERREP\tuniform\t0.5\t2", d = function(x) dunif(x, 0.5, 2), mass = 1 / 3,
       x = c(0.4, 0.5, 0.7, 1, 1.5)),
  list(p = "UNDERREP", file = "PRIOR_UNDERREP\tnormal\t0.9\t0.2", d = function(x) dnorm(x, 0.9, 0.2),
       mass = pnorm(1, 0.9, 0.2) - pnorm(0, 0.9, 0.2), x = c(0, 0.5, 1, 1.2)))
for (case in cases) {
  prior <- if (is.null(case$file)) priors[priors$parameter == case$p, ]
           else { r <- read_priors(parameter_file("one", case$file)); r[r$parameter == case$p, ] }
  what <- paste(case$p, prior$label)
  upper <- PARAMETER_UPPER[[case$p]]
  expected <- ifelse(case$x >= 0 & case$x <= upper, case$d(case$x) / case$mass, 0)
  same(prior_density(prior, case$x), expected, paste(what, "density"))
  total <- integrate(function(x) prior_density(prior, x), 0, upper, rel.tol = 1e-8)$value
  same(total, 1, paste(what, "integrates over the box to"), tolerance = 1e-6)
}
flat <- read_priors(parameter_file("flat", character()))
check(identical(flat$label, c(rep("flat on [0, inf)", 3), "flat on [0, 1]")), "flat labels: ", paste(flat$label, collapse = "; "))
same(prior_density(flat[4, ], c(-0.1, 0, 0.5, 1, 1.1)), c(0, 1, 1, 1, 0), "flat UNDERREP density")
check(all(is.na(prior_density(flat[1, ], c(0, 1)))), "flat BETA on [0, inf) has a density")
check(identical(improper_parameters(flat), c("BETA", "OVERDISP")), "improper: ",
      paste(improper_parameters(flat), collapse = " "))

# A malformed key: the script fails naming the key (fail() quits, so in a
# process of its own).
malformed <- list(c("PRIOR_BETA\tcauchy\t1\t2", "PRIOR_BETA has the family 'cauchy'"),
                  c("PRIOR_OVERDISP\tgamma\t2", "PRIOR_OVERDISP gamma takes two numbers (shape rate), not 1"),
                  c("PRIOR_UNDERREP\tbeta\t2\tx", "PRIOR_UNDERREP beta: 'x' is not a number"))
for (m in malformed) {
  path <- parameter_file("bad", m[1])
  out <- suppressWarnings(system2("Rscript", c("-e", shQuote(sprintf("source('%s'); read_priors('%s')",
                                                                     file.path(SOURCE_DIR, "analysis", "common.R"), path))),
                                  stdout = TRUE, stderr = TRUE))
  check(identical(attr(out, "status"), 1L) && any(grepl(m[2], out, fixed = TRUE)), m[1], ": ", paste(out, collapse = " "))
}
finish()
