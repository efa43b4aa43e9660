# The process runner on small shell children: how many run at once, the
# statuses it collects, and that nothing it started outlives a stop.

# A shell child that writes its pid into PIDFILE and then runs CODE.
sh_task <- function(code, pidfile = NULL, name = code, ...) {
  prefix <- if (is.null(pidfile)) "" else sprintf("echo $$ > '%s'; ", pidfile)
  process_task("sh", c("-c", paste0(prefix, code)), name = name, ...)
}

# Whether process PID runs (a zombie, ended but not reaped, does not).
running_pid <- function(pid) {
  state <- suppressWarnings(system2("ps", c("-o", "stat=", "-p", pid), stdout = TRUE, stderr = FALSE))
  length(state) > 0 && !startsWith(trimws(state[1]), "Z")
}

read_pids <- function(files) as.integer(unlist(lapply(files[file.exists(files)], readLines)))

test_that("at most `jobs` processes run at once, and that many do", {
  log <- tempfile()
  one <- sprintf("echo + >> '%s'; sleep 0.3; echo - >> '%s'", log, log)
  for (jobs in c(1, 2, 3)) {
    unlink(log)
    status <- run_processes(lapply(1:5, function(i) sh_task(one, name = paste0("p", i))), jobs = jobs,
                            poll_ms = 20)
    expect_identical(unname(status), rep(0L, 5), label = paste("jobs", jobs))
    at_once <- cumsum(ifelse(readLines(log) == "+", 1, -1))
    expect_identical(max(at_once), jobs, label = paste("jobs", jobs))
  }
})

test_that("every exit status is collected under its name, a signal's as minus the signal", {
  cases <- c(ok = "exit 0", three = "exit 3", term = "kill -TERM $$", late = "sleep 0.2; exit 7")
  tasks <- Map(function(code, name) sh_task(code, name = name), cases, names(cases))
  said <- list()
  status <- run_processes(unname(tasks), jobs = 2, poll_ms = 20,
                          on_exit = function(name, status) said[[name]] <<- status)
  expected <- c(ok = 0L, three = 3L, term = -15L, late = 7L)
  expect_identical(status, expected)
  expect_identical(unlist(said)[names(expected)], expected)
})

test_that("standard error reaches on_line line by line, its process named", {
  got <- character()
  run_processes(list(sh_task("echo a >&2; sleep 0.1; printf 'b\\nc' >&2", name = "x", stderr = "lines")),
                on_line = function(name, line) got <<- c(got, paste(name, line)))
  expect_identical(got, c("x a", "x b", "x c"))
})

test_that("an interrupt stops every process and its children, started or not, even one that ignores SIGINT", {
  dir <- tempfile()
  dir.create(dir)
  pidfile <- function(i) file.path(dir, paste0("pid", i))
  # The child's child records its pid too: the group goes, not just the shell.
  child <- function(i, trap) sh_task(sprintf("%s (echo $$ > '%s.sub'; exec sleep 30) & sleep 30; wait", trap,
                                             pidfile(i)), pidfile = pidfile(i), name = paste0("p", i))
  tasks <- list(child(1, ""), child(2, "trap '' INT;"), child(3, ""))
  sent <- FALSE
  err <- tryCatch(run_processes(tasks, jobs = 2, poll_ms = 50, grace = 0.5, on_poll = function() {
    if (!sent && length(read_pids(c(pidfile(1:2), paste0(pidfile(1:2), ".sub")))) == 4) {
      sent <<- TRUE
      tools::pskill(Sys.getpid(), tools::SIGINT)
    }
  }), error = function(e) e)
  expect_s3_class(err, "msirfit_interrupted")
  expect_true(sent)
  pids <- read_pids(c(pidfile(1:3), paste0(pidfile(1:3), ".sub")))
  expect_length(pids, 4)
  for (pid in pids) expect_false(running_pid(pid), label = paste("process", pid))
  unlink(dir, recursive = TRUE)
})

test_that("an error in a callback stops every process before it goes on", {
  pidfile <- tempfile()
  err <- tryCatch(run_processes(list(sh_task("sleep 30", pidfile = pidfile), sh_task("exit 1")), jobs = 2,
                                poll_ms = 20, grace = 0.5,
                                on_exit = function(name, status) if (status != 0) stop("a failure")),
                  error = function(e) e)
  expect_match(conditionMessage(err), "a failure")
  expect_false(running_pid(read_pids(pidfile)))
})

test_that("a process ends when the R that runs it is killed outright", {
  pidfile <- tempfile()
  code <- sprintf("msirfit:::run_processes(list(msirfit:::process_task('sh', c('-c', \"echo $$ > '%s'; exec sleep 30\"))))",
                  pidfile)
  r <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("-e", code),
                             env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")))
  waited <- 0
  while (!file.exists(pidfile) && waited < 20) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  pid <- read_pids(pidfile)
  expect_length(pid, 1)
  # processx's supervisor learns a child's pid a moment after the child
  # starts; R killed in that moment would leave it unwatched.
  Sys.sleep(1)
  r$kill()
  waited <- 0
  while (running_pid(pid) && waited < 10) {
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  expect_false(running_pid(pid))
})

test_that("stopping goes on to SIGTERM and SIGKILL for a group that ignores the signal before", {
  traps <- c(none = "", int = "trap '' INT;", int_term = "trap '' INT TERM;")
  for (kind in names(traps)) {
    pidfile <- tempfile()
    code <- sprintf("%s (echo $$ > '%s.sub'; exec sleep 30) & sleep 30; wait", traps[[kind]], pidfile)
    p <- start_task(sh_task(code, pidfile = pidfile))
    waited <- 0
    while (length(read_pids(paste0(pidfile, c("", ".sub")))) < 2 && waited < 10) {
      Sys.sleep(0.05)
      waited <- waited + 0.05
    }
    pids <- read_pids(paste0(pidfile, c("", ".sub")))
    expect_length(pids, 2)
    # p stays referenced: its finalizer, which would end the tree too, does not run.
    stop_processes(list(p), grace = 0.5)
    for (pid in pids) expect_false(running_pid(pid), label = paste(kind, "process", pid))
  }
})
