# Posterior predictive case counts: the program run once at each of some
# sampled draws, its new infections turned into expected reported cases as
# the fit plot of the analysis scripts does, and one negative binomial draw
# around each.

# Keys that a run at a given state sets itself, and those of the sampler
# that one run does not use (a prior or SAMPLER needs the exact rule, which
# the run leaves out).
RUN_KEYS <- "^(NSIM|BETASTART|ALPHASTART|OVERDISPSTART|UNDERREPSTART|EXACT_METROPOLIS|ADAPT_[A-Z_]*|ADAPTATION|PROPOSAL_FILE|PROPOSAL_SCALE|RUN_FILES|PRIOR_[A-Z]*|SAMPLER)$"

#' Posterior predictive case counts
#'
#' Runs the model through the program once at each of `ndraws` draws of the
#' posterior and gives the expected and simulated reported cases by year and
#' band: the band of the fit plot in a form to re-plot.
#'
#' Each run is one model run (`NSIM 1`) from the fit's inputs with the draw
#' as start values; the keys of the sampler (the rule, the adaptation, the
#' proposal, `SAMPLER` and the `PRIOR_` keys) are left out, as one run does
#' not sample, and a posterior of the age-distribution fit runs with
#' `-fitinc 0`. The expected reported cases of a band and year are
#' `UNDERREP` x the band's reference population x the band's new infections
#' that year / the band's population that year, as the analysis scripts'
#' fit plot computes them; the simulated count is one negative binomial
#' draw of size `OVERDISP` and that mean. The fitted years' bands are those
#' of the fit's `var_inc_YEAR` files. A run that fails ends the call with an
#' error quoting the run's messages.
#'
#' @param fit a fit, or a start or posterior directory (see [msirfit_fit()]).
#' @param ndraws draws to run the model at, sampled without replacement (all
#'   of them when there are fewer).
#' @param seed seed of R's generator, for the sample of draws and the
#'   simulated counts.
#' @param cores runs of the program at once.
#' @param program the program, see [msirfit_program()].
#' @return A data frame, one row per draw, year and band: `year`, `band` (an
#'   ordered factor, youngest band first: `"age 0"`, `"ages 1-4"`, ...,
#'   `"ages 10-14"`), `first_age`, `last_age`, `draw` (the `.draw` of
#'   [msirfit_draws()]), `expected`, `simulated` and `observed`.
#' @examples
#' p <- msirfit_predict(msirfit_example("fit"), ndraws = 4)
#' head(p)
#' library(ggplot2)
#' ggplot(p, aes(year)) +
#'   geom_line(aes(y = simulated, group = draw), alpha = 0.3) +
#'   geom_point(aes(y = observed)) +
#'   facet_wrap(~band, scales = "free_y")
#' @export
msirfit_predict <- function(fit, ndraws = 100, seed = 1, cores = 1, program = NULL) {
  if (!is.numeric(ndraws) || length(ndraws) != 1 || ndraws < 1 || ndraws != round(ndraws))
    cli::cli_abort("{.arg ndraws} must be a whole number of at least 1")
  if (!is.numeric(cores) || length(cores) != 1 || cores < 1 || cores != round(cores))
    cli::cli_abort("{.arg cores} must be a whole number of at least 1")
  fit <- if (inherits(fit, "msirfit_fit")) fit else msirfit_fit(fit)
  program <- msirfit_program(program)
  draws <- as.data.frame(msirfit_draws(fit))
  inputs <- msirfit_read_inputs(fit$dir)
  cases <- inputs$cases
  if (is.null(cases)) cli::cli_abort("{.path {fit$dir}} has no incidence case files (var_inc_YEAR) to predict")
  cal <- inputs$calendar
  cases <- cases[cases$year >= cal$FIT_FIRST_YEAR & cases$year <= cal$FIT_LAST_YEAR, , drop = FALSE]
  nyears <- cal$LAST_YEAR - cal$FIRST_YEAR + 1L
  set.seed(seed)
  picked <- sort(sample(draws$.draw, min(ndraws, nrow(draws))))
  rows <- draws[match(picked, draws$.draw), , drop = FALSE]

  work <- tempfile("msirfit-predict-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  dirs <- run_at_draws(fit, inputs, rows, work, cores, program, "RUN_FILES\tall")

  band <- band_names(cases)
  column <- cases$year - cal$FIRST_YEAR + 1L
  band_sum <- function(record) band_sums(record, cases$first_age, cases$last_age, column)
  population <- band_sum(run_record(file.path(dirs[1], "output_files", "populationByAge_0"), nyears))
  out <- lapply(seq_along(picked), function(i) {
    infected <- band_sum(run_record(file.path(dirs[i], "output_files", "CumInfByAge_0"), nyears))
    expected <- expected_cases(rows$UNDERREP[i], cases$reference_population, infected, population)
    data.frame(year = cases$year, band = band, first_age = cases$first_age, last_age = cases$last_age,
               draw = picked[i], expected = expected, stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, out)
  size <- rows$OVERDISP[match(out$draw, picked)]
  out$simulated <- predicted_cases(out$expected, size)
  out$observed <- cases$cases[rep(seq_len(nrow(cases)), length(picked))]
  out
}

# Runs the model once at each draw of `rows` (a data frame of the draws, as
# msirfit_draws gives them): a start directory per draw under `work`, named
# after its .draw, with the fit's input files, its parameter file without
# the keys of the sampler, the draw as start values, NSIM 1 and the lines
# `keys`; at most `cores` runs at once. Returns the directories, in the
# order of the rows.
run_at_draws <- function(fit, inputs, rows, work, cores, program, keys) {
  base <- inputs$parameters[!grepl(RUN_KEYS, inputs$parameters$key), , drop = FALSE]
  input <- normalizePath(file.path(fit$dir, "input_files"))
  dirs <- file.path(work, paste0("draw_", rows$.draw))
  for (i in seq_along(dirs)) {
    d <- file.path(dirs[i], "input_files")
    dir.create(d, recursive = TRUE)
    for (f in setdiff(list.files(input), "parameters")) file.symlink(file.path(input, f), file.path(d, f))
    state <- sprintf("%s\t%.17g", paste0(PARAMETERS, "START"), unlist(rows[i, PARAMETERS]))
    text <- c(ifelse(is.na(base$value), base$key, paste0(base$key, "\t", base$value)), state,
              "NSIM\t1", keys)
    writeLines(text, file.path(d, "parameters"))
  }
  run_all(program, dirs, cores, fitinc_args(fit))
  dirs
}

# Runs the program once in each start directory, at most CORES at a time;
# an interrupt stops every run (their groups) and raises the error.
run_all <- function(program, dirs, cores, args = character()) {
  hook <- getOption("msirfit.progress_hook")
  bar <- cli::cli_progress_bar("model runs", total = length(dirs), clear = TRUE)
  finished <- 0L
  failed <- character()
  counted <- function(dir, status) {
    if (!identical(status, 0L)) failed <<- c(failed, stats::setNames(dir, format(status)))
    finished <<- finished + 1L
    cli::cli_progress_update(id = bar, set = finished)
    if (is.function(hook)) hook(sprintf("predict: %d/%d runs done", finished, length(dirs)))
  }
  tasks <- lapply(dirs, function(d) process_task(program, c("-s", "1", args, "-e", d),
                                                 stdout = file.path(d, "run.log"), stderr = "2>&1", name = d))
  run_processes(tasks, jobs = cores, on_exit = counted, poll_ms = 50, grace = 2,
                interrupted = "interrupted: the runs of the model were stopped")
  cli::cli_progress_done(id = bar)
  if (length(failed) > 0) {
    # The runs' directories go with the call: the log's words go in the error.
    said <- readLines(file.path(failed[1], "run.log"), warn = FALSE)
    said <- single_slashes(utils::tail(said[nzchar(trimws(said))], 8))
    said <- gsub("\\}", "}}", gsub("\\{", "{{", said))
    cli::cli_abort(c("the model run at {basename(failed[1])} failed (exit status {names(failed)[1]}); it said:",
                     stats::setNames(said, rep(" ", length(said)))),
                   class = "msirfit_run_failed")
  }
}

# The fit the posterior was run for (its settings say), as the program's
# option: the age-distribution fit reads its own case files.
fitinc_args <- function(fit) {
  settings <- file.path(fit$posterior, "settings")
  words <- if (file.exists(settings)) readLines(settings, warn = FALSE) else character()
  if ("fit distribution" %in% words) c("-fitinc", "0") else character()
}

# The bands as an ordered factor, youngest first ("age 0" before "ages 1-4"
# before "ages 10-14"), so that plots facet them in age order.
band_names <- function(cases) {
  name <- band_labels(cases$first_age, cases$last_age)
  key <- unique(data.frame(name = name, first = cases$first_age, last = cases$last_age))
  factor(name, levels = unique(key$name[order(key$first, key$last)]), ordered = TRUE)
}

# A record the run must have left whole.
run_record <- function(path, nyears) {
  record <- read_record(path, nyears)
  if (is.null(record)) cli::cli_abort("the run left no {.path {path}} of 90 x {nyears} values")
  record
}
