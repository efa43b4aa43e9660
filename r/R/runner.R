# The one process runner: every program the package starts (the model, the
# scripts, their helpers) goes through run_processes(). Each process runs in
# a process group of its own, at most `jobs` of them at once; they are
# polled until they end, and on an interrupt or an error every one still
# running is stopped as a whole, as Ctrl-C in a terminal would stop it.

#' One process to run
#'
#' @param command the program.
#' @param args its arguments.
#' @param wd its working directory; `NULL`: R's.
#' @param env environment variables to set, a named character vector added to
#'   R's environment.
#' @param stdout a file for its standard output, or `NULL` to drop it.
#' @param stderr `"lines"` to hand every line to the runner's `on_line`, a
#'   file, `"2>&1"` to send it with the standard output, or `NULL` to drop it.
#' @param name how the runner's callbacks and results name it.
#' @return A list that [run_processes()] starts.
#' @noRd
process_task <- function(command, args = character(), wd = NULL, env = character(), stdout = NULL,
                         stderr = NULL, name = command) {
  list(command = command, args = as.character(args), wd = wd, env = env, stdout = stdout,
       stderr = stderr, name = name)
}

# Starts one process. `supervise` leaves a watcher process that kills it
# when R dies without the chance to stop it (killed outright);
# `cleanup_tree` takes its children with it when R ends or the object goes.
start_task <- function(task) {
  stderr <- if (identical(task$stderr, "lines")) "|" else task$stderr
  processx::process$new(task$command, task$args, stdout = task$stdout, stderr = stderr,
                        env = c("current", task$env), wd = task$wd,
                        cleanup = TRUE, cleanup_tree = TRUE, supervise = TRUE)
}

#' Runs processes to their end, at most `jobs` at once
#'
#' Starts `tasks` in their order as places free up. Between polls it hands
#' every new line of a process's standard error (for a task with
#' `stderr = "lines"`) to `on_line(name, line)`, says every end with
#' `on_exit(name, status)` and calls `on_poll()` at least every `poll_ms`
#' milliseconds. An interrupt stops every process still running (see
#' [stop_processes()]) and raises an error of class `msirfit_interrupted`
#' with the message `interrupted`; an error in a callback stops them too
#' before it goes on.
#'
#' @param tasks a list of [process_task()]s.
#' @param jobs processes at once.
#' @param grace seconds each stopping signal is given, see [stop_processes()].
#' @return The exit statuses, an integer vector named as the tasks: the
#'   status, or minus the signal that ended the process.
#' @noRd
run_processes <- function(tasks, jobs = 1L, on_line = function(name, line) NULL,
                          on_exit = function(name, status) NULL, on_poll = function() NULL,
                          poll_ms = 200, grace = 10,
                          interrupted = "interrupted: the processes were stopped") {
  stopifnot(is.list(tasks), length(jobs) == 1, jobs >= 1)
  names <- vapply(tasks, function(s) s$name, "")
  status <- stats::setNames(rep(NA_integer_, length(tasks)), names)
  running <- list()
  index <- integer()
  started <- 0L
  finished <- FALSE
  on.exit(if (!finished) stop_processes(running, grace), add = TRUE)

  read_lines <- function(k) {
    p <- running[[k]]
    if (!identical(tasks[[index[k]]]$stderr, "lines")) return(invisible())
    for (l in p$read_error_lines()) on_line(names[index[k]], l)
  }
  ended <- function(k) {
    p <- running[[k]]
    if (p$is_alive()) return(FALSE)
    piped <- identical(tasks[[index[k]]]$stderr, "lines")
    !piped || !p$is_incomplete_error()
  }
  tryCatch({
    repeat {
      while (length(running) < jobs && started < length(tasks)) {
        started <- started + 1L
        running[[length(running) + 1L]] <- start_task(tasks[[started]])
        index <- c(index, started)
      }
      if (length(running) == 0) break
      processx::poll(running, poll_ms)
      for (k in seq_along(running)) read_lines(k)
      done <- vapply(seq_along(running), ended, TRUE)
      for (k in which(done)) {
        p <- running[[k]]
        p$wait()
        status[index[k]] <- p$get_exit_status()
      }
      gone <- index[done]
      running <- running[!done]
      index <- index[!done]
      for (i in gone) on_exit(names[i], status[[i]])
      on_poll()
    }
  }, interrupt = function(e) {
    stop_processes(running, grace)
    finished <<- TRUE
    abort_text("msirfit_interrupted", "%s", interrupted)
  })
  finished <- TRUE
  status
}

#' Stops processes as a whole
#'
#' SIGINT to the process group of each (the program and the scripts'
#' children stop as on Ctrl-C in a terminal), then SIGTERM, then SIGKILL of
#' whatever is left of each tree; each signal goes to all at once and is
#' given `grace` seconds to end them.
#' @noRd
stop_processes <- function(processes, grace = 10) {
  alive <- function(ps) Filter(function(p) p$is_alive(), ps)
  stopping <- alive(processes)
  if (length(stopping) == 0) return(invisible())
  for (signal in c("INT", "TERM")) {
    left <- alive(stopping)
    if (length(left) == 0) break
    for (p in left) signal_group(p$get_pid(), signal)
    waited <- 0
    while (length(alive(left)) > 0 && waited < grace) {
      Sys.sleep(0.1)
      waited <- waited + 0.1
    }
  }
  # Whatever is left of each tree, the group included: a script may end on
  # the signal before the children it started.
  for (p in stopping) {
    signal_group(p$get_pid(), "KILL")
    p$kill_tree()
    p$wait(1000)
  }
  invisible()
}

# The shell's kill, as tools::pskill signals single processes only.
signal_group <- function(group, signal) {
  system2("kill", c("-s", signal, "--", paste0("-", group)), stdout = FALSE, stderr = FALSE)
}
