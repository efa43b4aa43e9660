# Writing the inputs: validated in R, written to a directory of its own
# beside the old one, checked by the program, and only then put in place.

#' Write the input files of a start directory
#'
#' Writes `DIR/input_files` from the R values, validating as it goes, and
#' runs the program's strict check (`-check 1`) before the files are put in
#' place.
#'
#' The files are named after the calendar (`mortTOTAL_TAG_FIRST_LAST`,
#' `birth_rate_TAG_FIRST_LAST`, `matrix_TAG_school`, `matrix_TAG_others`,
#' one `var_inc_YEAR` per year of `cases`), and a calendar value that
#' differs from the parameter file's is written into it. Tables whose every
#' value reads back from 7 significant digits (`%.6e`, the layout of the
#' example) are written so, others in the fewest digits that read back as
#' each double; case counts in whole digits. So a directory read and written
#' again is the same bytes, and values changed in R give the run those
#' values.
#'
#' In R, before anything is written: `cases` and `distribution` must be data
#' frames with the numeric columns `year`, `first_age`, `last_age`, `cases`
#' and `reference_population` (a missing, renamed or text column is named in
#' an error of class `msirfit_bad_cases`); then the calendar by the
#' program's rule (the fitted years and the serology year after
#' `FIRST_YEAR`, whose infections are not recorded, up to `LAST_YEAR`; the
#' contact year within the calendar; a burn-in of at least a year), the
#' dimensions of every table (90 ages, the calendar's years, 90 x 90
#' contacts), the years of the mortality columns and the births against the
#' calendar, a case row for every fitted year and none outside the calendar,
#' at most 12 bands a year within ages 0..89, counts and populations that
#' are whole and not negative, no negative or missing rate. Counts must be
#' whole numbers: counts estimated or rescaled to fractions (4550.4) are
#' refused, one problem per row; `round()` them first (`x$cases$cases <-
#' round(x$cases$cases)`). Then the program's check reads the files as a
#' run would; what it warns of (a flat prior without an upper end, say) is
#' passed on as R warnings of class `msirfit_check_warning`. The files are
#' written to a new directory inside `dir` and moved into place only when
#' both pass.
#'
#' @param inputs what [msirfit_read_inputs()] returns, changed or not.
#' @param dir the start directory; created if need be. Its `input_files/` is
#'   replaced whole; nothing else in it is touched.
#' @param check run the program's check; `FALSE` writes without the program
#'   (the checks in R still apply).
#' @param program the program, see [msirfit_program()].
#' @return `dir`, invisibly. A problem stops it with an error of class
#'   `msirfit_invalid_inputs` listing each `file:line: message` (the data
#'   frame is the condition's `problems`); then `dir` is as it was (a
#'   directory it created is removed).
#' @seealso [msirfit_check()]
#' @examples
#' x <- msirfit_read_inputs(msirfit_example())
#' dir <- file.path(tempdir(), "mine")
#' msirfit_write_inputs(x, dir, check = FALSE)
#' x$cases$cases[3] <- -1
#' tryCatch(msirfit_write_inputs(x, dir, check = FALSE),
#'          msirfit_invalid_inputs = function(e) e$problems)
#' \dontshow{unlink(dir, recursive = TRUE)}
#' @export
msirfit_write_inputs <- function(inputs, dir, check = TRUE, program = NULL) {
  if (!inherits(inputs, "msirfit_inputs"))
    cli::cli_abort("{.arg inputs} must be what {.fn msirfit_read_inputs} returns")
  check_case_columns(inputs)
  problems <- validate_inputs(inputs)
  if (nrow(problems) > 0) abort_problems(problems, "the inputs have {nrow(problems)} problem{?s}; nothing was written")
  created <- !dir.exists(dir)
  if (created && !dir.create(dir, recursive = TRUE)) cli::cli_abort("cannot create {.path {dir}}")
  dir <- normalizePath(dir)
  staging <- tempfile(".msirfit-write-", tmpdir = dir)
  done <- FALSE
  on.exit(if (!done) {
    unlink(staging, recursive = TRUE)
    if (created) unlink(dir, recursive = TRUE)
  }, add = TRUE)
  write_files(inputs, file.path(staging, "input_files"))
  if (check) {
    fitinc <- if (!is.null(inputs$cases)) 1L else 0L
    problems <- check_start_dir(staging, fitinc, program)
    errors <- problems[problems$severity == "error", , drop = FALSE]
    # The message is read where the rows are called `problems`.
    if (nrow(errors) > 0) abort_problems(errors, "the program's check found {nrow(problems)} problem{?s}; nothing was written")
    for (w in problems$message) cli::cli_warn(gsub("\\}", "}}", gsub("\\{", "{{", w)), class = "msirfit_check_warning")
  }
  target <- file.path(dir, "input_files")
  aside <- paste0(staging, "-old")
  if (file.exists(target) && !file.rename(target, aside)) cli::cli_abort("cannot move {.path {target}} aside")
  if (!file.rename(file.path(staging, "input_files"), target)) {
    file.rename(aside, target)
    cli::cli_abort("cannot put the new {.path {target}} in place")
  }
  unlink(c(aside, staging), recursive = TRUE)
  done <- TRUE
  invisible(dir)
}

