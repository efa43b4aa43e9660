# The input files of a start directory as R values, and back.

NAGES <- 90L
MAX_BANDS <- 12L
MAX_YEARS <- 300L

# The calendar keys and the values the program takes when a key is not set.
CALENDAR_DEFAULTS <- list(FIRST_YEAR = 1850L, LAST_YEAR = 2015L, FIT_FIRST_YEAR = 1991L,
                          FIT_LAST_YEAR = 2015L, FIRST_YEAR_POPULATION = 35673400,
                          CONTACT_YEAR = 2012L, SEROLOGY_YEAR = 2003L, BURNIN_YEARS = 201L,
                          DATA_TAG = "FR")
CASE_COLUMNS <- c("year", "first_age", "last_age", "cases", "reference_population")
CASE_PREFIX <- c(cases = "var_inc_", distribution = "distr_cases_by_age_")

file_names <- function(calendar) {
  span <- sprintf("%s_%d_%d", calendar$DATA_TAG, calendar$FIRST_YEAR, calendar$LAST_YEAR)
  list(mortality = paste0("mortTOTAL_", span), births = paste0("birth_rate_", span),
       school = sprintf("matrix_%s_school", calendar$DATA_TAG),
       others = sprintf("matrix_%s_others", calendar$DATA_TAG))
}

# A problem found in R, in the form the program's check reports its own: an
# error stops the inputs, a warning does not.
problem <- function(file, line, message, severity = "error") {
  n <- length(message)
  data.frame(file = rep(file, length.out = n), line = rep(as.integer(line), length.out = n), message = message,
             severity = rep(severity, length.out = n), stringsAsFactors = FALSE)
}
no_problems <- function() problem(character(), integer(), character())

abort_problems <- function(problems, what) {
  where <- ifelse(is.na(problems$line), problems$file, paste0(problems$file, ":", problems$line))
  shown <- utils::head(paste0(where, ": ", problems$message), 20)
  if (nrow(problems) > 20) shown <- c(shown, sprintf("... and %d more", nrow(problems) - 20))
  names(shown) <- rep("x", length(shown))
  # cli would read braces in the messages as its own markup.
  shown <- gsub("\\{", "{{", gsub("\\}", "}}", shown))
  cli::cli_abort(c(what, shown), class = "msirfit_invalid_inputs", problems = problems)
}

#' Read the input files of a start directory
#'
#' Everything in `DIR/input_files` as named and typed R values.
#'
#' @param dir a start directory (the `-e` of the program): it holds
#'   `input_files/`.
#' @return A list of class `msirfit_inputs`:
#' \describe{
#' \item{`calendar`}{a named list of the calendar keys, each as the parameter
#'   file sets it or at the program's default: `FIRST_YEAR`, `LAST_YEAR`,
#'   `FIT_FIRST_YEAR`, `FIT_LAST_YEAR`, `CONTACT_YEAR`, `SEROLOGY_YEAR`,
#'   `BURNIN_YEARS` (integers), `FIRST_YEAR_POPULATION` (persons in the first
#'   year, numeric) and `DATA_TAG` (character).}
#' \item{`parameters`}{a data frame of the parameter file's lines in their
#'   order, remark lines included: `key` and `value`, both as the file has
#'   them (text, so that they are written back as they were; change them
#'   with [msirfit_set()]).}
#' \item{`mortality`}{a 90 x N numeric matrix, deaths per person per year;
#'   rows the ages 0..89, columns the years `FIRST_YEAR..LAST_YEAR` (dimnames
#'   `age` and `year`).}
#' \item{`births`}{a data frame: `year` and `birth_rate`, births per person
#'   per year of the whole population.}
#' \item{`contacts`}{a list of two 90 x 90 matrices, `school` and `others`:
#'   rows the exposed age, columns the contact age.}
#' \item{`cases`}{a data frame of the incidence fit's case files
#'   (`var_inc_YEAR`), one row per year and band in the order of the files'
#'   lines: `year`, `first_age`, `last_age`, `cases` (observed),
#'   `reference_population`; `NULL` without such files.}
#' \item{`distribution`}{the same for the age-distribution fit's files
#'   (`distr_cases_by_age_YEAR`), or `NULL`.}
#' \item{`other_files`}{any other file of `input_files/` (a proposal file,
#'   say), as raw bytes by name, written back unchanged.}
#' }
#' The population of the first year is `calendar$FIRST_YEAR_POPULATION`; the
#' population by age and year is what a run computes, not an input.
#' @seealso [msirfit_write_inputs()], [msirfit_set()]
#' @examples
#' x <- msirfit_read_inputs(msirfit_example())
#' x
#' x$calendar$FIT_FIRST_YEAR
#' head(x$cases)
#' x$mortality[1:3, c("1990", "2015")]
#' @export
msirfit_read_inputs <- function(dir) {
  input <- file.path(dir, "input_files")
  if (!dir.exists(input)) cli::cli_abort("{.path {input}} is not a directory")
  params <- read_parameters(file.path(input, "parameters"))
  calendar <- calendar_of(params)
  names <- file_names(calendar)
  rel <- function(f) file.path("input_files", f)
  years <- seq(calendar$FIRST_YEAR, calendar$LAST_YEAR)
  ages <- as.character(seq_len(NAGES) - 1L)
  mortality <- read_numbers(file.path(input, names$mortality), rel(names$mortality), NAGES, length(years))
  dimnames(mortality) <- list(age = ages, year = as.character(years))
  births <- read_numbers(file.path(input, names$births), rel(names$births), length(years), 1L)
  births <- data.frame(year = years, birth_rate = births[, 1])
  contacts <- lapply(c(school = names$school, others = names$others), function(f) {
    m <- read_numbers(file.path(input, f), rel(f), NAGES, NAGES)
    dimnames(m) <- list(age = ages, contact_age = ages)
    m
  })
  all <- list.files(input, all.files = TRUE, no.. = TRUE)
  cases <- lapply(CASE_PREFIX, function(prefix) read_case_files(input, all, prefix))
  used <- c("parameters", unlist(names), attr(cases$cases, "files"), attr(cases$distribution, "files"))
  others <- setdiff(all, used)
  others <- others[!dir.exists(file.path(input, others))]
  other_files <- lapply(stats::setNames(others, others),
                        function(f) readBin(file.path(input, f), "raw", file.size(file.path(input, f))))
  for (k in names(cases)) attr(cases[[k]], "files") <- NULL
  structure(list(calendar = calendar, parameters = params, mortality = mortality, births = births,
                 contacts = contacts, cases = cases$cases, distribution = cases$distribution,
                 other_files = other_files),
            class = "msirfit_inputs")
}

