# The progress bar of msirfit_posterior, fed the script's progress lines:
# with the bar shown, as in a console.

progress_line <- function(phase, done, total) {
  sprintf("posterior: %s, 2 chains, %d/%d iterations per chain, not converged: max R-hat 1.9, chain time left 0:00:01, wall 3 s",
          phase, done, total)
}

test_that("the progress bar follows phases that end, extensions of the chains and a call again", {
  old <- options(cli.progress_show_after = 0, cli.dynamic = TRUE, cli.num_colors = 1)
  on.exit(options(old))
  runs <- list(
    # A phase reaches its end; the next block extends the same phase.
    "extension" = list(c("warmup", 4, 4), c("tuning", 12, 12), c("sampling", 10, 10),
                       c("sampling", 12, 20), c("sampling", 20, 20), c("sampling", 25, 40)),
    # A call again first reports the phases that have ended, at their end.
    "call again" = list(c("warmup", 4, 4), c("warmup", 4, 4), c("tuning", 12, 12),
                        c("tuning", 12, 12), c("sampling", 3, 10))
  )
  for (case in names(runs)) {
    shown <- capture.output(type = "message", {
      p <- msirfit:::progress_display(quiet = FALSE)
      for (l in runs[[case]]) p$line(progress_line(l[1], as.integer(l[2]), as.integer(l[3])))
      p$done()
    })
    last <- runs[[case]][[length(runs[[case]])]]
    expect_true(any(grepl(sprintf("%s.*%s/%s iterations per chain", last[1], last[2], last[3]), shown)),
                label = case)
  }
})

test_that("the script's command lines and options are said as the arguments of the call", {
  cases <- list(
    list(max_hours = 1, fresh = FALSE,
         line = "not converged: ...; to continue: /x/scripts/posterior.sh --chains 2 --max-hours 1.5 /d",
         said = "not converged: ...; to continue: the same call with max_hours = 1.5"),
    # The command that goes on leaves out --fresh: the call must too.
    list(max_hours = 1, fresh = TRUE,
         line = "to continue: scripts/posterior.sh --max-hours 2 /d",
         said = "to continue: the same call with max_hours = 2, fresh = FALSE"),
    list(max_hours = 1, fresh = FALSE, line = "    /x/scripts/posterior.sh --max-hours 1 /d --fresh",
         said = "    the same call with fresh = TRUE"),
    list(max_hours = 0.5, fresh = FALSE,
         line = "posterior.sh: --max-hours 0.5 cannot hold them; nothing was started. A budget that would:",
         said = "max_hours = 0.5 cannot hold them; nothing was started. A budget that would:"),
    list(max_hours = 1, fresh = FALSE,
         line = "  or a trial of a few minutes, not for inference: the same command with --quick",
         said = "  or a trial of a few minutes, not for inference: the same call with quick = TRUE"),
    list(max_hours = 1, fresh = FALSE, line = "the settings differ: --warmup 5 (was 4), --sampler independence (was random-walk)",
         said = "the settings differ: warmup = 5 (was 4), sampler = independence (was random-walk)"),
    list(max_hours = 1, fresh = FALSE, line = "posterior.sh: nothing was started:",
         said = "nothing was started:"),
    list(max_hours = 1, fresh = FALSE, line = "  --tuning takes a whole number of at least 4, not '3'",
         said = "  tuning takes a whole number of at least 4, not '3'"),
    list(max_hours = 1, fresh = FALSE, line = "  --max-hours takes a number above 0, not '-1'",
         said = "  max_hours takes a number above 0, not '-1'"),
    list(max_hours = 1, fresh = FALSE, line = "/tmp/p_neg//input_files/var_inc_2012:3: bad",
         said = "/tmp/p_neg/input_files/var_inc_2012:3: bad")
  )
  for (k in cases)
    expect_identical(msirfit:::in_r_terms(k$line, k$max_hours, k$fresh), k$said, label = k$line)
})

test_that("the cores are those the process may run on", {
  counts <- c("0-3,13,14" = 6L, "5" = 1L, "0-14" = 15L, "2,4" = 2L, "bad" = NA_integer_)
  for (text in names(counts)) expect_identical(msirfit:::count_cpu_list(text), counts[[text]], label = text)
  status <- tempfile()
  writeLines(c("Name:\tR", "Cpus_allowed:\t6000", "Cpus_allowed_list:\t13-14"), status)
  expect_identical(msirfit:::available_cores(status), 2L)
  skip_if(Sys.which("taskset") == "" || Sys.which("nproc") == "", "taskset and nproc are needed")
  run <- processx::run("taskset", c("-c", "0", file.path(R.home("bin"), "Rscript"), "-e",
                                    "cat(msirfit:::available_cores(), system('nproc', intern = TRUE))"),
                       error_on_status = FALSE, env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")))
  expect_identical(run$stdout, "1 1")
})

test_that("with the bar shown, a run goes on into an extended block and stops there on an interrupt", {
  need_program()
  need_root()
  dir <- small_start("extension")
  old <- options(cli.progress_show_after = 0, cli.dynamic = TRUE)
  on.exit(options(old))
  # Stopped as Ctrl-C stops it, once the second block (a longer total) has begun.
  # The hook sees a line before the bar does: the second of the block's lines
  # is the first after its bar was drawn.
  totals <- integer()
  seen <- 0L
  sent <- FALSE
  options(msirfit.progress_hook = function(line) {
    m <- regmatches(line, regexec("^posterior: sampling, 2 chains, ([0-9]+)/([0-9]+) iterations", line))[[1]]
    if (length(m) == 3) totals <<- unique(c(totals, as.integer(m[3])))
    if (length(totals) >= 2) seen <<- seen + 1L
    if (!sent && seen >= 2) {
      sent <<- TRUE
      tools::pskill(Sys.getpid(), tools::SIGINT)
    }
  })
  out <- capture.output(type = "message", err <- tryCatch(
    msirfit_posterior(dir, cores = 2, chains = 2, seed = 5, max_hours = 1, rhat = 1.0001, ess = 1e6,
                      warmup = 4, tuning = 4, block = 10),
    error = function(e) e))
  expect_s3_class(err, "msirfit_interrupted")
  expect_true(sent)
  expect_gt(totals[2], totals[1])
  # The bar of the second block was drawn.
  expect_true(any(grepl(sprintf("sampling.*/%d iterations per chain", totals[2]), out)))
})
