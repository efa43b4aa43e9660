# scripts/calibrate.sh and analysis/calibration.R with a stand-in for
# posterior.sh (calibrate_fit_stub.R) whose draws make every rank known:
# the ranks (thinning, ties), the coverage counts, the fits that failed or did
# not converge, the truths drawn from the priors, option and prior refusals,
# a kill and the run that goes on, and the Slurm path through a stand-in
# sbatch. The data sets are really simulated (build/tools/make_cases) on the
# small start directory.
# Usage: Rscript calibrate_test.R SOURCE_DIR WORK MAKE_CASES
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "helpers.R"))
MAKE_CASES <- normalizePath(commandArgs(trailingOnly = TRUE)[3])
if (!nzchar(Sys.which("parallel"))) {
  cat("GNU parallel not found: skipping\n", file = stderr())
  quit(save = "no", status = 77)
}
PARAMS <- c("BETA", "ALPHA", "OVERDISP", "UNDERREP")
script <- file.path(SOURCE_DIR, "scripts", "calibrate.sh")
stub <- file.path(SOURCE_DIR, "tests", "analysis", "calibrate_fit_stub.R")
dir <- file.path(WORK, "calibrate")
unlink(dir, recursive = TRUE)
dir.create(dir)
at <- function(...) file.path(dir, ...)

# A start directory: the small one with priors, its lines changed by `set`
# (KEY = "VALUE", NA removes the key).
PRIORS <- c(PRIOR_BETA = "gamma\t20\t20", PRIOR_ALPHA = "lognormal\t-5.5\t0.3",
            PRIOR_OVERDISP = "gamma\t10\t1", PRIOR_UNDERREP = "beta\t5\t5")
start_dir <- function(name, set = c()) {
  d <- at(name)
  dir.create(file.path(d, "input_files"), recursive = TRUE)
  small <- file.path(SOURCE_DIR, "r", "inst", "extdata", "small", "input_files")
  invisible(file.copy(list.files(small, full.names = TRUE), file.path(d, "input_files")))
  lines <- c(readLines(file.path(small, "parameters")), paste(names(PRIORS), PRIORS, sep = "\t"))
  for (key in names(set)) {
    lines <- lines[!startsWith(lines, paste0(key, "\t"))]
    if (!is.na(set[[key]])) lines <- c(lines, paste(key, set[[key]], sep = "\t"))
  }
  writeLines(lines, file.path(d, "input_files", "parameters"))
  d
}
write_plan <- function(plan, name) {
  path <- at(paste0(name, ".plan"))
  write.table(plan, path, sep = "\t", quote = FALSE, row.names = FALSE)
  path
}
# Runs calibrate.sh; `wait = FALSE` leaves it running and returns its pid.
calibrate <- function(args, plan = NULL, log = at("stub.log"), env = character(), wait = TRUE) {
  out <- tempfile()
  err <- tempfile()
  env <- c(sprintf("MSIRFIT_MAKE_CASES=%s", MAKE_CASES), sprintf("MSIRFIT_CALIBRATE_FIT=%s", stub),
           if (!is.null(plan)) sprintf("CALIBRATE_STUB_PLAN=%s", plan), sprintf("CALIBRATE_STUB_LOG=%s", log), env)
  status <- system2(script, shQuote(args), stdout = out, stderr = err, env = env)
  r <- list(status = status, stdout = paste(readLines(out), collapse = "\n"),
            stderr = paste(readLines(err), collapse = "\n"))
  unlink(c(out, err))
  r
}

# ---- Known ranks, coverage and failures ----
# L = 19 draws. Fit 1: 19 sorted draws; fit 2: 38 draws, those below the
# truth only at even places (thinned to the even places, the ranks are the
# counts below; the odd places would give 0); fit 3: the time ran out;
# fit 4: an error; fit 5: converged, but fewer draws than L; fit 6: 3 draws
# equal to the truth (ties), 8 below.
L <- 19
plan <- data.frame(fit = 1:6, exit = c(0, 0, 3, 1, 0, 0), draws = c(19, 38, 19, 19, 10, 19),
                   ties = c(0, 0, 0, 0, 0, 3), pattern = c("sorted", "even", "sorted", "sorted", "sorted", "sorted"),
                   sleep = 0,
                   below_BETA = c(9, 2, 18, 0, 0, 8), below_ALPHA = c(3, 12, 9, 0, 0, 8),
                   below_OVERDISP = c(16, 17, 3, 0, 0, 8), below_UNDERREP = c(0, 7, 12, 0, 0, 8))