# KEY<tab>VALUE lines, kept as text in their order (remark lines too), so
# that the file is written back as it was.
read_parameters <- function(path) {
  if (!file.exists(path)) cli::cli_abort("there is no parameter file {.path {path}}")
  lines <- readLines(path, warn = FALSE)
  tab <- regexpr("\t", lines, fixed = TRUE)
  data.frame(key = ifelse(tab > 0, substr(lines, 1, tab - 1), lines),
             value = ifelse(tab > 0, substr(lines, tab + 1, nchar(lines)), NA_character_),
             stringsAsFactors = FALSE)
}

# The calendar the parameter file sets, each key at its default when not
# set; a key given twice takes its later value, as the program reads it.
calendar_of <- function(params) {
  calendar <- CALENDAR_DEFAULTS
  for (key in names(calendar)) {
    i <- which(params$key == key)
    if (length(i) == 0) next
    value <- params$value[max(i)]
    calendar[[key]] <- if (is.character(CALENDAR_DEFAULTS[[key]])) value else {
      x <- suppressWarnings(as.numeric(value))
      if (is.na(x)) cli::cli_abort("the parameter file's {key} {.val {value}} is not a number",
                                   class = "msirfit_calendar_error")
      if (is.integer(CALENDAR_DEFAULTS[[key]])) as.integer(x) else x
    }
  }
  calendar
}

# A table of numbers, LINES lines of FIELDS tab-separated fields.
read_numbers <- function(path, shown, lines, fields) {
  if (!file.exists(path)) cli::cli_abort("there is no file {.path {path}} (the calendar's file names)")
  text <- readLines(path, warn = FALSE)
  if (length(text) != lines)
    cli::cli_abort("{.path {shown}} has {length(text)} line{?s}; the calendar needs {lines}")
  parts <- strsplit(text, "\t", fixed = TRUE)
  bad <- which(lengths(parts) != fields)
  if (length(bad) > 0)
    cli::cli_abort("{.path {shown}}:{bad[1]} has {length(parts[[bad[1]]])} field{?s}; the calendar needs {fields}")
  x <- suppressWarnings(as.numeric(unlist(parts, use.names = FALSE)))
  if (anyNA(x)) {
    i <- which(is.na(x))[1]
    cli::cli_abort("{.path {shown}}:{(i - 1) %/% fields + 1} holds {.val {unlist(parts)[i]}}, not a number")
  }
  matrix(x, nrow = lines, ncol = fields, byrow = TRUE)
}