write_files <- function(inputs, input) {
  dir.create(input, recursive = TRUE)
  put <- function(name, text) writeBin(charToRaw(text), file.path(input, name))
  params <- parameters_with_calendar(inputs$parameters, inputs$calendar)
  put("parameters", paste0(ifelse(is.na(params$value), params$key, paste0(params$key, "\t", params$value)),
                           "\n", collapse = ""))
  names <- file_names(inputs$calendar)
  put(names$mortality, format_table(unname(as.matrix(inputs$mortality))))
  put(names$births, format_table(matrix(births_rate(inputs$births), ncol = 1)))
  put(names$school, format_table(unname(as.matrix(inputs$contacts$school))))
  put(names$others, format_table(unname(as.matrix(inputs$contacts$others))))
  for (kind in names(CASE_PREFIX)) {
    frame <- inputs[[kind]]
    if (is.null(frame)) next
    for (y in sort(unique(frame$year))) {
      rows <- frame[frame$year == y, , drop = FALSE]
      put(paste0(CASE_PREFIX[[kind]], y),
          paste0(sprintf("%.0f\t%.0f\t%.0f\t%.0f\n", rows$first_age, rows$last_age, rows$cases,
                         rows$reference_population), collapse = ""))
    }
  }
  for (f in names(inputs$other_files)) writeBin(inputs$other_files[[f]], file.path(input, f))
}

# The case tables' shape and types, before their values: a column missing
# or renamed, or of text, is named.
check_case_columns <- function(inputs) {
  for (kind in names(CASE_PREFIX)) {
    frame <- inputs[[kind]]
    if (is.null(frame)) next
    if (!is.data.frame(frame))
      cli::cli_abort("{.field {kind}} must be a data frame with the columns {.val {CASE_COLUMNS}}, not {.cls {class(frame)}}",
                     class = c("msirfit_bad_cases", "msirfit_invalid_inputs"))
    missing <- setdiff(CASE_COLUMNS, names(frame))
    if (length(missing) > 0)
      cli::cli_abort(c("{.field {kind}} has no {cli::qty(length(missing))}column{?s} {.val {missing}}",
                       i = "It needs {.val {CASE_COLUMNS}}; it has {.val {names(frame)}}."),
                     class = c("msirfit_bad_cases", "msirfit_invalid_inputs"))
    text <- CASE_COLUMNS[!vapply(frame[CASE_COLUMNS], is.numeric, TRUE)]
    if (length(text) > 0)
      cli::cli_abort(c("{.field {kind}} {cli::qty(length(text))}column{?s} {.val {text}} must be numeric, not {.cls {class(frame[[text[1]]])}}",
                       i = "Convert with {.fn as.numeric}, or read the table with {.code colClasses = \"numeric\"}."),
                     class = c("msirfit_bad_cases", "msirfit_invalid_inputs"))
  }
}