known <- start_dir("known")
r <- calibrate(c("--fits", "6", "--draws", L, "--seed", "7", "--cores", "2", "--cores-per-fit", "1",
                 "--max-hours", "0.5", known), write_plan(plan, "known"))
check(r$status == 0, "known ranks: exit status ", r$status, ": ", r$stderr)
out <- file.path(known, "calibration")
ranks <- read.csv(file.path(out, "ranks.csv"), stringsAsFactors = FALSE)
check(identical(names(ranks)[1:5], c("sim_id", "variable", "simulated_value", "rank", "max_rank")),
      "ranks.csv columns: ", paste(names(ranks), collapse = ", "))
check(identical(unique(ranks$sim_id), c(1L, 2L, 3L, 6L)), "ranked fits: ", paste(unique(ranks$sim_id), collapse = " "))
check(all(ranks$max_rank == L), "max_rank is not ", L)
# One uniform per fit and parameter, in that order, from R's generator seeded
# with the --seed: fit 6's ties take 8 + floor(4 u).
set.seed(7)
u <- matrix(runif(6 * 4), nrow = 4)
expected_rank <- function(k, p) {
  row <- plan[plan$fit == k, ]
  row[[paste0("below_", p)]] + floor(u[match(p, PARAMS), k] * (row$ties + 1))
}
truths <- read.delim(file.path(out, "truths.tsv"))
for (k in c(1, 2, 3, 6)) for (p in PARAMS) {
  row <- ranks[ranks$sim_id == k & ranks$variable == p, ]
  check(nrow(row) == 1 && row$rank == expected_rank(k, p),
        "fit ", k, " ", p, ": rank ", paste(row$rank, collapse = " "), ", expected ", expected_rank(k, p))
  same(row$simulated_value, truths[[p]][k], paste("fit", k, p, "truth"))
}
check(any(ranks$rank[ranks$sim_id == 6] != 8), "fit 6's ties never moved a rank (seed 7 should)")
check(identical(ranks$counted, ranks$sim_id %in% c(1, 2, 6)), "counted: ", paste(ranks$counted, collapse = " "))
check(identical(ranks$converged, ranks$sim_id != 3), "converged: ", paste(ranks$converged, collapse = " "))

# The truth's place among all N draws: (below + ties / 2) / N, well inside or
# outside each central interval in this plan.
inside <- function(k, p, level) {
  row <- plan[plan$fit == k, ]
  f <- (row[[paste0("below_", p)]] + row$ties / 2) / row$draws
  f > (1 - level) / 2 && f < 1 - (1 - level) / 2
}
coverage_of <- function(counted) {
  do.call(rbind, lapply(PARAMS, function(p) do.call(rbind, lapply(c(0.5, 0.8, 0.95), function(l)
    data.frame(parameter = p, level = l, covered = sum(vapply(counted, inside, TRUE, p = p, level = l)),
               fits = length(counted))))))
}
check_coverage <- function(path, counted, what) {
  coverage <- read.csv(path, stringsAsFactors = FALSE)
  expected <- coverage_of(counted)
  check(identical(coverage$parameter, expected$parameter) && identical(coverage$level, expected$level),
        what, ": coverage.csv rows")
  check(identical(as.numeric(coverage$covered), as.numeric(expected$covered)), what, ": covered ",
        paste(coverage$covered, collapse = " "), ", expected ", paste(expected$covered, collapse = " "))
  check(all(coverage$fits == length(counted)), what, ": fits ", paste(unique(coverage$fits), collapse = " "))
  ci <- t(mapply(function(x, n) binom.test(x, n)$conf.int, expected$covered, expected$fits))
  same(c(coverage$lower, coverage$upper), c(ci[, 1], ci[, 2]), paste(what, "confidence intervals"))
}
check_coverage(file.path(out, "coverage.csv"), c(1, 2, 6), "converged fits")

left_out <- read.csv(file.path(out, "failures.csv"), stringsAsFactors = FALSE)
check(identical(left_out$fit, c(3L, 4L, 5L)) &&
      identical(left_out$status, c("not converged", "failed", "failed")) &&
      identical(left_out$exit_status, c(3L, 1L, 0L)) && !any(left_out$counted),
      "failures.csv:\n", paste(capture.output(print(left_out)), collapse = "\n"))