# Every case file of one kind (PREFIX then the year), as one data frame,
# years in order and bands in the order of their lines.
read_case_files <- function(input, all, prefix) {
  files <- grep(paste0("^", prefix, "[0-9]+$"), all, value = TRUE)
  if (length(files) == 0) return(NULL)
  years <- as.integer(sub(prefix, "", files, fixed = TRUE))
  files <- files[order(years)]
  frame <- do.call(rbind, lapply(files, function(f) {
    m <- read_numbers(file.path(input, f), file.path("input_files", f),
                      length(readLines(file.path(input, f), warn = FALSE)), 4L)
    data.frame(year = rep(as.integer(sub(prefix, "", f, fixed = TRUE)), nrow(m)),
               first_age = as.integer(m[, 1]), last_age = as.integer(m[, 2]),
               cases = m[, 3], reference_population = m[, 4])
  }))
  attr(frame, "files") <- files
  frame
}

#' @rdname msirfit_read_inputs
#' @param x inputs.
#' @param ... not used.
#' @export
print.msirfit_inputs <- function(x, ...) {
  cal <- x$calendar
  cat(sprintf("msirfit inputs: calendar %d..%d, fitted years %d..%d, tag %s\n", cal$FIRST_YEAR,
              cal$LAST_YEAR, cal$FIT_FIRST_YEAR, cal$FIT_LAST_YEAR, cal$DATA_TAG))
  cat(sprintf("  parameters: %d lines; mortality %d x %d; births %d years; contacts school and others %d x %d\n",
              nrow(x$parameters), nrow(x$mortality), ncol(x$mortality), nrow(x$births),
              nrow(x$contacts$school), ncol(x$contacts$school)))
  for (k in c("cases", "distribution")) if (!is.null(x[[k]]))
    cat(sprintf("  %s: %d rows (%d years)\n", k, nrow(x[[k]]), length(unique(x[[k]]$year))))
  if (length(x$other_files) > 0)
    cat(sprintf("  other files: %s\n", paste(names(x$other_files), collapse = ", ")))
  invisible(x)
}

#' Set keys of the parameter file
#'
#' Changes the values of keys in the inputs' parameter file, or adds keys.
#'
#' @param inputs what [msirfit_read_inputs()] returns.
#' @param ... `KEY = value` pairs. A key the file has takes the value on its
#'   last line (the one the program uses); a new key is added at the end.
#'   Numbers are written in the fewest digits that read back as the same
#'   double (whole numbers in plain digits). Calendar keys also change
#'   `inputs$calendar`. A `PRIOR_` key takes a prior: [msirfit_prior()],
#'   `c("beta", 20, 20)` or `"beta 20 20"`.
#' @return The changed inputs.
#' @examples
#' x <- msirfit_read_inputs(msirfit_example())
#' x <- msirfit_set(x, NSIM = 500, EXACT_METROPOLIS = 1,
#'                  PRIOR_UNDERREP = msirfit_prior("beta", 20, 20))
#' tail(x$parameters, 3)
#' @export
msirfit_set <- function(inputs, ...) {
  values <- list(...)
  if (length(values) == 0 || is.null(names(values)) || any(!nzchar(names(values))))
    cli::cli_abort("give the keys as {.code KEY = value}")
  for (key in names(values)) {
    v <- values[[key]]
    if (startsWith(key, "PRIOR_") || inherits(v, "msirfit_prior")) {
      if (!key %in% paste0("PRIOR_", PARAMETERS))
        cli::cli_abort("a prior is the value of {.or {paste0('PRIOR_', PARAMETERS)}}, not of {key}",
                       class = "msirfit_bad_prior")
      text <- prior_text(as_prior(v, key))
    } else {
      if (length(v) != 1 || is.na(v)) cli::cli_abort("{key} needs one value, not {length(v)}")
      text <- if (is.numeric(v)) format_number(v) else as.character(v)
    }
    i <- which(inputs$parameters$key == key)
    if (length(i) > 0) inputs$parameters$value[max(i)] <- text
    else inputs$parameters <- rbind(inputs$parameters, data.frame(key = key, value = text))
    if (key %in% names(CALENDAR_DEFAULTS))
      inputs$calendar[[key]] <- if (is.integer(CALENDAR_DEFAULTS[[key]])) as.integer(v) else v
  }
  inputs
}

# The shortest %g that reads back as the same double; whole numbers in digits.
format_number <- function(x) {
  vapply(x, function(v) {
    if (v == round(v) && abs(v) < 1e15) return(sprintf("%.0f", v))
    for (d in 1:17) {
      s <- sprintf("%.*g", d, v)
      if (as.numeric(s) == v) return(s)
    }
    sprintf("%.17g", v)
  }, "")
}

# A table's numbers as text: all as %.6e (the layout of the example's
# demography and contact files) when that reads back as every value, else
# each in the shortest form that does.
format_table <- function(m) {
  six <- sprintf("%.6e", m)
  text <- if (all(as.numeric(six) == m)) six else format_number(m)
  text <- matrix(text, nrow = nrow(m))
  paste0(apply(text, 1, paste, collapse = "\t"), "\n", collapse = "")
}