births_rate <- function(births) if (is.data.frame(births)) births$birth_rate else births

# The parameter file with the calendar's values: a calendar key the file
# sets takes the calendar's value (on its last line); one it does not set is
# added when it differs from the program's default.
parameters_with_calendar <- function(params, calendar) {
  current <- calendar_of(params)
  for (key in names(CALENDAR_DEFAULTS)) {
    v <- calendar[[key]]
    if (identical(as.character(v), as.character(current[[key]]))) next
    text <- if (is.numeric(v)) format_number(v) else as.character(v)
    i <- which(params$key == key)
    if (length(i) > 0) params$value[max(i)] <- text
    else params <- rbind(params, data.frame(key = key, value = text))
  }
  params
}

# Everything that can be told from the values alone, with the file and line
# it would be written to. The program's check does the rest.
validate_inputs <- function(inputs) {
  out <- list()
  add <- function(file, line, message) out[[length(out) + 1]] <<- problem(file, line, message)
  cal <- inputs$calendar
  pf <- "input_files/parameters"
  whole <- function(x) is.numeric(x) && length(x) == 1 && !is.na(x) && x == round(x)
  for (key in setdiff(names(CALENDAR_DEFAULTS), c("DATA_TAG", "FIRST_YEAR_POPULATION")))
    if (!whole(cal[[key]])) add(pf, NA, sprintf("calendar %s must be a whole number, not %s", key, format(cal[[key]])))
  if (length(out) > 0) return(do.call(rbind, out))
  pop <- cal$FIRST_YEAR_POPULATION
  if (!is.numeric(pop) || length(pop) != 1 || is.na(pop) || !is.finite(pop) || pop <= 0)
    add(pf, NA, sprintf("calendar FIRST_YEAR_POPULATION must be a positive number of persons, not %s", format(pop)))
  if (!is.character(cal$DATA_TAG) || !grepl("^[A-Za-z0-9_-]+$", cal$DATA_TAG))
    add(pf, NA, "calendar DATA_TAG must be letters, digits, - and _")
  if (cal$LAST_YEAR < cal$FIRST_YEAR) add(pf, NA, sprintf("LAST_YEAR %d is before FIRST_YEAR %d", cal$LAST_YEAR, cal$FIRST_YEAR))
  nyears <- cal$LAST_YEAR - cal$FIRST_YEAR + 1
  if (nyears > MAX_YEARS) add(pf, NA, sprintf("the calendar has %d years, at most %d", nyears, MAX_YEARS))
  # The first year is the rescale of the population: no infections are
  # recorded in it, so neither a fitted year nor the serology year can be it.
  after_first <- function(key) {
    if (cal[[key]] <= cal$FIRST_YEAR || cal[[key]] > cal$LAST_YEAR)
      add(pf, NA, sprintf("%s %d must be a year after FIRST_YEAR %d (whose infections are not recorded) up to LAST_YEAR %d",
                          key, cal[[key]], cal$FIRST_YEAR, cal$LAST_YEAR))
  }
  after_first("FIT_FIRST_YEAR")
  if (cal$FIT_LAST_YEAR > cal$LAST_YEAR || cal$FIT_LAST_YEAR < cal$FIT_FIRST_YEAR)
    add(pf, NA, sprintf("FIT_LAST_YEAR %d must be within FIT_FIRST_YEAR %d to LAST_YEAR %d",
                        cal$FIT_LAST_YEAR, cal$FIT_FIRST_YEAR, cal$LAST_YEAR))
  after_first("SEROLOGY_YEAR")
  if (cal$CONTACT_YEAR < cal$FIRST_YEAR || cal$CONTACT_YEAR > cal$LAST_YEAR)
    add(pf, NA, sprintf("CONTACT_YEAR %d must be within FIRST_YEAR %d to LAST_YEAR %d",
                        cal$CONTACT_YEAR, cal$FIRST_YEAR, cal$LAST_YEAR))
  if (cal$BURNIN_YEARS < 1) add(pf, NA, sprintf("BURNIN_YEARS %d must be at least 1", cal$BURNIN_YEARS))
  if (length(out) > 0) return(do.call(rbind, out))
  years <- seq(cal$FIRST_YEAR, cal$LAST_YEAR)
  names <- file_names(cal)
  rel <- function(f) file.path("input_files", f)

  table_problems <- function(m, file, rows, cols, what_rows, what_cols, col_years = FALSE) {
    if (!is.matrix(m) || !is.numeric(m)) return(add(rel(file), NA, "must be a numeric matrix"))
    if (nrow(m) != rows || ncol(m) != cols)
      return(add(rel(file), NA, sprintf("is %d x %d; it must be %d %s x %d %s", nrow(m), ncol(m),
                                        rows, what_rows, cols, what_cols)))
    if (col_years && !is.null(colnames(m)) && !identical(colnames(m), as.character(years)))
      return(add(rel(file), NA, sprintf("its columns are the years %s..%s; the calendar needs %d..%d",
                                        colnames(m)[1], colnames(m)[ncol(m)], cal$FIRST_YEAR, cal$LAST_YEAR)))
    bad <- which(is.na(m) | m < 0, arr.ind = TRUE)
    if (nrow(bad) > 0) {
      i <- bad[order(bad[, 1], bad[, 2]), , drop = FALSE][1, ]
      add(rel(file), i[[1]], sprintf("field %d is %s; it must be a number of at least 0", i[[2]],
                                     format(m[i[[1]], i[[2]]])))
    }
  }
  table_problems(inputs$mortality, names$mortality, NAGES, nyears, "ages", "years", col_years = TRUE)
  b <- inputs$births
  if (is.data.frame(b) && !identical(as.integer(b$year), as.integer(years)))
    add(rel(names$births), NA, sprintf("its years are %s; the calendar needs %d..%d, one row each",
                                       paste(range(b$year), collapse = ".."), cal$FIRST_YEAR, cal$LAST_YEAR))
  else table_problems(matrix(births_rate(b), ncol = 1), names$births, nyears, 1L, "years", "field")
  for (k in c("school", "others"))
    table_problems(inputs$contacts[[k]], names[[k]], NAGES, NAGES, "exposed ages", "contact ages")

  for (kind in names(CASE_PREFIX)) {
    frame <- inputs[[kind]]
    if (is.null(frame)) next
    prefix <- CASE_PREFIX[[kind]]
    fit_years <- seq(cal$FIT_FIRST_YEAR, cal$FIT_LAST_YEAR)
    missing <- setdiff(fit_years, frame$year)
    if (length(missing) > 0)
      add(rel(paste0(prefix, missing[1])), NA, sprintf("%s has no rows for the fitted year%s %s", kind,
                                                       if (length(missing) > 1) "s" else "",
                                                       paste(missing, collapse = ", ")))
    outside <- setdiff(frame$year, years)
    if (length(outside) > 0)
      add(rel(paste0(prefix, outside[1])), NA, sprintf("year %s is outside the calendar %d..%d",
                                                       paste(outside, collapse = ", "), cal$FIRST_YEAR, cal$LAST_YEAR))
    for (y in intersect(sort(unique(frame$year)), years)) {
      rows <- frame[frame$year == y, , drop = FALSE]
      f <- rel(paste0(prefix, y))
      if (nrow(rows) > MAX_BANDS) add(f, NA, sprintf("has %d bands, at most %d", nrow(rows), MAX_BANDS))
      for (i in seq_len(nrow(rows))) {
        r <- rows[i, ]
        for (col in c("cases", "reference_population", "first_age", "last_age")) {
          v <- r[[col]]
          if (is.na(v) || v < 0 || v != round(v))
            add(f, i, sprintf("%s is %s; it must be a whole number of at least 0", col, format(v)))
        }
        if (!is.na(r$first_age) && !is.na(r$last_age) &&
            (r$first_age > r$last_age || r$last_age > NAGES - 1))
          add(f, i, sprintf("the band %s-%s must be ages within 0..%d, first age first",
                            format(r$first_age), format(r$last_age), NAGES - 1))
      }
    }
  }
  if (is.null(inputs$cases) && is.null(inputs$distribution))
    add("input_files/var_inc_*", NA, "there are no case counts: cases (or distribution) is NULL")
  if (length(out) == 0) no_problems() else do.call(rbind, out)
}