check(grepl("stub: this fit fails", left_out$reason[2], fixed = TRUE), "fit 4's reason: ", left_out$reason[2])
check(grepl("10 draws, fewer than the 19", left_out$reason[3], fixed = TRUE), "fit 5's reason: ", left_out$reason[3])
report <- readLines(file.path(out, "report"))
check(report[1] == "6 fits: 3 converged, 1 not converged (the time ran out), 2 failed, 0 not run",
      "report: ", report[1])
check(grepl("counted over 3 fits (converged only); left out: 3", report[2], fixed = TRUE), "report: ", report[2])
check(all(file.exists(file.path(out, "plots", c("ranks.png", "ecdf_diff.png")))), "no rank plots")
# The fits were given the budget, the chains, the cores and their own seed.
calls <- readLines(at("stub.log"))
check(length(calls) == 6, "the stand-in was called ", length(calls), " times, expected 6")
check(any(grepl("^fit 2 --max-hours 0.5 --chains 4 --cores 1 --seed 7002 $", calls)),
      "fit 2's arguments: ", paste(calls, collapse = " | "))
# The simulated data set is fit 6's own, from its truth and seed.
for (f in c("var_inc_2011", "distr_cases_by_age_2015"))
  check(file.exists(file.path(out, "fit_6", "input_files", f)) &&
        !identical(readLines(file.path(out, "fit_6", "input_files", f)),
                   readLines(file.path(known, "input_files", "var_inc_2011"))), "fit 6 has no simulated ", f)
tv <- read.delim(file.path(out, "fit_6", "true_values"), header = FALSE)
check(identical(tv$V1, c(PARAMS, "SEED")) && tv$V2[5] == 7006, "fit 6's true_values: ", paste(tv$V2, collapse = " "))

# Counting the unconverged fits too: fit 3 joins the ranks and the coverage.
# --report-only takes the calibration's seed (the ties), not one given.
r <- calibrate(c("--draws", L, "--seed", "3", "--report-only", "--include-unconverged", known))
check(r$status == 0, "--include-unconverged: exit status ", r$status, ": ", r$stderr)
check_coverage(file.path(out, "coverage.csv"), c(1, 2, 3, 6), "with the unconverged")
ranks <- read.csv(file.path(out, "ranks.csv"))
check(identical(ranks$counted, ranks$sim_id %in% c(1, 2, 3, 6)), "--include-unconverged: counted")
same(ranks$rank[ranks$sim_id == 6], vapply(PARAMS, expected_rank, 1, k = 6),
     "--report-only: fit 6's ranks (the calibration's seed breaks the ties)")
check(length(readLines(at("stub.log"))) == 6, "--report-only ran a fit")

# Run again: every fit has ended, none is run again; other settings are
# refused, naming them.
r <- calibrate(c("--fits", "6", "--draws", L, "--seed", "7", "--max-hours", "0.5", known))
check(r$status == 0 && length(readLines(at("stub.log"))) == 6, "a second run ran fits again: ", r$stderr)
r <- calibrate(c("--fits", "6", "--seed", "7", "--max-hours", "0.5", "--fit", "2", known))
check(r$status == 0 && length(readLines(at("stub.log"))) == 6, "--fit 2, ended, ran again: ", r$stderr)
r <- calibrate(c("--fits", "6", "--seed", "8", "--max-hours", "0.5", known))
check(r$status == 1 && grepl("other settings: --seed 8 (was 7)", r$stderr, fixed = TRUE) &&
      grepl("--fresh", r$stderr, fixed = TRUE), "a changed seed: ", r$status, " ", r$stderr)
# --retry-failed runs fit 4 (and fit 5, which converged with too few draws,
# is not an error) again.
r <- calibrate(c("--fits", "6", "--draws", L, "--seed", "7", "--max-hours", "0.5", "--retry-failed", known),
               write_plan(plan, "known"))
calls <- readLines(at("stub.log"))
check(r$status == 0 && length(calls) == 7 && startsWith(calls[7], "fit 4 "), "--retry-failed ran: ",
      paste(calls[-(1:6)], collapse = " | "))

# ---- The truths: from the priors truncated to the box, held parameters at
# their start, fit k's the same whatever K ----
truths_of <- function(start, fits, seed, name) {
  path <- at(paste0(name, ".tsv"))
  r <- run_script("calibration.R", c("truths", "--parameters", file.path(start, "input_files", "parameters"),
                                     "--fits", fits, "--seed", seed, "--out", path))
  list(status = r$status, stderr = r$stderr, truths = if (r$status == 0) read.delim(path))
}
narrow <- start_dir("narrow", c(PRIOR_BETA = "normal\t0.05\t0.2", PRIOR_UNDERREP = "uniform\t0.5\t3",
                                SD_ALPHA = "0"))
