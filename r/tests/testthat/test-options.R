# What msirfit_posterior hands the script: a stand-in script that writes
# its arguments and the variables it was given, and a quick trial's output.

fake_checkout <- function() {
  root <- tempfile("msirfit-root-")
  dir.create(file.path(root, "scripts"), recursive = TRUE)
  writeLines(c(
    "#!/bin/bash",
    "for d; do :; done",
    "out=$d/posterior; for a; do [ \"$a\" = --quick ] && out=$d/posterior-quick; done",
    "mkdir -p \"$out\"",
    "printf '%s\\n' \"$@\" > \"$out/args\"",
    "env | grep -E '^(MSIRFIT_POSTERIOR_[A-Z]*|FIND_MODE)=' | sort > \"$out/vars\"",
    "printf 'chain,iteration,BETA,ALPHA,OVERDISP,UNDERREP,log10_likelihood\\n1,1,1,1,1,0.5,-1\\n' > \"$out/draws.csv\"",
    "echo 'converged: a stand-in' > \"$out/verdict\""), file.path(root, "scripts", "posterior.sh"))
  root
}

test_that("every option of the script is an argument, and the call's variables are the only ones", {
  program <- tempfile("msirfit-program-")
  dir.create(program)
  file.create(file.path(program, c("msirfit", "find_mode")))
  root <- fake_checkout()
  dir <- small_start("options")
  old <- Sys.getenv(c("MSIRFIT_POSTERIOR_WARMUP", "FIND_MODE"))
  Sys.setenv(MSIRFIT_POSTERIOR_WARMUP = "7", FIND_MODE = "")
  on.exit(for (k in names(old)) if (nzchar(old[[k]])) do.call(Sys.setenv, as.list(old[k])) else Sys.unsetenv(k))
  args <- function(out) readLines(file.path(dir, out, "args"))
  value <- function(a, option) a[which(a == option) + 1]

  fit <- msirfit_posterior(dir, sampler = "independence", proposal = "mixture", fit = "distribution",
                           quick = TRUE, fresh = TRUE,
                           chains = 3, cores = 5, seed = 9, rhat = 1.05, ess = 100, warmup = 20, tuning = 30,
                           pilot = 50, block = 60, program = file.path(program, "msirfit"), root = root, quiet = TRUE)
  a <- args("posterior-quick")
  expected <- c("--sampler" = "independence", "--proposal" = "mixture", "--fit" = "distribution", "--chains" = "3", "--cores" = "5",
                "--seed" = "9", "--rhat" = "1.05", "--ess" = "100", "--warmup" = "20", "--tuning" = "30",
                "--pilot" = "50", "--block" = "60")
  for (o in names(expected)) expect_identical(value(a, o), expected[[o]], label = o)
  expect_true(all(c("--quick", "--fresh") %in% a))
  # A quick trial is bounded in time without a budget of its own.
  expect_identical(value(a, "--max-hours"), "0.1")
  expect_identical(fit$posterior, normalizePath(file.path(dir, "posterior-quick")))
  expect_identical(msirfit_verdict(fit)$text, "converged: a stand-in")
  vars <- readLines(file.path(dir, "posterior-quick", "vars"))
  expect_false(any(grepl("^MSIRFIT_POSTERIOR_WARMUP=.", vars)))
  # find_mode is the one beside the program.
  expect_identical(grep("^FIND_MODE=", vars, value = TRUE), paste0("FIND_MODE=", file.path(normalizePath(program), "find_mode")))

  msirfit_posterior(dir, chains = 2, cores = 2, program = file.path(program, "msirfit"), root = root, quiet = TRUE)
  a <- args("posterior")
  expect_identical(value(a, "--max-hours"), "24")
  expect_identical(value(a, "--sampler"), "random-walk")
  expect_false(any(c("--quick", "--fresh", "--warmup", "--pilot", "--proposal") %in% a))
  expect_error(msirfit_posterior(dir, proposal = "mixture", root = root, quiet = TRUE), "independence")
  expect_error(msirfit_posterior(dir, sampler = "gibbs", root = root, quiet = TRUE), "sampler")
  expect_error(msirfit_posterior(dir, quick = NA, root = root, quiet = TRUE), "quick")
})