#' Check a start directory with the program
#'
#' Runs `msirfit -check 1`: every input a run would read, read strictly;
#' nothing is run and no file is written.
#'
#' @param dir a start directory.
#' @param fitinc 1 checks the incidence fit's case files, 0 the
#'   age-distribution fit's.
#' @param program the program, see [msirfit_program()].
#' @return A data frame with columns `file` (relative to `dir`, for instance
#'   `"input_files/parameters"`), `line` (integer; `NA` for a problem of the
#'   file as a whole), `message` and `severity`: `"error"` for what stops a
#'   run, `"warning"` for what the program runs with but warns of (a
#'   parameter that moves with a flat prior without an upper end, named in
#'   the parameter file's row); no rows when all is well. The program warns
#'   only once there is no error.
#' @examples
#' dir <- file.path(tempdir(), "broken")
#' msirfit_write_inputs(msirfit_read_inputs(msirfit_example()), dir)
#' cat("SD_BTEA\t0.1\n", file = file.path(dir, "input_files", "parameters"), append = TRUE)
#' msirfit_check(dir)
#' \dontshow{unlink(dir, recursive = TRUE)}
#' @export
msirfit_check <- function(dir, fitinc = 1, program = NULL) {
  if (!dir.exists(dir)) cli::cli_abort("{.path {dir}} is not a directory")
  if (!fitinc %in% c(0, 1)) cli::cli_abort("{.arg fitinc} must be 0 or 1")
  check_start_dir(normalizePath(dir), fitinc, program)
}