many <- truths_of(narrow, 3000, 3, "many")
check(many$status == 0, "truths: ", many$stderr)
t <- many$truths
same(t$SEED, 3000 + 1:3000, "truths' seeds")
check(all(t$ALPHA == 0.004), "held ALPHA is not its start value 0.004")
check(all(t$BETA >= 0) && all(t$UNDERREP >= 0.5 & t$UNDERREP <= 1), "truths outside the box")
# Kolmogorov-Smirnov against the normal truncated to [0, inf), the beta of
# UNDERREP's... here uniform on [0.5, 1]: a truncation left out fails by far.
ks_p <- function(x, cdf) suppressWarnings(ks.test(x, cdf)$p.value)
check(ks_p(t$BETA, function(x) (pnorm(x, 0.05, 0.2) - pnorm(0, 0.05, 0.2)) / (1 - pnorm(0, 0.05, 0.2))) > 1e-4,
      "BETA's truths are not the truncated normal")
check(ks_p(t$UNDERREP, function(x) punif(x, 0.5, 1)) > 1e-4, "UNDERREP's truths are not uniform on [0.5, 1]")
check(ks_p(t$OVERDISP, function(x) pgamma(x, 10, 1)) > 1e-4, "OVERDISP's truths are not gamma(10, 1)")
few <- truths_of(narrow, 5, 3, "few")
check(isTRUE(all.equal(few$truths, many$truths[1:5, ], check.attributes = FALSE)), "fit k's truth depends on K")
other <- truths_of(narrow, 5, 4, "other")
check(!any(other$truths$BETA == few$truths$BETA), "the seed does not change the truths")

# ---- Refusals: nothing laid out ----
refusals <- list(
  list(name = "flat prior, open bound", start = start_dir("flat", c(PRIOR_OVERDISP = NA, PRIOR_ALPHA = NA)),
       args = c(), error = "ALPHA, OVERDISP have a flat prior with no upper bound: set PRIOR_ALPHA, PRIOR_OVERDISP"),
  list(name = "no mass in the box", start = start_dir("massless", c(PRIOR_UNDERREP = "uniform\t2\t3")),
       args = c(), error = "PRIOR_UNDERREP uniform\\(2, 3\\) has no mass inside \\[0, 1\\]"),
  list(name = "unknown family", start = start_dir("family", c(PRIOR_BETA = "cauchy\t1\t1")),
       args = c(), error = "PRIOR_BETA has the family 'cauchy'"),
  list(name = "numbers", args = c("--fits", "0", "--draws", "x", "--max-hours", "0", "--cores", "2",
                                  "--cores-per-fit", "3", "--ess", "-1", "--sampler", "gibbs"),
       error = paste0("--fits takes a whole number of at least 1, not '0'.*--ess takes a number above 0, not '-1'.*",
                      "--sampler takes independence or random-walk, not 'gibbs'.*",
                      "--max-hours takes a number above 0.*--draws takes a whole number of at least 1, not 'x'.*",
                      "--cores-per-fit 3 is more than the 2 cores")),
  list(name = "fit out of range", args = c("--fits", "3", "--fit", "4"), error = "--fit 4 is not one of the fits 1..3"),
  list(name = "two modes", args = c("--slurm", "--report-only"), error = "exclude each other"),
  list(name = "unknown option", args = c("--draw", "9"), error = "unknown option --draw"),
  list(name = "report before any fit", args = c("--report-only"), error = "no calibration in")
)
fine <- start_dir("fine")
for (case in refusals) {
  start <- if (is.null(case$start)) fine else case$start
  r <- calibrate(c(case$args, start))
  check(r$status == 1, case$name, ": exit status ", r$status)
  check(grepl(case$error, gsub("\n", " ", r$stderr)), case$name, ": '", r$stderr, "' lacks '", case$error, "'")
  check(!dir.exists(file.path(start, "calibration")), case$name, ": laid out ", file.path(start, "calibration"))
}
# A flat prior is fine where the parameter is held, or bounded (UNDERREP).
held <- start_dir("held", c(PRIOR_OVERDISP = NA, SD_OVERDISP = "0", PRIOR_UNDERREP = NA))
r <- calibrate(c("--fits", "2", "--draws", "5", held),
               write_plan(transform(plan[1:2, ], pattern = "sorted", draws = 5, below_BETA = 1, below_ALPHA = 1,
                                    below_OVERDISP = 1, below_UNDERREP = 1), "held"))
