# Writing the inputs: validated in R, written to a directory of its own
# beside the old one, checked by the program, and only then put in place.

# Write the input files of a start directory
#
# inputs: what [msirfit_read_inputs()] returns, changed or not.
# dir: the start directory; its `input_files/` is replaced whole.
# check: run the program's strict check (`-check 1`) before the
#   files are put in place.
# program: the program, see [msirfit_program()].
# Returns `dir`, invisibly.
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

# Check a start directory with the program
#
# dir: a start directory.
# fitinc: 1 to check the case files of the incidence fit, 0 those of
#   the age-distribution fit.
# program: the program, see [msirfit_program()].
# Returns a data frame of the problems with columns `file` (relative to
#   `dir`), `line` (NA for the file as a whole), `message` and `severity`
#   ("error", or "warning" for what the program runs with but warns of); no
#   rows when all is well.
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
