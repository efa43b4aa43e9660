# The scripts of analysis/ as the shell scripts run them: Rscript starts, the
# script finds the package (here the one under test, by MSIRFIT_R_LIBRARY),
# hands its arguments to the entry and exits with the entry's status.

test_that("Rscript analysis/X.R runs the package's entry and exits with its status", {
  root <- need_root()
  real <- real_chains()
  dir <- test_dir("scripts")
  set.seed(20240614)
  converged <- file.path(dir, "converged", paste0("chain_", 1:4))
  for (d in converged) write_chain(d, simulated_states(600))
  apart <- file.path(dir, "apart", paste0("chain_", 1:2))
  write_chain(apart[1], simulated_states(100))
  write_chain(apart[2], simulated_states(100, shift = c(BETA = 3)))
  library <- dirname(system.file(package = "msirfit"))
  script <- function(name, args) {
    processx::run("Rscript", c(file.path(root, "analysis", name), args), error_on_status = FALSE,
                  env = c("current", MSIRFIT_R_LIBRARY = library))
  }
  cases <- list(
    list(name = "summarise.R", args = file.path(real, "output_files", "mcmcprogress"), status = 0,
         stdout = "^2 chains, 4 iterations each after a burn-in of 0\n"),
    list(name = "summarise.R", args = c("--burnin", "x", real[1]), status = 1,
         stderr = "^summarise.R: error: --burnin must be a non-negative whole number, not 'x'\n$"),
    list(name = "convergence.R", args = c("--outdir", file.path(dir, "v0"), "--burnin", "100", converged),
         status = 0, stdout = "^converged: max R-hat 1\\.0"),
    list(name = "convergence.R", args = c("--outdir", file.path(dir, "v3"), "--warmup", "10", apart),
         status = 3, stdout = "^not converged: .*short: BETA \\("),
    list(name = "convergence.R", args = c("--outdir", file.path(dir, "v1"), real), status = 1,
         stderr = "^convergence.R: error: too few draws: chain 1"),
    list(name = "plots.R", args = "--help", status = 0, stdout = "^Usage: Rscript analysis/plots.R "),
    list(name = "plots.R", args = real, status = 1, stderr = "^plots.R: error: --outdir is required\nUsage: ")
  )
  for (case in cases) {
    r <- script(case$name, case$args)
    what <- paste(case$name, paste(basename(case$args), collapse = " "))
    expect_identical(r$status, as.integer(case$status), label = paste(what, "exit status"))
    if (!is.null(case$stdout)) expect_match(r$stdout, case$stdout, label = paste(what, "stdout"))
    if (!is.null(case$stderr)) expect_match(r$stderr, case$stderr, label = paste(what, "stderr"))
  }
  expect_false(file.exists(file.path(dir, "v1")))
})