check(r$status == 0, "held OVERDISP and flat UNDERREP: exit status ", r$status, ": ", r$stderr)
check(r$status != 0 || !"OVERDISP" %in% read.csv(file.path(held, "calibration", "ranks.csv"))$variable,
      "held OVERDISP was ranked")

# --quick trials: their draws are read from posterior-quick/, with the
# report's kind of fits taken from the settings.
quick <- start_dir("quick")
quick_plan <- write_plan(plan[1:2, ], "quick")
r <- calibrate(c("--fits", "2", "--draws", L, "--seed", "7", "--quick", quick), quick_plan)
check(r$status == 0 && identical(read.csv(file.path(quick, "calibration", "ranks.csv"))$rank[1:4],
                                 as.integer(vapply(PARAMS, expected_rank, 1, k = 1))),
      "--quick: the ranks of fit 1: ", r$stderr)
r <- calibrate(c("--draws", L, "--report-only", quick))
check(r$status == 0 && nrow(read.csv(file.path(quick, "calibration", "failures.csv"))) == 0,
      "--report-only of --quick trials: ", r$stderr)

# ---- Killed, it goes on where it stopped ----
# Four fits one at a time, the third one slow: killed during it, the run
# again runs the third (posterior.sh resumes it) and the fourth only.
slow <- start_dir("slow")
slow_plan <- write_plan(transform(plan[c(1, 1, 1, 1), ], fit = 1:4, sleep = c(0, 0, 30, 0)), "slow")
unlink(at("slow.log"))
pid_file <- at("slow.pid")
system2("sh", c("-c", shQuote(sprintf(paste0("MSIRFIT_MAKE_CASES=%s MSIRFIT_CALIBRATE_FIT=%s CALIBRATE_STUB_PLAN=%s ",
                                             "CALIBRATE_STUB_LOG=%s %s --fits 4 --draws 19 --cores 1 --cores-per-fit 1 ",
                                             "%s > %s 2>&1 & echo $! > %s"),
                                      MAKE_CASES, stub, slow_plan, at("slow.log"), script, slow,
                                      at("slow.out"), pid_file))))
status_of <- function(k) file.path(slow, "calibration", sprintf("fit_%d", k), "status")
# Until fit 3's stand-in has begun.
started <- function() file.exists(at("slow.log")) && any(startsWith(readLines(at("slow.log")), "fit 3 "))
for (i in 1:300) if (started()) break else Sys.sleep(0.1)
check(started(), "fit 3 did not start")
pid <- readLines(pid_file)
system2("kill", c("-TERM", pid))
for (i in 1:100) if (system2("kill", c("-0", pid), stderr = FALSE) != 0) break else Sys.sleep(0.1)
check(file.exists(status_of(2)) && !file.exists(status_of(3)) && !file.exists(status_of(4)),
      "killed: the fits ended are not 1 and 2")
check(grepl("stopped by SIGTERM", paste(readLines(at("slow.out")), collapse = "\n")), "killed: no word of the stop")
Sys.sleep(0.3)
# This checkout's stand-in (the brackets keep pgrep's own shell out).
left <- suppressWarnings(system2("pgrep", c("-f", shQuote(sub("(.)$", "[\\1]", stub))), stdout = TRUE))
check(length(left) == 0, "killed: a fit still runs (pids ", paste(left, collapse = " "), ")",
      paste(system2("ps", c("-o", "pid,ppid,args", "-p", paste(left, collapse = ",")), stdout = TRUE), collapse = "\n"))
r <- calibrate(c("--fits", "4", "--draws", "19", "--cores", "1", "--cores-per-fit", "1", slow),
               write_plan(transform(plan[c(1, 1, 1, 1), ], fit = 1:4), "slow"), log = at("slow.log"))
calls <- sub(" .*$", "", sub("^fit ", "", readLines(at("slow.log"))))
check(r$status == 0 && identical(calls, c("1", "2", "3", "3", "4")), "the run after the kill: exit ", r$status,
      ", fits run ", paste(calls, collapse = " "))