# The program's check on DIR: every "file:line: message" (or "file:
# message") line it prints, the file relative to DIR.
check_start_dir <- function(dir, fitinc, program) {
  run <- run_process(msirfit_program(program), c("-check", "1", "-fitinc", fitinc, "-e", dir))
  lines <- run$stderr[nzchar(run$stderr)]
  lines <- lines[!grepl("^msirfit -check: [0-9]+ problems?; nothing was run", lines)]
  # The warnings are of the parameter file's keys (a flat prior, ...).
  warned <- grepl("^msirfit -check: warning: ", lines)
  warnings <- problem(rep("input_files/parameters", sum(warned)), NA,
                      sub("^msirfit -check: warning: ", "", lines[warned]), severity = "warning")
  lines <- lines[!warned]
  if (run$status == 0) return(warnings)
  prefix <- paste0("^", gsub("([][{}()+*^$.|\\\\?])", "\\\\\\1", dir), "/+")
  inside <- grepl(prefix, lines)
  rest <- single_slashes(sub(prefix, "", lines))
  with_line <- regmatches(rest, regexec("^([^:]+):([0-9]+): (.*)$", rest))
  out <- lapply(seq_along(rest), function(i) {
    m <- with_line[[i]]
    if (inside[i] && length(m) == 4) return(problem(m[2], as.integer(m[3]), m[4]))
    m <- regmatches(rest[i], regexec("^([^:]+): (.*)$", rest[i]))[[1]]
    if (inside[i] && length(m) == 3) return(problem(m[2], NA, m[3]))
    problem(NA_character_, NA, rest[i])
  })
  out <- do.call(rbind, c(list(no_problems()), out))
  if (nrow(out) == 0) out <- problem(NA_character_, NA, sprintf("the check ended with status %d", run$status))
  rownames(out) <- NULL
  out
}