check(nrow(read.csv(file.path(slow, "calibration", "failures.csv"))) == 0, "the run after the kill: failures")

# ---- Slurm: a stand-in sbatch runs each task in turn ----
# It records its arguments and runs the array's tasks with SLURM_ARRAY_TASK_ID
# and SLURM_CPUS_PER_TASK set, then the report's --wrap.
bin <- at("bin")
dir.create(bin)
writeLines(c("#!/bin/bash",
             sprintf("echo \"$*\" >> %s", at("sbatch.log")),
             "array='' cpus=1 wrap='' script=''",
             "while [ $# -gt 0 ]; do",
             "  case $1 in --array=*) array=${1#*=} ;; --cpus-per-task=*) cpus=${1#*=} ;; --wrap=*) wrap=${1#*=} ;;",
             "    --*) ;; *) script=$1; shift; break ;; esac; shift",
             "done",
             "if [ -n \"$wrap\" ]; then bash -c \"$wrap\" > /dev/null 2>&1; echo 99; exit 0; fi",
             "for k in ${array//,/ }; do SLURM_ARRAY_JOB_ID=42 SLURM_ARRAY_TASK_ID=$k SLURM_CPUS_PER_TASK=$cpus \"$script\" \"$@\" > /dev/null 2>&1; done",
             "echo 42"), file.path(bin, "sbatch"))
Sys.chmod(file.path(bin, "sbatch"), "755")
cluster <- start_dir("cluster")
r <- calibrate(c("--fits", "3", "--draws", L, "--cores-per-fit", "2", "--max-hours", "0.25", "--fit", "2", cluster),
               write_plan(plan[1:3, ], "cluster"))
check(r$status == 1 && grepl("no calibration", r$stderr), "--fit before the calibration is laid out: ", r$stderr)
sbatch_env <- sprintf("PATH=%s:%s", bin, Sys.getenv("PATH"))
r <- calibrate(c("--fits", "3", "--draws", L, "--cores-per-fit", "2", "--max-hours", "0.25", "--slurm", cluster),
               write_plan(plan[1:3, ], "cluster"), env = sbatch_env)
check(r$status == 0, "--slurm: exit status ", r$status, ": ", r$stderr)
submitted <- readLines(at("sbatch.log"))
check(length(submitted) == 2 && grepl("--array=1,2,3 --cpus-per-task=2 --time=45 ", submitted[1], fixed = TRUE) &&
      grepl("calibrate.sbatch --fits 3 --seed 1 --max-hours 0.25 --chains 4 --cores-per-fit 2 ", submitted[1], fixed = TRUE),
      "--slurm: the array: ", submitted[1])
check(length(submitted) == 2 && grepl("--dependency=afterany:42 ", submitted[2], fixed = TRUE) &&
      grepl("--report-only", submitted[2], fixed = TRUE), "--slurm: the report job: ", submitted[2])
check(file.exists(file.path(cluster, "calibration", "report")) &&
      identical(read.csv(file.path(cluster, "calibration", "failures.csv"))$fit, 3L),
      "--slurm: the report of the fits run by the tasks")
check(any(grepl("^fit 1 --max-hours 0.25 --chains 4 --cores 2 --seed 1001 $", readLines(at("stub.log")))),
      "--slurm: a task's fit did not get its cores")
# Every fit has ended: a second --slurm queues the report only.
unlink(at("sbatch.log"))
r <- calibrate(c("--fits", "3", "--draws", L, "--cores-per-fit", "2", "--max-hours", "0.25", "--slurm", cluster),
               env = sbatch_env)
submitted <- readLines(at("sbatch.log"))
check(r$status == 0 && length(submitted) == 1 && !grepl("--array", submitted) && !grepl("--dependency", submitted),
      "--slurm with every fit ended: ", paste(submitted, collapse = " | "))

# ---- --help and docs/options.md: one list ----
help <- system2(script, "--help", stdout = TRUE)
table <- system2(script, "--options-table", stdout = TRUE)
for (o in sub("^\\| `(--[a-z-]+).*$", "\\1", table[-(1:2)]))
  check(any(grepl(paste0("^  ", o, "( |$)"), help)), "--help lacks ", o)
doc <- readLines(file.path(SOURCE_DIR, "docs", "options.md"))
from <- which(doc == "<!-- calibrate.sh --options-table -->")
check(length(from) == 1 && identical(doc[from + seq_along(table)], table),
      "docs/options.md's table of calibrate.sh is not its --options-table")

finish()
